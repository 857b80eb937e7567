// The panes against real daemons: one machine on loopback, the interface in a child under Xvfb.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
// clang-format on

#include <sstream>

#include "../../tests/cluster/Cluster.h"
#include "../src/Lists.h"
#include "../src/xzelva.h"
#include "GuiDriver.h"

using namespace zvcluster;

TEST(XzelvaCluster, PanesShowWhatTheCommandsShow) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus", "zvhold"}); !p.empty()) GTEST_SKIP() << p;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    c.machines(1);
    // One step at a time: the later jobs stay idle, so the hold is never raced by a start.
    c.machine(0).stanza = "\tMAX_STARTERS = 1\n";
    // The interface insists on an administration file; an empty one defines nothing.
    FILE *admin = fopen((c.dir() + "/admin").c_str(), "w");
    if (admin) fclose(admin);
    c.set("ADMIN_FILE = " + c.dir() + "/admin");
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser ann = c.user("zvxa"), bob = c.user("zvxb");
    ASSERT_FALSE(ann.name.empty() || bob.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    auto job = [&](const ClusterUser &u, const std::string &name) {
        std::string file = name + ".cmd";
        c.writeFile(u, file,
                    "#!/bin/sh\n# @ job_name = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n" +
                        "# @ queue\nwhile [ ! -e go ]; do sleep 0.2; done\n");
        std::string out, id = c.submit(u, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    };
    std::string a1 = job(ann, "ga");
    ASSERT_TRUE(c.waitFor("ann's first job running", [&] { return c.stepState(ann, a1) == "R"; }));
    std::string a2 = job(ann, "gb"), b1 = job(bob, "gc");
    c.commandAs(ann, 0, {"zvhold", a2});
    ASSERT_TRUE(c.waitFor("the hold shown", [&] { return c.stepState(ann, a2) == "H"; }));
    std::string zvq = c.commandAs(ann, 0, {"zvq"});
    std::string status = c.commandAs(ann, 0, {"zvstatus", "-l"});
    auto env = c.env(c.machine(0));
    std::string errs = GuiDriver::inChild([&] {
        for (auto &e : env) putenv(strdup(e.c_str()));
        static char name[] = "xzelva";
        static char *argv[] = {name, nullptr};
        xzelva_setup(1, argv, false, nullptr);
        JobRefreshNow();
        HostRefreshNow();
        if (cmd_Nprocs != 3) GuiDriver::fail("jobs " + std::to_string(cmd_Nprocs) + "\n" + zvq);
        int n = 0;
        XtVaGetValues(job_status, XmNitemCount, &n, nullptr);
        if (n != 3) GuiDriver::fail("job lines " + std::to_string(n));
        std::map<std::string, std::string> seen;
        for (Proc *p : cmd_ProcList) {
            std::string id =
                p->host + "." + std::to_string(p->job_number) + "." + std::to_string(p->step_number);
            std::string line = format_proc_gui(p);
            size_t st = format_proc_gui(nullptr).find(" ST") + 1;
            seen[id] = p->owner + " " + line.substr(st, 2);
            // zvq names the step by the same owner and state
            std::stringstream s(zvq);
            std::string l;
            bool found = false;
            while (std::getline(s, l))
                if (l.find(p->owner) != std::string::npos &&
                    l.find("." + std::to_string(p->job_number) + ".") != std::string::npos)
                    found = true;
            if (!found) GuiDriver::fail("not in zvq: " + id);
        }
        for (const auto &[id, what] : seen) {
            if (id == a1 && what != ann.name + " R ") GuiDriver::fail("running: " + what);
            if (id == a2 && what != ann.name + " H ") GuiDriver::fail("held: " + what);
            if (id == b1 && what.compare(0, bob.name.size(), bob.name) != 0) GuiDriver::fail("bob: " + what);
        }
        // The user filter, and running only.
        JobSelectionParameters = 2;
        JobUserSelectionString = ann.name;
        cmdParseQueryParms(ann.name.c_str());
        cmdJobList();
        if (cmd_Nprocs != 2) GuiDriver::fail("ann's jobs " + std::to_string(cmd_Nprocs));
        JobSelectionParameters = 7;
        cmdParseQueryParms(nullptr);
        cmdJobList();
        if (cmd_Nprocs != 1) GuiDriver::fail("running " + std::to_string(cmd_Nprocs));
        // The machine: answered, its Act as zvstatus counts the running steps.
        size_t at = status.find("ScheddRunning");
        int running = at == std::string::npos ? -1 : atoi(status.c_str() + status.find('=', at) + 1);
        if (cmd_NallMachines != 1)
            GuiDriver::fail("machines " + std::to_string(cmd_NallMachines));
        else if (cmd_WholeStatusList[0]->schedd_running != running)
            GuiDriver::fail("Act " + std::to_string(cmd_WholeStatusList[0]->schedd_running) + ", zvstatus " +
                            std::to_string(running));
        // A selected line stays selected across a refresh.
        JobSelectionParameters = 9;
        cmdParseQueryParms(nullptr);
        JobRefreshNow();
        XmListSelectPos(job_status, 2, False);
        int *before = nullptr, nb = 0;
        XmListGetSelectedPos(job_status, &before, &nb);
        std::string chosen = nb == 1 ? cmd_ProcStrings[static_cast<size_t>(before[0] - 1)] : "";
        JobRefreshNow();
        int *after = nullptr, na = 0;
        XmListGetSelectedPos(job_status, &after, &na);
        if (na != 1 ||
            cmd_ProcStrings[static_cast<size_t>(after[0] - 1)].substr(0, 24) != chosen.substr(0, 24))
            GuiDriver::fail("selection lost");
    });
    EXPECT_EQ(errs, "") << status;
    EXPECT_TRUE(c.stopAll());
}
