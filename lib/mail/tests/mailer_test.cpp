// Mail goes to a test program that files each message it gets in a directory.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/ForwardMailer.h"
#include "mail/LocalMailer.h"
#include "mail/RemoteMailer.h"

namespace fs = std::filesystem;

namespace {

// Checks what LocalMailer, RemoteMailer and ForwardMailer hand to a mail program or relay, and how
// send ends when the program misbehaves. SetUp writes a shell script that files its standard input
// in box and makes it the mail program; a test then fills a mailer with initialize and
// append_line, calls send and compares the filed text. The program, the timeout and the relay are
// static settings that outlive a test, so whoever changes one has to put it back: TearDown does so
// for the program and the relay, the timeout is reset by the test that sets it.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

class MailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zvmail.XXXXXX";
        dir = mkdtemp(tmpl);
        box = dir / "box";
        fs::create_directory(box);
        sink = dir / "sink";
        std::ofstream(sink) << "#!/bin/sh\n"
                               "box=\"$1\"; shift\n"
                               "n=$(mktemp \"$box/msg.XXXXXX\")\n"
                               "cat > \"$n\"\n"
                               "echo \"$@\" > \"$n.args\"\n";
        chmod(sink.c_str(), 0755);
        // A program set here comes before the configuration's MAIL_PROGRAM, so these tests need no
        // configuration.
        Mailer::setProgram((sink.string() + " " + box.string() + " -oi -t").c_str());
    }
    // Without the two resets the next test would start with a program inside a removed directory,
    // or with this test's relay.
    void TearDown() override {
        Mailer::setProgram(nullptr);
        ClusterMailer::setRelay(nullptr);
        fs::remove_all(dir);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> m;
        for (auto &e : fs::directory_iterator(box))
            if (e.path().extension() != ".args") m.push_back(slurp(e.path()));
        return m;
    }
    fs::path dir, box, sink;
};

TEST_F(MailerTest, LocalMailIsFiledWithHeadersAndBodyAsGiven) {
    EXPECT_STREQ("/usr/sbin/sendmail -oi -t", Mailer::DEFAULT_PROGRAM);
    LocalMailer m;
    // The host is added to each bare name, the blank after bob makes no third recipient, and the
    // line break after the subject is dropped.
    m.initialize("alice bob ", "node1.example", "Zelvane Problem\n");
    // The text holds a percent sign and a shell substitution. Passed as an argument of "%s" it is
    // not read as a format, and the check for the touched file below shows that no shell expanded
    // it.
    m.append_line("%s", "Step 50% done: $(touch /tmp/zvmail-pwned)\n");
    m.append_line("%s: %d\n", "count", 3);
    ASSERT_EQ(0, m.send());
    auto msgs = messages();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(
        "To: alice@node1.example, bob@node1.example\nSubject: Zelvane Problem\n\n"
        "Step 50% done: $(touch /tmp/zvmail-pwned)\ncount: 3\n",
        msgs[0]);
    EXPECT_FALSE(fs::exists("/tmp/zvmail-pwned"));
    for (auto &e : fs::directory_iterator(box))
        if (e.path().extension() == ".args") {
            EXPECT_EQ("-oi -t\n", slurp(e.path()));
        }
}

// The field header is compared only when result is 0; refused cases leave it empty. It ends with a
// line break, so the one added in the test forms the blank line between headers and body.
struct HeaderCase {
    const char *label;
    const char *to;
    const char *host;
    const char *subject;
    int result;
    const char *header;  // expected header text when sent
};

class MailHeaderTest : public MailerTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(MailHeaderTest, LineBreaksNeverMakeHeaders) {
    const HeaderCase &c = GetParam();
    LocalMailer m;
    m.initialize(c.to, c.host, c.subject);
    m.append_line("%s", "body\n");
    EXPECT_EQ(c.result, m.send());
    auto msgs = messages();
    if (c.result != 0) {
        EXPECT_TRUE(msgs.empty());
        return;
    }
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(std::string(c.header) + "\nbody\n", msgs[0]);
}

