// Steps that ask for resource sets on a one-machine cluster: the negotiator chooses their CPUs,
// the execute node hands them over with the start order, and the tasks run on them.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The CPUs this process may be scheduled on, in ascending order. The result is empty when the call
// fails, and SetUp then skips the tests because fewer than 4 are left.
std::vector<int> allowedCpus() {
    cpu_set_t s;
    CPU_ZERO(&s);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof s, &s) != 0) return out;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &s)) out.push_back(i);
    return out;
}

// The CPUs of a kernel list ("0-1,4").
std::set<int> members(const std::string &list) {
    std::set<int> out;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (part.empty()) continue;
        // For "0-1,4" the first part has its dash at 1 and gives a = 0, b = 1; the second has no
        // dash, so substr takes the whole part and b equals a = 4. The result is {0, 1, 4}. A part
        // that is not a number makes stoi throw.
        size_t dash = part.find('-');
        int a = std::stoi(part.substr(0, dash));
        int b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1));
        for (int i = a; i <= b; i++) out.insert(i);
    }
    return out;
}

// What a task wrote of itself: its CPU list and NUMA_BIAS.
struct Seen {
    std::set<int> cpus;
    std::string bias;
};
// True only when the CPU line was found, so a file that does not exist yet gives false and the
// function can be polled from waitFor. The bias line is optional: without it s.bias keeps the
// value it had.
bool readSeen(const std::string &path, Seen &s) {
    std::ifstream f(path);
    std::string line;
    bool got = false;
    while (std::getline(f, line)) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
            // 18 is the length of "Cpus_allowed_list:"; the kernel puts a tab after it, which is
            // skipped here. A line with nothing after the colon gives an empty set rather than an
            // error.
            size_t at = line.find_first_not_of(" \t", 18);
            s.cpus = members(at == std::string::npos ? "" : line.substr(at));
            got = true;
        } else if (line.rfind("NUMA_BIAS=", 0) == 0) {
            s.bias = line.substr(10);
        }
    }
    return got;
}

// A job whose task writes its CPUs, then waits (a bounded while) until `together` such files
// exist, so that the jobs run side by side.
std::string affinityJob(const std::string &name, const std::string &keywords, const std::string &dir,
                        int together) {
    // The file is written as .tmp and renamed, so a reader that sees .seen sees all of it, and the
    // count of names ending in .seen leaves unfinished ones out. /proc/self is the grep process
    // itself, which inherits its CPUs from the job's shell. The wait gives up after 600 turns of
    // 0.1 s, about a minute.
    return "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = /dev/null\n# @ error = /dev/null\n" +
           keywords +
           "# @ queue\n"
           "{ grep Cpus_allowed_list /proc/self/status; echo NUMA_BIAS=$NUMA_BIAS; } > " +
           dir + "/" + name + ".tmp && mv " + dir + "/" + name + ".tmp " + dir + "/" + name +
           ".seen\n"
           "i=0\nwhile [ $(ls " +
           dir + " | grep -c '\\.seen$') -lt " + std::to_string(together) +
           " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
}

// A job that writes its CPUs and a tick every 0.2 s into dir until the file <name>.go is there
// (a bounded while).
std::string tickingJob(const std::string &name, const std::string &keywords, const std::string &dir) {
    // Each turn replaces .seen by a rename and then adds one line to .ticks, so a tick means that
    // the CPU list of the same turn is already in place. The loop ends after 3000 turns of 0.2 s,
    // about ten minutes, if the .go file never comes.
    std::string d = dir + "/" + name;
    return "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = /dev/null\n# @ error = /dev/null\n" +
           keywords +
           "# @ queue\n"
           "i=0\nwhile [ ! -f " +
           d +
           ".go ] && [ $i -lt 3000 ]; do\n"
           "  grep Cpus_allowed_list /proc/self/status > " +
           d + ".tmp && mv " + d + ".tmp " + d + ".seen\n  echo x >> " + d +
           ".ticks\n  sleep 0.2\n  i=$((i+1))\ndone\n";
}

// One line is one turn of the job's loop, so the count stands still while the job is stopped and
// grows again once it goes on.
size_t ticks(const std::string &dir, const std::string &name) {
    return linesOf(slurp(dir + "/" + name + ".ticks")).size();
}

