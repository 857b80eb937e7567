// zvstatus as a user runs it: the standard listing and summary of machines with an absent one and
// one off the machine list, the failed answers, and the checks between its options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "config/ZvCluster.h"
#include "model/machine/ZvMachine.h"

using namespace zvtest;

namespace {

// Runs zvstatus against a peer that plays the central manager. SetUp prepares the hosts and the
// configuration; a test then registers an answer for the cluster query (18) and one for the
// machine query (32) before it calls run(). Registering a query again replaces its answer, which
// the failure tests rely on.
class ZvstatusTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        if (IsSkipped()) return;
        // Gives zc9 an address beside the central manager's: everything up to the last dot is kept
        // and the final part becomes 9.
        std::ofstream(tmp / "hosts", std::ios::app) << cm_addr.substr(0, cm_addr.rfind('.')) << ".9 zc9\n";
        writeConfig("");
        // The machine list: zc1 zcm zc9 (zc9 never reports).
        std::string cfg = slurp(tmp / "Zelva_config");
        // Puts the new machine list in place of the first line: the text after the first newline
        // is kept. This needs writeConfig to put the machine list on that line.
        std::ofstream(tmp / "Zelva_config") << "MACHINE_LIST = zc1 zcm zc9\n"
                                            << cfg.substr(cfg.find('\n') + 1);
        // Loads the changed file into the test process too; the command under test is started
        // later and gets it from disk.
        ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
    }
    // A count other than 1 makes the answer hold several clusters, which FailedAnswers uses.
    void answerCluster(int count = 1) {
        // count is captured by value because the function runs when the query arrives, after
        // answerCluster has returned.
        cm->leg(18, "QueryClusters", TestPeer::fields("e"), objects([count] {
                    std::vector<Element *> v;
                    for (int i = 0; i < count; i++) {
                        ZvCluster *c = new ZvCluster();
                        // Assigning at the index equal to the current size appends, so the names
                        // land at 0, 1 and 2 in this order.
                        for (const char *m : {"zc1", "zcm", "zc9"})
                            c->machine_list[c->machine_list.size()] = m;
                        c->central_managers[0] = "zcm";
                        c->active_cm_name = "zcm";
                        c->negotiator_interval = 60;
                        // This is the scheduler the negotiator reports. The summary compares it
                        // with the one in the configuration file.
                        c->scheduler_type = BACKFILL;
                        v.push_back(c);
                    }
                    return v;
                }));
    }
    // Reports two machines: zx, which is not on the machine list and has no architecture or
    // system, and zc1, which is on it and running. zc9 and zcm send no report.
    void answerMachines() {
        cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects([] {
                    ZvMachine *a = new ZvMachine(string("zx"));
                    a->schedd_state(7);
                    a->set_startd_state("Down");
                    // Wider than the idle column: the listing shows 9999 for it.
                    a->set_keyboard_idle(99999);
                    ZvMachine *b = new ZvMachine(string("zc1"));
                    b->set_architecture("x86_64");
                    b->set_opsys("Linux");
                    b->schedd_state(0);
                    b->scheddTotalJobs(3);
                    b->scheddCount(3, 1);
                    b->set_startd_state("Running");
                    b->set_startd_running(1);
                    b->set_load_average(0.5);
                    b->set_keyboard_idle(12);
                    return std::vector<Element *>{a, b};
                }));
    }
};

