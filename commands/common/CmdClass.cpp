/*
 * Turns the class objects of a query into text through zv_get_data: a fixed-width row, a long
 * block of labelled lines, and closing notes on slot counts that limits hold down. ReadClassRow
 * copies out the fields of the row; FormatClassShortRecord lays such values out, while
 * DisplayClassLong takes the name and slot counts from the row and fetches the rest itself, so it
 * needs the live object as well. ClassConstraintLists collects names under three constraint bits
 * and prints them later. The take helpers release what a fetch hands out and put a default in
 * place of a failed one, so a missing field does not stop the output.
 */
#include "common/CmdClass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "text/zvstring.h"
#include "util/zvformat.h"
#include "util/zvtext.h"
#include "util/zvtime.h"

namespace {

// The fetched string belongs to this function, so it is copied into out before being freed. A
// failed or null fetch gives an empty string, and free(nullptr) does nothing.
std::string takeText(void *obj, int spec) {
    char *t = nullptr;
    std::string out;
    if (zv_get_data(obj, spec, &t) == 0 && t) out = t;
    free(t);
    return out;
}
int takeInt(void *obj, int spec) {
    int v = 0;
    return zv_get_data(obj, spec, &v) == 0 ? v : 0;
}
// A failed fetch gives -1 here, not the 0 of takeInt: 0 could be a real limit, while cpuText shows
// a negative value as "undefined".
long long takeInt64(void *obj, int spec) {
    long long v = -1;
    return zv_get_data(obj, spec, &v) == 0 ? v : -1;
}
// The entries are joined before free_list releases them. A list of "a" and "b" comes out as "a b
// ", trailing blank included.
std::string takeList(void *obj, int spec) {
    char **l = nullptr;
    std::string out;
    if (zv_get_data(obj, spec, &l) == 0 && l) out = strings_to_string(l);
    free_list(l);
    return out;
}

// Values from 2147483647 up count as no limit; 2147483646 is still formatted as a time. The
// negative test comes first because -1 stands for a limit that could not be fetched.
std::string cpuText(long long v) {
    if (v < 0) return "undefined";
    if (v >= 2147483647LL) return "unlimited";
    return format_time(static_cast<double>(v)).c_str();
}
// Keeps the number within the five characters of its column: 9999 prints as it is, 10000 becomes
// "9999+", and a negative count shows as "0".
std::string slotText(int n) {
    if (n < 0) return "0";
    if (n > 9999) return "9999+";
    return std::to_string(n);
}

// The hard limit comes first, then the soft one, with a comma and a blank between them; bytePair
// keeps the same order.
std::string timePair(long long hard, long long soft) {
    string h, s;
    FormatTimeLimit(h, hard);
    FormatTimeLimit(s, soft);
    return std::string(h.c_str()) + ", " + s.c_str();
}
std::string bytePair(long long hard, long long soft) {
    string h, s;
    FormatByteLimit(h, hard);
    FormatByteLimit(s, soft);
    return std::string(h.c_str()) + ", " + s.c_str();
}

// The separator goes in front of every name but the first, so names a and b give "a", "b" with the
// quotes included, and an empty vector gives an empty string.
std::string quotedNames(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); i++) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out;
}

}  // namespace

// Only an opening quote makes the closing one removable: "abc" in quotes loses both, while abc
// followed by a lone closing quote keeps it. A null text gives an empty string.
std::string RemoveQuotes(const char *text) {
    if (!text) return std::string();
    if (text[0] != '"') return text;
    std::string s = text + 1;
    // A text that is a single quote leaves s empty here, and back() on an empty string is
    // undefined, hence the test before it.
    if (!s.empty() && s.back() == '"') s.pop_back();
    return s;
}

std::string strings_to_string(char **list) {
    std::string out;
    for (char **p = list; p && *p; p++) out += std::string(*p) + " ";
    return out;
}

// Assigns every field of the row, with the default of the take helper where a fetch fails, so one
// ClassRow can be reused for class after class without old values showing through.
void ReadClassRow(void *c, ClassRow &row) {
    row.name = takeText(c, ZV_DATA_CLASS_NAME);
    row.constraints = takeInt(c, ZV_DATA_CLASS_CONSTRAINTS);
    row.job_cpu = takeInt64(c, ZV_DATA_CLASS_JOB_CPU_LIMIT);
    row.cpu = takeInt64(c, ZV_DATA_CLASS_CPU_LIMIT);
    row.free_slots = takeInt(c, ZV_DATA_CLASS_FREE_SLOTS);
    row.max_slots = takeInt(c, ZV_DATA_CLASS_MAX_SLOTS);
    row.comment = takeText(c, ZV_DATA_CLASS_COMMENT);
}

