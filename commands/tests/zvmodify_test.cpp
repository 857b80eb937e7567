// zvmodify and zvrunscheduler against a recording stand-in central manager: the checks the
// commands make themselves, the request zvmodify sends, and what each answer makes them print.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CmStandInCommand.h"
#include "LoopbackBlocks.h"
#include "SuiteMunged.h"
#include "TestChild.h"
#include "TestPeer.h"
#include "model/core/Element.h"
#include "model/request/ZvModifyParms.h"
#include "stream/ZvStream.h"

using namespace zvtest;

namespace {

enum Reply { ACCEPT, REFUSE_16, REFUSE_EMPTY, NOT_CONFIRMED };

// The negotiator's refusal: -1, then the result codes and their texts in a record of their own.
TestPeer::Answer refusal(std::vector<int> codes, std::vector<std::string> texts) {
    // The vectors are captured by copy because the answer runs later, when a request comes in, and
    // by then the parameters of this function are gone.
    return [codes, texts](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        int minus = -1;
        if (!s.route(minus) || !s.endofrecord(true)) return false;
        Vector<int> c(0, 5);
        Vector<string> t(0, 5);
        for (int v : codes) c.insert(v);
        for (const auto &v : texts) t.insert(string(v.c_str()));
        // Both arrays are routed even when they hold nothing, which is how REFUSE_EMPTY is made.
        // They are released whether or not routing worked, so the result waits in ok until that is
        // done.
        Element *a = Element::allocate_array(c), *b = Element::allocate_array(t);
        bool ok = s.route(a) && s.route(b);
        zv_release_element(a);
        zv_release_element(b);
        return ok && s.endofrecord(true);
    };
}

struct Case {
    const char *name;
    std::vector<std::string> args;
    Reply reply;
    int status;
    // Looked for as a part of the output, so a row gives just the telling words of a message.
    const char *out;
    int code;           // the keyword code sent, -1 for no request
    const char *value;  // the value sent
};

const Case kCases[] = {
    {"same option twice", {"-c", "4", "-c", "5", "c1.5.0"}, ACCEPT, 1, "2512-039 The c option", -1, ""},
    {"no job step", {"-x", "2"}, ACCEPT, 1, "Usage: zvmodify", -1, ""},
    {"no option", {"c1.5.0"}, ACCEPT, 1, "An option for a modification request was not found", -1, ""},
    {"two operands", {"-x", "2", "a.1.0", "b.1.0"}, ACCEPT, 1, "Usage: zvmodify", -1, ""},
    {"cpus not digits",
     {"-c", "4x", "c1.5.0"},
     ACCEPT,
     1,
     "\"4x\" is not valid for \"ConsumableCpus\"",
     -1,
     ""},
    {"cpus negative",
     {"-c", "-1", "c1.5.0"},
     ACCEPT,
     1,
     "\"-1\" is not valid for \"ConsumableCpus\"",
     -1,
     ""},
    {"sysprio not a number", {"-s", "5x", "c1.5.0"}, ACCEPT, 1, "is not valid for \"q_sysprio\"", -1, ""},
    {"preempt yes", {"-p", "yes", "c1.5.0"}, ACCEPT, 1, "is not valid for \"Preemptable\"", -1, ""},
    {"reserved cluster word", {"-X", "all", "-x", "1", "c1.5.0"}, ACCEPT, 1, "reserved word \"all\"", -1, ""},
    {"another cluster", {"-X", "far", "-x", "1", "c1.5.0"}, ACCEPT, 1, "cannot be reached", -1, ""},
    {"negative sysprio sent", {"-s", "-5", "c1.5.0"}, ACCEPT, 0, "request has been sent", 7, "-5"},
    {"PREEMPT in capitals", {"-p", "PREEMPT", "c1.5.0"}, ACCEPT, 0, "request has been sent", 6, "1"},
    {"nopreempt", {"-p", "nopreempt", "c1.5.0"}, ACCEPT, 0, "request has been sent", 6, "0"},
    {"memory past 32 bits",
     {"-m", "5000000000", "c1.5.0"},
     ACCEPT,
     0,
     "request has been sent",
     2,
     "5000000000"},
    {"minutes not checked", {"-W", "abc", "c1.5.0"}, ACCEPT, 0, "request has been sent", 3, "0"},
    {"factor 7 left to the receiver", {"-x", "7", "c1.5.0"}, ACCEPT, 0, "request has been sent", 0, "7"},
    {"class", {"-C", "small", "c1.5.0"}, ACCEPT, 0, "request has been sent", 4, "small"},
    {"account", {"-a", "acct1", "c1.5.0"}, ACCEPT, 0, "request has been sent", 5, "acct1"},
    {"quiet success", {"-q", "-c", "2", "c1.5.0"}, ACCEPT, 0, "", 1, "2"},
    {"refused: reason printed",
     {"-W", "2", "c1.5.0"},
     REFUSE_16,
     1,
     "wall clock limits can be extended only while it runs: c1.5.0",
     3,
     "2"},
    {"quiet refusal still says so",
     {"-q", "-W", "2", "c1.5.0"},
     REFUSE_16,
     1,
     "request has not been sent",
     3,
     "2"},
    {"refusal without entry", {"-x", "1", "c1.5.0"}, REFUSE_EMPTY, 1, "could not take the request", 0, "1"},
    // Made but not confirmed: the command's own line, not "not sent".
    {"not confirmed",
     {"-x", "1", "c1.5.0"},
     NOT_CONFIRMED,
     1,
     "zvmodify: The change was made at the central manager, but the step's job queue daemon did not confirm",
     0,
     "1"},
};

class ZvmodifyTest : public ::testing::TestWithParam<Case> {
protected:
    // Static, so one daemon serves a whole suite. The fixtures derived from this one share the
    // object and inherit the two functions below, so it is started and stopped once more for each
    // of their suites.
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no body meets a null at.
        if (geteuid() != 0) GTEST_SKIP() << "the commands' credential daemon runs as root here; run as root";
        if (!suite.ok) GTEST_SKIP() << suite.why;
        at = std::make_unique<CmStandInCommand>("zv-modify", zvtest::loopback_block("127.26"));
    }
    std::unique_ptr<CmStandInCommand> at;
};

