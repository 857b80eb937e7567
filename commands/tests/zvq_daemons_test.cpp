// zvq's per-daemon view (-x) against stand-in job queue daemons that the stand-in central manager
// names (147), and the statistics view (-w) against stand-in execute nodes answering 97.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/job/Rusage.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"

using namespace zvtest;

namespace {

constexpr long long kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC

// Changes the job in place and returns the same pointer, so the call can stand inside an
// initializer list.
Job *keyed(Job *j, int key) {
    j->jobqueue_key = key;
    UiLink<Step> *c = nullptr;
    // The cursor c keeps the place in the step list, so both calls must be given the same one.
    for (Step *s = j->getFirstStep(c); s; s = j->getNextStep(c)) {
        // A running step's usage gives the CPU column: 3.6 s user and 1.5 s system.
        if (s->state_code == Step::STATE_RUNNING) {
            // Only running steps get a usage record; the listing shows "none recorded" for the
            // others. The figures add up to 3.6 + 1.5 = 5.1 seconds, which the CPU column prints
            // as 00:00:05, without the fraction.
            s->step_rusage = Rusage::allocate();
            s->step_rusage->get_ref(nullptr);
            s->step_rusage->ru_utime_sec = 3;
            s->step_rusage->ru_utime_usec = 600000;
            s->step_rusage->ru_stime_sec = 1;
            s->step_rusage->ru_stime_usec = 500000;
        }
        JobStep *js = dynamic_cast<JobStep *>(s);
        // The long listing test looks for this entry in its Env line.
        if (js && js->stepVars()) js->stepVars()->env.insert(string("SECRET=1"));
    }
    return j;
}

// The ids a request names, joined.
std::string idsOf(const PeerRecord &r) {
    // A request without elements, or whose first element is of another type, gives "?", which
    // equals no expected text and so fails the comparison.
    QueryParms *p = r.elements.empty() ? nullptr : dynamic_cast<QueryParms *>(r.elements[0]);
    if (!p) return "?";
    // The flags come first, then a colon, then job ids before step ids, each after a blank. A
    // request for one job reads "2: zc1.1", one for a single step "4: zc4.2.0", and one for all
    // jobs just "1:".
    std::string out = std::to_string(p->query_flags) + ":";
    for (int i = 0; i < p->jobs.size(); i++) out += std::string(" ") + p->jobs[i].c_str();
    for (int i = 0; i < p->steps.size(); i++) out += std::string(" ") + p->steps[i].c_str();
    return out;
}

class ZvqDaemonsTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested here
        // before the rest goes on.
        if (IsSkipped()) return;
        // Everything up to the last dot is kept, so both extra addresses differ from local_addr in
        // their last part only.
        other_addr = local_addr.substr(0, local_addr.rfind('.')) + ".4";
        silent_addr = local_addr.substr(0, local_addr.rfind('.')) + ".5";
        // Opened for appending, so the entries already in the file stay. No peer is started for
        // zc5: its name resolves, but nothing here answers for it.
        std::ofstream(tmp / "hosts", std::ios::app) << other_addr << " zc4\n" << silent_addr << " zc5\n";
        startd_port = freePort(local_addr);
        writeConfig("STARTD_STREAM_PORT = " + std::to_string(startd_port) +
                    "\nENFORCE_RESOURCE_USAGE = true\n");
        // The file is read before the next statement opens it for writing, which empties it. The
        // first line is then replaced and the rest kept, so this relies on writeConfig putting the
        // line to be replaced at the top.
        std::string cfg = slurp(tmp / "Zelva_config");
        std::ofstream(tmp / "Zelva_config") << "MACHINE_LIST = zc1 zcm zc4 zc5\n"
                                            << cfg.substr(cfg.find('\n') + 1);
        ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
        using S = CommandsFixture::StepSpec;
        // The central manager places job 1 at zc1 and job 2 at zc4.
        cm->leg(147, "QueryJobSchedd", TestPeer::fields("e"), objects([] {
                    return std::vector<Element *>{
                        CommandsFixture::job("zc1", 1, "alice", kNewYear, {S{0, 3, 1, 1, "a", "zc1"}}),
                        CommandsFixture::job("zc4", 2, "alice", kNewYear, {S{0, 0, 1, 1, "a", nullptr}})};
                }));
        a = std::make_unique<TestPeer>("zc1", local_addr);
        a->leg(31, "Query", TestPeer::fields("e"), objects([] {
                   return std::vector<Element *>{
                       keyed(CommandsFixture::job("zc1", 1, "alice", kNewYear,
                                                  {S{0, 3, 1, 1, "a", "zc1"}, S{1, 0, 1, 1, "a", nullptr}}),
                             42)};
               }));
        ASSERT_GT(a->listen(sport), 0);
        // Uses the same port as the first daemon, so only the address tells the two apart.
        b = std::make_unique<TestPeer>("zc4", other_addr);
        b->leg(31, "Query", TestPeer::fields("e"), objects([] {
                   return std::vector<Element *>{keyed(
                       CommandsFixture::job("zc4", 2, "alice", kNewYear, {S{0, 0, 1, 1, "a", nullptr}}), 7)};
               }));
        ASSERT_GT(b->listen(sport), 0);
    }
    // Gives one entry for each request numbered 31, so comparing with a vector of one element also
    // proves that the daemon was asked exactly once.
    std::vector<std::string> asked(TestPeer &p) {
        std::vector<std::string> out;
        for (auto &r : p.records())
            if (r.number == 31) out.push_back(idsOf(r));
        return out;
    }
    std::string other_addr, silent_addr;
    int startd_port = 0;
    std::unique_ptr<TestPeer> a, b;
};