// Name and comment are shortened by hand before formatting, because the precisions in the format
// would cut them without leaving a mark.
std::string FormatClassShortRecord(const std::string &name, long long job_cpu, long long cpu, int free_slots,
                                   int max_slots, const std::string &comment) {
    std::string n = name;
    // A name of 15 characters fits as it is. One of 16, such as abcdefghijklmnop, keeps its first
    // 14 and ends in a dash: abcdefghijklmn-.
    if (n.size() > 15) {
        n.resize(15);
        n[14] = '-';
    }
    // The quotes go before the length is measured, so they do not use up any of the 256
    // characters.
    std::string c = RemoveQuotes(comment.c_str());
    if (c.size() > 256) {
        c.resize(256);
        c[255] = '-';
    }
    // The widest row is 15+1+14+1+14+1+5+1+5+2+256 = 315 characters plus the terminator, so 512 is
    // enough. Widening a column or the comment means doing this sum again.
    char buf[512];
    snprintf(buf, sizeof buf, "%-15.15s %14.14s %14.14s %5.5s %5.5s  %-.256s", n.c_str(),
             cpuText(job_cpu).c_str(), cpuText(cpu).c_str(), slotText(free_slots).c_str(),
             slotText(max_slots).c_str(), c.c_str());
    return buf;
}

