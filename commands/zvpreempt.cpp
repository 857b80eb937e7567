// zvpreempt: an administrator preempts job steps by a method (suspend, vacate, remove, system hold,
// user hold) or resumes suspended ones, through the central manager.
#include "api/ZvPreempt.h"

#include <cstring>

#include "api/ApiReport.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {

// Builds one ZvPreemptRequest from the command line and sends it with zv_preempt_jobs(). main()
// walks argv itself, since -h, -u and the job list can each take several words; GetStrings()
// collects those and moves the shared cursor. usageExit() leaves through g_frame, which must
// therefore be set before parsing starts. The result decides both the message and the exit status,
// and the three lists in the request are released just before the end.
CmdFrame *g_frame = nullptr;

void usage() {
    dprintfx(0x83, 0, 39, 2,
             "Usage: zvpreempt -? | -H | -v | [-q] [-r | -m method]\n"
             "        { [-u userlist] [-h hostlist] | [joblist] }\n");
}

[[noreturn]] void usageExit(int status) {
    usage();
    g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 39, 3,
             "Usage: zvpreempt -? | -H | -v | [-q] [-r | -m method]\n"
             "        { [-u userlist] [-h hostlist] | [joblist] }\n\n"
             "Options:\n\n"
             " -?  Provides a short usage message.\n\n"
             " -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -r  Resumes the named preempted job steps. Valid only for job steps\n"
             "     preempted with the suspend method.\n\n"
             " -m method\n"
             "     Is the preempt method: su (suspend, the default), vc (vacate),\n"
             "     rm (remove), sh (system hold) or uh (user hold).\n\n"
             " -u userlist\n"
             "     Is a blank-delimited list of users. Used with -h, only the jobs of these\n"
             "     users monitored on the machines of the host list are acted on; used alone,\n"
             "     only the jobs of these users monitored by the machine issuing the command.\n\n"
             " -h hostlist\n"
             "     Is a blank-delimited list of machines. All jobs monitored on these\n"
             "     machines are acted on; used with -u, only those of the users in the list.\n\n"
             " joblist\n"
             "     Is a blank-delimited list of jobs of the form host.jobid.stepid. The host\n"
             "     defaults to the local machine, jobid is required, and a missing stepid\n"
             "     means all steps of the job.\n\n"
             "Note: when -h is given, all jobs submitted by this user are preempted or\n"
             "resumed, unless -u is also given, in which case all jobs both submitted by\n"
             "users in the user list and monitored on machines in the host list are\n"
             "preempted or resumed.\n");
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.ascii_check = false;
    CmdFrame frame("zvpreempt", o);
    g_frame = &frame;
    frame.start(argc, argv, nullptr, nullptr);
    // The frame's own check is switched off above, so this one has to run before any argument is
    // interpreted.
    if (NLS_CommandLineCheck(argc, argv, MyName) != 0) {
        dprintfx(0x83, 0, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character "
                 "set. Exiting.\n",
                 MyName);
        frame.exit(-1);
    }

    ZvPreemptRequest request{0, -1, nullptr, nullptr, nullptr};
    bool quiet = false;
    // Counts the arguments that choose jobs or an action. -q is left out, so a command line with
    // -q alone ends in the usage.
    int count = 0;
    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        // A word without a dash starts the job list. The cursor is not moved here, so GetStrings()
        // must move it or the loop would not end. A job list given later in the line replaces the
        // earlier one.
        if (a[0] != '-') {
            free_list(request.jobs);
            request.jobs = GetStrings(&cursor);
            count++;
            continue;
        }
        cursor++;
        // Only the first character after the dash is looked at, so "-method" acts as -m, and the
        // value comes from the words that follow. A lone dash has the null character here and ends
        // in the default case.
        switch (a[1]) {
            case '?':
                usageExit(1);
            case 'H':
                help();
                frame.exit(0);
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            case 'h':
            case 'u': {
                char **words = GetStrings(&cursor);
                if (!words || !words[0] || !words[0][0]) {
                    free_list(words);
                    usageExit(-1);
                }
                // The reference lets -h and -u share the code that frees the old list and stores
                // the new one. From then on the list is released through the request.
                char **&slot = a[1] == 'h' ? request.hosts : request.users;
                free_list(slot);
                slot = words;
                count++;
                break;
            }
            case 'm': {
                // A missing word and an unknown method both give a negative m. The cursor moves on
                // only after the check, so it cannot pass the null pointer that ends argv.
                int m = *cursor ? preemptMethodEnum(*cursor) : -1;
                if (m < 0) usageExit(-1);
                request.method = m;
                cursor++;
                count++;
                break;
            }
            case 'r':
                request.type = 1;
                count++;
                break;
            case 'q':
                quiet = true;
                break;
            default:
                usageExit(-1);
        }
    }
    if (count == 0) usageExit(-1);

    ZvPreemptRequest *records[] = {&request, nullptr};
    ZvError *error = nullptr;
    int result = zv_preempt_jobs(330, &error, records, nullptr);
    // This result and ZV_ANSWER_LOST have to be tested before the general case, whose message says
    // that nothing was sent.
    if (result == 2) {
        // Taken, but not known to be stored: said as it is, and not a success.
        zv_error(&error, 1);
    } else if (result == ZV_ANSWER_LOST) {
        zv_error(&error, 1);
        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                 "%s: request was sent to Zelvane; its answer was lost: check with zvq before sending it "
                 "again.\n",
                 "zvpreempt");
    } else if (result != 0) {
        zv_error(&error, 1);
        // With -q the error text still prints and only this closing line is dropped.
        if (!quiet) dprintfx(0x83, 0, 1, 66, "%1$s: request has not been sent to Zelvane.\n", "zvpreempt");
    } else if (!quiet) {
        dprintfx(0x83, 0, 1, 65, "%1$s: request has been sent to Zelvane.\n", "zvpreempt");
    }
    free_list(request.users);
    free_list(request.hosts);
    free_list(request.jobs);
    // The low eight bits of the result become the exit status: 2 stays 2, and -1 becomes 255.
    frame.exit(result & 0xff);
}
