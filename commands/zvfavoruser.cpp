// zvfavoruser: an administrator favours users (or unfavours them with -u) through the central
// manager; the waiting steps of favoured users come ahead of other users' steps.
#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/JobActionFrame.h"
#include "log/dprintf.h"
#include "model/request/ZvFavoruserParms.h"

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
    JobActionFrame frame("zvfavoruser", usage, help);
    g_frame = &frame;
    ZvFavoruserCommand *command = frame.begin<ZvFavoruserCommand>(argc, argv);
    if (command->verifyConfig() != 0) frame.configurationMissing();
    AdministratorCheck(frame, frame.process(), frame.adminGroup());

    int favor_type = 0;
    JobActionFrame::Options options;
    // A later list replaces an earlier one.
    options.words = JobActionFrame::USERS;
    options.own = [&](char *a, char ***) {
        if (a[1] != 'u') return false;
        favor_type = 1;
        return true;
    };
    frame.readArguments(argv, options);
    ZvFavoruserParms *record = ZvFavoruserParms::allocate();
    if (setZvFavoruserParms(record, favor_type, frame.users()) != 0) usage(1);
    frame.request(record, {11, 3, "%1$s: Favoruser command has been sent to the central manager.\n"},
                  {11, 4, "%1$s: 2512-225 Favoruser command has not been sent to the central manager.\n"},
                  JobActionFrame::ADMIN_GROUP);
}