// The c_str() pointers passed below come from temporaries that live until the end of each full
// statement, long enough for the call but not to be kept in a variable.
void DisplayClassLong(void *c, const ClassRow &row) {
    const char *n = row.name.c_str();
    dprintfx(0x83, 0, 7, 12, "=============== Class %1$s ===============\n", n);
    dprintfx(0x83, 0, 7, 5, "                Name: %1$s\n", n);
    dprintfx(0x83, 0, 7, 6, "            Priority: %1$d\n", takeInt(c, ZV_DATA_CLASS_PRIORITY));
    dprintfx(0x83, 0, 7, 7, "       Exclude_Users: %1$s\n", takeList(c, ZV_DATA_CLASS_EXCLUDE_USERS).c_str());
    dprintfx(0x83, 0, 7, 8, "       Include_Users: %1$s\n", takeList(c, ZV_DATA_CLASS_INCLUDE_USERS).c_str());
    dprintfx(0x83, 0, 7, 13, "      Exclude_Groups: %1$s\n",
             takeList(c, ZV_DATA_CLASS_EXCLUDE_GROUPS).c_str());
    dprintfx(0x83, 0, 7, 14, "      Include_Groups: %1$s\n",
             takeList(c, ZV_DATA_CLASS_INCLUDE_GROUPS).c_str());
    dprintfx(0x83, 0, 7, 10, "               Admin: %1$s\n", takeList(c, ZV_DATA_CLASS_ADMINS).c_str());
    dprintfx(0x83, 0, 7, 15, "           NQS_class: %1$s\n", takeInt(c, ZV_DATA_CLASS_NQS_CLASS) ? "T" : "F");
    dprintfx(0x83, 0, 7, 16, "          NQS_submit: %1$s\n", takeText(c, ZV_DATA_CLASS_NQS_SUBMIT).c_str());
    dprintfx(0x83, 0, 7, 17, "           NQS_query: %1$s\n", takeList(c, ZV_DATA_CLASS_NQS_QUERY).c_str());
    dprintfx(0x83, 0, 7, 18, "      Max_processors: %1$s\n",
             std::to_string(takeInt(c, ZV_DATA_CLASS_MAX_PROCESSORS)).c_str());
    dprintfx(0x83, 0, 7, 19, "             Maxjobs: %1$s\n",
             std::to_string(takeInt(c, ZV_DATA_CLASS_MAX_JOBS)).c_str());
    std::string res;
    void *r = nullptr;
    // The FIRST fetch starts the walk over the requirements and each NEXT fetch carries it on from
    // the same class object; a nonzero return or a null r ends it.
    for (int rc = zv_get_data(c, ZV_DATA_CLASS_FIRST_RESREQ, &r); rc == 0 && r;
         rc = zv_get_data(c, ZV_DATA_CLASS_NEXT_RESREQ, &r)) {
        std::string name = takeText(r, ZV_DATA_RESREQ_NAME);
        long long v = 0;
        // The result is not tested, so v starts at 0 and a requirement whose value cannot be
        // fetched is shown with that amount.
        zv_get_data(r, ZV_DATA_RESREQ_VALUE, &v);
        std::string amount;
        // The two memory resources, matched without regard to case, are shown as abbreviated byte
        // amounts; the rest print as plain numbers, so a resource X of value 2 adds "X(2) ".
        if (stricmp(name.c_str(), "ConsumableMemory") == 0 ||
            stricmp(name.c_str(), "ConsumableVirtualMemory") == 0) {
            string a;
            amount = AbbreviatedByteFormat3(a, v).c_str();
        } else {
            amount = std::to_string(v);
        }
        res += name + "(" + amount + ") ";
        // Cleared before the next fetch, so that a call which succeeds without storing anything
        // ends the loop instead of listing the same requirement twice.
        r = nullptr;
    }
    dprintfx(0x83, 0, 7, 35, "Resource_requirement: %1$s\n", res.c_str());
    dprintfx(0x83, 0, 7, 20, "       Class_comment: %1$s\n",
             RemoveQuotes(takeText(c, ZV_DATA_CLASS_COMMENT).c_str()).c_str());
    dprintfx(0x83, 0, 7, 36, "      Class_ckpt_dir: %1$s\n", takeText(c, ZV_DATA_CLASS_CKPT_DIR).c_str());
    // Reads the hard limit at spec and the soft one at spec + 1, so the two numbers of each limit
    // passed here must stay adjacent, hard first. The flag chooses between time and byte
    // formatting.
    auto pair = [&](int spec, bool time) {
        long long h = takeInt64(c, spec), s = takeInt64(c, spec + 1);
        return time ? timePair(h, s) : bytePair(h, s);
    };
    dprintfx(0x83, 0, 7, 53, "          Ckpt_limit: %1$s\n", pair(ZV_DATA_CLASS_CKPT_LIMIT, true).c_str());
    dprintfx(0x83, 0, 7, 45, "    Wall_clock_limit: %1$s\n", pair(ZV_DATA_CLASS_WALL_LIMIT, true).c_str());
    dprintfx(0x83, 0, 7, 46, "       Job_cpu_limit: %1$s\n", pair(ZV_DATA_CLASS_JOB_CPU_LIMIT, true).c_str());
    dprintfx(0x83, 0, 7, 47, "           Cpu_limit: %1$s\n", pair(ZV_DATA_CLASS_CPU_LIMIT, true).c_str());
    dprintfx(0x83, 0, 7, 48, "          Data_limit: %1$s\n", pair(ZV_DATA_CLASS_DATA_LIMIT, false).c_str());
    dprintfx(0x83, 0, 7, 49, "          Core_limit: %1$s\n", pair(ZV_DATA_CLASS_CORE_LIMIT, false).c_str());
    dprintfx(0x83, 0, 7, 50, "          File_limit: %1$s\n", pair(ZV_DATA_CLASS_FILE_LIMIT, false).c_str());
    dprintfx(0x83, 0, 7, 51, "         Stack_limit: %1$s\n", pair(ZV_DATA_CLASS_STACK_LIMIT, false).c_str());
    dprintfx(0x83, 0, 7, 52, "           Rss_limit: %1$s\n", pair(ZV_DATA_CLASS_RSS_LIMIT, false).c_str());
    dprintfx(0x83, 0, 7, 29, "                Nice: %1$s\n",
             std::to_string(takeInt(c, ZV_DATA_CLASS_NICE)).c_str());
    // The slot counts appear here in full, without the capping of slotText: 12000 prints as 12000,
    // where the short row has "9999+".
    dprintfx(0x83, 0, 7, 30, "          Free_slots: %1$s\n", std::to_string(row.free_slots).c_str());
    dprintfx(0x83, 0, 7, 31, "       Maximum_slots: %1$s\n", std::to_string(row.max_slots).c_str());
    dprintfx(0x83, 0, 7, 38, "    Execution_factor: %1$s\n",
             std::to_string(takeInt(c, ZV_DATA_CLASS_EXEC_FACTOR)).c_str());
    dprintfx(0x83, 0, 7, 39, "     Max_total_tasks: %1$s\n",
             std::to_string(takeInt(c, ZV_DATA_CLASS_MAX_TOTAL_TASKS)).c_str());
    dprintfx(0x83, 0, 7, 61, " Max_proto_instances: %1$s\n",
             std::to_string(takeInt(c, ZV_DATA_CLASS_MAX_PROTO_INSTANCES)).c_str());
    dprintfx(0x83, 0, 7, 40, "       Preempt_class: %1$s\n",
             takeText(c, ZV_DATA_CLASS_PREEMPT_CLASS).c_str());
    dprintfx(0x83, 0, 7, 41, "         Start_class: %1$s\n", takeText(c, ZV_DATA_CLASS_START_CLASS).c_str());
}

