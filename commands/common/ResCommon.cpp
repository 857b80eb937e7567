/*
 * Checks and collects the command-line words of the reservation commands and prints their catalog
 * messages, so that the commands word an error alike. The message functions return nothing, so
 * what follows an error, such as usage or an exit status, is left to the caller. For a list
 * option, missingWord looks whether a word follows, and takeList then collects the words, splits
 * quoted user and group names, and hands over either a list with at least one name or null with
 * its message already printed.
 */
#include "common/ResCommon.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ReservationCalls.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"

bool formFullRid(std::string &id) { return full_reservation_id(id); }

// A sign needs a digit after it: "-5" and "+5" pass, while "-", "" and "5 " fail. Length is not
// checked, so a word of fifty digits passes here and is refused only by intWord.
bool isint(const char *w) {
    if (!w || !*w) return false;
    if (*w == '-' || *w == '+') w++;
    if (!*w) return false;
    for (; *w; w++)
        if (!isdigit(static_cast<unsigned char>(*w))) return false;
    return true;
}

// Writes value only on success, so a default the caller put there survives a bad word.
bool intWord(const char *w, int &value) {
    if (!isint(w)) return false;
    // strtoll leaves errno alone on success, so an earlier ERANGE would make a good word look out
    // of range.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(w, &end, 10);
    // ERANGE catches what overflows long long, the bounds what fits it but not an int:
    // "2147483648" converts and is then refused as one above INT_MAX.
    if (errno == ERANGE || !end || *end || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

void missingArgument(const char *option) {
    dprintfx(0x83, 0, 43, 27,
             "%1$s: 2512-872 The argument for the %2$s option is missing or missing a blank.\n", MyName,
             option);
}

void notCompatible(const char *option, const char *others) {
    dprintfx(0x83, 0, 1, 31,
             "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
             MyName, option, others);
}

void noneSpecified(const char *what, const char *option, bool first_form) {
    // One entry holds both forms: the first puts the article in front of the word itself.
    std::string word = first_form ? std::string("A ") + what : std::string(what);
    dprintfx(0x83, 0, 43, 3, "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s option.\n",
             MyName, what, word.c_str(), option);
}

// A negative number begins with "-" too, so it counts as missing.
bool missingWord(char **cursor) { return !*cursor || (*cursor)[0] == '-'; }

namespace {

// A list of names given as one quoted word ("u1,u2 u3") is its names, as words of their own are.
char **splitNames(char **l, int &n) {
    // Takes over l and replaces n: the two words "u1,u2 u3" and "u4" come back as four names.
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        std::string name;
        for (const char *c = l[i];; c++) {
            if (*c && *c != ',' && !isspace(static_cast<unsigned char>(*c))) {
                name += *c;
                continue;
            }
            // Neighbouring separators make no empty name, so "u1,,u2" gives two.
            if (!name.empty()) names.push_back(name);
            name.clear();
            // The end of the word is tested only after the push, since it closes the last name as
            // a comma does.
            if (!*c) break;
        }
    }
    free_list(l);
    n = static_cast<int>(names.size());
    // The extra zeroed slot ends the list with a null pointer.
    char **out = static_cast<char **>(calloc(names.size() + 1, sizeof(char *)));
    for (size_t i = 0; out && i < names.size(); i++) out[i] = strdup(names[i].c_str());
    return out;
}

}  // namespace

char **takeList(char ***cursor, ListKind kind) {
    int n = 0;
    char **l = kind == HOST_LIST ? GetHosts2(cursor, &n) : GetStrings2(cursor, &n);
    if (l && kind != HOST_LIST) l = splitNames(l, n);
    // A user or group list of separators alone, such as ",", arrives here non-null with n 0 and is
    // reported like an empty one.
    if (l && n > 0) return l;
    free_list(l);
    if (kind == USER_LIST)
        dprintfx(0x83, 0, 14, 320,
                 "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n",
                 MyName);
    else if (kind == GROUP_LIST)
        dprintfx(0x83, 0, 43, 4,
                 "%1$s: 2512-849 Encountered one or more errors while processing the list of group names.\n",
                 MyName);
    else
        dprintfx(0x83, 0, 14, 319,
                 "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n",
                 MyName);
    return nullptr;
}

void noHostList() {
    dprintfx(0x83, 0, 14, 314,
             "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n",
             MyName);
}

void commonHelp(bool with_quiet) {
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
    PrintInfoOptions();
    if (with_quiet) {
        dprintfx(0x83, 0, 1, 63, " -q  Specifies quiet mode: print no messages other than error messages.");
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
    }
}

void reportSkipped() {
    for (const std::string &line : reservationSkipped()) fprintf(stderr, "%s: %s\n", MyName, line.c_str());
    fflush(stderr);
}

void reportFailure(const char *call, int code) {
    // With -5 the outcome is still open, so the message sends the user to a query instead of
    // saying that nothing was created.
    if (code == -5)
        dprintfx(0x83, 0, 45, 29,
                 "%1$s: 2512-874 %2$s returns %3$s. Please use %4$s to check whether the request has been "
                 "granted.\n",
                 MyName, call, reservation_rc(code), "zvqres");
    else
        dprintfx(0x83, 0, 45, 2,
                 "%1$s: 2512-876 The reservation has not been created. zv_make_reservation() returns %2$s.\n",
                 MyName, reservation_rc(code));
}

void notCompleted(int set, const char *call, int code) {
    dprintfx(0x83, 0, set, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n", MyName,
             call, reservation_rc(code));
}
