// The query views on three loopback machines with two job queue daemons and two users: zvq's long,
// chosen-column, raw, per-daemon and statistics views of running steps, zvstatus's long listing
// and zvclass's slots and notes, all read from the real daemons.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

// The value after "label: " on the block's line, or "?" when the block has no such line.
std::string field(const std::string &block, const std::string &label) {
    size_t at = block.find(label + ": ");
    if (at == std::string::npos) return "?";
    at += label.size() + 2;
    return block.substr(at, block.find('\n', at) - at);
}

// The block of zvq -l for the step.
std::string blockOf(const std::string &listing, const std::string &step) {
    std::string head = "=============== Job Step " + step + " ===============";
    size_t at = listing.find(head);
    if (at == std::string::npos) return "";
    size_t end = listing.find("=============== Job Step ", at + head.size());
    return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class Views : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus", "zvclass"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(3);
        // zm1: central manager and job queue daemon; zm2: job queue daemon and execute node;
        // zm3: execute node that starts one step at a time.
        c.machine(0).startd = false;
        c.machine(2).schedd = false;
        c.machine(1).stanza = "\tfeature = two\n";
        c.machine(2).stanza = "\tfeature = three\n\tMAX_STARTERS = 1\n";
        c.set("ENFORCE_RESOURCE_USAGE = true");
        ASSERT_TRUE(c.prepare(&why)) << why;
        ann = c.user("zvva");
        bob = c.user("zvvb");
        ASSERT_FALSE(ann.name.empty() || bob.name.empty()) << "useradd failed";
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons of three machines up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.waitFor("both execute nodes known", [&] { return c.machinesKnown(); }));
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(c.stopAll());
        }
    }
    std::string as(const ClusterUser &u, size_t i, const std::vector<std::string> &args) {
        return c.commandAs(u, i, args);
    }
    // A job of the user that runs on the feature's node until the user's "go" file appears.
    std::string runOn(const ClusterUser &u, size_t from, const std::string &feature) {
        std::string name = "v" + feature;
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name + "\n# @ output = " + name +
                        ".out\n# @ error = " + name + ".err\n# @ environment = VIEWS_TOKEN=" + u.name +
                        "\n# @ requirements = (Feature == \"" + feature +
                        "\")\n# @ queue\nwhile [ ! -e go ]; do sleep 0.2; done\n");
        std::string out, id = c.submit(u, from, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    }
    // The free slots zvclass gives No_Class.
    int freeSlots() {
        std::stringstream lines(as(ann, 0, {"zvclass"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string name, jobcpu, cpu, free, max;
            f >> name >> jobcpu >> cpu >> free >> max;
            if (name == "No_Class") return atoi(free.c_str());
        }
        return -1;
    }

    Cluster c;
    ClusterUser ann, bob;
};

TEST_F(Views, EveryViewOfRunningStepsFromTheRealDaemons) {
    std::string text;
    // Nothing runs: zm2 gives 4 slots, zm3 1 of its 4 (MAX_STARTERS), and zvclass says so.
    ASSERT_TRUE(c.waitFor("zvclass counting both nodes", [&] { return freeSlots() == 5; }))
        << as(ann, 0, {"zvclass"});
    text = as(ann, 0, {"zvclass"});
    EXPECT_NE(
        text.find("\"Maximum Slots\" value of the class \"No_Class\" is constrained by the MAX_STARTERS"),
        std::string::npos)
        << text;

    std::string a = runOn(ann, 0, "two"), b = runOn(bob, 1, "three");
    ASSERT_FALSE(a.empty() || b.empty());
    ASSERT_TRUE(c.waitFor("both steps running", [&] {
        return c.stepState(ann, a) == "R" && c.stepState(bob, b) == "R";
    })) << as(ann, 0, {"zvq"});

    // zvq -l: the running steps' host, class and job queue daemon.
    std::string l = as(ann, 0, {"zvq", "-l"});
    std::string ba = blockOf(l, a), bb = blockOf(l, b);
    EXPECT_EQ("zm2", field(ba, "     Allocated Host")) << l;
    EXPECT_EQ("zm3", field(bb, "     Allocated Host")) << l;
    EXPECT_EQ("No_Class", field(ba, "              Class")) << l;
    EXPECT_EQ("zm1", field(ba, "        Schedd Host")) << l;
    EXPECT_EQ("zm2", field(bb, "        Schedd Host")) << l;
    EXPECT_EQ("", field(ba, "      Job Queue Key")) << l;

    // -f and -r agree with -l.
    std::string f = as(ann, 0, {"zvq", "-f", "%id", "%o", "%h", "%c"});
    std::string r = as(ann, 0, {"zvq", "-r", "%id", "%o", "%h", "%c"});
    EXPECT_NE(r.find(a + "!" + ann.name + "!zm2!No_Class\n"), std::string::npos) << r;
    EXPECT_NE(r.find(b + "!" + bob.name + "!zm3!No_Class\n"), std::string::npos) << r;
    EXPECT_NE(f.find("zm2"), std::string::npos) << f;

    // -x: each daemon's own view, the six-digit key, the environment to its owner only.
    std::string xa = as(ann, 0, {"zvq", "-x", "-l", a, b});
    std::string key = field(blockOf(xa, a), "      Job Queue Key");
    EXPECT_EQ(6u, key.size()) << xa;
    EXPECT_NE(field(blockOf(xa, a), "                Env").find("VIEWS_TOKEN=" + ann.name), std::string::npos)
        << xa;
    EXPECT_EQ(field(blockOf(xa, b), "                Env").find("VIEWS_TOKEN"), std::string::npos) << xa;
    std::string xb = as(bob, 1, {"zvq", "-x", "-l", b});
    EXPECT_NE(field(blockOf(xb, b), "                Env").find("VIEWS_TOKEN=" + bob.name), std::string::npos)
        << xb;

    // -w: the nodes do not enforce resources.
    std::string w = as(ann, 0, {"zvq", "-w", a});
    EXPECT_NE(w.find("zm2:\n\tConsumable Resources are not being enforced.\n"), std::string::npos) << w;

    // zvstatus -l names the running step under Running Steps of its node.
    EXPECT_TRUE(c.waitFor("zvstatus -l naming the running steps", [&] {
        text = as(ann, 0, {"zvstatus", "-l", "zm2", "zm3"});
        return text.find("Running Steps       = " + a) != std::string::npos &&
               text.find("Running Steps       = " + b) != std::string::npos;
    })) << text;

    // zvclass: one slot fewer on each node (zm3's only slot is taken: its free count is held).
    EXPECT_TRUE(c.waitFor("zvclass counting the running steps", [&] { return freeSlots() == 3; }))
        << as(ann, 0, {"zvclass"});

    c.writeFile(ann, "go", "");
    c.writeFile(bob, "go", "");
}

}  // namespace
