// zvqres: lists advance reservations: a table, a long listing (-l) or one raw line each (-r).
#include <nl_types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "api/ReservationCalls.h"
#include "api/ZvQuery.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/ResFrame.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "util/zvtime.h"

namespace {

// Positional arguments such as %1$s let a translated message reorder its parts. The text forbids
// combining -l with -r, and -R with -u, -g, -h, -b or -e; main enforces both rules itself after
// parsing.
const char *kSynopsis =
    "Usage: %1$s { -? | -H | -v | [ -l | -r ] [ -s ] [ [ -u userlist ] [ -g grouplist ] [ -h hostlist ] [ -b "
    "begin_time ] [ -e end_time ] | -R reservationlist ] }\n";

// One entry of the long help: the option's pieces, its text, a blank line.
void entry(int opt, const char *opt_text, int arg_set, int arg, const char *arg_text, int number,
           const char *text) {
    // The option name comes from message set 1 and the description from set 52; only the
    // argument's set varies, so it is a parameter.
    dprintfx(0x83, 0, 1, opt, opt_text);
    // An option with an argument gets its description on a new line. Options without one (-l, -r,
    // -s) keep it on the same line, which is why their texts begin with two spaces instead of
    // five.
    if (arg_text) {
        dprintfx(0x83, 0, arg_set, arg, arg_text);
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
    }
    dprintfx(0x83, 0, 52, number, text);
}

// The gap after each entry is printed here and not by entry, because the -R entry has to continue
// with a further message before its gap.
void helpText() {
    const char *const gap = "\n\n";
    entry(51, " -l", 0, 0, nullptr, 1,
          "  Specifies that a long listing be generated for each\n     reservation to be queried.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(83, " -r", 0, 0, nullptr, 2,
          "  Specifies raw mode for output. Each reservation will occupy\n     one line with the output "
          "fields separated by an exclamation point(!).");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(49, " -s", 0, 0, nullptr, 3,
          "  Specifies that short hostnames will be used in the output\n     of machine names.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(85, " -u", 1, 94, " userlist", 4,
          "     Specifies a blank-delimited list of users. Reservations\n     to be queried are owned by one "
          "of these users.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(77, " -g", 1, 95, " grouplist", 5,
          "     Specifies a blank-delimited list of Zelvane groups.\n     Reservations to be queried are "
          "owned by one of these groups.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(
        78, " -h", 1, 93, " hostlist", 6,
        "     Specifies a blank-delimited list of machines. Reservations\n     to be queried use one or more "
        "of these machines.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(
        73, " -b", 1, 89, " begin_time", 7,
        "     Reservations to be queried are active at or after the\n     specified begin time.\n     The -b "
        "flag can be used in conjunction with the -e flag to query\n     reservations expected to be "
        "active between the begin and end\n     times. The begin_time should be specified using the "
        "format\n     [mm/dd[/[cc]yy] ]HH:MM. Hours must be specified using a 24-hour\n     clock. If "
        "begin_time is not specified, reservations which begin\n     at any time are considered.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(
        75, " -e", 1, 90, " end_time", 8,
        "     Reservations to be queried are active at or before the\n     specified end time.\n     The -e "
        "flag can be used in conjunction with the -b flag to query\n     reservations expected to be "
        "active between the begin and end\n     times. The end_time should be specified using the "
        "format\n     [mm/dd[/[cc]yy] ]HH:MM. Hours must be specified using a 24-hour\n     clock. If "
        "end_time is not specified, reservations which end\n     at any time are considered.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
    entry(87, " -R", 42, 5, " reservationlist", 9,
          "     Specifies a blank-delimited list of reservation IDs to be\n     queried. Input for "
          "reservation IDs takes the form [host.]rid[.r]\n     where:");
    // A single newline, since the explanation of host, rid and r that follows still belongs to -R.
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
    dprintfx(0x83, 0, 42, 6,
             "     host - Is the name of the schedd machine to which the reservation\n            was "
             "submitted. The default is the local machine.\n     rid  - Is the ID assigned to the "
             "reservation when it was created.\n            A reservation ID is required.\n     r    - "
             "Indicates that this is a reservation ID. Optional.");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, gap);
}

// The two arrays run in parallel and are indexed by the state code, so a new state needs an entry
// in both and a higher upper bound. Codes outside 0 to 5 give "UNDEFINED" or "U" instead of
// reading past the arrays.
const char *stateName(int code, bool long_form) {
    static const char *const l[] = {"WAITING", "SETUP", "ACTIVE", "ACTIVE_SHARED", "CANCEL", "COMPLETE"};
    static const char *const s[] = {"W", "S", "A", "AS", "CA", "C"};
    if (code < 0 || code > 5) return long_form ? "UNDEFINED" : "U";
    return long_form ? l[code] : s[code];
}

// Returning std::string copies the text before the local buffer goes out of scope.
std::string timeText(time_t t) {
    char buf[NLS_TIME_BUFSIZE];
    return NLS_Time_r(buf, static_cast<long>(t));
}

// One reservation, copied out of the API object. The start, created and modified times are in
// seconds and duration is in minutes, hence the factor 60 wherever an end time is computed. The
// table needs only part of the fields; the others then keep their defaults.
struct Res {
    std::string id, owner, group, modified_by;
    time_t start = 0, created = 0, modified = 0;
    int duration = 0, state = 0, shared = 0, idle = 0;
    std::vector<std::string> nodes, steps, users, groups;
};

// Takes ownership of a null-terminated array: each string and then the array itself is freed, so
// the caller must not touch it again. A null array gives an empty vector. main's call with
// USER_LIST has two arguments and resolves to a different overload.
std::vector<std::string> takeList(char **l) {
    std::vector<std::string> out;
    for (char **p = l; p && *p; p++) {
        out.push_back(*p);
        free(*p);
    }
    free(l);
    return out;
}

// A null string counts as failure even when the call itself succeeds, so out is changed only on
// success. The string belongs to the caller of zv_get_data and is freed after copying.
bool readText(void *o, int spec, std::string &out) {
    char *t = nullptr;
    if (zv_get_data(o, spec, &t) != 0 || !t) return false;
    out = t;
    free(t);
    return true;
}

// Unlike readText, a null result is accepted here: a reservation without nodes, steps, users or
// groups is valid and yields an empty list.
bool readList(void *o, int spec, std::vector<std::string> &out) {
    char **l = nullptr;
    if (zv_get_data(o, spec, &l) != 0) return false;
    out = takeList(l);
    return true;
}

// Reads stop at the first failure, leaving r partly filled, so a false result means r must be
// discarded. With full set, one unreadable detail field is enough to reject the reservation; the
// table asks only for what it prints.
bool readAll(void *o, Res &r, bool full) {
    bool ok = readText(o, ZV_DATA_RES_ID, r.id) && readText(o, ZV_DATA_RES_OWNER, r.owner) &&
              zv_get_data(o, ZV_DATA_RES_STATE, &r.state) == 0 &&
              zv_get_data(o, ZV_DATA_RES_START_TIME, &r.start) == 0 &&
              zv_get_data(o, ZV_DATA_RES_DURATION, &r.duration) == 0 &&
              readList(o, ZV_DATA_RES_NODES, r.nodes);
    if (!ok || !full) return ok;
    return readList(o, ZV_DATA_RES_BOUND_STEPS, r.steps) &&
           zv_get_data(o, ZV_DATA_RES_SHARED, &r.shared) == 0 &&
           zv_get_data(o, ZV_DATA_RES_REMOVE_ON_IDLE, &r.idle) == 0 &&
           readText(o, ZV_DATA_RES_GROUP, r.group) &&
           zv_get_data(o, ZV_DATA_RES_CREATION_TIME, &r.created) == 0 &&
           readText(o, ZV_DATA_RES_MODIFIED_BY, r.modified_by) &&
           zv_get_data(o, ZV_DATA_RES_MODIFY_TIME, &r.modified) == 0 &&
           readList(o, ZV_DATA_RES_USERS, r.users) && readList(o, ZV_DATA_RES_GROUPS, r.groups);
}

// A name without a dot comes back whole, because find then returns npos and substr takes
// everything.
std::string shortHost(const std::string &h) { return h.substr(0, h.find('.')); }

// host.domain.jobid.stepid becomes host.jobid.stepid.
std::string shortStep(const std::string &s) {
    // Searching from the right finds the two numeric parts however many dots the domain has:
    // "c1.example.org.12.0" splits before ".12.0" and becomes "c1.12.0". With fewer than two dots
    // there is no host part to shorten and the text is returned unchanged. The test for last == 0
    // also keeps last - 1 from wrapping around.
    size_t last = s.rfind('.');
    if (last == std::string::npos || last == 0) return s;
    size_t before = s.rfind('.', last - 1);
    if (before == std::string::npos) return s;
    return shortHost(s.substr(0, before)) + s.substr(before);
}

// The result is never longer than width, with "*" marking a cut. For 30 characters and width 24,
// keep is 30 - 24 + 1 = 7, so the last 23 characters follow the star and make 24.
std::string truncId(const std::string &id, size_t width) {
    if (id.size() <= width) return id;
    // The host part gives way: the number at the end is what tells reservations apart.
    size_t keep = id.size() - width + 1;
    return "*" + id.substr(keep);
}

// The column widths here (24, 10, 2, 11, 8, 6) must match those in ruleLine and the heading
// printed by main. The start time takes 11: "%2d/%-2d" is five characters, then a space, then five
// for the clock.
void standard(const Res &r) {
    struct tm tmv;
    localtime_r(&r.start, &tmv);
    char line[256];
    // tm_mon counts from 0, hence the + 1. Precisions cut the id and the owner to their columns,
    // while a large duration or node count would widen its column instead of being cut.
    snprintf(line, sizeof line, "%-24.24s %-10.10s %2s %2d/%-2d %02d:%02d %8d %6d", truncId(r.id, 24).c_str(),
             r.owner.c_str(), stateName(r.state, false), tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
             r.duration, static_cast<int>(r.nodes.size()));
    dprintfx(0x83, 0, 15, 6, "%1$s\n", line);
}

void longForm(const Res &r, bool short_names) {
    // The count is printed even for an empty list, so the label appears with 0 and no entries
    // below it.
    auto list = [](int number, const char *label, const std::vector<std::string> &v) {
        dprintfx(0x83, 0, 52, number, label, static_cast<long>(v.size()));
        for (const std::string &e : v) dprintfx(0x83, 0, 52, 28, "                   %1$s\n", e.c_str());
    };
    // Shortening works on copies because r is const. Only nodes and steps are affected; the
    // reservation id is printed in full even with -s.
    std::vector<std::string> nodes = r.nodes, steps = r.steps;
    if (short_names) {
        for (std::string &n : nodes) n = shortHost(n);
        for (std::string &s : steps) s = shortStep(s);
    }
    dprintfx(0x83, 0, 52, 11, "=============== Reservation %1$s ===============\n", r.id.c_str());
    dprintfx(0x83, 0, 52, 12, "               ID: %1$s\n", r.id.c_str());
    dprintfx(0x83, 0, 52, 13, "    Creation Time: %1$s\n", timeText(r.created).c_str());
    dprintfx(0x83, 0, 52, 14, "            Owner: %1$s\n", r.owner.c_str());
    dprintfx(0x83, 0, 52, 15, "            Group: %1$s\n", r.group.c_str());
    dprintfx(0x83, 0, 52, 16, "       Start Time: %1$s\n", timeText(r.start).c_str());
    dprintfx(0x83, 0, 52, 17, "         Duration: %1$ld minutes\n", static_cast<long>(r.duration));
    // Duration is in minutes: 90 adds 5400 seconds to the start time.
    dprintfx(0x83, 0, 52, 18, "Expected End Time: %1$s\n", timeText(r.start + 60L * r.duration).c_str());
    dprintfx(0x83, 0, 52, 19, "           SHARED: %1$s\n", r.shared ? "yes" : "no");
    dprintfx(0x83, 0, 52, 20, "   REMOVE_ON_IDLE: %1$s\n", r.idle ? "yes" : "no");
    dprintfx(0x83, 0, 52, 21, "           Status: %1$s\n", stateName(r.state, true));
    dprintfx(0x83, 0, 52, 22, "      Modified By: %1$s\n", r.modified_by.c_str());
    dprintfx(0x83, 0, 52, 23, "Modification Time: %1$s\n", timeText(r.modified).c_str());
    list(24, "            Users: %1$ld\n", r.users);
    list(25, "           Groups: %1$ld\n", r.groups);
    list(26, "            Nodes: %1$ld\n", nodes);
    list(27, "        Job Steps: %1$ld\n", steps);
}

// Builds the whole record first and prints it as one line. Scripts may split it on "!", so the
// order of the fields is part of the format; note that idle comes before shared here, the reverse
// of longForm.
void raw(const Res &r, bool short_names) {
    std::string l;
    auto field = [&](const std::string &v) { l += v + "!"; };
    // A list is written as its count followed by its entries, so a reader knows how many fields to
    // take. Two users give "2!a!b!" and none gives "0!". The last list of the record leaves off
    // the closing separator: "2!a!b", or just "0".
    auto list = [&](std::vector<std::string> v, bool last, bool hosts, bool steps) {
        l += std::to_string(v.size());
        if (!last || !v.empty()) l += "!";
        for (size_t i = 0; i < v.size(); i++) {
            std::string e = short_names && hosts   ? shortHost(v[i])
                            : short_names && steps ? shortStep(v[i])
                                                   : v[i];
            l += e;
            if (!last || i + 1 < v.size()) l += "!";
        }
    };
    field(r.id);
    field(timeText(r.created));
    field(r.owner);
    field(r.group);
    field(timeText(r.start));
    field(std::to_string(r.duration));
    field(timeText(r.start + 60L * r.duration));
    field(r.idle ? "yes" : "no");
    field(r.shared ? "yes" : "no");
    field(stateName(r.state, true));
    field(r.modified_by);
    field(timeText(r.modified));
    list(r.users, false, false, false);
    list(r.groups, false, false, false);
    list(r.nodes, false, true, false);
    // Steps must stay the final list, as this is the only call that suppresses the trailing
    // separator.
    list(r.steps, true, false, true);
    dprintfx(0x83, 0, 14, 401, "%1$s", l.c_str());
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
}

// The table's rule: the catalog's dashes, each cut or padded to its column.
std::string ruleLine(nl_catd cat) {
    // A catalog handle of -1 is what catopen returns on failure, so the built-in dashes are used
    // then. Width serves as both minimum and maximum, which keeps the columns aligned whatever
    // length a translation has. The buffer of 64 must stay larger than the widest column, now 24.
    auto piece = [cat](int number, const char *dflt, int width) {
        const char *t = cat != reinterpret_cast<nl_catd>(-1) ? catgets(cat, 14, number, dflt) : dflt;
        char buf[64];
        snprintf(buf, sizeof buf, "%-*.*s", width, width, t);
        return std::string(buf);
    };
    // The last two pieces are joined without a space: 3 + 3 dashes fill the 6 characters of the
    // node count.
    return piece(167, "------------------------", 24) + " " + piece(173, "----------", 10) + " " +
           piece(169, "--", 2) + " " + piece(168, "-----------", 11) + " " + piece(174, "--------", 8) + " " +
           piece(170, "---", 3) + piece(170, "---", 3);
}

// Needs at least one word at the cursor and moves it past what it uses. A date and a time may
// arrive as two words, so the next word is joined on unless it starts with "-": "03/15" and
// "14:30" become "03/15 14:30". A negative result is treated by main as an invalid time.
long long timeArg(char ***cursor) {
    std::string t = *(*cursor)++;
    if (**cursor && (**cursor)[0] != '-') t += std::string(" ") + *(*cursor)++;
    return cvt_dateTime_to_utc(t.c_str(), time(nullptr));
}

}  // namespace

