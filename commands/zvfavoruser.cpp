// zvfavoruser: an administrator favours users (or unfavours them with -u) through the central
// manager; the waiting steps of favoured users come ahead of other users' steps.
#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/request/ZvFavoruserParms.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    dprintfx(0x83, 0, 11, 1, "%1$s: Usage: zvfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n", MyName);
    if (status) g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 11, 2,
             "%1$s: Usage: zvfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n\n"
             "Options:\n\n"
             " -?  Provides a short usage message.\n\n"
             " -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -u  Unfavors previously favored users. Without -u the jobs of the users\n"
             "     in the list are favored.\n\n"
             " userlist\n"
             "     Is a blank-delimited list of the users whose jobs get the highest\n"
             "     priority.\n",
             MyName);
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    CmdFrame frame("zvfavoruser", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    if (argc < 2) usage(1);

    Printer::setDefPrinter(frame.nullPrinter());
    ZvFavoruserCommand *command = new ZvFavoruserCommand(string(MyName));
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *process = command->process();
    if (command->verifyConfig() != 0) {
        dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        frame.requireConfiguration();
    }
    string admin_group;
    AdministratorCheck(frame, process, admin_group);

    int favor_type = 0;
    char **users = nullptr;
    bool quiet = false;
    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        if (a[0] != '-') {
            // A later list replaces an earlier one.
            free_list(users);
            users = GetStrings(&cursor);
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
    ZvFavoruserParms *record = ZvFavoruserParms::allocate();
    if (setZvFavoruserParms(record, favor_type, users) != 0) usage(1);
    int result = command->sendTransaction(record);
    // Refused steps, or a change its job queue daemon did not confirm: said, and not a success.
    if (result <= ZvJobActionCommand::DENIED) {
        command->printAnswerText();
        frame.exit(1);
    }
    if (result == 1) {
        if (!quiet)
            dprintfx(0x83, 0, 11, 3, "%1$s: Favoruser command has been sent to the central manager.\n",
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
        dprintfx(0x83, 0, 11, 4,
                 "%1$s: 2512-225 Favoruser command has not been sent to the central manager.\n", MyName);
    frame.exit(1);
}
