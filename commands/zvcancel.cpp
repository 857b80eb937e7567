// zvcancel: removes job steps through the central manager.
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/request/ZvCancelParms.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    dprintfx(
        0x83, 0, 5, 1,
        "%1$s: Usage: zvcancel { -? | -H | -v | [-q] [-X <cluster_name>] [-u <userlist>] [-h <hostlist>] "
        "[<joblist>] }\n",
        MyName);
    if (status) g_frame->exit(status);
}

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

bool empty(char **list) { return !list || !list[0]; }

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    CmdFrame frame("zvcancel", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    if (argc < 2) usage(1);

    Printer::setDefPrinter(frame.nullPrinter());
    ZvCancelCommand *command = new ZvCancelCommand(string(MyName));
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *process = command->process();
    if (process && !process->configured()) {
        dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        frame.requireConfiguration();
    }
    if (!process || process->setupStatus() < 0) frame.exit(1);

    char **users = nullptr, **hosts = nullptr;
    PROC_ID *ids = nullptr;
    bool user_or_host = false, quiet = false, remote = false, u_given = false, h_given = false;
    string cluster;
    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        if (a[0] != '-') {
            if (!GetJobIds(&cursor, &ids, user_or_host)) frame.exit(1);
            continue;
        }
        cursor++;
        switch (a[1]) {
            case 'u':
                free_list(users);
                users = GetStrings(&cursor);
                user_or_host = u_given = true;
                break;
            case 'h':
                free_list(hosts);
                hosts = GetHosts(&cursor);
                user_or_host = h_given = true;
                break;
            case 'q':
                quiet = true;
                break;
            case 'X':
                cluster = string(GetRemoteCluster(
                    &cursor, "%1$s: 2512-284 The remote cluster must be provided for -X for this command.\n",
                    usage));
                remote = true;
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
    // Lists that came back empty count as not given.
    if (empty(users)) {
        free_list(users);
        users = nullptr;
    }
    if (empty(hosts)) {
        free_list(hosts);
        hosts = nullptr;
    }
    if (remote && users && !hosts && !isThisMyLocalCluster(cluster)) {
        dprintfx(
            D_ALWAYS, 0,
            "%1$s: The hostlist must be specified when the cluster name and the userlist are specified.\n",
            MyName);
        usage(1);
    }
    if (!ids || ids[0].cluster == 0) {
        if (!user_or_host) {
            dprintfx(0x83, 0, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n",
                     MyName);
            usage(1);
        }
        if ((u_given || h_given) && !users && !hosts) usage(1);
        if (!users) {
            // Only the caller's own jobs on those hosts.
            struct passwd *pw = getpwuid(getuid());
            if (!pw) {
                dprintfx(0x83, 0, 12, 5, "%1$s: 2512-230 Can not find password entry for user %2$d\n", MyName,
                         static_cast<int>(getuid()));
                frame.exit(1);
            }
            users = create_new_list(pw->pw_name);
        }
        if (!hosts) hosts = create_new_list(local_host_name().c_str());
    }
    char **steplist = nullptr, **joblist = nullptr;
    CreateSteplistJoblist(&steplist, &joblist, ids);

    ZvCancelParms *record = ZvCancelParms::allocate();
    if (setZvCancelParms(record, users, hosts, steplist, joblist) != 0) usage(1);
    int result = remote ? sendRemoteCommand(record, cluster) : command->sendTransaction(record);
    // Refused steps, or a change its job queue daemon did not confirm: said, and not a success.
    if (result <= ZvJobActionCommand::DENIED) {
        command->printAnswerText();
        frame.exit(1);
    }
    if (result == 1) {
        if (!quiet)
            dprintfx(0x83, 0, 5, 3, "%1$s: Cancel command has been sent to the central manager.\n", MyName);
        frame.exit(0);
    }
    if (result == -1)
        dprintfx(
            0x83, 0, 1, 38,
            "%1$s: You are not authorized to issue this command. Only the owner of the job or the Zelvane "
            "administrator may issue the %2$s command.\n",
            MyName, MyName);
    if (!quiet)
        dprintfx(0x83, 0, 5, 5, "%1$s: 2512-283 Cancel command has not been sent to the central manager.\n",
                 MyName);
    frame.exit(1);
}
