// The five job control commands as programs: their option tables, and the request each sends a
// stand-in central manager (an authenticated listener that records the record and answers it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CmStandInCommand.h"
#include "LoopbackBlocks.h"
#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestPaths.h"
#include "TestPeer.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "model/request/ZvBindParms.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvPrioParms.h"
#include "security/AuthSettings.h"

using namespace zvtest;

namespace {

using Words = std::vector<std::string>;

Words words(const Vector<string> &v) {
    Words out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

// What a case expects the central manager to receive: the number (0: nothing) and the record's
// fields that case looks at.
struct Sent {
    int number = 0;
    int type = -1;  // hold, priority or favour type
    int value = 0;  // priority value
    Words users, hosts, steps, jobs;
    std::string reservation = "";  // zvbind: the id bound to
};

struct Case {
    const char *program;
    Words args;
    bool admin;       // the caller is on the administrator list
    int answer;       // the central manager's answer
    int status;       // the command's exit status
    const char *out;  // a text the output holds ("" for none)
    Sent sent;
    const char *absent = "";  // a text the output must not hold
};

}  // namespace

class JobActionCommandTest : public ::testing::TestWithParam<Case> {
protected:
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the commands' credential daemon runs as root here; run as root";
        if (!suite.ok) GTEST_SKIP() << suite.why;
        at = std::make_unique<CmStandInCommand>("zv-jobaction", zvtest::loopback_block("127.24"));
    }

    // Runs the program as root from machine c1; answers its exit status and its output.
    ChildOutput run(const Case &c, int port) {
        return at->run(suite, c.program, c.args, port,
                       std::string("ZELVA_ADMIN = ") + (c.admin ? "root" : "zvadmin-other") + "\n");
    }

    std::unique_ptr<CmStandInCommand> at;
};

SuiteMunged JobActionCommandTest::suite;

TEST_P(JobActionCommandTest, OptionsAndTheRequestSent) {
    const Case &c = GetParam();
    for (int n : {38, 39, 40, 41, 42, 126})
        at->cm->leg(n, "Request", TestPeer::fields("e"), TestPeer::answers({c.answer}));
    int port = at->cm->listen(0);
    ASSERT_GT(port, 0);
    ChildOutput r = run(c, port);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.out) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (*c.absent) {
        EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
    std::vector<PeerRecord> got = at->cm->records();
    if (c.sent.number == 0) {
        EXPECT_TRUE(got.empty()) << "a request went out: " << got[0].number;
        return;
    }
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0].number, c.sent.number);
    EXPECT_EQ(got[0].uid, 0);
    ASSERT_EQ(got[0].elements.size(), 1u);
    Element *e = got[0].elements[0];
    if (auto *h = dynamic_cast<ZvHoldParms *>(e)) {
        EXPECT_EQ(h->hold_type, c.sent.type);
        EXPECT_EQ(words(h->users), c.sent.users);
        EXPECT_EQ(words(h->hosts), c.sent.hosts);
        EXPECT_EQ(words(h->steps), c.sent.steps);
        EXPECT_EQ(words(h->jobs), c.sent.jobs);
    } else if (auto *k = dynamic_cast<ZvCancelParms *>(e)) {
        EXPECT_EQ(words(k->users), c.sent.users);
        EXPECT_EQ(words(k->hosts), c.sent.hosts);
        EXPECT_EQ(words(k->steps), c.sent.steps);
        EXPECT_EQ(words(k->jobs), c.sent.jobs);
    } else if (auto *p = dynamic_cast<ZvPrioParms *>(e)) {
        EXPECT_EQ(p->prio_type, c.sent.type);
        EXPECT_EQ(p->prio_value, c.sent.value);
        EXPECT_EQ(words(p->steps), c.sent.steps);
        EXPECT_EQ(words(p->jobs), c.sent.jobs);
    } else if (auto *j = dynamic_cast<ZvFavorjobParms *>(e)) {
        EXPECT_EQ(j->favor_type, c.sent.type);
        EXPECT_EQ(words(j->steps), c.sent.steps);
        EXPECT_EQ(words(j->jobs), c.sent.jobs);
    } else if (auto *b = dynamic_cast<ZvBindParms *>(e)) {
        EXPECT_EQ(b->unbind, c.sent.type);
        EXPECT_EQ(b->reservation_id.c_str(), c.sent.reservation);
        EXPECT_EQ(words(b->steps), c.sent.steps);
        EXPECT_EQ(words(b->jobs), c.sent.jobs);
    } else if (auto *u = dynamic_cast<ZvFavoruserParms *>(e)) {
        EXPECT_EQ(u->favor_type, c.sent.type);
        EXPECT_EQ(words(u->users), c.sent.users);
    } else {
        ADD_FAILURE() << "the request holds no job action record";
    }
}

