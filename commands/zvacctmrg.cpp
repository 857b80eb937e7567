// zvacctmrg: collects the job queue daemons' history files into one global history file.
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "api/AcctMrgCommand.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "util/zvversion.h"

namespace {

// Gathers history from a list of hosts, one transaction after another, through a single
// AcctMrgCommand. The options are read first, then the configuration and the caller's right to run
// the command are checked, then the output directory and the hosts are settled, and the file name
// is built before the first transfer. A failure in these preparations ends the command with 1,
// while a failure at one host is reported and the next host is tried. The frame pointer is shared
// here because usage and help are plain callbacks that receive no frame.
CmdFrame *g_frame = nullptr;

// With status 0 it prints and returns; with another status it ends the command. The calls in main
// pass 1 and rely on not coming back.
void usage(int status) {
    dprintfx(0x83, 0, 3, 1, "%1$s: Usage: zvacctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>] \n",
             MyName);
    if (status) g_frame->exit(status);
}

// Ends the command with 0 after the text, which is why the -H case in main needs no break.
[[noreturn]] void help() {
    dprintfx(
        0x83, 0, 3, 8,
        "%1$s: Usage: zvacctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>]\n\nOptions:\n\n -?  "
        "Provides a short usage message.\n\n -H  Provides extended help information.\n\n -v  Outputs the "
        "name "
        "of the command, release number, service level,\n     service level date, and operating system used "
        "to build the command.\n\n -R  Collect reservation history rather than job history.\n\n -h  "
        "<hostlist>\n\n     Specifies a blank delimited list of machines from which to collect data.\n     "
        "The "
        "default is all machines in the Zelvane cluster.\n\n -d  <directory>\n\n     Specifies the directory "
        "to hold the new global history file. If not\n     specified, the directory specified in the "
        "GLOBAL_HISTORY keyword in the\n     configuration file is used.\n\nzvacctmrg merges individual "
        "machine history files together into a single\nhistory file named globalhist.YYYYMMDDHHmm or, if -R "
        "is "
        "used,\nreservation_globalhist.YYYYMMDDHHmm. By default, it collects data from\nall the machines "
        "identified in the administration file. To override the\ndefault, specify a machine or a list of "
        "machines using the -h flag.\n\n",
        MyName);
    g_frame->exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.info_on_first_argument = false;
    o.usage_on_any_argument = true;
    CmdFrame frame("zvacctmrg", o);
    // Has to be set before start, which is handed usage and help: both go through this pointer to
    // exit.
    g_frame = &frame;
    frame.start(argc, argv, usage, help);

    // The cluster query fills three lists, but only hosts is used afterwards.
    Vector<string> hosts, list2, list3;
    bool whole_cluster = true, reservations = false;
    std::string directory;
    bool directory_given = false;
    int c;
    opterr = 1;
    // getopt returns '?' for a letter that is not in the string, as it does for -? itself; both
    // reach the default case and end with status 1.
    while ((c = getopt(argc, argv, "H?vRh:d:")) != -1) {
        switch (c) {
            case 'H':
                help();
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            case 'R':
                reservations = true;
                break;
            case 'd':
                directory = optarg;
                // Kept apart from the text, so that an empty -d still replaces the configured
                // directory and is then refused by the check for an empty one.
                directory_given = true;
                break;
            case 'h':
                whole_cluster = false;
                // getopt hands over just the first host as optarg. The loop takes the rest and
                // moves optind past them: for "-h a b -d /x" it inserts b and stops at -d, which
                // getopt then reads as usual. Without that move b would be left over as an operand
                // and refused. A second -h adds to the same list.
                hosts.insert(string(optarg));
                // The list goes on up to the next option or an empty word.
                while (optind < argc && argv[optind][0] != '-' && argv[optind][0] != '\0')
                    hosts.insert(string(argv[optind++]));
                break;
            default:
                usage(1);
        }
    }
    // No operands are accepted, and an empty word that closed a host list counts as one.
    if (optind < argc) usage(1);

    // The scope is on the heap so that it can end before cmd does. It covers the constructor
    // alone, and the messages from the checks below go out through the normal printer again.
    DefaultPrinterScope *quiet = new DefaultPrinterScope(frame.nullPrinter());
    AcctMrgCommand cmd(MyName, reservations);
    delete quiet;

    ZvCluster *cl = ZvConfig::this_cluster;
    std::string group;
    // The group must be known under this mechanism, because the message for a refused host names
    // it. With no cluster or another mechanism it stays empty.
    if (cl && strcasecmp(cl->security_mechanism.c_str(), "CXSEC") == 0) {
        group = cl->sec_admin_group.c_str();
        if (group.empty()) {
            dprintfx(0x83, 0, 8, 35,
                     "%1$s: 2512-191 %2$s is enabled for this Zelvane cluster. The %3$s keyword of the "
                     "configuration file must be assigned a value.\n",
                     MyName, "CXSEC", "SEC_ADMIN_GROUP");
            frame.exit(1);
        }
    }
    // The three negative codes end the command, each with its own message; other results go on.
    switch (cmd.verifyConfig()) {
        case -1:
            dprintfx(0x83, 0, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
            frame.exit(1);
        case -2:
            dprintfx(
                0x83, 0, 1, 8,
                "%1$s: 2512-007 ZELVA_ADMIN not specified in configuration file!\nNo administrator commands "
                "are permitted.\n",
                MyName);
            frame.exit(1);
        case -3:
            dprintfx(0x83, 0, 1, 18,
                     "%1$s: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n",
                     MyName);
            frame.exit(1);
        default:
            break;
    }
    // The directory from the command line is put in after the configuration check and before the
    // test for an empty one, so it can stand in for a missing GLOBAL_HISTORY.
    if (directory_given) cmd.outputDirectory = directory;
    if (cmd.outputDirectory.empty()) {
        dprintfx(
            0x83, 0, 3, 7,
            "%1$s: 2512-152 GLOBAL_HISTORY is not specified in config file\nand user did not specify output "
            "directory.\n",
            MyName);
        frame.exit(1);
    }
    // Without -h the hosts come from the cluster; with it the names typed are completed in place,
    // so the transfers and messages below use the completed form.
    if (whole_cluster) {
        if (cmd.getClusterMachineNames(hosts, list2, list3, 1) < 0) {
            dprintfx(0x83, 0, 1, 17, "%1$s: 2512-024 Error occurred getting cluster hostnames.\n", MyName);
            frame.exit(1);
        }
    } else {
        for (int i = 0; i < hosts.size(); i++) cmd.formFullHostname(hosts[i]);
    }
    if (cmd.buildFileName() != 0) {
        // The list may be empty here, so the first host is named only when there is one.
        dprintfx(0x83, 0, 3, 6, "%1$s: Error receiving history file from %2$s.\n", MyName,
                 hosts.size() > 0 ? hosts[0].c_str() : "");
        frame.exit(1);
    }
    // Hosts are served in list order, and a failure at one does not stop the loop or change the
    // final status of 0.
    for (int i = 0; i < hosts.size(); i++) {
        const char *h = hosts[i].c_str();
        switch (cmd.sendTransaction(1, hosts[i])) {
            case AcctMrgCommand::TRANSFERRED:
                // The cast makes the argument fit the %3$ld in the message.
                dprintfx(0x83, 0, 3, 4, "%1$s: History transferred successfully from %2$s (%3$ld bytes)\n",
                         MyName, h, (long)cmd.bytes());
                break;
            case AcctMrgCommand::SEND_FAILED:
                dprintfx(0x83, 0, 1, 12,
                         "%1$s: 2512-017 Command transmission to Zelva_schedd on host %2$s failed.\n", MyName,
                         h);
                break;
            case AcctMrgCommand::NO_SPACE:
                dprintfx(0x83, 0, 3, 5,
                         "%1$s: 2512-150 Not enough available filesystem space for %2$s. Transfer from %3$s "
                         "aborted.\n",
                         MyName, cmd.fileName().c_str(), h);
                break;
            case AcctMrgCommand::EMPTY:
                dprintfx(0x83, 0, 3, 3, "%1$s: History file has a length of 0 on host %2$s.\n", MyName, h);
                break;
            case AcctMrgCommand::NO_FILE:
                dprintfx(0x83, 0, 3, 2, "%1$s: No history file is available on host %2$s.\n", MyName, h);
                break;
            case AcctMrgCommand::RECEIVE_FAILED:
                dprintfx(0x83, 0, 3, 6, "%1$s: Error receiving history file from %2$s.\n", MyName, h);
                break;
            // Gives two messages: the general receive error, then the group whose members may do
            // this.
            case AcctMrgCommand::NOT_AUTHORIZED:
                dprintfx(0x83, 0, 3, 6, "%1$s: Error receiving history file from %2$s.\n", MyName, h);
                dprintfx(
                    0x83, 0, 8, 36,
                    "%1$s: 2512-193 %2$s is enabled for this Zelvane cluster. Only members of the %3$s group "
                    "%4$s are permitted to issue this command.\n",
                    MyName, "CXSEC", "CXSEC", group.c_str());
                break;
            // Any result not named above is told as a failure to connect.
            default:
                dprintfx(0x83, 0, 1, 15, "%1$s: 2512-021 Cannot connect to Zelva_schedd on host %2$s.\n",
                         MyName, h);
                break;
        }
    }
    frame.exit(0);
}
