// Three tasks per node on three nodes: a stand-in central manager (the default scheduler runs
// one task per node) sends the real job queue daemon a 3 x 4 placement of a parallel step; the
// task daemon starts the twelve tasks and every node's starter learns their process ids.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"
#include "TestNegotiator.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "security/AuthSettings.h"

using namespace zvcluster;

namespace {

class ParallelPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "tkd", "zv_stand_in_daemon"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(4);
        c.machine(0).startd = false;
        for (size_t i = 1; i < 4; i++) c.machine(i).schedd = false;
        // The central manager's machine runs a stand-in for the negotiator: this process places.
        c.machine(0).stanza = "\tNEGOTIATOR = " + binDir() + "/zv_stand_in_daemon\n";
        ASSERT_TRUE(c.prepare(&why)) << why;
        // This process speaks as the central manager's machine.
        std::string text = slurp(c.configPath());
        size_t at = text.find("MUNGE_SOCKET = ");
        ASSERT_NE(at, std::string::npos);
        std::string socket = text.substr(at + 15, text.find('\n', at) - at - 15);
        AuthSettings::setEnabled(true);
        AuthSettings::setMungeSocket(string(socket.c_str()));
        auto *g = new ConfigGeneration();
        g->loadText(text.c_str(), "", "zm1");
        ZvConfig::install(g);
        cm = std::make_unique<zvtest::TestNegotiator>("zm1", c.machine(0).addr);
        // The execute nodes' reports to the collector are taken and not answered.
        cm->leg(20, "StartdInfo", zvtest::TestNegotiator::rest(), zvtest::TestPeer::noAnswer());
        cm->leg(27, "StartdShutdown", zvtest::TestNegotiator::rest(), zvtest::TestPeer::noAnswer());
        u = c.user("zvnxm");
        ASSERT_FALSE(u.name.empty());
        c.writeFile(u, "task.sh",
                    "#!/bin/sh\necho \"task=$ZELVA_TASK_ID of $ZELVA_NTASKS on $ZELVA_HOSTNAME "
                    "list=$ZELVA_PROCESSOR_LIST\"\n"
                    "while [ ! -e go ]; do sleep 0.1; done\n");
        c.startAll();
        // Once the masters have looked for a running negotiator (they would take this one for it).
        ASSERT_TRUE(c.waitFor("the stand-in negotiator started", [&] {
            return slurp(c.machine(0).masterLog()).find("Zelva_negotiator started") != std::string::npos;
        }));
        std::vector<int> ports = c.portsOf("Zelva_negotiator");
        ASSERT_GT(cm->listen(ports[0]), 0);
        ASSERT_GT(cm->listen(ports[1]), 0);
        int schedd = c.portsOf("Zelva_schedd")[0];
        ASSERT_TRUE(c.waitFor("the job queue daemon and the execute nodes up", [&] {
            for (size_t i = 1; i < 4; i++)
                if (!Cluster::listening(c.machine(i).addr, c.portsOf("Zelva_startd")[0])) return false;
            return Cluster::listening(c.machine(0).addr, schedd);
        }));
    }
    void TearDown() override { AuthSettings::reset(); }

    Cluster c;
    ClusterUser u;
    std::unique_ptr<zvtest::TestNegotiator> cm;
};

TEST_F(ParallelPlacement, AThreeByFourPlacementRunsItsTwelveTasks) {
    c.writeFile(
        u, "nxm.cmd",
        "# @ job_name = nxm\n# @ job_type = parallel\n# @ node = 3\n# @ tasks_per_node = 4\n"
        "# @ executable = " +
            binDir() +
            "/tkd\n# @ arguments = ./task.sh\n# @ output = nxm.out\n# @ error = nxm.err\n# @ queue\n");
    std::string text, id = c.submit(u, 0, "nxm.cmd", &text);
    ASSERT_FALSE(id.empty()) << text;
    std::string step_id = id + ".0";
    ASSERT_TRUE(cm->waitFor(7)) << "the job was not announced";
    Step *step = nullptr;
    for (const auto &r : cm->records())
        if (r.number == 7)
            for (Element *e : r.elements)
                if (Job *j = dynamic_cast<Job *>(e)) {
                    UiLink<Step> *sc = nullptr;
                    for (Step *s = j->getFirstStep(sc); s; s = j->getNextStep(sc))
                        if (std::string(s->id().c_str()) == step_id) step = s;
                }
    ASSERT_NE(step, nullptr);
    // The placement: the step's one node on the three execute nodes, four tasks on each.
    UiLink<Node> *nc = nullptr;
    Node *node = step->nodes->first(nc);
    ASSERT_NE(node, nullptr);
    for (const char *m : {"zm2", "zm3", "zm4"}) {
        NodeMachineUsage *use = NodeMachineUsage::allocate();
        use->machine_name = m;
        use->count = 1;
        node->machine_usages->append(use);
    }
    step->dispatch_time = static_cast<int>(time(nullptr));
    step->refreshMachineList();
    int instances = 0;
    UiLink<Task> *tc = nullptr;
    for (Task *t = node->getFirstTask(tc); t; t = node->tasks->next(tc)) instances += t->instances->count();
    EXPECT_EQ(13, instances) << "twelve tasks and the master task";
    ASSERT_EQ(1, cm->sendJobStart(step_id, step, c.machine(0).addr, c.portsOf("Zelva_schedd")[0]));

    std::string out;
    ASSERT_TRUE(c.waitFor("twelve tasks running",
                          [&] {
                              out = slurp(c.home(u) + "/nxm.out");
                              for (int t = 0; t < 12; t++)
                                  if (out.find("task=" + std::to_string(t) + " of 12 ") == std::string::npos)
                                      return false;
                              return true;
                          }))
        << out << slurp(c.home(u) + "/nxm.err");
    // Four on each node, in machine order, and the master task's node knows all twelve names.
    for (int t = 0; t < 12; t++) {
        std::string want = "task=" + std::to_string(t) + " of 12 on zm" + std::to_string(2 + t / 4) + " ";
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    }
    EXPECT_NE(out.find("list=zm2 zm2 zm2 zm2 zm3 zm3 zm3 zm3 zm4 zm4 zm4 zm4 \n"), std::string::npos) << out;
    // Every starter holds the ids of its instances: the master task's node five, the others four.
    for (size_t i = 1; i < 4; i++) {
        size_t want = i == 1 ? 5 : 4;
        std::string line;
        EXPECT_TRUE(c.waitFor("the process ids with " + c.machine(i).name + "'s starter", [&] {
            std::string all;
            for (const auto &e : std::filesystem::directory_iterator(c.machine(i).log()))
                if (e.path().filename().string().rfind("StarterLog", 0) == 0) all += slurp(e.path().string());
            size_t at = all.find("Received task instance pids");
            if (at == std::string::npos) return false;
            line = all.substr(at, all.find('\n', at) - at);
            size_t n = 0;
            for (size_t k = line.find("Task["); k != std::string::npos; k = line.find("Task[", k + 1)) n++;
            return n == want;
        })) << line;
    }
    c.writeFile(u, "go", "");
    EXPECT_TRUE(c.waitFor("the step's end reported", [&] {
        for (const auto &r : cm->records())
            if (r.number == 10 && !r.strings.empty() && r.strings[0] == step_id) return true;
        return false;
    }));
    EXPECT_TRUE(c.waitFor("no task left", [&] { return c.processes("/bin/sh", "task.sh").empty(); }));
}

}  // namespace