namespace {

Sent hold(int type, Words users, Words hosts, Words steps, Words jobs) {
    return Sent{40, type, 0, users, hosts, steps, jobs};
}
Sent cancel(Words users, Words hosts, Words steps, Words jobs) {
    return Sent{39, -1, 0, users, hosts, steps, jobs};
}
Sent prio(int type, int value, Words steps, Words jobs) { return Sent{38, type, value, {}, {}, steps, jobs}; }
Sent favorjob(int type, Words steps, Words jobs) { return Sent{42, type, 0, {}, {}, steps, jobs}; }
Sent favoruser(int type, Words users) { return Sent{41, type, 0, users, {}, {}, {}}; }
Sent bind(std::string res, Words steps, Words jobs) { return Sent{126, 0, 0, {}, {}, steps, jobs, res}; }
Sent unbind(Words steps, Words jobs) { return Sent{126, 1, 0, {}, {}, steps, jobs, ""}; }

const Case kCases[] = {
    // zvhold
    {"zvhold", {}, false, 0, 1, "Usage: zvhold", {}},
    {"zvhold", {"-?"}, false, 0, 0, "Usage: zvhold", {}},
    {"zvhold", {"-H"}, false, 0, 0, "Releases jobs from hold", {}},
    {"zvhold", {"-v", "c1.1"}, false, 0, 0, "zvhold", {}, "Usage"},
    {"zvhold",
     {"c1.5"},
     false,
     0,
     0,
     "Hold command has been sent to the central manager.",
     hold(0, {}, {}, {}, {"c1.5"})},
    {"zvhold",
     {"-r", "c1.5.0", "cm1.2"},
     false,
     0,
     0,
     "has been sent",
     hold(2, {}, {}, {"c1.5.0"}, {"cm1.2"})},
    {"zvhold", {"-q", "c1.5"}, false, 0, 0, "", hold(0, {}, {}, {}, {"c1.5"}), "has been sent"},
    {"zvhold", {"-u", "alice", "12"}, false, 0, 0, "has been sent", hold(0, {"alice", "12"}, {"c1"}, {}, {})},
    {"zvhold", {"-u", "alice", "-q", "12"}, false, 0, 1, "2512-019", {}},
    {"zvhold", {"-h", "cm1"}, false, 0, 0, "has been sent", hold(0, {}, {"cm1"}, {}, {})},
    {"zvhold", {"-s", "c1.5"}, false, 0, 1, "2512-229", {}},
    {"zvhold", {"-s", "c1.5"}, true, 0, 0, "has been sent", hold(1, {}, {}, {}, {"c1.5"})},
    {"zvhold", {"-X", "any", "c1.5"}, false, 0, 1, "The reserved word \"any\" is not a valid value", {}},
    {"zvhold",
     {"-X"},
     false,
     0,
     1,
     "2512-284 The remote cluster must be provided for the remote command.",
     {}},
    {"zvhold", {"-q"}, false, 0, 1, "2512-282", {}},
    {"zvhold", {"-q", "-v"}, false, 0, 0, "zvhold", {}, "Usage"},
    {"zvhold",
     {"-X", "faraway", "-u", "alice"},
     false,
     0,
     1,
     "The hostlist is not specified when the cluster name and the userlist are specified.",
     {}},
    {"zvhold", {"c1.x"}, false, 0, 1, "2512-232", {}},
    {"zvhold", {"-k", "c1.5"}, false, 0, 1, "Usage: zvhold", {}},
    {"zvhold", {"c1.5"}, false, -1, 1, "2512-193", hold(0, {}, {}, {}, {"c1.5"})},
    {"zvhold", {"-q", "c1.5"}, false, -1, 1, "2512-193", hold(0, {}, {}, {}, {"c1.5"}), "2512-231"},
    // zvcancel
    {"zvcancel",
     {"c1.7"},
     false,
     0,
     0,
     "Cancel command has been sent to the central manager.",
     cancel({}, {}, {}, {"c1.7"})},
    {"zvcancel", {"-h", "cm1"}, false, 0, 0, "has been sent", cancel({"root"}, {"cm1"}, {}, {})},
    {"zvcancel", {"-u", "alice"}, false, 0, 0, "has been sent", cancel({"alice"}, {"c1"}, {}, {})},
    {"zvcancel", {"-u"}, false, 0, 1, "Usage: zvcancel", {}},
    {"zvcancel", {"-h", "cm1", "-q", "c1.7"}, false, 0, 1, "2512-019", {}},
    {"zvcancel",
     {"-X", "faraway", "-u", "alice"},
     false,
     0,
     1,
     "The hostlist must be specified when the cluster name and the userlist are specified.",
     {}},
    {"zvcancel", {"-X", "faraway", "c1.7"}, false, 0, 1, "2512-283", {}},
    {"zvcancel",
     {"-X"},
     false,
     0,
     1,
     "2512-284 The remote cluster must be provided for -X for this command.",
     {}},
    {"zvcancel",
     {"c1.7"},
     false,
     -1,
     1,
     "You are not authorized to issue this command.",
     cancel({}, {}, {}, {"c1.7"})},
    // zvprio
    {"zvprio",
     {"+5", "c1.1"},
     false,
     0,
     0,
     "Priority command has been sent to the central manager.",
     prio(1, 5, {}, {"c1.1"})},
    {"zvprio", {"-5", "c1.1.0"}, false, 0, 0, "has been sent", prio(1, -5, {"c1.1.0"}, {})},
    {"zvprio", {"-p", "150", "c1.1"}, false, 0, 0, "has been sent", prio(0, 150, {}, {"c1.1"})},
    {"zvprio", {"+", "5", "c1.1"}, false, 0, 1, "2512-244", {}},
    {"zvprio", {"-", "5", "c1.1"}, false, 0, 1, "2512-244", {}},
    {"zvprio", {"-p", "50", "+5", "c1.1"}, false, 0, 1, "Usage: zvprio", {}},
    {"zvprio", {"-p", "-3", "c1.1"}, false, 0, 1, "Usage: zvprio", {}},
    {"zvprio", {"+5x", "c1.1"}, false, 0, 1, "Usage: zvprio", {}},
    {"zvprio", {"+5"}, false, 0, 1, "Usage: zvprio", {}},
    {"zvprio", {"c1.1"}, false, 0, 1, "Usage: zvprio", {}},
    {"zvprio", {"+5", "c1.1"}, false, -1, 1, "You are not authorized", prio(1, 5, {}, {"c1.1"})},
    // zvfavorjob
    {"zvfavorjob", {"c1.1"}, false, 0, 1, "2512-025 Only the Zelvane administrator", {}},
    {"zvfavorjob",
     {"c1.1"},
     true,
     0,
     0,
     "Favorjob command has been sent to the central manager.",
     favorjob(0, {}, {"c1.1"})},
    {"zvfavorjob", {"-u", "c1.1.1"}, true, 0, 0, "has been sent", favorjob(1, {"c1.1.1"}, {})},
    {"zvfavorjob", {"-x", "c1.1"}, true, 0, 1, "Usage: zvfavorjob", {}},
    {"zvfavorjob", {"c1.1"}, true, -1, 1, "2512-220", favorjob(0, {}, {"c1.1"})},
    // zvfavoruser
    {"zvfavoruser", {"ann", "bob"}, false, 0, 1, "2512-025", {}},
    {"zvfavoruser",
     {"ann", "bob"},
     true,
     0,
     0,
     "Favoruser command has been sent to the central manager.",
     favoruser(0, {"ann", "bob"})},
    {"zvfavoruser", {"ann", "-u", "bob"}, true, 0, 0, "has been sent", favoruser(1, {"bob"})},
    {"zvfavoruser", {"-q"}, true, 0, 0, "", favoruser(0, {}), "has been sent"},
    {"zvfavoruser", {"ann"}, true, -1, 1, "2512-225", favoruser(0, {"ann"})},
    // zvbind: the steps before or after the option; a job stands for all its steps
    {"zvbind", {"c1.5"}, false, 0, 1, "Usage: zvbind", {}},
    {"zvbind", {"-r", "-R", "3", "c1.5"}, false, 0, 1, "Usage: zvbind", {}},
    {"zvbind", {"-R", "3"}, false, 0, 1, "2512-880", {}},
    {"zvbind", {"c1.5", "-R"}, false, 0, 1, "2512-881", {}},
    {"zvbind", {"-H"}, false, 0, 0, "Specifies unbind operation.", {}},
    {"zvbind",
     {"c1.5.0", "-R", "3"},
     false,
     0,
     0,
     "Request to bind job steps to reservation 3 has been sent to Zelvane.",
     bind("c1.3.r", {"c1.5.0"}, {})},
    {"zvbind",
     {"-R", "cm1.4.r", "c1.5", "6.1"},
     false,
     0,
     0,
     "has been sent",
     bind("cm1.4.r", {"c1.6.1"}, {"c1.5"})},
    {"zvbind",
     {"-r", "c1.5"},
     false,
     0,
     0,
     "Request to unbind job steps from their respective reservations has been sent",
     unbind({}, {"c1.5"})},
    {"zvbind", {"-q", "-r", "c1.5"}, false, 0, 0, "", unbind({}, {"c1.5"}), "has been sent"},
    {"zvbind",
     {"-R", "3", "c1.5.0"},
     false,
     -17,
     1,
     "2512-882 Bind request failed. The job steps are not bound to reservation 3.",
     bind("c1.3.r", {"c1.5.0"}, {})},
    {"zvbind", {"-r", "c1.5.0"}, false, -18, 1, "2512-883", unbind({"c1.5.0"}, {})},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Table, JobActionCommandTest, ::testing::ValuesIn(kCases));

// The request read and no answer: it may be done, and the command says it does not know, also
// under -q.
TEST_F(JobActionCommandTest, AnAnswerLostAfterTheRequestIsNotNotSent) {
    // Read, then the connection ends without a word.
    TestPeer::Answer hangUp = [](ZvStream &, const PeerRecord &, int) { return false; };
    for (int n : {39, 40}) at->cm->leg(n, "Request", TestPeer::fields("e"), hangUp);
    int port = at->cm->listen(0);
    ASSERT_GT(port, 0);
    const Case cases[] = {
        {"zvcancel",
         {"c1.7"},
         false,
         0,
         1,
         "zvcancel: Cancel command was sent to the central manager; its answer was lost: check with zvq "
         "before sending it again.\n",
         {}},
        {"zvhold",
         {"-q", "c1.7"},
         false,
         0,
         1,
         "zvhold: Hold command was sent to the central manager; its answer was lost: check with zvq before "
         "sending it again.\n",
         {}},
    };
    for (const Case &c : cases) {
        ChildOutput r = run(c, port);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("has not been sent"), std::string::npos) << r.out;
    }
}

// Nobody at the central manager's port: not sent, status 1.
TEST_F(JobActionCommandTest, UnreachableCentralManagerIsNotSent) {
    int port = at->cm->listen(0);
    at->cm.reset();  // the port is closed again
    Case c{"zvcancel", {"c1.7"}, false, 0, 1, "", {}};
    ChildOutput r = run(c, port);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("2512-283 Cancel command has not been sent to the central manager."),
              std::string::npos)
        << r.out;
}
