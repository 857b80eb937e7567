// The panes against real daemons: one machine on loopback, the interface in a child under Xvfb.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
// clang-format on

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../../tests/cluster/Cluster.h"
#include "../../tests/cluster/MultiCluster.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "ClusterGui.h"
#include "GuiDriver.h"
#include "api/ZvQuery.h"

using namespace zvcluster;

TEST(XzelvaCluster, PanesShowWhatTheCommandsShow) {
    std::string why = Cluster::missing({"zvsubmit", "zvq", "zvstatus", "zvhold"});
    if (!why.empty()) GTEST_SKIP() << why;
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
            // zvq names the step by the same owner and state (its Owner column is 10 wide: a
            // longer test user's name is cut there)
            std::stringstream s(zvq);
            std::string l;
            bool found = false;
            while (std::getline(s, l))
                if (l.find(Cluster::shownOwner(p->owner)) != std::string::npos &&
                    l.find("." + std::to_string(p->job_number) + ".") != std::string::npos)
                    found = true;
            if (!found) GuiDriver::fail("not in zvq: " + id + " of " + p->owner + "\n" + zvq);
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
        // By identifier, and by group: every job of the test is in the default group.
        JobSelectionParameters = 6;
        if (!cmdParseQueryParms(a2.c_str())) GuiDriver::fail("identifier not taken: " + a2);
        cmdJobList();
        if (cmd_Nprocs != 1 || cmd_ProcList[0]->owner != ann.name)
            GuiDriver::fail("by identifier " + std::to_string(cmd_Nprocs));
        for (const auto &[group, want] :
             std::vector<std::pair<std::string, int>>{{"No_Group", 3}, {"nogroup9", 0}}) {
            JobSelectionParameters = 12;
            JobGroupSelectionString = group;
            cmdParseQueryParms(group.c_str());
            cmdJobList();
            if (cmd_Nprocs != want) GuiDriver::fail("group " + group + ": " + std::to_string(cmd_Nprocs));
        }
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

namespace {

// The messages pane's text once the toolkit has run until cond holds (bounded, the bound stretched
// on a loaded machine).
bool pump_for(const std::function<bool()> &cond, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(seconds));
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (XtAppPending(AppContext))
            XtAppProcessEvent(AppContext, XtIMAll);
        else
            usleep(20000);
    }
    return true;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(XzelvaCluster, DownMachinesAndTheCentralManagersAbsence) {
    std::string why = Cluster::missing({"zvstatus"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    c.machines(3);
    FILE *admin = fopen((c.dir() + "/admin").c_str(), "w");
    if (admin) fclose(admin);
    c.set("ADMIN_FILE = " + c.dir() + "/admin");
    ASSERT_TRUE(c.prepare(&why)) << why;
    // Machine 3's master is never started.
    c.startMaster(0);
    c.startMaster(1);
    ASSERT_TRUE(c.waitFor("two machines up", [&] { return c.up(0) && c.up(1); }));
    ASSERT_TRUE(c.waitFor("the second machine known", [&] {
        return c.command(0, {"zvstatus"}).find(c.machine(1).name) != std::string::npos;
    }));
    auto env = c.env(c.machine(0));
    std::string down = c.machine(2).name;
    auto start = [&] {
        for (auto &e : env) putenv(strdup(e.c_str()));
        static char name[] = "xzelva";
        static char *argv[] = {name, nullptr};
        xzelva_setup(1, argv, false, nullptr);
    };
    std::string errs = GuiDriver::inChild([&] {
        start();
        for (int filter : {1, 8, 0}) {
            HostSelectionParameters = filter;
            cmdStatusList();
            const StatusLine *l = nullptr;
            for (StatusLine *s : cmd_StatusList)
                if (s->name.rfind(down, 0) == 0) l = s;
            std::string f = "filter " + std::to_string(filter) + ": ";
            if (filter == 0) {
                if (l) GuiDriver::fail(f + "the down machine listed");
                continue;
            }
            if (!l) {
                GuiDriver::fail(f + "no line for " + down);
                continue;
            }
            if (l->schedd_state != "Down" || l->startd_state != "Down" || l->schedd_avail || l->startd_avail)
                GuiDriver::fail(f + format_status_gui(l));
        }
    });
    EXPECT_EQ(errs, "");

    // Under CXSEC (the interface's configuration only: the daemons refuse it) both Admin cascades
    // start sensitive; the first machine query's answer decides, for a user and for root.
    std::string cxsec = c.dir() + "/Zelva_config.cxsec";
    {
        std::ifstream in(c.configPath());
        std::ofstream out(cxsec);
        out << in.rdbuf()
            << "SECURITY_MECHANISM = CXSEC\nSEC_ADMIN_GROUP = zvadm\nSEC_SERVICES_GROUP = zvsrv\n";
    }
    chmod(cxsec.c_str(), 0644);
    ClusterUser ann = c.user("zvxc");
    ASSERT_FALSE(ann.name.empty()) << "useradd failed";
    for (bool as_root : {false, true}) {
        errs = GuiDriver::inChild([&] {
            for (auto &e : env) putenv(strdup(e.c_str()));
            setenv("ZELVA_CONFIG", cxsec.c_str(), 1);
            if (!as_root) {
                // The X cookie, readable by the user.
                std::string cookie = c.dir() + "/Xauthority." + ann.name;
                std::ifstream in(x.authFile(), std::ios::binary);
                std::ofstream(cookie, std::ios::binary) << in.rdbuf();
                if (chown(cookie.c_str(), ann.uid, ann.gid) != 0) return GuiDriver::fail("chown cookie");
                setenv("XAUTHORITY", cookie.c_str(), 1);
                if (setgroups(0, nullptr) != 0 || setgid(ann.gid) != 0 || setuid(ann.uid) != 0)
                    return GuiDriver::fail("become " + ann.name);
            }
            static char name[] = "xzelva";
            static char *argv[] = {name, nullptr};
            xzelva_setup(1, argv, false, nullptr);
            std::string who = as_root ? "root: " : "user: ";
            for (Widget a : admin_menu_array)
                if (!a || !XtIsSensitive(a)) GuiDriver::fail(who + "an Admin cascade starts insensitive");
            HostSelectionParameters = 8;
            cmdStatusList();
            for (Widget a : admin_menu_array)
                if (a && XtIsSensitive(a) != (as_root ? True : False))
                    GuiDriver::fail(who + "Admin sensitivity after the machine query");
        });
        EXPECT_EQ(errs, "") << (as_root ? "root" : ann.name);
    }

    // The central manager's master stopped: one reconnection message and one retry, then the other.
    kill(c.machine(0).master, SIGTERM);
    ASSERT_TRUE(c.waitFor(
        "the central manager's master ended", [&] { return c.masterEnded(0); }, 150));
    errs = GuiDriver::inChild([&] {
        start();
        HostSelectionParameters = 8;
        cmdStatusList();
        auto text = [] { return tkGetText(message_area.text); };
        if (count_of(text(), "2539-049") != 1) GuiDriver::fail("2539-049 once: " + text());
        if (!pump_for([&] { return text().find("2539-050") != std::string::npos; }, 30))
            GuiDriver::fail("no 2539-050 after the retry: " + text());
        if (count_of(text(), "2539-049") != 1) GuiDriver::fail("a second 2539-049: " + text());
    });
    EXPECT_EQ(errs, "");

    c.startMaster(0);
    ASSERT_TRUE(c.waitFor("the central manager back", [&] { return c.up(0); }));
    ASSERT_TRUE(c.waitFor("the machines known again", [&] {
        return c.command(0, {"zvstatus"}).find(c.machine(1).name) != std::string::npos;
    }));
    errs = GuiDriver::inChild([&] {
        start();
        HostSelectionParameters = 8;
        cmdStatusList();
        if (cmd_NallMachines != 3) GuiDriver::fail("machines back: " + std::to_string(cmd_NallMachines));
    });
    EXPECT_EQ(errs, "");
    EXPECT_TRUE(c.stopAll());
}

namespace {
// Each machine's line in the machines pane: a daemon its cluster's configuration does not run is
// None, one it runs is not.
void not_run_shown_none(Cluster &c) {
    for (size_t m = 0; m < c.size(); ++m) {
        const StatusLine *l = nullptr;
        for (const StatusLine *s : cmd_WholeStatusList)
            if (s->name == c.machine(m).name) l = s;
        if (!l) {
            GuiDriver::fail(c.machine(m).name + " not listed");
            continue;
        }
        bool schedd_none = l->schedd_state == "None", startd_none = l->startd_state == "None";
        if (schedd_none != !c.machine(m).schedd || startd_none != !c.machine(m).startd)
            GuiDriver::fail("daemons of " + l->name + ": " + format_status_gui(l));
    }
}
}  // namespace

// A copy serving another cluster lists that cluster's jobs and machines, and its Hold holds there.
TEST(XzelvaCluster, ACopyForAnotherClusterListsAndActsThere) {
    std::string why = tlsClustersMissing();
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    MultiCluster mc(gatewayPair());
    shapeGatewayPair(mc);
    Cluster &a = mc[0], &b = mc[1];
    for (Cluster *c : {&a, &b}) {
        FILE *admin = fopen((c->dir() + "/admin").c_str(), "w");
        if (admin) fclose(admin);
        c->set("ADMIN_FILE = " + c->dir() + "/admin");
        c->set("BIN = " + binDir());
    }
    // One user, known to both clusters by the same name: the interface checks ownership by name.
    ClusterUser uB = b.user("xrb");
    ASSERT_FALSE(uB.name.empty()) << "useradd failed";
    ClusterUser uA = uB;
    std::filesystem::create_directories(a.home(uA));
    ASSERT_EQ(chown(a.home(uA).c_str(), uA.uid, uA.gid), 0);
    setUserMapper(b, mapsOne(uA.name, uB.name));
    a.set("MULTICLUSTER_ANSWER_TIMEOUT = 60");
    ASSERT_TRUE(mc.prepare(&why)) << why;
    mc.startAll();
    ASSERT_TRUE(a.waitFor("A up", [&] { return a.allUp(); }));
    ASSERT_TRUE(b.waitFor("B up", [&] { return b.allUp(); }));
    ASSERT_TRUE(b.waitFor("B's execute node known", [&] { return b.machinesKnown(); }));
    // A step of uB's in B that waits: no machine there is called "nowhere".
    b.writeFile(uB, "w.cmd",
                "#!/bin/sh\n# @ job_name = w\n# @ output = /dev/null\n# @ error = /dev/null\n"
                "# @ requirements = (Machine == \"nowhere\")\n# @ queue\nsleep 1\n");
    std::string out, id = b.submit(uB, 0, "w.cmd", &out);
    ASSERT_FALSE(id.empty()) << out;
    std::string step = id + ".0";
    ASSERT_TRUE(b.waitFor("the step in B", [&] { return b.stepState(uB, step) == "I"; }));
    pid_t b_cm = b.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(b_cm, 0);
    zvgui::DaemonSignaller b_manager(b_cm);
    std::string errs = zvgui::interface_as(
        a, x, &uA,
        [&] {
            char *title = nullptr;
            XtVaGetValues(toplevel, XmNtitle, &title, nullptr);
            std::string t = title ? title : "";
            if (t.find("->B") == std::string::npos) GuiDriver::fail("the title names no cluster: " + t);
            if (getenv("ZV_CLUSTER_LIST")) GuiDriver::fail("the interface's own environment names a cluster");
            int line = -1;
            for (size_t i = 0; i < cmd_ProcList.size(); ++i) {
                const Proc *p = cmd_ProcList[i];
                if (p->host + "." + std::to_string(p->job_number) + "." + std::to_string(p->step_number) ==
                    step)
                    line = static_cast<int>(i);
            }
            if (line < 0)
                return GuiDriver::fail("B's step not listed: " + std::to_string(cmd_Nprocs) + " lines");
            std::string names;
            for (const StatusLine *l : cmd_StatusList) names += l->name + " ";
            for (size_t m = 0; m < b.size(); ++m)
                if (names.find(b.machine(m).name + " ") == std::string::npos)
                    GuiDriver::fail("B's machine " + b.machine(m).name + " not listed: " + names);
            for (size_t m = 0; m < a.size(); ++m)
                if (names.find(a.machine(m).name + " ") != std::string::npos)
                    GuiDriver::fail("A's machine " + a.machine(m).name + " listed: " + names);
            zvgui::select_positions(job_status, {line});
            fire("*job_status*Actions_Hold");
            // The command's own answer, in the messages pane; the step's state is read in B.
            if (!pump_until(
                    [&] { return zvgui::pane().find("Hold command has been sent") != std::string::npos; },
                    120))
                GuiDriver::fail("no answer from zvhold:\n" + zvgui::pane());
            // B's daemons that B's configuration does not run are None, as zvstatus shows them.
            not_run_shown_none(b);
            // B's manager stopped: the failure names cluster B, not this cluster's manager that
            // relayed the request, and the jobs shown stay, marked as not current.
            int saved_read = ZvQuery::read_timeout, saved_bound = ZvQuery::bound_seconds;
            ZvQuery::read_timeout = ZvQuery::bound_seconds = zvtest::scaled_seconds(5);
            zvgui::clear_pane();
            if (!b_manager.send(SIGSTOP)) return GuiDriver::fail("cannot stop B's manager");
            JobRefreshNow();
            b_manager.send(SIGCONT);
            ZvQuery::read_timeout = saved_read;
            ZvQuery::bound_seconds = saved_bound;
            std::string said = zvgui::pane();
            if (said.find("2539-049 Could not connect to the central manager on cluster B.") ==
                std::string::npos)
                GuiDriver::fail("the failure does not name cluster B:\n" + said);
            if (said.find(" on " + a.machine(0).name) != std::string::npos)
                GuiDriver::fail("the failure names A's manager:\n" + said);
            if (cmd_Nprocs == 0 || job_list_current) GuiDriver::fail("B's jobs not kept as not current");
        },
        {"-XCluster", "B"});
    EXPECT_EQ(errs, "");
    // A's own copy shows A's not-run daemons the same.
    errs = zvgui::interface_as(a, x, &uA, [&] { not_run_shown_none(a); });
    EXPECT_EQ(errs, "");
    EXPECT_TRUE(b.waitFor("held in B", [&] { return b.stepState(uB, step) == "H"; }))
        << b.commandAs(uB, 0, {"zvq"});
    EXPECT_TRUE(mc.stopAll());
}

// A central manager that takes the connection and never answers: the refresh gives up after the
// interface's query time-out, says so, and the window goes on.
TEST(XzelvaCluster, AStoppedCentralManagerDoesNotFreezeTheWindow) {
    std::string why = Cluster::missing({"zvstatus"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    zvgui::common_settings(c);
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    pid_t cm = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(cm, 0);
    std::string errs = zvgui::interface_as(
        c, x, nullptr,
        [&] {
            if (cmd_StatusList.empty()) return GuiDriver::fail("no machine listed while it answers");
            zvgui::clear_pane();
            if (!zvtest::stop_every_thread(cm)) return GuiDriver::fail("cannot stop the central manager");
            // The Refresh entry as the user's click: it comes back, with the failure said.
            fire("*machine_status*Refresh_Machines");
            kill(cm, SIGCONT);
            if (zvgui::pane().find("2539-049") == std::string::npos)
                GuiDriver::fail("no 2539-049:\n" + zvgui::pane());
            if (QueryWait::busy()) GuiDriver::fail("still busy");
            // The window answers: a menu opens.
            Widget file = XtNameToWidget(toplevel, "*machine_status*File");
            if (!file) return GuiDriver::fail("no File menu");
            Widget menu = nullptr;
            XtVaGetValues(file, XmNsubMenuId, &menu, nullptr);
            if (!menu || !xdotool_click(file, 5, 5, 1) || !pump_until([&] { return XtIsManaged(menu); }, 30))
                GuiDriver::fail("the File menu does not open");
            // The job list the same: it gives up after the time-out and says the connection is lost.
            zvgui::clear_pane();
            if (!zvtest::stop_every_thread(cm))
                return GuiDriver::fail("cannot stop the central manager again");
            fire("*job_status*Refresh_Jobs");
            kill(cm, SIGCONT);
            if (zvgui::pane().find("2539-049 Could not connect to the central manager") == std::string::npos)
                GuiDriver::fail("no 2539-049 from the job list:\n" + zvgui::pane());
            if (QueryWait::busy()) GuiDriver::fail("still busy after the job list");
            // Its one retry, 5 s on, finds the manager answering again and lists the jobs.
            int before = job_list_queries;
            if (!pump_until([&] { return job_list_queries > before; }, 60))
                GuiDriver::fail("the job list is not retried");
            if (zvgui::pane().find("2539-050") != std::string::npos)
                GuiDriver::fail("the retry failed:\n" + zvgui::pane());
            // Refresh All: both lists come back with the manager named as not answering, and the
            // window takes the next click.
            zvgui::clear_pane();
            if (!zvtest::stop_every_thread(cm))
                return GuiDriver::fail("cannot stop the central manager a third time");
            fire("*job_status*Refresh_All");
            kill(cm, SIGCONT);
            std::string said = zvgui::pane();
            if (said.find("the central manager did not answer: no answer from zm1") == std::string::npos)
                GuiDriver::fail("the refresh does not say the manager did not answer:\n" + said);
            if (QueryWait::busy()) GuiDriver::fail("still busy after Refresh All");
            // The click on the File menu's button posts its menu or takes it down, whichever it was.
            auto posted = [&] {
                Widget sh = XtParent(menu);
                XWindowAttributes a;
                return XtIsRealized(sh) && XGetWindowAttributes(XtDisplay(sh), XtWindow(sh), &a) &&
                       a.map_state == IsViewable;
            };
            bool was = posted();
            if (!xdotool_click(file, 5, 5, 1) || !pump_until([&] { return posted() != was; }, 30))
                GuiDriver::fail("the File menu does not answer its click after Refresh All");
            // While a Refresh All waits for the stopped manager, the window takes a click: the File
            // menu answers it before the query has its answer. The bound is long for this part;
            // the manager goes on once the click was answered, and the refresh then lists the jobs.
            int saved_read = ZvQuery::read_timeout, saved_bound = ZvQuery::bound_seconds;
            ZvQuery::read_timeout = ZvQuery::bound_seconds = 120;
            zvgui::clear_pane();
            if (!zvtest::stop_every_thread(cm))
                return GuiDriver::fail("cannot stop the central manager a fourth time");
            bool waited = false, answered = false, deferred = false;
            std::function<void()> during = [&] {
                waited = QueryWait::waiting();
                if (!waited) return;
                bool before = posted();
                answered = xdotool_click(file, 5, 5, 1) &&
                           pump_until([&] { return posted() != before || !QueryWait::waiting(); }, 60) &&
                           posted() != before && QueryWait::waiting();
                // The job list's timer comes meanwhile: its refresh waits for this one's answer.
                int at = job_list_queries;
                JobRefreshNow();
                deferred = job_list_queries == at && QueryWait::waiting();
                kill(cm, SIGCONT);
            };
            XtAppAddTimeOut(
                AppContext, 0,
                [](XtPointer f, XtIntervalId *) { (*static_cast<std::function<void()> *>(f))(); }, &during);
            int queries = job_list_queries;
            fire("*job_status*Refresh_All");
            kill(cm, SIGCONT);
            ZvQuery::read_timeout = saved_read;
            ZvQuery::bound_seconds = saved_bound;
            if (!waited) GuiDriver::fail("Refresh All did not wait off the window's thread");
            if (!answered) GuiDriver::fail("the File menu does not answer its click while Refresh All waits");
            if (!deferred) GuiDriver::fail("a refresh asked during the wait ran inside it");
            if (!pump_until([&] { return job_list_queries > queries + 1; }, 60))
                GuiDriver::fail("the refresh asked during the wait never ran");
            std::string after = zvgui::pane();
            if (job_list_queries <= queries || after.find("did not answer") != std::string::npos ||
                after.find("2539-0") != std::string::npos)
                GuiDriver::fail("the refresh after the manager went on failed:\n" + zvgui::pane());
        },
        // Short, so that each query to the stopped manager gives up soon; stretched on a loaded
        // machine, where the manager that answers must still answer within it.
        {"-xrm", "*queryTimeout: " + std::to_string(zvtest::scaled_seconds(3))});
    kill(cm, SIGCONT);
    EXPECT_EQ(errs, "");
    EXPECT_TRUE(c.stopAll());
}
