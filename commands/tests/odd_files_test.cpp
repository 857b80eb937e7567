// Files a command or the master is given that are no regular files, or hold a NUL byte: a
// message that names the file and an exit, never a wait on a FIFO or a directory read as empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

enum Kind { FIFO, DIRECTORY };

// Puts a FIFO or a directory at path.
void makeOdd(const std::string &path, Kind k) {
    unlink(path.c_str());
    if (k == FIFO)
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    else
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
}

void removeOdd(const std::string &path, Kind k) {
    if (k == DIRECTORY)
        rmdir(path.c_str());
    else
        unlink(path.c_str());
}

const char *reason(Kind k) { return k == FIFO ? "it is not a regular file" : "it is a directory"; }

class OddFiles : public CommandsFixture {};

}  // namespace

TEST_F(OddFiles, AConfigurationThatIsNoRegularFileEndsEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"zvq"}, {"zvstatus"}, {"zvsubmit", "job.cmd"}, {"zvcancel", "zc1.1"}, {"zvsummary"}};
    std::ofstream(tmp / "job.cmd") << "# @ queue\n";
    chmod((tmp / "job.cmd").c_str(), 0644);
    const std::string config = tmp / "Zelva_config";
    for (Kind k : {FIFO, DIRECTORY}) {
        makeOdd(config, k);
        for (const auto &args : commands) {
            SCOPED_TRACE(args[0] + (k == FIFO ? " FIFO" : " directory"));
            CommandResult r = run(args);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("The configuration file " + config + " cannot be read: " + reason(k)),
                      std::string::npos)
                << r.err;
        }
        SCOPED_TRACE(k == FIFO ? "master FIFO" : "master directory");
        CommandResult m = run({"Zelva_master", "-f"}, "", false);
        EXPECT_NE(m.status, 0) << m.out << m.err;
        EXPECT_NE((m.out + m.err).find("Zelvane not started."), std::string::npos) << m.out << m.err;
        EXPECT_NE((m.out + m.err).find(config), std::string::npos) << m.out << m.err;
        removeOdd(config, k);
    }
}

TEST_F(OddFiles, AJobCommandFileThatIsNoRegularFileOrHoldsANulByteIsRefused) {
    struct Case {
        const char *name;
        int kind;  // FIFO, DIRECTORY, or -1: a file with a NUL byte in its class line
        const char *expected;
    };
    const Case cases[] = {
        {"fifo", FIFO, "job.cmd: the file cannot be opened: it is not a regular file"},
        {"directory", DIRECTORY, "job.cmd: the file cannot be opened: it is a directory"},
        {"nul byte", -1, "job.cmd, line 2: the line holds a NUL byte"},
    };
    const std::string file = tmp / "job.cmd";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind < 0) {
            unlink(file.c_str());
            std::ofstream f(file, std::ios::binary);
            f << "# @ executable = /bin/true\n# @ class = No" << '\0' << "_Class\n# @ queue\n";
            f.close();
            chmod(file.c_str(), 0644);
        } else {
            makeOdd(file, static_cast<Kind>(c.kind));
        }
        CommandResult r = run({"zvsubmit", "job.cmd"});
        EXPECT_EQ(r.status, 255) << r.out << r.err;  // not submitted
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("2512-051"), std::string::npos) << r.err;
        if (c.kind >= 0) removeOdd(file, static_cast<Kind>(c.kind));
    }
}

// A missing configuration is named with why (the command goes on unconfigured), and a summary of
// the configured history names the file it could not open.
TEST_F(OddFiles, MissingConfigurationAndHistoryAreNamed) {
    std::ofstream(tmp / "job.cmd") << "# @ queue\n";
    chmod((tmp / "job.cmd").c_str(), 0644);
    const std::string config = tmp / "Zelva_config";
    rename(config.c_str(), (tmp / "Zelva_config.away").c_str());
    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("The configuration file " + config + " cannot be read: No such file or directory"),
              std::string::npos)
        << r.err;
    rename((tmp / "Zelva_config.away").c_str(), config.c_str());
    CommandResult s = run({"zvsummary"});
    EXPECT_EQ(s.status, 1);
    EXPECT_NE((s.out + s.err).find("Cannot open history file " + (tmp / "log/history")), std::string::npos)
        << s.out << s.err;
}

// The configuration reader's findings, whoever makes them, reach a command's terminal once and
// in line order, also from a program without a log file of its own.
TEST_F(OddFiles, ConfigurationFindingsAreToldOnceInLineOrder) {
    std::ofstream(tmp / "Zelva_config", std::ios::app) << "NOT_A_KEYWORD_B = 1\n"
                                                       << "SCHEDULER_TYPE = NO_SUCH_SCHEDULER\n"
                                                       << "NOT_A_KEYWORD_A = 1\n";
    CommandResult r = run({"zvpurgeschedd", "-h", "zc9"}, "", false);
    const std::string out = r.out + r.err;
    std::vector<size_t> at;
    for (const char *t :
         {"\"NOT_A_KEYWORD_B\" is not a keyword", "\"NO_SUCH_SCHEDULER\" is not a scheduler type",
          "\"NOT_A_KEYWORD_A\" is not a keyword"}) {
        size_t first = out.find(t);
        ASSERT_NE(first, std::string::npos) << t << "\n" << out;
        EXPECT_EQ(out.find(t, first + 1), std::string::npos) << "told twice: " << t << "\n" << out;
        at.push_back(first);
    }
    EXPECT_TRUE(at[0] < at[1] && at[1] < at[2]) << out;
}
