// zvprio: changes the user priority of job steps through the central manager, to a value (-p) or
// by an adjustment (+n, -n).
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/request/ZvPrioParms.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    dprintfx(0x83, 0, 13, 1,
             "%1$s: Usage: zvprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p "
             "<priority>] <joblist> }\n",
             MyName);
    if (status) g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 13, 2,
             "%1$s: Usage: zvprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | -<integer> | -p "
             "<priority>] <joblist> }\n\n"
             "Options:\n\n"
             " -?  Provides a short usage message.\n\n"
             " -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -X cluster_name\n"
             "     Is the name of the remote cluster that performs the request.\n\n"
             " +integer or -integer\n"
             "     Raises or lowers the current priority of the jobs by the integer.\n\n"
             " -p priority\n"
             "     Is the new absolute priority of the jobs. The valid range is 0 to 100\n"
             "     inclusive, 0 the lowest priority and 100 the highest.\n\n"
             " joblist\n"
             "     Is a blank-delimited list of jobs of the form host.jobid.stepid. The host\n"
             "     defaults to the local machine, jobid is required, and a missing stepid\n"
             "     means all steps of the job.\n",
             MyName);
}

// A signed 32-bit number of decimal digits (after an optional sign); false when it is none.
bool readInt32(const char *text, bool sign_allowed, int &value) {
    const char *p = text;
    if (sign_allowed && (*p == '+' || *p == '-')) p++;
    if (!*p) return false;
    for (const char *q = p; *q; q++)
        if (!isdigit(static_cast<unsigned char>(*q))) return false;
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (errno != 0 || v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

// +n or -n: the adjustment.
int adjustment(const char *a) {
    if (a[1] == '\0') {
        dprintfx(0x83, 0, 13, 5,
                 "%1$s: 2512-244 Blank space is not allowed between + or - sign and priority adjustment "
                 "specification.\n",
                 MyName);
        usage(1);
    }
    int v = 0;
    if (!readInt32(a, true, v)) usage(1);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    CmdFrame frame("zvprio", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    if (argc < 2) usage(1);

    Printer::setDefPrinter(frame.nullPrinter());
    ZvPrioCommand *command = new ZvPrioCommand(string(MyName));
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *process = command->process();
    if (!process || process->setupStatus() < 0) frame.exit(1);
    if (command->verifyConfig() != 0) {
        dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        frame.requireConfiguration();
        frame.exit(1);
    }

    int prio_type = -1, value = 0;
    PROC_ID *ids = nullptr;
    bool quiet = false, remote = false;
    string cluster;
    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        if (a[0] != '-' && a[0] != '+') {
            free_procs(ids);
            if (!GetProcs(&cursor, &ids)) frame.exit(1);
            continue;
        }
        cursor++;
        if (a[0] == '+' || !strchr("qpX?Hv", a[1]) || a[1] == '\0') {
            if (prio_type != -1) usage(1);
            value = adjustment(a);
            prio_type = 1;
            continue;
        }
        switch (a[1]) {
            case 'q':
                quiet = true;
                break;
            case 'p':
                if (prio_type != -1 || !*cursor) usage(1);
                // Digits only; the range is left to the central manager.
                if (!readInt32(*cursor, false, value)) usage(1);
                prio_type = 0;
                cursor++;
                break;
            case 'X':
                cluster = string(GetRemoteCluster(
                    &cursor, "%1$s: 2512-284 The remote cluster must be provided for the remote command.\n",
                    usage));
                remote = true;
                break;
            case '?':
                usage(0);
                frame.exit(0);
            case 'H':
                help();
                frame.exit(0);
            default:  // 'v'
                zv_print_version(MyName);
                frame.exit(0);
        }
    }
    if (!ids || ids[0].cluster == 0 || prio_type == -1) usage(1);
    char **steplist = nullptr, **joblist = nullptr;
    CreateSteplistJoblist(&steplist, &joblist, ids);

    ZvPrioParms *record = ZvPrioParms::allocate();
    if (setZvPrioParms(record, prio_type, value, steplist, joblist) != 0) usage(1);
    int result = remote ? sendRemoteCommand(record, cluster) : command->sendTransaction(record);
    // Refused steps, or a change its job queue daemon did not confirm: said, and not a success.
    if (result <= ZvJobActionCommand::DENIED) {
        command->printAnswerText();
        frame.exit(1);
    }
    if (result == 1) {
        if (!quiet)
            dprintfx(0x83, 0, 13, 3, "%1$s: Priority command has been sent to the central manager.\n",
                     MyName);
        frame.exit(0);
    }
    if (result == -1)
        dprintfx(
            0x83, 0, 1, 38,
            "%1$s: You are not authorized to issue this command. Only the owner of the job or the Zelvane "
            "administrator may issue the %2$s command.\n",
            MyName, MyName);
    if (!quiet)
        dprintfx(0x83, 0, 13, 4,
                 "%1$s: 2512-243 Priority command has not been sent to the central manager.\n", MyName);
    frame.exit(1);
}