// The bits are independent: 0x5 puts the name in both free_by_starters and free_by_maxjobs, and 0
// in none. Nothing removes duplicates, so a class added twice is named twice by displayGlobal.
void ClassConstraintLists::add(const std::string &name, int bits) {
    if (bits & 0x1) free_by_starters.push_back(name);
    if (bits & 0x2) max_by_starters.push_back(name);
    if (bits & 0x4) free_by_maxjobs.push_back(name);
}

// The parameters are, in order, the lists for maximum slots under MAX_STARTERS, free slots under
// MAX_STARTERS and free slots under MAXJOBS. All three have the same type, so the compiler will
// not notice a swapped pair.
void ClassConstraintLists::display(const std::vector<std::string> &a, const std::vector<std::string> &b,
                                   const std::vector<std::string> &c) const {
    bool first = true;
    // Draws the dashed line once, ahead of whichever note comes first; when all three lists are
    // empty nothing is printed at all.
    auto sep = [&]() {
        if (first)
            dprintfx(0x83, 0, 14, 359,
                     "--------------------------------------------------------------------------------\n");
        first = false;
    };
    if (!a.empty()) {
        sep();
        // One class and several classes use separate catalog messages, so a change of wording has
        // to be made in both branches.
        if (a.size() == 1)
            dprintfx(
                0x83, 0, 7, 56,
                "\"Maximum Slots\" value of the class %1$s is constrained by the MAX_STARTERS limit(s).\n",
                quotedNames(a).c_str());
        else
            dprintfx(0x83, 0, 7, 55,
                     "\"Maximum Slots\" values of the classes %1$s are constrained by the MAX_STARTERS "
                     "limit(s).\n",
                     quotedNames(a).c_str());
    }
    if (!b.empty()) {
        sep();
        if (b.size() == 1)
            dprintfx(0x83, 0, 7, 58,
                     "\"Free Slots\" value of the class %1$s is constrained by the MAX_STARTERS limit(s).\n",
                     quotedNames(b).c_str());
        else
            dprintfx(
                0x83, 0, 7, 57,
                "\"Free Slots\" values of the classes %1$s are constrained by the MAX_STARTERS limit(s).\n",
                quotedNames(b).c_str());
    }
    if (!c.empty()) {
        sep();
        if (c.size() == 1)
            dprintfx(0x83, 0, 7, 60,
                     "\"Free Slots\" value of the class %1$s is constrained by the MAXJOBS limit.\n",
                     quotedNames(c).c_str());
        else
            dprintfx(0x83, 0, 7, 59,
                     "\"Free Slots\" values of the classes %1$s are constrained by the MAXJOBS limit(s).\n",
                     quotedNames(c).c_str());
    }
}

// The maximum-slots list leads here, although its bit (0x2) is the second one in add.
void ClassConstraintLists::displayGlobal() const {
    display(max_by_starters, free_by_starters, free_by_maxjobs);
}

// Names are compared exactly, case included, and those not in a constraint list are dropped. A
// class given twice in the list is named twice, and a null list prints nothing.
void ClassConstraintLists::displayForList(char **classes) const {
    auto pick = [&](const std::vector<std::string> &from) {
        std::vector<std::string> out;
        for (char **p = classes; p && *p; p++)
            if (std::find(from.begin(), from.end(), *p) != from.end()) out.push_back(*p);
        return out;
    };
    display(pick(max_by_starters), pick(free_by_starters), pick(free_by_maxjobs));
}
