// zvq as a user runs it: the standard listing of a job set covering every sort group, the answers
// that are not listings, and the checks between its options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/request/QueryParms.h"

using namespace zvtest;

namespace {

// Runs zvq through the fixture and checks its exit status and output, with the central manager's
// answer to request 31 set beforehand. The tests cover a full listing, empty and unreadable
// answers, a central manager that is gone, a missing configuration, and the checks between
// options. One test runs the sibling query commands through the same two failures. The answer has
// to be registered before the run, and recorded requests are read only after it.
constexpr long long kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC

class ZvqTest : public CommandsFixture {
protected:
    // Takes a function that builds the jobs, not a finished list. A test may call this again
    // between two runs to change the answer.
    void answerJobs(std::function<std::vector<Element *>()> make) {
        cm->leg(31, "QueryJobs", TestPeer::fields("e"), objects(std::move(make)));
    }
};

// The numbers in a step are its number, its state, the priority shown in the PRI column and the
// priority used for sorting. The start offsets are chosen for the date column: 3723 seconds is
// 1:02:03 and prints as 01:02, and 40 days after 1 January is 2/10.
std::vector<Element *> jobSet() {
    using S = CommandsFixture::StepSpec;
    return {
        CommandsFixture::job("zc1", 1, "alice", kNewYear,
                             {S{0, 3, 50, 10, "batch", "zc1"}, S{1, 0, 50, 10, "batch", "zc1"},
                              S{2, 8, 50, 10, "batch", "zc1"}}),
        CommandsFixture::job("zc1", 2, "bob", kNewYear + 3723,
                             {S{0, 2, 1, 20, "short", "zc1"}, S{1, 1, 2, 20, "short", nullptr},
                              S{2, 15, 3, 20, "short", nullptr}, S{3, 17, 4, 20, "short", nullptr},
                              S{4, 19, 5, 20, "short", nullptr}, S{5, 18, 6, 20, "short", nullptr},
                              S{6, 6, 7, 20, "short", nullptr}, S{7, 10, 8, 20, "short", nullptr},
                              S{8, 25, 9, 20, "short", nullptr}}),
        // Equal sort key and priority: job then step number decide.
        CommandsFixture::job("zc1", 3, "carol", kNewYear + 86400 * 40,
                             {S{1, 0, 0, 5, "a_class_name_too_long", nullptr},
                              S{0, 0, 0, 5, "batch", nullptr}, S{2, 0, 0, 30, "batch", nullptr},
                              S{3, 0, 0, 5, "batch", nullptr, 0x10}, S{4, 20, 0, 5, "batch", "zc1"}}),
    };
}

TEST_F(ZvqTest, StandardListingOfEverySortGroup) {
    // The set has 17 steps, but the listing has 16 lines: step 8 of job 2, in state 25, is not
    // expected in it.
    answerJobs(jobSet);
    CommandResult r = run({"zvq"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Lines follow the sort key from high to low, then the sorting priority. Among the idle steps
    // zc1.3.2 leads with 30, zc1.1.1 follows with 10, and the three with 5 come in step order,
    // although step 1 was added before step 0. D and E share a key, so 20 precedes 5. An idle step
    // that has a machine shows "(alloc)", and the long class name is cut to 12 characters.
    const char *expected =
        "Id                       Owner      Submitted   ST PRI Class        Running On \n"
        "------------------------ ---------- ----------- -- --- ------------ -----------\n"
        "zc1.1.0                  alice       1/1  00:00 R  50  batch        zc1\n"
        "zc1.2.0                  bob         1/1  01:02 ST 1   short        zc1\n"
        "zc1.2.1                  bob         1/1  01:02 P  2   short        \n"
        "zc1.3.2                  carol       2/10 00:00 I  0   batch        \n"
        "zc1.1.1                  alice       1/1  00:00 I  50  batch        (alloc)\n"
        "zc1.3.0                  carol       2/10 00:00 I  0   batch        \n"
        "zc1.3.1                  carol       2/10 00:00 I  0   a_class_name \n"
        "zc1.3.3                  carol       2/10 00:00 H  0   batch        \n"
        "zc1.2.2                  bob         1/1  01:02 I  3   short        \n"
        "zc1.2.3                  bob         1/1  01:02 H  4   short        \n"
        "zc1.2.4                  bob         1/1  01:02 NQ 5   short        \n"
        "zc1.2.5                  bob         1/1  01:02 D  6   short        \n"
        "zc1.3.4                  carol       2/10 00:00 E  0   batch        \n"
        "zc1.2.6                  bob         1/1  01:02 RP 7   short        \n"
        "zc1.2.7                  bob         1/1  01:02 RM 8   short        \n"
        "zc1.1.2                  alice       1/1  00:00 C  50  batch        \n"
        "\n"
        "16 job step(s) in queue, 5 waiting, 2 pending, 1 running, 4 held, 1 preempted\n";
    // The counts do not add up to 16, because the steps shown as RP, RM and C belong to none of
    // them: 5 + 2 + 1 + 4 + 1 = 13, and 3 more. The four held ones are the two H steps, NQ and D,
    // so the step in state 0 with flag 0x10 counts as held and not as waiting.
    EXPECT_EQ(r.out, expected);
    ASSERT_TRUE(cm->waitFor(31));
    std::vector<PeerRecord> recs = cm->records();
    // Without this flag the loop would pass even if it met no request numbered 31.
    bool asked = false;
    for (auto &rec : recs)
        if (rec.number == 31) {
            asked = true;
            EXPECT_EQ(rec.user, user->user().name);
            // All jobs, with the standard view's attributes wanted.
            QueryParms *p = rec.elements.empty() ? nullptr : dynamic_cast<QueryParms *>(rec.elements[0]);
            // Has to stop the test, since the lines below use the pointer.
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->query_flags, 1u);
            // The length, the first and the last entry are checked; the entries between them are
            // not compared.
            ASSERT_EQ(p->data_filter.size(), 15);
            EXPECT_EQ(p->data_filter[0], 22013);
            EXPECT_EQ(p->data_filter[14], 40048);
        }
    EXPECT_TRUE(asked);
}

// An empty queue is a valid answer and ends with 0, unlike a central manager that cannot be
// reached.
TEST_F(ZvqTest, SelectionsSayInQueryAndEmptyAnswersSaySo) {
    answerJobs([] { return std::vector<Element *>(); });
    CommandResult r = run({"zvq"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zvq: There is currently no job status to report.\n");
    answerJobs([] {
        return std::vector<Element *>{
            CommandsFixture::job("zc1", 4, "alice", kNewYear, {{0, 0, 1, 1, "b", nullptr}})};
    });
    // Selecting by user changes the summary from "in queue" to "in query".
    r = run({"zvq", "-u", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("1 job step(s) in query, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ZvqTest, CentralManagerDownNamesItsHost) {
    cm.reset();
    CommandResult r = run({"zvq"});
    // No answer from any central manager: a script must not read it as an empty queue.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find("zvq: 2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on "
                   "host zcm.\n"),
        std::string::npos)
        << r.out << r.err;
}

// A monitoring script reads the status: without a configuration, or with a central manager that does
// not answer, each query command ends with 1 and says why.
TEST_F(ZvqTest, QueryCommandsFailWithoutConfigurationOrCentralManager) {
    // down is the message number expected once the central manager is gone. It is kept per command
    // because zvclass reports another one.
    struct Case {
        std::vector<std::string> args;
        const char *down;
    };
    const Case cases[] = {{{"zvq"}, "2512-301"},
                          {{"zvstatus"}, "2512-301"},
                          {{"zvclass"}, "2512-041"},
                          {{"zvqres"}, "2512-301"}};
    std::string cfg = tmp / "Zelva_config";
    std::string aside = tmp / "Zelva_config.aside";
    // The file is moved aside and not deleted, because the second half needs it again. If the move
    // fails the test must stop, or the commands would still find their configuration.
    ASSERT_EQ(rename(cfg.c_str(), aside.c_str()), 0);
    for (const Case &c : cases) {
        CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.out << r.err;
        // The message starts with the name of the command that was run, so each one must report
        // under its own name.
        EXPECT_NE(r.out.find(c.args[0] + ": 2512-023 Could not obtain configuration data."),
                  std::string::npos)
            << c.args[0] << ": " << r.out << r.err;
    }
    // The configuration comes back before the central manager goes, so the failures in the second
    // loop have only the one cause.
    ASSERT_EQ(rename(aside.c_str(), cfg.c_str()), 0);
    cm.reset();
    for (const Case &c : cases) {
        CommandResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(c.down), std::string::npos) << c.args[0] << ": " << r.out << r.err;
    }
}

// A name for the test and the function that plays the faulty central manager.
struct BadAnswer {
    const char *name;
    TestPeer::Answer answer;
};

class ZvqBadPeerTest : public ZvqTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(ZvqBadPeerTest, IsAReceiveErrorNeverACrash) {
    // Registered directly and not through answerJobs, since these answers are written to the
    // stream by hand and are not lists of jobs.
    cm->leg(31, "QueryJobs", TestPeer::fields("e"), GetParam().answer);
    CommandResult r = run({"zvq"});
    // Status 1 together with the receive error shows that the command noticed the fault and ended
    // by itself. An unreadable answer must not look like an empty queue, which gives 0.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("2512-301"), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZvqBadPeerTest,
    ::testing::Values(BadAnswer{"BareInteger", TestPeer::answers({1})},
                      BadAnswer{"Garbage",
                                [](ZvStream &s, const PeerRecord &, int) {
                                    // The words are written as they are, with no job behind them,
                                    // and then the record is closed properly, so the fault lies in
                                    // the content and not in the connection.
                                    unsigned int junk[3] = {0x7fffffff, 0xdeadbeef, 0};
                                    s.encode();
                                    for (unsigned int &w : junk) s.route(w);
                                    return s.endofrecord(true);
                                }},
                      BadAnswer{"JobsWithoutEnd",
                                [](ZvStream &s, const PeerRecord &, int) {
                                    // Jobs and more jobs, never the ending integer, bounded so
                                    // the stand-in stops by itself.
                                    s.encode();
                                    // Set before the first job is encoded, so that the jobs
                                    // themselves are well formed and only the end is missing.
                                    s.setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 31));
                                    // The class name of 4000 characters makes each job large. The
                                    // temporary string lives only until this statement ends.
                                    Job *j = CommandsFixture::job(
                                        "zc1", 1, "alice", kNewYear,
                                        {{0, 0, 1, 1, std::string(4000, 'c').c_str(), nullptr}});
                                    bool ok = true;
                                    // Sends the same job up to 40000 times and stops at the first
                                    // write that fails, which happens if the command closes the
                                    // connection early.
                                    for (int i = 0; ok && i < 40000; i++) ok = Element::route_encode(s, j);
                                    j->rel_ref(nullptr);
                                    // The result of the loop is left out on purpose: a write cut
                                    // off by the command is an acceptable end here.
                                    return true;
                                }},
                      BadAnswer{"CutShort",
                                [](ZvStream &s, const PeerRecord &, int) {
                                    s.encode();
                                    // Names the type of a job and then closes the record before
                                    // any of its fields.
                                    int type = ZV_JOB_TYPE;
                                    s.route(type);
                                    return s.endofrecord(true);
                                }}),
    [](const ::testing::TestParamInfo<BadAnswer> &i) { return std::string(i.param.name); });

// One command line without the leading "zvq", and what it must lead to.
struct OptionCase {
    std::vector<std::string> args;
    int status;
    const char *text;  // expected in the output
    bool usage;        // the usage follows
};

class ZvqOptionTest : public ZvqTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ZvqOptionTest, RefusedOrLeftForLater) {
    // With an empty answer, option sets that pass the checks end at the "no job status" text, so a
    // refusal and an accepted line are easy to tell apart.
    answerJobs([] { return std::vector<Element *>(); });
    std::vector<std::string> args = {"zvq"};
    for (auto &a : GetParam().args) args.push_back(a);
    CommandResult r = run(args);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_NE(r.out.find(GetParam().text), std::string::npos) << r.out << r.err;
    // Compares in both directions: with true the usage must be there, and with false it must be
    // absent.
    EXPECT_EQ(r.out.find("Usage: zvq") != std::string::npos, GetParam().usage) << r.out;
}

// The order of options matters in some rows: "-l -f" gives 2512-272 but "-f -l" gives 2512-269,
// and "-l -w" and "-w -l" differ in the same way. The tests are named by position, so a row added
// in the middle renames all those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZvqOptionTest,
    ::testing::Values(
        OptionCase{{"12", "-u", "bob"}, 1, "2512-261", true},
        OptionCase{{"-u", "bob", "-j", "12"}, 1, "2512-274", false},
        OptionCase{{"-l", "-f", "%jn"}, 1, "2512-272", true},
        OptionCase{{"-f", "%jn", "-l"}, 1, "2512-269", true},
        OptionCase{{"-l", "-w"}, 1, "2512-039 The -w option is not compatible", true},
        OptionCase{{"-w", "-l"}, 1, "2512-038 The -l option and the -w option", true},
        OptionCase{{"-s"}, 1, "2512-255", true},
        OptionCase{{"-X", "all", "-x"}, 1, "2512-038 The -X option", false},
        OptionCase{{"-t"}, 1, "Usage: zvq", true}, OptionCase{{"12", "-j", "13"}, 1, "2512-273", true},
        OptionCase{{"-u"}, 1, "2512-251", true}, OptionCase{{"-h"}, 1, "2512-250", true},
        OptionCase{{"-c"}, 1, "2512-265", true}, OptionCase{{"-R"}, 1, "2512-249", true},
        OptionCase{{"-R", "zc1.x"}, 1, "2512-252", false},
        OptionCase{{"-c", "a", "-j", "12"}, 1, "2512-254", true},
        OptionCase{{"12", "-h", "zc1"}, 1, "2512-277", true}, OptionCase{{"12.x.y"}, 1, "2512-232", false},
        // The views pass their checks and print what the central manager has (here nothing).
        OptionCase{{"-l"}, 0, "There is currently no job status", false},
        OptionCase{{"-lx"}, 0, "There is currently no job status", false},
        // The analysis finds no job at all at the central manager: nothing to analyse, status 1.
        OptionCase{{"-s", "12"}, 1, "There is currently no job status", false},
        OptionCase{{"-f", "%jn"}, 0, "There is currently no job status", false},
        OptionCase{{"-r", "%jn", "%o"}, 0, "There is currently no job status", false},
        // A refused category is reported, then the option: no usage.
        OptionCase{{"-f", "%bogus"}, 1, "2512-296", false},
        OptionCase{{"-f", "%bogus"}, 1, "2512-271", false},
        OptionCase{{"-r", "%jn", "%jn"}, 1, "2512-293", false},
        OptionCase{{"-f", "%R", "%r"}, 1, "2512-296", false}, OptionCase{{"-f"}, 1, "2512-271", false},
        OptionCase{{"-f", "-l"}, 1, "2512-271", false},
        OptionCase{{"-Dxyz"}, 0, "There is currently no job status", false},
        OptionCase{{"-X", "faraway"},
                   1,
                   "zvq: 2512-304 An error occurred while receiving data from the Zelva_negotiator daemon in "
                   "cluster "
                   "faraway.",
                   false},
        OptionCase{{"-?"}, 0, "Usage: zvq", true}, OptionCase{{"-H"}, 0, "Options:", true}),
    [](const ::testing::TestParamInfo<OptionCase> &i) { return "c" + std::to_string(i.index); });

}  // namespace
