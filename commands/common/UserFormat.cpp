/*
 * Turns the "%name" words after a format option into integer codes by way of a fixed table for
 * each command. GetUserFormatList walks the words and asks CheckUserFormat about each, passing the
 * codes kept so far so that a repeat is noticed. A refused word does not stop the walk, so one run
 * reports every bad word and leaves the cursor after the last "%" word.
 */
#include "common/UserFormat.h"

#include <cstring>

#include "common/CmdArgs.h"
#include "log/dprintf.h"

namespace {

// Each code is a separate bit. Names are compared whole, so "X" and "Xs" do not clash.
const UserFormatCategory kZvq[] = {
    {"jn", 0x1},       {"sn", 0x2},     {"id", 0x4},      {"o", 0x8},        {"st", 0x10},
    {"dq", 0x20},      {"dd", 0x40},    {"dc", 0x100},    {"dh", 0x200},     {"cc", 0x400},
    {"p", 0x800},      {"is", 0x1000},  {"jt", 0x2000},   {"nh", 0x4000},    {"nw", 0x8000},
    {"c", 0x10000},    {"gl", 0x20000}, {"gu", 0x40000},  {"a", 0x80000},    {"h", 0x100000},
    {"R", 0x200000},   {"X", 0x400000}, {"Xs", 0x800000}, {"Xk", 0x1000000}, {"Xu", 0x2000000},
    {"Xf", 0x4000000},
};

const UserFormatCategory kZvstatus[] = {
    {"n", 0x1},      {"sca", 0x2},     {"sta", 0x4},    {"scs", 0x8},   {"sts", 0x10},
    {"inq", 0x20},   {"act", 0x40},    {"r", 0x80},     {"l", 0x100},   {"i", 0x200},
    {"o", 0x400},    {"a", 0x800},     {"v", 0x2000},   {"d", 0x8000},  {"m", 0x4000},
    {"mt", 0x10000}, {"cpu", 0x20000}, {"cm", 0x40000}, {"X", 0x80000},
};

}  // namespace

const UserFormatTable &zvqFormatTable() {
    static const UserFormatTable t = {kZvq, static_cast<int>(sizeof kZvq / sizeof kZvq[0])};
    return t;
}

const UserFormatTable &zvstatusFormatTable() {
    static const UserFormatTable t = {kZvstatus, static_cast<int>(sizeof kZvstatus / sizeof kZvstatus[0])};
    return t;
}

// An unknown name returns before the duplicate test, so two unknown words are both reported as
// invalid, although both have the code -1.
int CheckUserFormat(const UserFormatTable &table, const char *name, const int *codes, int n, int *code) {
    for (int i = 0; i < table.count; i++) {
        if (std::strcmp(table.entries[i].name, name) != 0) continue;
        *code = table.entries[i].code;
        for (int k = 0; k < n; k++)
            if (codes[k] == *code) return -2;
        return 0;
    }
    *code = -1;
    return -1;
}

int GetUserFormatList(const UserFormatTable &table, char ***cursor, int *codes, int room, int *count) {
    *count = 0;
    // No word at all is an error without a message. A next word without "%" skips the loop instead
    // and gives 0 with a count of 0.
    if (!**cursor) return -1;
    int result = 0;
    while (**cursor && (**cursor)[0] == '%') {
        int code = -1;
        // count can grow past room, so the comparison is held to the codes really stored;
        // otherwise it would read beyond the array.
        int rc = CheckUserFormat(table, **cursor + 1, codes, *count < room ? *count : room, &code);
        if (rc == -1) {
            dprintfx(
                0x83, 0, 15, 88,
                "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
                MyName);
            result = -1;
        } else if (rc == -2) {
            dprintfx(
                0x83, 0, 15, 85,
                "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
                MyName);
            result = -1;
        }
        // The list has room for so many codes: words past it are read and not kept.
        if (*count < room) codes[*count] = code;
        (*count)++;
        (*cursor)++;
    }
    // More words than the list holds: every word has been read and none past the room kept.
    if (*count > room) result = -1;
    // Refused words are stored and counted too: "%id %o %id" with room for three leaves 0x4, 0x8,
    // 0x4, a count of 3 and the result -1. The codes are of use only when the result is 0.
    return result;
}