SuiteMunged ZvmodifyTest::suite;

TEST_P(ZvmodifyTest, ChecksSendsAndExplains) {
    const Case &c = GetParam();
    // Chosen by the row: -16 comes with the step name as its text, NOT_CONFIRMED with the
    // command's own constant, and the last branch sends a refusal with no codes at all.
    TestPeer::Answer a = c.reply == ACCEPT          ? TestPeer::answers({0})
                         : c.reply == REFUSE_16     ? refusal({-16}, {"c1.5.0"})
                         : c.reply == NOT_CONFIRMED ? refusal({ZvModifyParms::NOT_CONFIRMED}, {""})
                                                    : refusal({}, {});
    // The leg is in place before the port opens, and the command starts only once the port is
    // known.
    at->cm->leg(35, "ModifyJob", TestPeer::fields("e"), a);
    int port = at->cm->listen(0);
    ASSERT_GT(port, 0);
    ChildOutput r = at->run(suite, "zvmodify", c.args, port);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << "\n" << r.out;
    // Rows that fail after a request was made must also say that it was not sent, even with -q.
    // NOT_CONFIRMED is the exception: the change was made there, so the sentence must be absent.
    if (c.status != 0 && c.code >= 0) {
        EXPECT_EQ(r.out.find("zvmodify: request has not been sent to Zelvane.") != std::string::npos,
                  c.reply != NOT_CONFIRMED)
            << c.name << "\n"
            << r.out;
    }
    // A row stopped by the command's own check must leave no record at all. The return matters
    // too, because the lines below read records()[0].
    if (c.code < 0) {
        EXPECT_TRUE(at->cm->records().empty()) << c.name;
        return;
    }
    // Waits for the ModifyJob record before it is read; on failure the ASSERT ends the test
    // instead of indexing an empty list.
    ASSERT_TRUE(at->cm->waitFor(35)) << c.name;
    auto *p = dynamic_cast<ZvModifyParms *>(at->cm->records()[0].elements[0]);
    ASSERT_NE(p, nullptr) << c.name;
    // One option gives one type and one value at the same index, so the size is settled before
    // index 0 is read.
    ASSERT_EQ(p->modify_types.size(), 1) << c.name;
    EXPECT_EQ(p->modify_types[0], c.code) << c.name;
    // Compared as text, so a lost digit or sign shows up directly.
    EXPECT_STREQ(p->modify_values[0].c_str(), c.value) << c.name;
    ASSERT_EQ(p->steps.size(), 1) << c.name;
    // The step is fixed here because each row that sends a request names c1.5.0.
    EXPECT_STREQ(p->steps[0].c_str(), "c1.5.0") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ZvmodifyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             // Row names hold spaces, which gtest does not accept in a test name,
                             // so the index is used and the checks print the row's name instead.
                             return "case" + std::to_string(i.index);
                         });

