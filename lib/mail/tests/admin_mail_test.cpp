// Mail to the administrators goes through the configuration's MAIL_PROGRAM, here a program that
// files each message it gets in a directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestLog.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/ZvNetProcess.h"
#include "mail/AdminMail.h"
#include "mail/Mailer.h"

namespace fs = std::filesystem;

namespace {

// Checks the way of an administrator mail from ZvNetProcess::sendMailToAdmin to the bytes the mail
// program reads. The fixture writes a shell script that stands as mail program, configure puts a
// configuration in force that names the script and the administrators, and messages reads back
// what the script filed. A test calls configure before it sends, because SetUp clears the program
// set on Mailer and leaves the choice to the configuration. The script and the test share nothing
// but the box directory, so an empty box means that no mail reached the script.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

class AdminMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        Mailer::setProgram(nullptr);  // the configuration decides
        box = fs::path(dir.path()) / "box";
        fs::create_directory(box);
        sink = fs::path(dir.path()) / "sink";
        // The script takes the box as its first argument and shifts it away, so the .args file
        // holds just the arguments after it. mktemp gives each message a name of its own. The
        // stream is a temporary: the file is written out and closed at the end of this statement,
        // before the script can be run.
        std::ofstream(sink) << "#!/bin/sh\n"
                               "box=\"$1\"; shift\n"
                               "n=$(mktemp \"$box/msg.XXXXXX\")\n"
                               "cat > \"$n\"\n"
                               "echo \"$@\" > \"$n.args\"\n";
        // A file made by ofstream has no execute permission, and the script is run directly by its
        // path.
        chmod(sink.c_str(), 0755);
    }
    // A configuration in force whose mail program is the sink.
    void configure(const std::string &admins) {
        // The command is split at blanks, so the script's path, the box, -oi and -t arrive as
        // separate words; a blank in the temporary path would break this.
        std::string cfg = "MAIL_PROGRAM = " + sink.string() + " " + box.string() + " -oi -t\n";
        // With no administrators the keyword is left out altogether, not set to an empty value.
        if (!admins.empty()) cfg += "ZELVA_ADMIN = " + admins + "\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), nullptr, "node1");
        ZvConfig::install(g);
    }
    // A message file such as msg.Ab12Cd has the extension .Ab12Cd, so comparing with .args tells
    // the two kinds apart. Directory order is unspecified: a test with several messages must not
    // rely on their positions.
    std::vector<std::string> messages(std::vector<std::string> *args = nullptr) {
        std::vector<std::string> m;
        for (auto &e : fs::directory_iterator(box)) {
            if (e.path().extension() == ".args") {
                if (args) args->push_back(slurp(e.path()));
            } else {
                m.push_back(slurp(e.path()));
            }
        }
        return m;
    }
    zvtest::TempDir dir{"zvadminmail"};
    fs::path box, sink;
};

TEST_F(AdminMailTest, EveryAdministratorGetsTheSubjectAndTextAsGiven) {
    configure("alice, bob carol");
    // Commas and blanks both separate names, and each name comes back followed by one blank, hence
    // the blank at the end.
    EXPECT_EQ("alice bob carol ", std::string(AdminMail::recipients().c_str()));
    std::string text =
        "Zelva_negotiator: 2544-880 Jobs have been received from machine node2 which is using a backlevel "
        "protocol (89). All job steps received from the machine will be marked non-preemptable.\n";
    ASSERT_EQ(0, ZvNetProcess::sendMailToAdmin("Backlevel daemon\n", text.c_str()));
    std::vector<std::string> args;
    auto msgs = messages(&args);
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ("To: alice, bob, carol\nSubject: Backlevel daemon\n\n" + text, msgs[0]);
    ASSERT_EQ(1u, args.size());
    EXPECT_EQ("-oi -t\n", args[0]);
}

TEST_F(AdminMailTest, TheTextAloneGoesOutAsAProblemMail) {
    configure("alice");
    // Called with one argument, the text becomes the body and the subject is the fixed one
    // expected below.
    ASSERT_EQ(0, ZvNetProcess::sendMailToAdmin("node2 is backlevel\n"));
    auto msgs = messages();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ("To: alice\nSubject: Zelvane Problem\n\nnode2 is backlevel\n", msgs[0]);
}

// The label becomes part of the test's name, so it may hold only letters, digits and underscores
// and must differ from case to case.
struct RefusedCase {
    const char *label;
    const char *admins;
    const char *line;  // what the log says
};

class AdminMailRefused : public AdminMailTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AdminMailRefused, NothingIsSentAndTheLogSaysWhy) {
    const RefusedCase &c = GetParam();
    configure(c.admins);
    zvtest::TestLog log;
    EXPECT_EQ(-1, ZvNetProcess::sendMailToAdmin("s", "text\n"));
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(log.matching(c.line).empty()) << c.line;
}

// In the second case alice alone would be acceptable, but one bad recipient refuses the whole
// mail.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdminMailRefused,
    ::testing::Values(RefusedCase{"no_administrators", "", "ZELVA_ADMIN names no one"},
                      RefusedCase{"option_as_administrator", "-oQ/tmp/zvq alice", "not sent"},
                      RefusedCase{"header_in_a_name", "alice<eve@example.org>", "not sent"}),
    [](const auto &info) { return std::string(info.param.label); });

// A subject with a line break in it never starts a header of its own.
TEST_F(AdminMailTest, ALineBreakInTheSubjectStaysInTheSubject) {
    configure("alice");
    ASSERT_EQ(0, ZvNetProcess::sendMailToAdmin("job 1\nBcc: eve@example.org", "text\n"));
    auto msgs = messages();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ("To: alice\nSubject: job 1 Bcc: eve@example.org\n\ntext\n", msgs[0]);
}

// A re-read that names another mail program is followed by the next mail.
TEST_F(AdminMailTest, TheMailProgramFollowsTheConfigurationInForce) {
    configure("alice");
    ASSERT_EQ(0, ZvNetProcess::sendMailToAdmin("one\n"));
    fs::path other = fs::path(dir.path()) / "other";
    fs::create_directory(other);
    // The same script serves both configurations; only its first argument, the directory to file
    // in, differs.
    std::string cfg = "ZELVA_ADMIN = alice\nMAIL_PROGRAM = " + sink.string() + " " + other.string() + "\n";
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(cfg.c_str(), nullptr, "node1");
    ZvConfig::install(g);
    ASSERT_EQ(0, ZvNetProcess::sendMailToAdmin("two\n"));
    // Still one message in the first box: the second mail went to the new directory and not to
    // both.
    EXPECT_EQ(1u, messages().size());
    int filed = 0;
    for (auto &e : fs::directory_iterator(other))
        if (e.path().extension() != ".args") filed++;
    EXPECT_EQ(1, filed);
}
