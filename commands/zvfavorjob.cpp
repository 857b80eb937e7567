// zvfavorjob: an administrator favours job steps (or unfavours them with -u) through the central
// manager; favoured steps wait ahead of all others.
#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/request/ZvFavorjobParms.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    dprintfx(0x83, 0, 10, 1, "%1$s: Usage: zvfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n", MyName);
    if (status) g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 10, 2,
             "%1$s: Usage: zvfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n\n"
             "Options:\n\n"
             " -?  Provides a short usage message.\n\n"
             " -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -u  Unfavors previously favored jobs, requeuing them by their former\n"
             "     priority.\n\n"
             " joblist\n"
             "     Is a blank-delimited list of jobs of the form host.jobid.stepid. The host\n"
             "     defaults to the local machine, jobid is required, and a missing stepid\n"
             "     means all steps of the job.\n",
             MyName);
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    CmdFrame frame("zvfavorjob", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    if (argc < 2) usage(1);

    Printer::setDefPrinter(frame.nullPrinter());
    ZvFavorjobCommand *command = new ZvFavorjobCommand(string(MyName));
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *process = command->process();
    if (command->verifyConfig() != 0) {
        dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        frame.requireConfiguration();
    }
    string admin_group;
    AdministratorCheck(frame, process, admin_group);

    int favor_type = 0;
    PROC_ID *ids = nullptr;
    bool quiet = false;
    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        if (a[0] != '-') {
            free_procs(ids);
            if (!GetProcs(&cursor, &ids)) frame.exit(1);
            continue;
        }
        cursor++;
        switch (a[1]) {
            case 'q':
                quiet = true;
                break;
            case 'u':
                favor_type = 1;
                break;
            case '?':
                usage(0);
                frame.exit(0);
            case 'H':
                help();
                frame.exit(0);
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            default:
                usage(1);
        }
    }
    char **steplist = nullptr, **joblist = nullptr;
    CreateSteplistJoblist(&steplist, &joblist, ids);

    ZvFavorjobParms *record = ZvFavorjobParms::allocate();
    if (setZvFavorjobParms(record, favor_type, steplist, joblist) != 0) usage(1);
    int result = command->sendTransaction(record);
    // Refused steps, or a change its job queue daemon did not confirm: said, and not a success.
    if (result <= ZvJobActionCommand::DENIED) {
        command->printAnswerText();
        frame.exit(1);
    }
    if (result == 1) {
        if (!quiet)
            dprintfx(0x83, 0, 10, 3, "%1$s: Favorjob command has been sent to the central manager.\n",
                     MyName);
        frame.exit(0);
    }
    if (result == -1)
        dprintfx(
            0x83, 0, 8, 36,
            "%1$s: 2512-193 %2$s is enabled for this Zelvane cluster. Only members of the %3$s group %4$s "
            "are permitted to issue this command.\n",
            MyName, "CXSEC", "UNIX", admin_group.c_str());
    if (!quiet)
        dprintfx(0x83, 0, 10, 4,
                 "%1$s: 2512-220 Favorjob command has not been sent to the central manager.\n", MyName);
    frame.exit(1);
}
