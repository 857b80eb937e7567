// zvhold: puts job steps on user or system hold, or releases them, through the central manager.
#include <strings.h>

#include "api/ZvJobActionCommand.h"
#include "api/ZvJobActionParms.h"
#include "common/JobActionFrame.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/request/ZvHoldParms.h"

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
    JobActionFrame frame("zvhold", usage, help);
    g_frame = &frame;
    ZvHoldCommand *command = frame.begin<ZvHoldCommand>(argc, argv);
    frame.requireSetUp();
    securityCheck(frame.adminGroup());
    command->verifyConfig();

    int hold_type = 0;
    JobActionFrame::Options options;
    options.words = JobActionFrame::JOB_IDS;
    options.user_host_lists = true;
    options.remote_missing = "%1$s: 2512-284 The remote cluster must be provided for the remote command.\n";
    options.own = [&](char *a, char ***) {
        switch (a[1]) {
            case 's':
                hold_type = 1;
                if (!user_is_zv_administrator(frame.process())) {
                    dprintfx(
                        0x83, 0, 12, 4,
                        "%1$s: 2512-229 Only a Zelvane administrator is permitted to use the -s option of "
                        "this command.\n",
                        MyName);
                    frame.exit(1);
                }
                return true;
            case 'r':
                hold_type = 2;
                return true;
            default:
                return false;
        }
    };
    frame.readArguments(argv, options);
    frame.remoteNeedsHosts(
        "%1$s: The hostlist is not specified when the cluster name and the userlist are specified.\n");
    // With only hosts the jobs of every user there are held: no user list goes.
    frame.selectByNames(false);
    char **steplist = nullptr, **joblist = nullptr;
    frame.stepAndJobLists(&steplist, &joblist);

    ZvHoldParms *record = ZvHoldParms::allocate();
    if (setZvHoldParms(record, hold_type, frame.users(), frame.hosts(), steplist, joblist) != 0) usage(1);
    frame.request(record, {12, 3, "%1$s: Hold command has been sent to the central manager.\n"},
                  {12, 6, "%1$s: 2512-231 Hold command has not been sent to the central manager.\n"},
                  frame.remote() ? JobActionFrame::NOTHING : JobActionFrame::ADMIN_GROUP);
}