// Every process of uid is stopped (there is one at least).
bool allStopped(uid_t uid) {
    auto s = statesOf(uid);
    // Without this an ended job, which has no processes left, would pass for a stopped one.
    if (s.empty()) return false;
    for (auto &p : s)
        if (p.second != 'T') return false;
    return true;
}

std::string seenDir(Cluster &c, const ClusterUser &u) {
    std::string d = c.home(u) + "/seen";
    fs::create_directories(d);
    // The directory is made by the test process; the job runs as the user and could not create its
    // files there without this change of owner.
    chown(d.c_str(), u.uid, u.gid);
    return d;
}

// The negotiator's lines that tell how steps were placed, preempted and resumed and which CPUs
// they got: what a failure of the CPU checks needs to be understood.
std::string placementTrace(Cluster &c) {
    static const char *const keys[] = {
        "BF PR:",         "#CpuManager# used cpus", "created CPU usage", "state change",
        "ConsumableCpus", "Preempted step",         "Resuming",          "NO SOLUTION",
        "Got Job"};
    std::string out;
    for (const std::string &line : linesOf(c.log(0, "NegotiatorLog")))
        for (const char *k : keys)
            if (line.find(k) != std::string::npos) {
                out += line + "\n";
                // A line that holds several of the keys is listed once.
                break;
            }
    return out;
}

// Only the prerequisites are checked here. Each test makes its own Cluster, because the
// configuration and the machine's stanza differ and have to be set before prepare.
class RSets : public ::testing::Test {
protected:
    void SetUp() override {
        why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit"}); !p.empty()) GTEST_SKIP() << p << " is not built";
        allowed = allowedCpus();
        // Four CPUs are what two jobs with two each need to be disjoint, and what two nodes of two
        // CPUs are built from.
        if (allowed.size() < 4) GTEST_SKIP() << "the test needs 4 CPUs it may use; it has " << allowed.size();
    }
    std::string why;
    std::vector<int> allowed;
};

TEST_F(RSets, TwoConsumableCpuJobsRunOnDisjointCpus) {
    Cluster c;
    c.set("SCHEDULE_BY_RESOURCES = ConsumableCpus");
    c.set("NEGOTIATOR_RESCAN_QUEUE = 3");
    c.machines(1);
    // Two jobs of 2 CPUs fill the 4 offered, and two starters let both run at once.
    c.machine(0).stanza += "\tmax_starters = 2\n\tRSET_SUPPORT = 1\n\tresources = ConsumableCpus(4)\n";
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvrs");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    std::string seen = c.home(u) + "/seen";
    fs::create_directories(seen);
    chown(seen.c_str(), u.uid, u.gid);
    std::string kw = "# @ rset = rset_consumable_cpus\n# @ resources = ConsumableCpus(2)\n";
    // With 2 as the last argument a job stays until a.seen and b.seen both exist, so it still
    // holds its CPUs when the other is placed. A job that ended at once would free them, and the
    // other could rightly get the same ones.
    c.writeFile(u, "a.cmd", affinityJob("a", kw, seen, 2));
    c.writeFile(u, "b.cmd", affinityJob("b", kw, seen, 2));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    std::string out;
    ASSERT_FALSE(c.submit(u, 0, "a.cmd", &out).empty()) << out;
    ASSERT_FALSE(c.submit(u, 0, "b.cmd", &out).empty()) << out;
    ASSERT_TRUE(c.waitFor(
        "both jobs in the history", [&] { return c.historyRecords(0) >= 2; }, 180))
        << tail(c.log(0, "NegotiatorLog"), 80);
    Seen a, b;
    ASSERT_TRUE(readSeen(seen + "/a.seen", a)) << c.listing();
    ASSERT_TRUE(readSeen(seen + "/b.seen", b)) << c.listing();
    EXPECT_EQ(a.cpus.size(), 2u);
    EXPECT_EQ(b.cpus.size(), 2u);
    for (int cpu : a.cpus) EXPECT_EQ(b.cpus.count(cpu), 0u) << "CPU " << cpu << " given to both";
    // The job does write the NUMA_BIAS line, so an empty value means that the variable was unset
    // or empty in its environment.
    EXPECT_EQ(a.bias, "");
    EXPECT_TRUE(c.faults().empty());
    EXPECT_TRUE(c.stopAll());
}

