// zvfavorjob: an administrator favours job steps (or unfavours them with -u) through the central
// manager; favoured steps wait ahead of all others.
#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/JobActionFrame.h"
#include "log/dprintf.h"
#include "model/request/ZvFavorjobParms.h"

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
    JobActionFrame frame("zvfavorjob", usage, help);
    g_frame = &frame;
    ZvFavorjobCommand *command = frame.begin<ZvFavorjobCommand>(argc, argv);
    if (command->verifyConfig() != 0) frame.configurationMissing();
    AdministratorCheck(frame, frame.process(), frame.adminGroup());

    int favor_type = 0;
    JobActionFrame::Options options;
    options.words = JobActionFrame::STEPS;
    options.own = [&](char *a, char ***) {
        if (a[1] != 'u') return false;
        favor_type = 1;
        return true;
    };
    frame.readArguments(argv, options);
    char **steplist = nullptr, **joblist = nullptr;
    frame.stepAndJobLists(&steplist, &joblist);

    ZvFavorjobParms *record = ZvFavorjobParms::allocate();
    if (setZvFavorjobParms(record, favor_type, steplist, joblist) != 0) usage(1);
    frame.request(record, {10, 3, "%1$s: Favorjob command has been sent to the central manager.\n"},
                  {10, 4, "%1$s: 2512-220 Favorjob command has not been sent to the central manager.\n"},
                  JobActionFrame::ADMIN_GROUP);
}