struct RunCase {
    std::vector<std::string> args;
    int answer;
    int status;
    const char *out;
};

class ZvrunschedulerTest : public ZvmodifyTest {};

TEST_F(ZvrunschedulerTest, AnswersAndUsage) {
    const RunCase cases[] = {
        {{}, 0, 0, "zvrunscheduler: request has been sent to Zelvane."},
        {{"-q"}, -4, 1, "every NEGOTIATOR_INTERVAL seconds"},
        {{}, -7, 1, "Only a Zelvane administrator may ask for a scheduling cycle."},
        {{"-x", "5"}, 0, 1, "Usage: zvrunscheduler { -? | -H | -v | [-q ] }"},
    };
    for (const RunCase &c : cases) {
        at = std::make_unique<CmStandInCommand>("zv-runsched", zvtest::loopback_block("127.26"));
        at->cm->leg(134, "RunScheduler", TestPeer::fields("e"), TestPeer::answers({c.answer}));
        int port = at->cm->listen(0);
        ASSERT_GT(port, 0);
        ChildOutput r = at->run(suite, "zvrunscheduler", c.args, port);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        // Separates a refusal by the manager (-4, -7) from the usage error, which also ends with 1
        // but has answer 0 and never claims that a request failed.
        if (c.status == 1 && c.answer != 0) {
            EXPECT_NE(r.out.find("request has not been sent"), std::string::npos) << r.out;
        }
    }
}

class ZvmovejobTest : public ZvmodifyTest {};

TEST_F(ZvmovejobTest, UsageAndARequestThatCannotBeMade) {
    const RunCase cases[] = {
        {{"-C", "c2"}, 0, 1, "Usage: zvmovejob { -? | -H | -v | -C cluster_name -j job_id }"},
        {{"-q", "-C", "c2", "-j", "c1.5"}, 0, 1, "Usage: zvmovejob"},
        // This cluster is in no multi-cluster configuration: nothing is asked of the manager.
        {{"-j", "c1.5", "-C", "c2", "extra"}, 0, 1, "takes part in no multi-cluster configuration"},
    };
    for (const RunCase &c : cases) {
        at = std::make_unique<CmStandInCommand>("zv-movejob", zvtest::loopback_block("127.26"));
        // The leg would accept a MoveJob request, so the empty record list checked below shows
        // that the command stopped by itself.
        at->cm->leg(143, "MoveJob", TestPeer::fields("e"), TestPeer::answers({c.answer}));
        int port = at->cm->listen(0);
        ASSERT_GT(port, 0);
        ChildOutput r = at->run(suite, "zvmovejob", c.args, port);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_TRUE(at->cm->records().empty());
    }
}

}  // namespace