TEST_F(RSets, AModuleAffinityJobRunsOnTheCpusOfOneNode) {
    Cluster c;
    c.set("SCHEDULE_BY_RESOURCES = ConsumableCpus");
    c.set("NEGOTIATOR_RESCAN_QUEUE = 3");
    c.machines(1);
    // A node tree that splits four of the CPUs into two nodes.
    std::string root = c.dir() + "/nodes";
    std::vector<std::set<int>> nodes = {{allowed[0], allowed[1]}, {allowed[2], allowed[3]}};
    // With allowed CPUs 0, 2, 4 and 6, node0 gets the list "0,2" and node1 "4,6". Taking them from
    // the allowed list keeps the test off CPUs it may not use.
    for (int n = 0; n < 2; n++) {
        fs::create_directories(root + "/node" + std::to_string(n));
        std::ofstream(root + "/node" + std::to_string(n) + "/cpulist")
            << allowed[2 * n] << "," << allowed[2 * n + 1] << "\n";
    }
    // The machine reads its nodes from the tree built above, so the expected sets do not hang on
    // the layout of the real hardware.
    c.machine(0).stanza +=
        "\tRSET_SUPPORT = 0\n\tNUMA_NODE_ROOT = " + root + "\n\tresources = ConsumableCpus(4)\n";
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvrm");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    std::string seen = c.home(u) + "/seen";
    fs::create_directories(seen);
    chown(seen.c_str(), u.uid, u.gid);
    // With 1 as the last argument the job's own file already ends its wait.
    c.writeFile(u, "m.cmd",
                affinityJob("m",
                            "# @ rset = rset_mcm_affinity\n# @ mcm_affinity_options = mcm_mem_pref\n"
                            "# @ resources = ConsumableCpus(2)\n",
                            seen, 1));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    std::string out;
    ASSERT_FALSE(c.submit(u, 0, "m.cmd", &out).empty()) << out;
    ASSERT_TRUE(c.waitFor(
        "the job in the history", [&] { return c.historyRecords(0) >= 1; }, 180))
        << tail(c.log(0, "NegotiatorLog"), 80);
    Seen m;
    ASSERT_TRUE(readSeen(seen + "/m.seen", m)) << c.listing();
    EXPECT_EQ(m.bias, "MCM");
    // Either node will do, since the test does not fix which one is chosen; a set with one CPU
    // from each node fails.
    EXPECT_TRUE(m.cpus == nodes[0] || m.cpus == nodes[1]) << "CPUs of no one node: " << m.cpus.size();
    EXPECT_TRUE(c.faults().empty());
    EXPECT_TRUE(c.stopAll());
}

