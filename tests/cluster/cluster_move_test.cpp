// An administrator moves an idle job of cluster A to cluster B with zvmovejob: it runs once in B as
// the user its owner maps to, while A's copy is held and then cancelled with the moved-to mail.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "MultiCluster.h"

using namespace zvcluster;
namespace fs = std::filesystem;

namespace {

// A: a1 central manager and job queue daemon, a2 the gateway; nothing executes in A. B: b1 central
// manager and gateway, b2 an execute node.
std::vector<ClusterSpec> twoClusters() { return {{"A", 2, {1}, {1}, "", ""}, {"B", 2, {0}, {0}, "", ""}}; }

std::string slurpFile(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(MultiClusterMove, AnIdleJobMovedByAnAdministratorRunsOnceInTheOtherCluster) {
    std::string missing = Cluster::missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed (package openssl)";
    MultiCluster mc(twoClusters());
    Cluster &a = mc[0], &b = mc[1];
    a.machine(0).startd = false;
    a.machine(1).startd = false;
    b.machine(0).startd = false;
    b.machine(1).schedd = false;
    ClusterUser uA = a.user("mva"), uB = b.user("mvb");
    ASSERT_FALSE(uA.name.empty() || uB.name.empty());
    std::string shared = b.dir() + "/shared";
    fs::create_directories(shared);
    chmod(shared.c_str(), 01777);
    std::string mapper = b.dir() + "/mapper";
    std::ofstream(mapper) << "#!/bin/sh\nif [ \"$1\" = \"" << uA.name << "\" ]; then echo " << uB.name
                          << "; exit 0; fi\nexit 1\n";
    chmod(mapper.c_str(), 0755);
    b.set("CLUSTER_USER_MAPPER = " + mapper);
    a.set("ZELVA_ADMIN = root");
    std::string why;
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }));

    // Two steps; each run appends one line to the counter file.
    std::string counter = shared + "/count";
    a.writeFile(uA, "two.cmd",
                "#!/bin/sh\n# @ job_name = two\n# @ output = " + shared +
                    "/out.$(stepid)\n# @ error = " + shared + "/err\n# @ initialdir = " + shared +
                    "\n# @ step_name = one\n# @ queue\n# @ step_name = two\n"
                    "# @ queue\nid -un >> " +
                    counter + "\n");
    int code = -1;
    std::string said = a.commandAs(uA, 0, {"zvsubmit", "two.cmd"}, &code);
    ASSERT_EQ(code, 0) << said;
    size_t q = said.find('"');
    ASSERT_NE(q, std::string::npos) << said;
    std::string job = said.substr(q + 1, said.find('"', q + 1) - q - 1);

    // A user may not move a job, not even his own: refused, and said so.
    said = a.commandAs(uA, 0, {"zvmovejob", "-C", "B", "-j", job}, &code);
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("Only a Zelvane administrator may move a job"), std::string::npos) << said;
    said = a.command(0, {"zvmovejob", "-C", "B", "-j", job}, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("assigned to local outbound Schedd"), std::string::npos) << said;
    EXPECT_NE(said.find("has been submitted to cluster \"B\""), std::string::npos) << said;
    ASSERT_TRUE(b.waitFor("both steps ran in B", [&] {
        std::string c = slurpFile(counter);
        return std::count(c.begin(), c.end(), '\n') >= 2;
    })) << said;
    // A's copy is cancelled, its owner told where the job went.
    EXPECT_TRUE(a.waitFor("the moved-to mail",
                          [&] { return a.mailsWith("Your job has been moved to cluster B.") >= 1; }));
    EXPECT_TRUE(a.waitFor("A's copy ends", [&] { return a.historyRecords(0) == 1; }));
    std::string c = slurpFile(counter);
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 2) << c;
    EXPECT_NE(c.find(uB.name), std::string::npos) << c;
    EXPECT_TRUE(mc.stopAll());
}