// Mixes a whole job, a single step and an id that the central manager does not return. The unknown
// zc1.9 reaches no daemon and does not change the exit status.
TEST_F(ZvqDaemonsTest, EachDaemonAskedOnceForItsOwnIds) {
    CommandResult r = run({"zvq", "-x", "zc1.1", "zc4.2.0", "zc1.9"});
    EXPECT_EQ(r.status, 0) << r.err;
    const char *expected =
        "Id                Owner     Submitted   ST PRI Class    Running On Job CPU      \n"
        "----------------- --------- ----------- -- --- -------- ---------- -------------\n"
        "zc1.1.0           alice      1/1  00:00 R  1   a        zc1        00:00:05     \n"
        "zc1.1.1           alice      1/1  00:00 I  1   a                   none recorded\n"
        "zc4.2.0           alice      1/1  00:00 I  1   a                   none recorded\n"
        "\n"
        "3 job step(s) in query, 2 waiting, 0 pending, 1 running, 0 held, 0 preempted\n";
    EXPECT_EQ(expected, r.out);
    // Each daemon gets only the ids placed at it: zc1 a job with flags 2, zc4 a step with flags 4.
    EXPECT_EQ(asked(*a), std::vector<std::string>{"2: zc1.1"});
    EXPECT_EQ(asked(*b), std::vector<std::string>{"4: zc4.2.0"});
    for (auto &rec : cm->records()) {
        if (rec.number == 147) {
            // The central manager gets all the ids in one request, with flags 2 + 4 = 6. The jobs
            // precede the step, although the step was typed second.
            EXPECT_EQ(idsOf(rec), "6: zc1.1 zc1.9 zc4.2.0");
        }
    }
}

