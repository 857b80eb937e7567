// A job whose executable is still on its way is not there yet: its executable is a FIFO that the
// submission blocks on, the negotiator is killed with -9 meanwhile and, restarted, asks the job
// queue daemon for its jobs. The job is neither listed nor started; when the upload then fails the
// job is gone and its node never heard of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

TEST(Arriving, AJobStillUploadingIsNeitherListedNorStarted) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
    Cluster c;
    c.set("PRESTARTED_STARTERS = 0");
    c.executeNodes(1);
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvar");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    std::string fifo = c.home(u) + "/exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
    ASSERT_EQ(chown(fifo.c_str(), u.uid, u.gid), 0);
    c.allowSignal(9);
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));

    // The submission opens the FIFO for its executable and waits there: the job is stored by then.
    auto submit =
        c.startAs(u, 0,
                  {binDir() + "/zv_cluster_client", "submit", c.machine(0).addr,
                   std::to_string(c.port("SCHEDD_STREAM_PORT")), u.name, std::to_string(u.uid), fifo});
    ASSERT_GT(submit.first, 0);
    ASSERT_TRUE(c.logHas(0, "SchedLog", "initReceiveSubmitExecutable", 60));
    std::string log = c.log(0, "SchedLog"), mark = "GET_JOBID: Returned jobid ";
    size_t at = log.rfind(mark);
    ASSERT_NE(at, std::string::npos);
    std::string job = "zm1." + std::to_string(atoi(log.c_str() + at + mark.size()));

    // The negotiator comes back and asks for every job: this one is not among them.
    size_t asked = occurrences(c.log(0, "SchedLog"), "SEND_ALL_JOBS: Completed");
    pid_t old = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(old, 0);
    ASSERT_EQ(kill(old, SIGKILL), 0);
    ASSERT_TRUE(c.waitFor(
        "the negotiator restarted and its send-all-jobs answered",
        [&] {
            pid_t now = c.daemonPid(0, "Zelva_negotiator");
            return now > 0 && now != old &&
                   occurrences(c.log(0, "SchedLog"), "SEND_ALL_JOBS: Completed") > asked;
        },
        90))
        << tail(c.log(0, "SchedLog"), 40) << "\n----\n"
        << tail(c.log(0, "NegotiatorLog"), 40);
    std::string sched = c.log(0, "SchedLog");
    size_t last = sched.rfind("SEND_ALL_JOBS: Completed, sent ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(sched.compare(last, 38, "SEND_ALL_JOBS: Completed, sent 0 jobs."), 0) << sched.substr(last, 60);
    EXPECT_EQ(c.commandAs(u, 0, {"zvq"}).find(job), std::string::npos);

    // The upload fails: the job is dropped, and no start order for it ever reached the node.
    kill(submit.first, SIGKILL);
    drain(submit.second);
    waitpid(submit.first, nullptr, 0);
    ASSERT_TRUE(c.logHas(0, "SchedLog", "JOB_ARRIVED: Cannot receive executables from request.", 60));
    EXPECT_EQ(c.commandAs(u, 0, {"zvq"}).find(job), std::string::npos);
    // The node's start-up sweep may name an empty step container another cluster on this host
    // left under the same step name; any other line naming the job would be an order for it.
    std::istringstream start_log(c.log(1, "StartLog"));
    for (std::string line; std::getline(start_log, line);)
        if (line.find(job + ".") != std::string::npos) {
            EXPECT_NE(line.find("Removed the empty step container"), std::string::npos) << line;
        }
    EXPECT_TRUE(c.stopAll()) << c.listing();
}

}  // namespace
