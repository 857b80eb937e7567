// zvcancel: removes job steps through the central manager.
#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/JobActionFrame.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/request/ZvCancelParms.h"

namespace {

// Builds one cancel record from the command line and hands it to JobActionFrame, which carries the
// shared part of the work. The steps depend on each other: the frame begins and its set-up is
// checked, the arguments are read and checked, the names are turned into step and job lists, and
// then the record is filled and requested. The frame pointer is shared because usage and help are
// passed as plain functions, and usage needs it to exit.
CmdFrame *g_frame = nullptr;

// Returns after printing when status is 0; any other status ends the command with that value.
void usage(int status) {
    dprintfx(
        0x83, 0, 5, 1,
        "%1$s: Usage: zvcancel { -? | -H | -v | [-q] [-X <cluster_name>] [-u <userlist>] [-h <hostlist>] "
        "[<joblist>] }\n",
        MyName);
    if (status) g_frame->exit(status);
}

// Prints and returns, unlike usage with a status, so ending the command is left to its caller.
void help() {
    dprintfx(
        0x83, 0, 5, 2,
        "%1$s: Usage: zvcancel { -? | -H | -v | [-q] [-X <cluster_name>] [-u <userlist>] [-h <hostlist>] "
        "[<joblist>] }\n\n"
        "Options:\n\n"
        " -?  Provides a short usage message.\n\n"
        " -H  Provides extended help information.\n\n"
        " -v  Outputs the name of the command, release number, service level,\n"
        "     service level date, and operating system used to build the command.\n\n"
        " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
        " -X cluster_name\n"
        "     Is the name of the remote cluster that performs the request.\n\n"
        " -u userlist\n"
        "     Is a blank-delimited list of users. Used with -h, only the jobs of these\n"
        "     users monitored on the machines of the host list are cancelled; used\n"
        "     alone, only the jobs of these users monitored by the machine issuing\n"
        "     the command.\n\n"
        " -h hostlist\n"
        "     Is a blank-delimited list of machines. All jobs monitored on these\n"
        "     machines are cancelled; used with -u, only those of the users in the list.\n\n"
        " joblist\n"
        "     Is a blank-delimited list of jobs of the form host.jobid.stepid. The host\n"
        "     defaults to the local machine, jobid is required, and a missing stepid\n"
        "     means all steps of the job.\n\n"
        "Note: when the -h flag is given by a Zelvane administrator, all jobs\n"
        "submitted by this administrator are cancelled, unless -u is also given, in\n"
        "which case all jobs both submitted by users in the user list and monitored\n"
        "on machines in the host list are cancelled.\n",
        MyName);
}

}  // namespace

int main(int argc, char **argv) {
    JobActionFrame frame("zvcancel", usage, help);
    // Set before begin, so that a usage call made from there on finds a frame to exit through.
    g_frame = &frame;
    frame.begin<ZvCancelCommand>(argc, argv);
    ApiProcess *process = frame.process();
    // A process that exists but has no configuration is told apart from a missing one; a null
    // process skips this test and goes on to requireSetUp.
    if (process && !process->configured()) frame.configurationMissing();
    frame.requireSetUp();

    // These settings fit the shared argument reader to this command: the free words are job ids,
    // and user and host lists are accepted.
    JobActionFrame::Options options;
    options.words = JobActionFrame::JOB_IDS;
    options.user_host_lists = true;
    options.remote_missing = "%1$s: 2512-284 The remote cluster must be provided for -X for this command.\n";
    frame.readArguments(argv, options);
    frame.dropEmptyLists();
    frame.remoteNeedsHosts(
        "%1$s: The hostlist must be specified when the cluster name and the userlist are specified.\n");
    frame.selectByNames(true);
    // Both start as null, so a list that is not filled in reaches the record as null.
    char **steplist = nullptr, **joblist = nullptr;
    frame.stepAndJobLists(&steplist, &joblist);

    ZvCancelParms *record = ZvCancelParms::allocate();
    // A record that cannot be filled ends in the usage message with status 1, before any request
    // is made.
    if (setZvCancelParms(record, frame.users(), frame.hosts(), steplist, joblist) != 0) usage(1);
    // The first message is for a cancel that was sent and the second for one that was not, each
    // with its own set and message number.
    frame.request(record, {5, 3, "%1$s: Cancel command has been sent to the central manager.\n"},
                  {5, 5, "%1$s: 2512-283 Cancel command has not been sent to the central manager.\n"},
                  JobActionFrame::NOT_OWNER);
}