TEST_F(ZvqDaemonsTest, NoIdKnown) {
    // Takes the place of the answer from SetUp, so that no id can be placed at any daemon.
    cm->leg(147, "QueryJobSchedd", TestPeer::fields("e"), objects([] { return std::vector<Element *>(); }));
    CommandResult r = run({"zvq", "-x", "zc1.9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ("zvq: There is currently no job status to report.\n", r.out);
    // With no job placed, the daemon is not contacted, even though the id begins with its host
    // name.
    EXPECT_TRUE(asked(*a).empty());
}

TEST_F(ZvqDaemonsTest, HostsAskedForAllJobsASilentOnePassedOver) {
    // The silent host is named first, so the test also shows that its failure does not keep the
    // later hosts from being asked.
    CommandResult r = run({"zvq", "-x", "-l", "-h", "zc5", "zc4", "zc1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(asked(*a), std::vector<std::string>{"1:"});
    EXPECT_EQ(asked(*b), std::vector<std::string>{"1:"});
    // The daemons' own view: the key, no priorities, the environment to its owner's... not this user.
    EXPECT_NE(r.out.find("      Job Queue Key: 000042\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      Job Queue Key: 000007\n"), std::string::npos) << r.out;
    // The newline straight after the label shows that the value is empty.
    EXPECT_NE(r.out.find("    System Priority:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("                Env: SECRET=1\n"), std::string::npos) << r.out;
    // The silent host leaves no receive error in the output, and the status stays 0.
    EXPECT_EQ(r.out.find("2512-301"), std::string::npos) << r.out;
    // Two steps from zc1 and one from zc4 make 3.
    EXPECT_NE(r.out.find("3 job step(s) in query"), std::string::npos) << r.out;
}

// Without -h the daemons to ask are the machines whose job queue daemon is not down.
TEST_F(ZvqDaemonsTest, WithoutHostsTheActiveDaemonsAreAsked) {
    // The flag changes only m1: true gives it state 0, false gives it 7. m4 has 7 in both cases. A
    // machine in state 7 is not asked, so the first run reaches zc1 alone and the second reaches
    // nobody.
    auto machines = [](bool zc4_down) {
        return [zc4_down] {
            ZvMachine *m1 = new ZvMachine(string("zc1"));
            m1->schedd_state(zc4_down ? 0 : 7);
            ZvMachine *m4 = new ZvMachine(string("zc4"));
            m4->schedd_state(7);
            return std::vector<Element *>{m1, m4};
        };
    };
    cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects(machines(true)));
    CommandResult r = run({"zvq", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(asked(*a), std::vector<std::string>{"1:"});
    EXPECT_TRUE(asked(*b).empty());
    // Without a selection the summary says "in queue"; with ids or hosts it says "in query".
    EXPECT_NE(r.out.find("2 job step(s) in queue"), std::string::npos) << r.out;
    // Every daemon down: nothing to ask, status 1.
    cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects(machines(false)));
    r = run({"zvq", "-x"});
    // The text is the same as for an unknown id, but there the status is 0.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ("zvq: There is currently no job status to report.\n", r.out);
}

// A stand-in node's answer to 97: the code, the end of record, and for 0 the figures.
TestPeer::Answer rgmAnswer(int code) {
    return [code](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        // route needs a variable it can refer to, and the captured code is constant inside the
        // lambda, hence the copy.
        int c = code;
        bool ok = s.route(c) && s.endofrecord(true);
        if (code == 0) {
            long long total = 12345, hw = 777;
            int snap = 5, mem = 64;
            // The order of the fields is the wire order. The values 12345, 5, 64 and 777 come out
            // as CPU total, CPU snapshot, memory snapshot and memory high water. The chain stops
            // at the first write that fails.
            ok = ok && s.route(total) && s.route(snap) && s.route(mem) && s.route(hw) && s.endofrecord(true);
        } else {
            // Other codes still send a second end of record, just with nothing before it.
            ok = ok && s.endofrecord(true);
        }
        return ok;
    };
}

// One answer code with the exact output it must produce; name becomes the last part of the test's
// name.
struct RgmCase {
    const char *name;
    int code;  // -1: no node listens
    const char *text;
};

class ZvqRgm : public ZvqDaemonsTest, public ::testing::WithParamInterface<RgmCase> {};

TEST_P(ZvqRgm, OneHostOneStep) {
    std::unique_ptr<TestPeer> node;
    // The node listens on the port that SetUp wrote to the configuration. For -1 no peer is made,
    // so the command finds nobody there.
    if (GetParam().code >= 0) {
        node = std::make_unique<TestPeer>("zc1", local_addr);
        node->leg(97, "QueryRgmStatCmd", TestPeer::fields("e"), rgmAnswer(GetParam().code));
        ASSERT_GT(node->listen(startd_port), 0);
    }
    CommandResult r = run({"zvq", "-w", "zc1.1.0", "-h", "zc1"});
    // The status is 0 in every case, even when the node does not answer; only the text tells them
    // apart.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(GetParam().text, r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ZvqRgm,
    ::testing::Values(RgmCase{"Figures", 0,
                              "=============== Job Step zc1.1.0 ===============\n"
                              "zc1:\n\tResource: CPU\n\t\tsnapshot: 5\n\t\ttotal: 12345\n"
                              "\tResource: Real Memory\n\t\tsnapshot: 64\n\t\thigh water: 777\n"},
                      RgmCase{"NotRunning", 2, "zc1:\n\tStep zc1.1.0 is not currently running.\n"},
                      RgmCase{"NotEnforced", 3, "zc1:\n\tConsumable Resources are not being enforced.\n"},
                      RgmCase{
                          "Nothing", -1,
                          "zvq: 2512-301 An error occurred while receiving data from the Zelva_startd daemon "
                          "on host zc1.\n"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(ZvqDaemonsTest, StatisticsNotEnforcedForTheCluster) {
    // Writes the configuration again without the enforcement line. No node listens in this test,
    // yet the output is the cluster message and not a receive error.
    writeConfig("STARTD_STREAM_PORT = " + std::to_string(startd_port) + "\n");
    CommandResult r = run({"zvq", "-w"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ("zvq: Consumable resources are not being enforced for this cluster.\n", r.out);
}

}  // namespace

namespace {

// A name for the test and the function that writes the unreadable answer.
struct BadDaemonsPeer {
    const char *name;
    TestPeer::Answer answer;
};

class ZvqDaemonsBadPeer : public ZvqDaemonsTest, public ::testing::WithParamInterface<BadDaemonsPeer> {};

// A central manager whose answer to 147 cannot be read: the command names it and ends with 1.
TEST_P(ZvqDaemonsBadPeer, NamesTheCentralManager) {
    // Replaces the usable answer from SetUp; the daemons a and b still run and could answer.
    cm->leg(147, "QueryJobSchedd", TestPeer::fields("e"), GetParam().answer);
    CommandResult r = run({"zvq", "-x", "zc1.1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(
        r.out.find("zvq: 2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on "
                   "host zcm.\n"),
        std::string::npos)
        << r.out;
    // Without a readable placement the command does not fall back on the host name in the id.
    EXPECT_TRUE(asked(*a).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZvqDaemonsBadPeer,
    ::testing::Values(BadDaemonsPeer{"Garbage",
                                     [](ZvStream &s, const PeerRecord &, int) {
                                         unsigned int junk[3] = {0x7fffffff, 0xdeadbeef, 0};
                                         s.encode();
                                         for (unsigned int &w : junk) s.route(w);
                                         return s.endofrecord(true);
                                     }},
                      BadDaemonsPeer{"CutShort",
                                     [](ZvStream &s, const PeerRecord &, int) {
                                         s.encode();
                                         // Announces a job and then ends the record, so the reader
                                         // finds a type with no job behind it.
                                         int type = ZV_JOB_TYPE;
                                         s.route(type);
                                         return s.endofrecord(true);
                                     }}),
    [](const auto &i) { return std::string(i.param.name); });

}  // namespace