// Daemons the configuration does not run on a machine are not missing there: "None", not "Down".
TEST_F(ZvstatusTest, DaemonsNotRunOnAMachineAreNoneNotDown) {
    // Both answers stay the same as in the other tests; only the configuration changes, so a
    // different state in the output can come from nothing else.
    answerCluster();
    answerMachines();
    // Appended after SetUp has loaded the file, so the test process keeps the earlier settings and
    // only the command sees these.
    std::ofstream(tmp / "Zelva_config", std::ios::app)
        << "SCHEDD_RUNS_HERE = false\nSTARTD_RUNS_HERE = false\n";
    CommandResult r = run({"zvstatus"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("zx                        None      0   0 None     0 0.00  9999"),
              std::string::npos)
        << r.out;
    // zc1 reports live daemons, and the report wins over the configuration: its states stay Avail
    // and Run although both daemons are set to false.
    EXPECT_NE(r.out.find("zc1                       Avail     3   1 Run      1 0.50    12"),
              std::string::npos)
        << r.out;
    // The long view has to make the same replacement as the short one, so the text "= Down" may
    // not occur for any of its fields.
    r = run({"zvstatus", "-l", "zx"});
    EXPECT_NE(r.out.find("ScheddState         = None\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("= Down\n"), std::string::npos) << r.out;
}

TEST_F(ZvstatusTest, StandardListingAndSummaryWithAbsentAndUnlistedMachines) {
    answerCluster();
    answerMachines();
    // The configuration names the scheduler the negotiator runs.
    std::string cfg = slurp(tmp / "Zelva_config");
    // With the configured scheduler equal to the reported one, the summary has a single scheduler
    // line. The text saved in cfg just before lacks this setting.
    std::ofstream(tmp / "Zelva_config", std::ios::app) << "SCHEDULER_TYPE = BACKFILL\n";
    CommandResult r = run({"zvstatus"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a whole, so spacing and blank lines count. The totals are the sums of the two
    // groups: 1 + 1 machines, 0 + 3 jobs, 0 + 1 running. zc9 is on the list without a report and
    // is absent; zcm has no report either but is not named there. zx is reported without being on
    // the list.
    const char *expected =
        "Name                      Schedd  InQ Act Startd Run LdAvg Idle Arch      OpSys\n"
        "zx                        Down      0   0 Down     0 0.00  9999                    \n"
        "zc1                       Avail     3   1 Run      1 0.50    12 x86_64    Linux    \n"
        "\n"
        "Unknown Arch                1 machines      0  jobs      0  running\n"
        "x86_64/Linux                1 machines      3  jobs      1  running\n"
        "Total Machines              2 machines      3  jobs      1  running\n"
        "\n"
        "The Central Manager is defined on zcm\n"
        "\n"
        "The BACKFILL scheduler is in use\n"
        "\n"
        "The following machine is absent\n"
        "zc9\n"
        "\n"
        "\n"
        "The following machine is present, but not on the machine_list.\n"
        "zx\n";
    EXPECT_EQ(r.out, expected);

    // A switch the negotiator has not applied: the scheduler it runs, then the one configured.
    std::ofstream(tmp / "Zelva_config") << cfg;
    // Writing cfg back removes SCHEDULER_TYPE, so the configuration falls to ZV_DEFAULT while the
    // peer still reports BACKFILL. The two differ, and the second line appears.
    r = run({"zvstatus"});
    EXPECT_NE(r.out.find("The BACKFILL scheduler is in use\n"
                         "The configuration names the ZV_DEFAULT scheduler; it is used once the negotiator "
                         "restarts\n\n"),
              std::string::npos)
        << r.out;
}

// Naming a host keeps the table heading but drops the totals.
TEST_F(ZvstatusTest, AHostListHasNoSummary) {
    answerCluster();
    answerMachines();
    CommandResult r = run({"zvstatus", "zc1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Total Machines"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Name                      Schedd"), std::string::npos) << r.out;
}

// Goes through the failures in turn, from a wrong number of clusters to a peer that is gone. The
// steps share one peer, so each sets up only what differs from the one before.
TEST_F(ZvstatusTest, FailedAnswers) {
    // Two clusters where one is expected: message 2512-300 and no table, yet the exit status is 0.
    answerCluster(2);
    CommandResult r = run({"zvstatus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("2512-300"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Name "), std::string::npos) << r.out;

    // Back to one cluster, so that the run gets as far as the machine query. An empty machine list
    // is not an error: a plain message and status 0.
    answerCluster();
    cm->leg(32, "QueryMachines", TestPeer::fields("e"), objects([] { return std::vector<Element *>(); }));
    r = run({"zvstatus"});
    EXPECT_EQ(r.out, "zvstatus: There is currently no machine status to report.\n");
    EXPECT_EQ(r.status, 0);

    // The peer now answers the machine query with the number 1 instead of objects. That is
    // reported as a receive error with status 1, unlike the empty list.
    cm->leg(32, "QueryMachines", TestPeer::fields("e"), TestPeer::answers({1}));
    r = run({"zvstatus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find(
            "2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on host zcm"),
        std::string::npos)
        << r.out;

    // Destroys the peer, so nobody answers at all; the message is the same as for a failed answer.
    // This has to be the last step, because cm cannot be used afterwards.
    cm.reset();
    r = run({"zvstatus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find(
            "2512-301 An error occurred while receiving data from the Zelva_negotiator daemon on host zcm"),
        std::string::npos)
        << r.out;
}

// One command line with the exit status and a piece of text expected on standard output; standard
// error is not searched for it.
struct OptionCase {
    std::vector<std::string> args;
    int status;
    const char *text;
    // The default lets most cases leave this value out of their braces.
    bool no_cm = false;  // run with no central manager configured
};

// Takes the configuration and answers from ZvstatusTest and adds the parameter; SetUp runs anew
// for every case, so a changed configuration file does not reach the next one.
class ZvstatusOptionTest : public ZvstatusTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ZvstatusOptionTest, RefusedOrLeftForLater) {
    answerCluster();
    answerMachines();
    // The line is cut out by its exact text, and 27 is its length with the newline. If writeConfig
    // wrote it differently, find would return npos and erase would throw, failing the test instead
    // of running it with a central manager.
    if (GetParam().no_cm) {
        std::string cfg = slurp(tmp / "Zelva_config");
        cfg.erase(cfg.find("CENTRAL_MANAGER_LIST = zcm\n"), 27);
        std::ofstream(tmp / "Zelva_config") << cfg;
    }
    // The program name goes first, as in argv, and the options of the case follow.
    std::vector<std::string> args = {"zvstatus"};
    for (auto &a : GetParam().args) args.push_back(a);
    CommandResult r = run(args);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_NE(r.out.find(GetParam().text), std::string::npos) << r.out << r.err;
    // Without a central manager nothing is asked, whatever the options.
    if (GetParam().no_cm) {
        // The peer still runs and would have recorded a query, so an empty record list shows that
        // the command gave up before asking.
        EXPECT_TRUE(cm->records().empty());
    }
}

// Without its administration file no central manager is known: the missing file is what zvstatus
// names, not a central manager missing from it.
TEST_F(ZvstatusTest, AMissingAdministrationFileIsNamed) {
    std::string cfg = slurp(tmp / "Zelva_config");
    cfg.erase(cfg.find("CENTRAL_MANAGER_LIST = zcm\n"), 27);
    // ADMIN_FILE points to a file in the test directory that this test does not create, so opening
    // it fails with "No such file or directory".
    std::ofstream(tmp / "Zelva_config") << cfg << "ADMIN_FILE = " << (tmp / "Zelva_admin") << "\n";
    // zvq names the file as zvstatus does, not an empty host.
    for (const char *cmd : {"zvstatus", "zvq"}) {
        CommandResult r = run({cmd});
        EXPECT_EQ(r.status, 1) << cmd;
        // This message is looked for on standard error, whereas the option errors above are looked
        // for on standard output.
        EXPECT_NE(r.err.find(std::string(cmd) + ": The administration file " + (tmp / "Zelva_admin") +
                             " cannot be read: No such file or directory.\n"),
                  std::string::npos)
            << r.out << r.err;
        // Both streams are joined, so the wrong message is found whichever one it is written to.
        EXPECT_EQ((r.out + r.err).find("is not defined in the Zelvane administration file"),
                  std::string::npos)
            << r.out;
        // An empty host name in a message would read "on host ." and is refused here.
        EXPECT_EQ((r.out + r.err).find("on host ."), std::string::npos) << r.out;
    }
    // Checked after the loop, so it covers both commands.
    EXPECT_TRUE(cm->records().empty());
}

// Cases are named by position, c0, c1 and so on, so one inserted in the middle renames those after
// it. A case checks one text only, which is why "-X faraway" appears twice. The order of options
// matters: "-l -f" is refused with a list that includes -a, "-f -r" with one that does not. With
// no central manager, "-f %N" still gives the column error 2512-296, while a valid "-l" gets as
// far as 2512-294.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZvstatusOptionTest,
    ::testing::Values(OptionCase{{"-l", "-f", "%n"}, 1, "2512-298 The -l, -a, -r, -f, -R, -F"},
                      OptionCase{{"-r", "%n", "-f", "%n"}, 1, "2512-298"},
                      OptionCase{{"-f", "%n", "-r", "%n"}, 1, "2512-298 The -l, -r, -f, -R, -F"},
                      OptionCase{{"-r", "%n", "-a"}, 1, "2512-298"}, OptionCase{{"-C", "-l"}, 1, "2512-303"},
                      OptionCase{{"-F", "zc1"}, 1, "2512-299"}, OptionCase{{"-f"}, 1, "Usage: zvstatus"},
                      OptionCase{{"-f", "n"}, 1, "2512-296"},
                      // The options are checked before the configuration's central manager.
                      OptionCase{{"-f", "%n", "%n"}, 1, "2512-293", true},
                      OptionCase{{"-f", "%N"}, 1, "2512-296", true}, OptionCase{{"-l"}, 1, "2512-294", true},
                      OptionCase{{"zc1", "-l", "zc9"}, 1, "Usage: zvstatus"},
                      OptionCase{{"-h", "zc1", "-l", "zc9"}, 1, "Usage: zvstatus"},
                      OptionCase{{"-t"}, 1, "Usage: zvstatus"},
                      // Accepted combinations: the later option decides the view.
                      OptionCase{{"-a", "-l"}, 0, "Name                = zc1\n"},
                      OptionCase{{"-a", "-r", "%n"}, 0, "zx\nzc1\n"},
                      OptionCase{{"-M", "-R"}, 0, "is configured to use consumable resources."},
                      OptionCase{{"-R", "-M"}, 0, "have MCMs."},
                      OptionCase{{"-C", "-M"}, 0, "No multicluster environment found."},
                      OptionCase{{"-F"}, 0, "No floating consumable resource is defined"},
                      OptionCase{{"-f", "%bogus"}, 1, "2512-296"},
                      OptionCase{{"-Dxyz"}, 0, "The Central Manager is defined on zcm"},
                      OptionCase{{"-X", "faraway"}, 1, "=================== Cluster faraway"},
                      OptionCase{{"-X", "faraway"},
                                 1,
                                 "2512-304 An error occurred while receiving data from the Zelva_negotiator "
                                 "daemon in cluster faraway."},
                      OptionCase{{"-h", "zc1", "-h", "zx"}, 0, "zx "},
                      OptionCase{{"-?"}, 0, "Usage: zvstatus"},
                      OptionCase{{"-H"}, 0, "NOTE: -l, -f, -r, -F, -R options are mutually exclusive."}),
    [](const ::testing::TestParamInfo<OptionCase> &i) { return "c" + std::to_string(i.index); });

}  // namespace

namespace {

// A peer that spoils one of the two queries; name becomes the last part of the test's name, so it
// must be unique and fit a gtest name.
struct BadStatusPeer {
    const char *name;
    int leg;  // 18 the cluster query, 32 the machine query
    TestPeer::Answer answer;
};

// Sends a properly ended record whose words make no sense, so the failure lies in decoding the
// content, not in a lost connection. encode() turns the stream to writing before the words are
// routed.
TestPeer::Answer garbage() {
    return [](ZvStream &s, const PeerRecord &, int) {
        unsigned int junk[3] = {0x7fffffff, 0xdeadbeef, 0};
        s.encode();
        for (unsigned int &w : junk) s.route(w);
        return s.endofrecord(true);
    };
}
// Sends a valid type number and ends the record there: the reader starts on an object of that type
// and finds none of its fields.
TestPeer::Answer cutShort(int type) {
    return [type](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        // A copy is needed because the captured value is const inside the lambda, while route is
        // given a variable it may change.
        int t = type;
        s.route(t);
        return s.endofrecord(true);
    };
}

class ZvstatusBadPeer : public ZvstatusTest, public ::testing::WithParamInterface<BadStatusPeer> {};

// An answer that cannot be read is a receive error naming the central manager, never a crash,
// whatever the view.
TEST_P(ZvstatusBadPeer, IsAReceiveError) {
    // Both queries first get good answers, then the one under test is replaced. When the machine
    // query is spoiled, the cluster query before it still succeeds.
    answerCluster();
    answerMachines();
    cm->leg(GetParam().leg, GetParam().leg == 18 ? "QueryClusters" : "QueryMachines", TestPeer::fields("e"),
            GetParam().answer);
    // The empty text stands for the standard listing and adds no argument. All three views run
    // against the same peer, which has to give its bad answer each time.
    for (const char *view : {"", "-l", "-R"}) {
        std::vector<std::string> args = {"zvstatus"};
        if (*view) args.push_back(view);
        CommandResult r = run(args);
        EXPECT_EQ(r.status, 1) << view << r.err;
        EXPECT_NE(
            r.out.find("2512-301 An error occurred while receiving data from the Zelva_negotiator daemon"),
            std::string::npos)
            << view << ": " << r.out;
    }
}

// The type sent by cutShort matches the query it answers, a cluster for 18 and a machine for 32,
// so the reader gets past the type check and fails on the missing fields.
INSTANTIATE_TEST_SUITE_P(Peers, ZvstatusBadPeer,
                         ::testing::Values(BadStatusPeer{"ClusterGarbage", 18, garbage()},
                                           BadStatusPeer{"ClusterCutShort", 18, cutShort(ZV_CLUSTER_TYPE)},
                                           BadStatusPeer{"MachinesGarbage", 32, garbage()},
                                           BadStatusPeer{"MachinesCutShort", 32, cutShort(ZV_MACHINE_TYPE)}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