// An address that already has a host is kept, and with an empty host dave stays bare. A line break
// in the subject is turned into a blank and the mail goes out, while one in a recipient or in the
// host refuses the mail.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailHeaderTest,
    ::testing::Values(HeaderCase{"address_given_whole", "carol@example.org,dave", "", "s", 0,
                                 "To: carol@example.org, dave\nSubject: s\n"},
                      HeaderCase{"break_in_subject_becomes_blank", "carol", "", "job\nBcc: eve@example.org\n",
                                 0, "To: carol\nSubject: job Bcc: eve@example.org\n"},
                      HeaderCase{"break_in_recipient", "carol\nBcc: eve@example.org", "", "s", -1, ""},
                      HeaderCase{"break_in_host", "carol", "host\nBcc: eve", "s", -1, ""},
                      HeaderCase{"option_as_recipient", "-oQ/tmp/x carol", "", "s", -1, ""},
                      HeaderCase{"angle_brackets", "carol<eve@example.org>", "", "s", -1, ""},
                      HeaderCase{"no_recipient", "  ", "", "s", -1, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(MailerTest, AFailingOrMissingProgramIsAFailedSend) {
    LocalMailer m;
    m.initialize("alice", "", "s");
    m.append_line("%s", std::string(200000, 'x').c_str());  // more than a pipe holds
    Mailer::setProgram("/bin/false");
    EXPECT_EQ(-1, m.send());
    Mailer::setProgram((dir / "no-such-program").c_str());
    EXPECT_EQ(-1, m.send());
    // A program that ends without reading must not end the caller with SIGPIPE.
    Mailer::setProgram("/bin/true");
    int rc = m.send();
    // The program may end before or after the message is written, so either result is right. What
    // counts is that the test process is still running here.
    EXPECT_TRUE(rc == 0 || rc == -1);
}

// A mail program that does not take its input holds up nobody: a FIFO in its place is refused at
// once, one that never reads is killed after the time allowed; both are failed sends.
TEST_F(MailerTest, AProgramThatNeverReadsIsGivenUp) {
    LocalMailer m;
    m.initialize("alice", "", "s");
    m.append_line("%s", std::string(400000, 'x').c_str());  // more than the channel holds
    fs::path fifo = dir / "fifo";
    // The FIFO has execute permission, so its being refused does not come from the mode bits.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0755));
    Mailer::setProgram(fifo.c_str());
    EXPECT_EQ(-1, m.send());
    Mailer::setTimeoutMs(300);
    // The first program keeps its input open and never reads it; the second closes its input and
    // then sleeps. The command is split at blanks, so ${IFS} stands in for them to keep the script
    // after -c one argument.
    for (const char *program : {"/bin/sleep 1000", "/bin/sh -c exec<&-;exec${IFS}sleep${IFS}1000"}) {
        Mailer::setProgram(program);
        EXPECT_EQ(-1, m.send()) << program;
    }
    // A short message taken into the channel's buffer, the program still never ends.
    LocalMailer small;
    small.initialize("alice", "", "s");
    Mailer::setProgram("/bin/sleep 1000");
    // Here the write can succeed at once, so the time allowed must also cover the wait for the
    // program's end.
    EXPECT_EQ(-1, small.send());
    Mailer::setTimeoutMs(0);
    Mailer::setProgram((sink.string() + " " + box.string() + " -oi -t").c_str());
    // After the failed sends the same mailer object still delivers, once the program and the
    // timeout are set back.
    EXPECT_EQ(0, small.send());
}

namespace {
std::string relayed;
// The relay is a plain function and cannot carry state of its own, so it leaves its result in
// relayed. Returning 0 makes send report success.
int relay(const ClusterMailer &m) {
    string msg, why;
    m.compose(msg, why);
    relayed = std::string(m.cluster().c_str()) + "|" + msg.c_str();
    return 0;
}
}  // namespace

TEST_F(MailerTest, ClusterMailGoesThroughTheRelayOrOutFromHere) {
    RemoteMailer r;
    r.initialize("erin", "subhost", "job1");
    r.cluster("west");
    r.append_line("%s", "done\n");
    ASSERT_EQ(0, r.send());  // no relay installed: delivered from here
    ASSERT_EQ(1u, messages().size());
    // The cluster name west does not show in the message; it only matters to a relay.
    EXPECT_EQ("To: erin@subhost\nSubject: job1\n\ndone\n", messages()[0]);

    ClusterMailer::setRelay(relay);
    ForwardMailer f;
    f.initialize("frank", "scheddhost", "job2");
    f.cluster("east");
    f.append_line("%s", "started\n");
    ASSERT_EQ(0, f.send());
    EXPECT_EQ("east|To: frank@scheddhost\nSubject: job2\n\nstarted\n", relayed);
    // The count is unchanged from the first mail: the relayed one did not also go to the mail
    // program.
    EXPECT_EQ(1u, messages().size());
}

// Daemons block the signals their signal thread takes; the mail program must not keep them blocked.
// (The program here copies its own status; whether it took the message does not matter.)
TEST_F(MailerTest, MailProgramRunsWithNoSignalBlocked) {
    fs::path report = dir / "status";
    // /proc/self is the process that opens it, here cp, so the copy shows the signal mask the mail
    // program itself runs with.
    Mailer::setProgram(("/bin/cp /proc/self/status " + report.string()).c_str());
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    // A child starts with the mask of the thread that creates it, and exec keeps it. Blocking two
    // signals in this thread gives send something to clear.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    LocalMailer m;
    m.initialize("alice", "", "Subject");
    m.send();
    // The old mask comes back before the first ASSERT, which could leave the test early with the
    // signals still blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::string status = slurp(report);
    size_t at = status.find("SigBlk:");
    ASSERT_NE(at, std::string::npos) << status;
    // SigBlk is a hexadecimal mask in which signal n is bit n-1. Had SIGHUP (1) and SIGTERM (15)
    // stayed blocked, it would end in 4001.
    EXPECT_EQ("SigBlk:\t0000000000000000", status.substr(at, status.find('\n', at) - at));
}
