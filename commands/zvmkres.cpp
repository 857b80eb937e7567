// zvmkres: makes an advance reservation through this machine's job queue daemon.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ReservationCalls.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/ResFrame.h"
#include "log/dprintf.h"

namespace {

// Gathers the options of a reservation, checks them and passes one ZV_ReservationRequest to
// zv_make_reservation(). main() walks argv with a cursor that it shares with the frame:
// frame.nextOption() yields a letter and the matching case takes the words that belong to it.
// Values are kept in locals and copied into the request after the loop, so options may come in any
// order. A start time, a duration and exactly one way of choosing nodes are required. The request
// borrows pointers to those locals, so they must stay unchanged until the call returns.
const char *kSynopsis =
    "Usage: %1$s { -? | -H | -v | [ -q ] -t start_time -d duration { -n number_of_nodes | -h hostlist | -h "
    "all | "
    "-j jobstep | -f job_command_file } [ -U userlist ] [ -G grouplist ] [ -s { yes | no } ] [ -i { yes | no "
    "} ] "
    "[ -g group ] }\n";

// The frame is handed this function and decides when to call it. The text goes to dprintfx() as a
// format with no arguments after it, so a literal percent sign added here would have to be
// doubled.
void helpText() {
    dprintfx(
        0x83, 0, 44, 21,
        " -t start_time\n     Specifies the start time of the reservation using the "
        "format\n"
        "     [mm/dd[/[cc]yy] ]HH:MM.\n     Hours must be specified using a 24-hour clock.\n\n -d duration\n"
        "     Specifies the duration of the reservation in minutes.\n\n -n number_of_nodes\n     Specifies "
        "the "
        "number of nodes to reserve.\n\n -h hostlist\n -h all\n     Specifies a blank-delimited list of "
        "machines "
        "to reserve.\n     Specifying the reserved word \"all\" will reserve all machines\n     currently in "
        "the "
        "Zelvane cluster that can be used for a\n     reservation.\n\n -j jobstep\n     Specifies the job "
        "step "
        "whose requirements will be used to\n     determine what nodes to reserve. The job step must be in "
        "an\n"
        "     idle-like state and takes the form [host.]jobid.stepid where:\n     host   - The name of the "
        "schedd machine to which the job was\n              submitted. The default is the local machine.\n"
        "     jobid  - The job ID assigned to the job when it was submitted. The\n              jobid is "
        "required.\n     stepid - The step ID assigned to the job step when it was submitted.\n"
        "              stepid is required.\n\n -f job_command_file\n     Specifies the full path to a "
        "job_command_file that will be\n     submitted and the first job step used to determine what nodes "
        "to\n     reserve. All job steps will be bound to the reservation, or if the\n     reservation "
        "request "
        "fails, be placed in the NotQueued state.\n     The jobid of the newly created job will be "
        "displayed.\n\n -U userlist\n     Specifies a "
        "blank-delimited list of users who can use the\n     reservation.\n\n -G grouplist\n     Specifies a "
        "blank-delimited list of Zelvane groups\n     whose users can use the reservation.\n\n -s yes | no\n"
        "     Specifies SHARED mode if yes.\n     The default is not to share the reservation.\n\n -i yes | "
        "no\n"
        "     Specifies REMOVE_ON_IDLE mode if yes.\n     The default is not to remove the reservation "
        "automatically.\n\n -g group\n     Specifies the Zelvane group that will own the reservation.\n\n"
        "Note that it is possible for a time out to occur while this command is waiting for a response from "
        "the "
        "Zelvane central manager. Even if a time out occurs or the command process is killed, the command "
        "may "
        "still succeed. To determine if the request has been granted, issue the zvqres command.\n");
}

// Both forms of the time message are the one catalog entry: the first (a time missing after -t)
// ends its sentence with a full stop, the second (no time at all) in a line with a full stop.
void badTime(bool first) {
    if (first) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                 "%s: 2512-846 Time is not specified or the time format is not valid. The time should be "
                 "specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n",
                 MyName);
        return;
    }
    dprintfx(
        0x83, 0, 43, 1,
        "%1$s: 2512-846 Time is not specified or the time format is not valid. The time should be specified "
        "using the format:  [mm/dd[/[cc]yy] ]HH:MM\n",
        MyName);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, ".\n");
}

}  // namespace

