// zvctl's checks before any machine is asked: the options, the keyword and its words, the
// configuration's security settings.
#include <string>
#include <vector>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

// Runs zvctl once for each row of a table and checks the exit status and what was printed. A row
// holds the words after the command name, the configuration, the status and a text to find in the
// output. The fixture class only puts "zvctl" in front of the row's words. The loop writes the
// configuration again before every run, so no row depends on the settings of the one before it.
class ZvctlTest : public CommandsFixture {
protected:
    CommandResult ctl(const std::vector<std::string> &opts) {
        std::vector<std::string> args = {"zvctl"};
        args.insert(args.end(), opts.begin(), opts.end());
        return run(args, "", false);
    }
};

struct CtlCase {
    std::vector<std::string> args;
    const char *config;  // null: the administrator's configuration
    int status;
    const char *text;  // in the output; empty: no output at all
};

TEST_F(ZvctlTest, ChecksBeforeAnyMachineIsAsked) {
    const char *longUsage = "\t-g means \"send command to all machines in the cluster\"\n";
    // The place of a wrong option matters: "-x stop" gets the one-line usage, "stop -x" the long
    // one. With no words at all the long usage is printed, while -q alone keeps the status of 1
    // but prints nothing. The last row looks for "neither", the second of two unknown classes, so
    // a message that names just the first would fail it.
    const CtlCase cases[] = {
        {{}, nullptr, 1, longUsage},
        {{"-q"}, nullptr, 1, ""},
        {{"stop", "-x"}, nullptr, 1, longUsage},
        {{"-h", "zc1", "-"}, nullptr, 1, longUsage},
        {{"frobnicate"}, nullptr, 1, "zvctl: 2512-182 The keyword frobnicate is not valid.\n"},
        // A daemon word that is none: refused, never a drain of the whole machine.
        {{"-h", "zc1", "drain", "stard"}, nullptr, 1, "zvctl: 2512-182 The keyword stard is not valid.\n"},
        {{"resume", "startdd", "A"}, nullptr, 1, "zvctl: 2512-182 The keyword startdd is not valid.\n"},
        {{"purge"},
         nullptr,
         1,
         "zvctl: 2512-181 No machinelist specified for purge. Command was not sent.\n"},
        {{"capture"},
         nullptr,
         1,
         "zvctl: 2512-185 No event name specified for capture. Command was not sent.\n"},
        {{"-a", "stop"}, nullptr, 1, longUsage},
        {{"-s", "stop"}, nullptr, 1, longUsage},
        {{"-x", "stop"},
         nullptr,
         1,
         "zvctl: Usage: zvctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n"},
        {{"-h"}, nullptr, 1, "zvctl: Usage: zvctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n"},
        {{"-H"}, nullptr, 0, "\"purge <machinelist>\""},
        {{"stop", "-?"}, nullptr, 0, "\"capture <eventname>\""},
        {{"-v"}, nullptr, 0, "zvctl"},
        {{"stop"},
         "ZELVA_ADMIN = someoneelse\n",
         1,
         "zvctl: 2512-025 Only the Zelvane administrator is permitted to issue this command.\n"},
        {{"stop"}, "MACHINE_LIST = zc1\n", 1, "2512-007 ZELVA_ADMIN not specified in configuration file!"},
        {{"stop"},
         "ZELVA_ADMIN = root\nDCE_ENABLED = true\n",
         1,
         "zvctl: 2512-190 DCE is enabled for this Zelvane cluster. However, zvctl is unable to determine "
         "your "
         "DCE identity."},
        {{"stop"},
         "ZELVA_ADMIN = root\nSECURITY_MECHANISM = CXSEC\n",
         1,
         "2512-191 CXSEC is enabled for this Zelvane cluster. The SEC_ADMIN_GROUP keyword"},
        {{"drain", "startd", "nosuchclass"}, "ZELVA_ADMIN = root\n", 22, "nosuchclass"},
        {{"resume", "startd", "nosuchclass", "neither"}, "ZELVA_ADMIN = root\n", 22, "neither"},
    };
    for (const CtlCase &c : cases) {
        writeConfig(c.config ? c.config : "ZELVA_ADMIN = root\n");
        CommandResult r = ctl(c.args);
        // Joined so that a row need not say which stream carries its text. Standard output comes
        // first here, whatever order the command wrote in.
        std::string all = r.out + r.err;
        // The label is at most the first two words, so both rows that begin with "-h zc1" fail
        // under the same label; the output printed after it tells them apart.
        std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << "\n" << all;
        // An empty text needs its own branch: find("") succeeds at position 0 in any string, so
        // the search would pass whatever zvctl had printed.
        if (*c.text)
            EXPECT_NE(all.find(c.text), std::string::npos) << what << "\n" << all;
        else
            EXPECT_EQ(all, "") << what;
    }
}

}  // namespace