// An administrator suspends A: its CPUs serve B, which waited for them; A, resumed meanwhile,
// stays stopped until B ends, then goes on on the same CPUs.
TEST_F(RSets, ASuspendedStepLendsItsCpusAndResumesOnThemOnceFree) {
    // SetUp asks only for zvsubmit; this test also calls these two.
    if (std::string p = unbuilt({"zvpreempt", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("SCHEDULE_BY_RESOURCES = ConsumableCpus");
    c.set("NEGOTIATOR_RESCAN_QUEUE = 3");
    c.machines(1);
    // Each job asks for both of the 2 CPUs, so they can never hold them together, while two
    // starters leave room for the second job. The CPUs are thus the only thing B has to wait for.
    c.machine(0).stanza += "\tmax_starters = 2\n\tRSET_SUPPORT = 1\n\tresources = ConsumableCpus(2)\n";
    ASSERT_TRUE(c.prepare(&why)) << why;
    // Two users, because allStopped looks at all processes of a uid: with one user, B running
    // would hide that A is stopped.
    ClusterUser a = c.user("zvrpa"), b = c.user("zvrpb");
    ASSERT_FALSE(a.name.empty() || b.name.empty()) << "useradd failed";
    std::string da = seenDir(c, a), db = seenDir(c, b);
    std::string kw = "# @ rset = rset_consumable_cpus\n# @ resources = ConsumableCpus(2)\n";
    c.writeFile(a, "a.cmd", tickingJob("a", kw, da));
    c.writeFile(b, "b.cmd", tickingJob("b", kw, db));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    std::string out, ja = c.submit(a, 0, "a.cmd", &out);
    ASSERT_FALSE(ja.empty()) << out;
    std::string sa = ja + ".0";
    Seen first;
    // The first tick comes after the first .seen, so A is known to be in its loop and a later
    // standstill of the count means something.
    ASSERT_TRUE(c.waitFor("A runs", [&] { return readSeen(da + "/a.seen", first) && ticks(da, "a") > 0; }))
        << c.listing();
    ASSERT_EQ(first.cpus.size(), 2u);
    std::string jb = c.submit(b, 0, "b.cmd", &out);
    ASSERT_FALSE(jb.empty()) << out;

    int code = -1;
    out = c.command(0, {"zvpreempt", "-m", "su", ja}, &code);
    EXPECT_EQ(code, 0) << out;
    // The state in the queue says nothing of the processes, so the next check looks at them too.
    ASSERT_TRUE(c.waitFor("A preempted", [&] { return c.stepState(a, sa) == "E"; })) << c.listing();
    EXPECT_TRUE(c.waitFor("A stopped", [&] { return allStopped(a.uid); })) << c.listing();
    Seen bs;
    ASSERT_TRUE(c.waitFor("B runs", [&] { return readSeen(db + "/b.seen", bs); }))
        << tail(c.log(0, "NegotiatorLog"), 80) << c.listing();
    EXPECT_EQ(bs.cpus, first.cpus) << "B runs on the CPUs A lent";

    // Resumed while B holds its CPUs: it waits, stopped.
    out = c.command(0, {"zvpreempt", "-r", ja}, &code);
    EXPECT_EQ(code, 0) << out;
    // This line shows that the negotiator took up the resume and found no room. Without it the two
    // checks below could pass merely because the request had not been handled yet.
    EXPECT_TRUE(c.logHas(0, "NegotiatorLog", "Preempted step " + sa + " has no room yet on machine"))
        << c.listing();
    EXPECT_EQ(c.stepState(a, sa), "E");
    EXPECT_TRUE(allStopped(a.uid));
    // Taken while A is stopped, so any higher count comes from after its resumption.
    size_t stood = ticks(da, "a");

    // Ends B's loop; its end frees the CPUs A is waiting for.
    c.writeFile(b, "seen/b.go", "");
    ASSERT_TRUE(c.waitFor(
        "A running again", [&] { return c.stepState(a, sa) == "R"; }, 120))
        << c.listing();
    // One new tick is not enough: A may have been stopped between writing .seen and its tick. With
    // 10 ticks before, the 11th may finish that old turn, while the 12th needs a whole turn after
    // the resumption, so .seen then shows the CPUs A has now.
    EXPECT_TRUE(c.waitFor("A ticks again", [&] { return ticks(da, "a") > stood + 1; })) << c.listing();
    Seen again;
    ASSERT_TRUE(readSeen(da + "/a.seen", again));
    EXPECT_EQ(again.cpus, first.cpus) << "A goes on on its own CPUs";
    c.writeFile(a, "seen/a.go", "");
    ASSERT_TRUE(c.waitFor(
        "both jobs in the history", [&] { return c.historyRecords(0) >= 2; }, 120))
        << c.listing();
    // The wait ends at two records or more; a third, from a step recorded at its suspension as
    // well as at its end, would show here.
    EXPECT_EQ(c.historyRecords(0), 2) << "each job once";
    EXPECT_TRUE(c.faults().empty());
    EXPECT_TRUE(c.stopAll());
}

// Backfill: a high step needing the CPUs a low step holds suspends it by PREEMPT_CLASS, runs on
// them, and the low step goes on on the same CPUs after it.
TEST_F(RSets, BackfillSuspendsALowStepForItsCpusAndItGoesOnAfter) {
    Cluster c;
    c.set("SCHEDULER_TYPE = BACKFILL");
    c.set("SCHEDULE_BY_RESOURCES = ConsumableCpus");
    c.set("NEGOTIATOR_RESCAN_QUEUE = 3");
    c.set("low: type = class");
    c.set("high: type = class");
    c.set("CLASS = low(2) high(2)");
    // This rule is what lets a high step suspend a low one; no zvpreempt is called in this test.
    c.set("PREEMPT_CLASS[high] = ENOUGH:SU { low }");
    c.machines(1);
    // As each job needs both CPUs, high can start only if low gives up its own.
    c.machine(0).stanza += "\tmax_starters = 2\n\tRSET_SUPPORT = 1\n\tresources = ConsumableCpus(2)\n";
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvrpl");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    std::string d = seenDir(c, u);
    std::string kw =
        "# @ rset = rset_consumable_cpus\n# @ resources = ConsumableCpus(2)\n"
        "# @ wall_clock_limit = 600\n";
    c.writeFile(u, "low.cmd", tickingJob("low", kw + "# @ class = low\n", d));
    c.writeFile(u, "high.cmd", tickingJob("high", kw + "# @ class = high\n", d));
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the node known", [&] { return c.machinesKnown(); }));
    std::string out, jl = c.submit(u, 0, "low.cmd", &out);
    ASSERT_FALSE(jl.empty()) << out;
    Seen low;
    ASSERT_TRUE(c.waitFor("low runs", [&] { return readSeen(d + "/low.seen", low) && ticks(d, "low") > 0; }))
        << c.listing();
    // The high step comes once the central manager holds low as running: the window while low is
    // still starting there is not what this test is about.
    ASSERT_TRUE(c.waitFor("low running at the central manager",
                          [&] {
                              // Both views must agree: the step's state in the queue and the
                              // machine's row in zvstatus.
                              if (c.stepState(u, jl + ".0") != "R") return false;
                              std::stringstream st(c.command(0, {"zvstatus"}));
                              for (std::string line; std::getline(st, line);) {
                                  std::stringstream row(line);
                                  std::string name, schedd, inq, act, startd;
                                  int n = -1;
                                  // The sixth column must be a number, so headings and other text
                                  // lines fail the extraction and are passed over. The row of this
                                  // machine decides: 0 there means not yet, and the wait asks
                                  // again.
                                  if (row >> name >> schedd >> inq >> act >> startd >> n &&
                                      name == c.machine(0).name)
                                      return n >= 1;
                              }
                              return false;
                          }))
        << c.command(0, {"zvstatus"}) << c.listing();
    ASSERT_FALSE(c.submit(u, 0, "high.cmd", &out).empty()) << out;
    Seen high;
    ASSERT_TRUE(c.waitFor(
        "high runs", [&] { return readSeen(d + "/high.seen", high); }, 120))
        << tail(c.log(0, "NegotiatorLog"), 80) << c.listing();
    EXPECT_EQ(high.cpus, low.cpus) << "high runs on the CPUs low lent\n" << placementTrace(c) << c.listing();
    // allStopped is of no use here: both jobs belong to the same user, and the processes of high
    // are running.
    EXPECT_EQ(c.stepState(u, jl + ".0"), "E");
    size_t stood = ticks(d, "low");
    // High ends at its next look for this file, and low can then have its CPUs back.
    c.writeFile(u, "seen/high.go", "");
    ASSERT_TRUE(c.waitFor(
        "low ticks again", [&] { return ticks(d, "low") > stood + 1; }, 120))
        << c.listing();
    Seen again;
    ASSERT_TRUE(readSeen(d + "/low.seen", again));
    EXPECT_EQ(again.cpus, low.cpus) << "low goes on on its own CPUs";
    c.writeFile(u, "seen/low.go", "");
    ASSERT_TRUE(c.waitFor(
        "both jobs in the history", [&] { return c.historyRecords(0) >= 2; }, 120))
        << c.listing();
    EXPECT_EQ(c.historyRecords(0), 2) << "each job once";
    EXPECT_TRUE(c.faults().empty());
    EXPECT_TRUE(c.stopAll());
}

}  // namespace