int main(int argc, char **argv) {
    ResFrame frame("zvmkres", {44, 20, kSynopsis}, true, helpText);
    frame.open(argc, argv);
    if (argc < 2) {
        badTime(false);
        frame.usage(1);
    }
    enum { NONE, JOBSTEP, NODES, HOSTS, JOBFILE } method = NONE;
    bool t_given = false, d_given = false, g_given = false;
    std::string t1, t2, group, step, file;
    int nodes = -1, duration = -1;
    unsigned int mode = 0;
    char **hosts = nullptr, **users = nullptr, **groups = nullptr;
    // Records which of -n, -h, -j and -f was used and refuses a second one, even the same option
    // again. The message names the later option: for "-n 4 -h all" the method is already NODES
    // when -h arrives, so -h is reported as not compatible with "-n, -j, -f". The cases call this
    // before reading their value, so a conflict is reported ahead of a bad value.
    auto setMethod = [&](decltype(method) m, const char *opt, const char *others) {
        if (method != NONE) {
            notCompatible(opt, others);
            frame.usage(1);
        }
        method = m;
    };
    char **cursor = argv + 1;
    // argv ends with a null pointer, which ends the loop. A case must leave the cursor on the
    // first word it did not use, since the next option is read from there.
    while (*cursor) {
        char letter = frame.nextOption(&cursor);
        switch (letter) {
            case 't':
                if (missingWord(cursor)) {
                    badTime(true);
                    frame.usage(1);
                }
                t_given = true;
                t1 = *cursor++;
                // A second -t replaces the first entirely; without this, a time word from the
                // earlier -t could be joined to the new one.
                t2.clear();
                // The time may be one word or two, and a second word is taken unless it starts
                // with a dash. "-t 12/24 08:00 -d 60" gives t1 "12/24" and t2 "08:00", while "-t
                // 08:00 -d 60" leaves t2 empty.
                if (*cursor && (*cursor)[0] != '-') t2 = *cursor++;
                break;
            case 'd':
                if (*cursor && (*cursor)[0] == '-') {
                    missingArgument("-d");
                    frame.usage(1);
                }
                if (!intWord(*cursor, duration)) frame.usage(1);
                cursor++;
                d_given = true;
                if (duration < 1) {
                    dprintfx(0x83, 0, 43, 2,
                             "%1$s: 2512-847 Duration of at least %2$ld minute(s) must be specified.\n",
                             MyName, 1L);
                    frame.exit(1);
                }
                break;
            case 'n':
                setMethod(NODES, "-n", "-h, -j, -f");
                if (*cursor && (*cursor)[0] == '-') {
                    missingArgument("-n");
                    frame.usage(1);
                }
                if (!intWord(*cursor, nodes)) frame.usage(1);
                cursor++;
                if (nodes < 1) {
                    dprintfx(0x83, 0, 43, 7,
                             "%1$s: 2512-852 The minimum number of nodes that may be reserved is %2$ld.\n",
                             MyName, 1L);
                    frame.exit(1);
                }
                break;
            case 'h': {
                setMethod(HOSTS, "-h", "-n, -j, -f");
                if (missingWord(cursor)) {
                    noHostList();
                    frame.usage(1);
                }
                // The reserved word is matched in lower case and as the first word after -h. It is
                // still turned into a list, so that HOSTS hands over the same kind of data either
                // way and free_list() can release it at the end.
                if (strcmp(*cursor, "all") == 0) {
                    hosts = create_new_list("all");
                    cursor++;
                    break;
                }
                hosts = takeList(&cursor, HOST_LIST);
                if (!hosts) frame.exit(1);
                break;
            }
            case 'j':
                setMethod(JOBSTEP, "-j", "-n, -h, -f");
                if (missingWord(cursor)) {
                    noneSpecified("jobstep", "-j", true);
                    frame.usage(1);
                }
                step = *cursor++;
                break;
            case 'f':
                setMethod(JOBFILE, "-f", "-n, -h, -j");
                if (missingWord(cursor)) {
                    noneSpecified("job_command_file", "-f", true);
                    frame.usage(1);
                }
                file = *cursor++;
                break;
            case 'U':
                // Repeating -U replaces the earlier list, which is released here first. On the
                // first -U the pointer is still null, so free_list() is called with null in normal
                // use.
                free_list(users);
                users = frame.listArgument(&cursor, USER_LIST, "userlist", "-U", true);
                if (!users) frame.exit(1);
                break;
            case 'G':
                free_list(groups);
                groups = frame.listArgument(&cursor, GROUP_LIST, "grouplist", "-G", false);
                if (!groups) frame.exit(1);
                break;
            case 's':
            case 'i': {
                const char *opt = letter == 's' ? "-s" : "-i";
                // -s and -i differ only in the bit they control. Setting or clearing one leaves
                // the other alone, and the last use of an option wins: "-s yes -i yes -s no" ends
                // with only RESERVATION_REMOVE_ON_IDLE set.
                unsigned int bit = letter == 's' ? RESERVATION_SHARED : RESERVATION_REMOVE_ON_IDLE;
                if (missingWord(cursor)) {
                    missingArgument(opt);
                    frame.usage(1);
                }
                const char *v = *cursor++;
                if (strcasecmp(v, "yes") == 0)
                    mode |= bit;
                else if (strcasecmp(v, "no") == 0)
                    mode &= ~bit;
                else
                    frame.usage(1);
                break;
            }
            case 'g':
                if (missingWord(cursor)) {
                    noneSpecified("group", "-g", false);
                    frame.usage(1);
                }
                group = *cursor++;
                // The flag, not the text, later decides whether req.group is set; without -g the
                // field keeps what zv_init_reservation_param() left in it.
                g_given = true;
                break;
            default:
                frame.commonOption(letter);
        }
    }
    // These checks wait until the whole line is read, since -t and -d may stand anywhere. A
    // missing time is reported before a missing duration, and a missing method last.
    if (!t_given) {
        badTime(false);
        frame.usage(1);
    }
    if (!d_given) {
        dprintfx(0x83, 0, 43, 2, "%1$s: 2512-847 Duration of at least %2$ld minute(s) must be specified.\n",
                 MyName, 1L);
        frame.usage(1);
    }
    ZvError *error = nullptr;
    ZV_ReservationRequest req;
    // This has to come before the assignments below, which fill in some fields and rely on the
    // initial state of the rest.
    zv_init_reservation_param(ZV_API_VERSION, &error, &req);
    std::string start = t2.empty() ? t1 : t1 + " " + t2;
    // This is a heap copy, unlike the job step, file and group strings, and is released with
    // free() after the call.
    req.start_time = strdup(start.c_str());
    req.duration = duration;
    // data_kind tells how req.data is to be read, so the two must change together: a pointer to an
    // int for nodes, a list of strings for hosts, a single string for a job step or a job command
    // file.
    switch (method) {
        case NODES:
            req.data_kind = RESERVATION_BY_NODE;
            req.data = &nodes;
            break;
        case HOSTS:
            req.data_kind = RESERVATION_BY_HOSTLIST;
            req.data = hosts;
            break;
        case JOBSTEP:
            req.data_kind = RESERVATION_BY_JOBSTEP;
            req.data = const_cast<char *>(step.c_str());
            break;
        case JOBFILE:
            req.data_kind = RESERVATION_BY_JOBFILE;
            req.data = const_cast<char *>(file.c_str());
            break;
        default:
            dprintfx(0x83, 0, 45, 1,
                     "%1$s: 2512-875 The method for reserving nodes and the associated data must be "
                     "specified using "
                     "one of the following options: %2$s.\n",
                     MyName, "-j, -n, -h, -f");
            frame.usage(1);
    }
    req.mode = mode;
    req.users = users;
    req.groups = groups;
    if (g_given) req.group = const_cast<char *>(group.c_str());
    int rc = zv_make_reservation(ZV_API_VERSION, &error, &req);
    if (rc == 0) {
        if (!frame.quiet()) {
            // The ID printed is the first entry of req.ids. An empty text takes its place when the
            // list or that entry is null, so the format is not given a null pointer.
            dprintfx(0x83, 0, 44, 1, "%1$s: The reservation %2$s has been successfully made.\n", MyName,
                     req.ids && req.ids[0] ? req.ids[0] : "");
            zv_error(&error, 1);
        }
    } else {
        zv_error(&error, 1);
        reportFailure("zv_make_reservation()", rc);
    }
    free(req.start_time);
    free_list(req.ids);
    free_list(hosts);
    free_list(users);
    free_list(groups);
    frame.exit(rc < 0 ? 1 : 0);
}