// Parses the options, sends one query, then filters and prints the objects it returns. The exit
// status is 1 when data could not be received or was incomplete, even if some reservations were
// printed.
int main(int argc, char **argv) {
    ResFrame frame("zvqres", {52, 40, kSynopsis}, false, helpText);
    frame.open(argc, argv);
    // 0 selects the table, 2 the long listing and 4 the raw lines.
    int mode = 0;
    bool short_names = false;
    // -1 means no limit was given, which is why timeArg results below 0 are never stored as a
    // valid limit.
    long long begin = -1, end = -1;
    char **ids = nullptr, **users = nullptr, **groups = nullptr, **hosts = nullptr;
    // Set by -b and -e as well as by the list options; its sole use is to detect a clash with -R
    // once all options are read, so their order on the command line does not matter.
    bool by_lists = false;
    char **cursor = argv + 1;
    while (*cursor) {
        char letter = frame.nextOption(&cursor);
        int n = 0;
        switch (letter) {
            case 'l':
            case 'r':
                // Repeating the same option is harmless; the message appears only when the other
                // format was already chosen.
                if (mode && mode != (letter == 'l' ? 2 : 4)) {
                    dprintfx(0x83, 0, 1, 30,
                             "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n",
                             MyName, letter == 'l' ? "-l" : "-r", letter == 'l' ? "-r" : "-l");
                    frame.usage(1);
                }
                mode = letter == 'l' ? 2 : 4;
                break;
            case 's':
                short_names = true;
                break;
            case 'u':
                if (missingWord(cursor)) {
                    dprintfx(0x83, 0, 14, 315,
                             "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u "
                             "option.\n",
                             MyName);
                    frame.usage(1);
                }
                users = takeList(&cursor, USER_LIST);
                by_lists = true;
                if (!users) frame.exit(1);
                break;
            case 'g':
                groups = frame.listArgument(&cursor, GROUP_LIST, "grouplist", "-g", true);
                by_lists = true;
                if (!groups) frame.exit(1);
                break;
            case 'h':
                hosts = frame.hostArgument(&cursor);
                by_lists = true;
                if (!hosts) frame.exit(1);
                break;
            case 'b':
            case 'e': {
                // The check for a missing word comes first because timeArg reads a word without
                // testing for one.
                long long t = missingWord(cursor) ? -1 : timeArg(&cursor);
                if (t < 0) {
                    dprintfx(0x83, 0, 43, 1,
                             "%1$s: 2512-846 Time is not specified or the time format is not valid. The time "
                             "should be "
                             "specified using the format:  [mm/dd[/[cc]yy] ]HH:MM\n",
                             MyName);
                    frame.usage(1);
                }
                (letter == 'b' ? begin : end) = t;
                by_lists = true;
                break;
            }
            case 'R':
                if (missingWord(cursor)) {
                    noneSpecified("reservationlist", "-R", true);
                    frame.usage(1);
                }
                ids = GetStrings2(&cursor, &n);
                if (!ids || n == 0) {
                    dprintfx(0x83, 0, 14, 623,
                             "%1$s: 2512-252 Encountered one or more errors while processing the list of "
                             "reservation IDs.\n",
                             MyName);
                    frame.exit(1);
                }
                break;
            // Letters not handled above are left to the frame, which deals with the options shared
            // between commands.
            default:
                frame.commonOption(letter);
        }
    }
    if (ids && by_lists) {
        dprintfx(
            0x83, 0, 1, 31,
            "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
            MyName, "-R", "-u, -g, -h, -b, -e");
        frame.usage(1);
    }
    void *q = zv_query(7);
    if (!q) InternalErrors();
    if (ids) {
        for (char **p = ids; *p; p++) {
            std::string id = *p;
            // formFullRid rewrites the id in place in the string. One id it rejects ends the
            // command before any request is made, so no partial list is queried.
            if (!formFullRid(id)) {
                dprintfx(0x83, 0, 43, 25,
                         "%1$s: 2512-870 Encountered one or more errors while processing the list of "
                         "reservation IDs.\n",
                         MyName);
                frame.exit(1);
            }
            // The full id can be longer than the typed one, so the entry is replaced by a new
            // allocation instead of being overwritten. It remains heap memory for free_list at the
            // end.
            free(*p);
            *p = strdup(id.c_str());
        }
        zv_set_request(q, 0x800, ids, 0);
    } else {
        // Only users, groups and hosts go into the request. The -b and -e limits are applied to
        // the returned objects further down, so with those alone the general request is used.
        if (users) zv_set_request(q, 8, users, 0);
        if (groups) zv_set_request(q, 16, groups, 0);
        if (hosts) zv_set_request(q, 64, hosts, 0);
        if (!users && !groups && !hosts) zv_set_request(q, 1, nullptr, 0);
    }
    int count = 0, err = 0;
    void *o_ = zv_get_objs(q, 2, nullptr, &count, &err);
    int status = 0;
    // Incomplete answers are excluded here so that they reach their own branch below. An err of -6
    // is not reported as a receive error either; it falls through to the tests on the objects.
    if (err < 0 && err != -6 && !ZvQuery::notWhole(err)) {
        ApiProcess *p = ApiProcess::theApiProcess;
        dprintfx(0x83, 0, 15, 112,
                 "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
                 MyName, "Zelva_negotiator", p ? p->centralManager().c_str() : "");
        status = 1;
    } else if (ZvQuery::notWhole(err)) {
        // Nothing known yet is not no reservations: said, and not a success.
        TellIncomplete(MyName, *static_cast<ZvQuery *>(q));
        status = 1;
    } else if (!o_ || count == 0) {
        dprintfx(0x83, 0, 52, 29, "%1$s: There is currently no reservation status to report.\n", MyName);
    } else {
        // The table's head is printed also when the time window keeps none of them.
        if (mode == 0) {
            dprintfx(0x83, 0, 52, 10, "ID                       Owner      ST  Start Time Duration #Nodes\n");
            dprintfx(0x83, 0, 15, 6, "%1$s\n", ruleLine(frame.catd()).c_str());
        }
        // The next object is fetched in the loop header, so every continue below still advances.
        for (; o_; o_ = zv_next_obj(q)) {
            Res r;
            if (!readAll(o_, r, mode != 0)) continue;
            // The window test is strict at both ends. A reservation starting at 36000 for 30
            // minutes ends at 37800: a begin of 37799 keeps it and 37800 drops it, while an end of
            // 36000 drops it and 36001 keeps it.
            if (begin >= 0 && !(r.start + 60LL * r.duration > begin)) continue;
            if (end >= 0 && !(r.start < end)) continue;
            if (mode == 2) {
                longForm(r, short_names);
            } else if (mode == 4) {
                if (short_names) r.id = truncId(r.id, r.id.size());
                raw(r, short_names);
            } else {
                standard(r);
            }
        }
        // Whatever arrived has been printed by now; an incomplete answer is still reported and
        // turns the status to 1.
        if (TellIncomplete(MyName, *static_cast<ZvQuery *>(q))) status = 1;
    }
    // The objects are released before the query they came from. The option lists go last, so the
    // pointers given to zv_set_request stay valid for the query's whole life.
    zv_free_objs(q);
    zv_deallocate(q);
    free_list(ids);
    free_list(users);
    free_list(groups);
    free_list(hosts);
    // A missing or unconfigured API process makes the exit status 1, even where the branches above
    // left it at 0, as for an empty result.
    if (!ApiProcess::theApiProcess || !ApiProcess::theApiProcess->configured()) status = 1;
    frame.exit(status);
}
