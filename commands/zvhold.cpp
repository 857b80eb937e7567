// zvhold: puts job steps on user or system hold, or releases them, through the central manager.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/request/ZvHoldParms.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    dprintfx(0x83, 0, 12, 1,
             "%1$s: Usage: zvhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u <userlist>] [-h "
             "<hostlist>] [<joblist>] }\n",
             MyName);
    if (status) g_frame->exit(status);
}

void help() {
    dprintfx(0x83, 0, 12, 2,
             "%1$s: Usage: zvhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u <userlist>] [-h "
             "<hostlist>] [<joblist>] }\n\n"
             "Options:\n\n"
             " -?  Provides a short usage message.\n\n"
             " -H  Provides extended help information.\n\n"
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.\n\n"
             " -q  Specifies quiet mode: print no messages other than error messages.\n\n"
             " -s  Puts jobs in system hold. Only a Zelvane administrator can use\n"
             "     this option.\n\n"
             " -r  Releases jobs from hold. A job in both system hold and user hold\n"
             "     must be released twice, once from each. Only a Zelvane administrator\n"
             "     can release a job from system hold.\n\n"
             " -X cluster_name\n"
             "     Is the name of the remote cluster that performs the request.\n\n"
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
             "     means all steps of the job.\n",
             MyName);
}

// The security configuration check; the group read is kept in admin_group.
void securityCheck(string &admin_group) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return;
    if (c->dce_enabled) {
        const char *keyword =
            strcasecmp(c->security_mechanism.c_str(), "DCE") == 0 ? "SEC_ADMIN_GROUP" : "DCE_ADMIN_GROUP";
        admin_group = c->dce_admin_group;
        if (admin_group.empty()) {
            dprintfx(0x83, 0, 8, 35,
                     "%1$s: 2512-191 %2$s is enabled for this Zelvane cluster. The %3$s keyword of the "
                     "configuration file must be assigned a value.\n",
                     MyName, "DCE", keyword);
            g_frame->exit(1);
        }
    } else if (strcasecmp(c->security_mechanism.c_str(), "CXSEC") == 0) {
        admin_group = c->sec_admin_group;
        if (admin_group.empty()) {
            dprintfx(0x83, 0, 8, 35,
                     "%1$s: 2512-191 %2$s is enabled for this Zelvane cluster. The %3$s keyword of the "
                     "configuration file must be assigned a value.\n",
                     MyName, "CXSEC", "SEC_ADMIN_GROUP");
            g_frame->exit(1);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    CmdFrame frame("zvhold", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, help);
    if (argc < 2) usage(1);

    Printer::setDefPrinter(frame.nullPrinter());
    ZvHoldCommand *command = new ZvHoldCommand(string(MyName));
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *process = command->process();
    if (!process || process->setupStatus() < 0) frame.exit(1);

    string admin_group;
    securityCheck(admin_group);
    command->verifyConfig();

    int hold_type = 0;
    char **users = nullptr, **hosts = nullptr;
    PROC_ID *ids = nullptr;
    bool user_or_host = false, quiet = false, remote = false;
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
                user_or_host = true;
                break;
            case 'h':
                free_list(hosts);
                hosts = GetHosts(&cursor);
                user_or_host = true;
                break;
            case 's':
                hold_type = 1;
                if (!user_is_zv_administrator(process)) {
                    dprintfx(
                        0x83, 0, 12, 4,
                        "%1$s: 2512-229 Only a Zelvane administrator is permitted to use the -s option of "
                        "this command.\n",
                        MyName);
                    frame.exit(1);
                }
                break;
            case 'r':
                hold_type = 2;
                break;
            case 'q':
                quiet = true;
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
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            default:
                usage(1);
        }
    }

    if (remote && users && !hosts && !isThisMyLocalCluster(cluster)) {
        dprintfx(
            D_ALWAYS, 0,
            "%1$s: The hostlist is not specified when the cluster name and the userlist are specified.\n",
            MyName);
        usage(1);
    }
    if (!ids || ids[0].cluster == 0) {
        if (!user_or_host) {
            dprintfx(0x83, 0, 5, 4, "%1$s: 2512-282 A userlist, hostlist or joblist must be specified.\n",
                     MyName);
            usage(1);
        }
        if (!users) {
            // With only hosts the jobs of every user there are held: no user list goes.
            if (!getpwuid(getuid())) {
                dprintfx(0x83, 0, 12, 5, "%1$s: 2512-230 Can not find password entry for user %2$d\n", MyName,
                         static_cast<int>(getuid()));
                frame.exit(1);
            }
        }
        if (!hosts) hosts = create_new_list(local_host_name().c_str());
    }
    char **steplist = nullptr, **joblist = nullptr;
    CreateSteplistJoblist(&steplist, &joblist, ids);

    ZvHoldParms *record = ZvHoldParms::allocate();
    if (setZvHoldParms(record, hold_type, users, hosts, steplist, joblist) != 0) usage(1);
    int result = remote ? sendRemoteCommand(record, cluster) : command->sendTransaction(record);
    // Refused steps, or a change its job queue daemon did not confirm: said, and not a success.
    if (result <= ZvJobActionCommand::DENIED) {
        command->printAnswerText();
        frame.exit(1);
    }
    if (result == 1) {
        if (!quiet)
            dprintfx(0x83, 0, 12, 3, "%1$s: Hold command has been sent to the central manager.\n", MyName);
        frame.exit(0);
    }
    if (result == -1 && !remote)
        dprintfx(
            0x83, 0, 8, 36,
            "%1$s: 2512-193 %2$s is enabled for this Zelvane cluster. Only members of the %3$s group %4$s "
            "are permitted to issue this command.\n",
            MyName, "CXSEC", "UNIX", admin_group.c_str());
    if (!quiet)
        dprintfx(0x83, 0, 12, 6, "%1$s: 2512-231 Hold command has not been sent to the central manager.\n",
                 MyName);
    frame.exit(1);
}
