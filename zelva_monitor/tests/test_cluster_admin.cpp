// The entries that run zvctl, zvmodify, zvacctmrg and zvmovejob, the class selection, the finders,
// Checkpoint, Resource Use and the user-defined commands, fired from their menus on real daemons;
// outcomes read with zvstatus, zvq, the daemons' logs and the messages pane.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
// clang-format on

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/cluster/Cluster.h"
#include "../actions/Actions.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "ClusterGui.h"
#include "GuiDriver.h"

using namespace zvcluster;
using namespace zvgui;

namespace {

// zvstatus's job queue daemon and execute node columns of machine m, by their long names.
std::pair<std::string, std::string> columns(const std::vector<std::string> &env, const std::string &m) {
    std::stringstream lines(runProgram({binDir() + "/zvstatus"}, env));
    std::string l;
    while (std::getline(lines, l)) {
        std::stringstream f(l);
        std::string name, schedd, inq, act, startd;
        f >> name >> schedd >> inq >> act >> startd;
        if (name.rfind(m + ".", 0) == 0 || name == m)
            return {Cluster::longState(schedd), Cluster::longState(startd)};
    }
    return {"", ""};
}

// The value of a "Key = value" line of zvstatus -l for machine m, without its trailing blanks.
std::string long_field(const std::vector<std::string> &env, const std::string &m, const std::string &key) {
    std::string text = "\n" + runProgram({binDir() + "/zvstatus", "-l", m}, env);
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return "?";
    at = text.find("= ", at);
    if (at == std::string::npos) return "?";
    std::string v = text.substr(at + 2, text.find('\n', at) - at - 2);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

// The items a selection box offers, blank-separated.
std::string offered(Widget box) {
    XmString *items = nullptr;
    int n = 0;
    XtVaGetValues(XmSelectionBoxGetChild(box, XmDIALOG_LIST), XmNitems, &items, XmNitemCount, &n, nullptr);
    std::string out;
    for (int i = 0; i < n; ++i) {
        char *s = nullptr;
        XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s);
        out += (out.empty() ? "" : " ") + std::string(s ? s : "");
        XtFree(s);
    }
    return out;
}

// A text without the time stamps that start its lines ("12/29 19:37:48 "): two runs of a command a
// second apart differ in nothing else.
std::string unstamped(const std::string &text) {
    static const std::regex stamp("(^|\n)[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    return std::regex_replace(text, stamp, "$1");
}

// The files of a directory whose names start with the prefix.
std::vector<std::string> files_in(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace

// Two machines: zm1 the central manager, a public job queue daemon and a node of classes A and B; zm2 a
// job queue daemon and a node of class A. Root's interface runs as zm2; the remote start program is a
// stand-in that runs the master as the machine it names.
TEST(XzelvaClusterAdmin, MachineEntriesControlTheDaemons) {
    std::string why = Cluster::missing({"zvsubmit", "zvq", "zvstatus", "zvctl", "zvacctmrg"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    common_settings(c, 2);
    c.set("A: type = class");
    c.set("B: type = class");
    c.machine(0).stanza += "\tCLASS = A(1) B(1)\n\tschedd_host = true\n";
    c.machine(1).stanza += "\tCLASS = A(1)\n";
    // The remote start program: a stand-in that runs the master as the machine named.
    c.remoteStartStandIn();
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser ann = c.user("zvaa");
    ASSERT_FALSE(ann.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute nodes known", [&] { return c.machinesKnown(); }));
    // One job done: a record in zm1's history for the collection.
    c.writeFile(ann, "done.cmd",
                "#!/bin/sh\n# @ class = A\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\ntrue\n");
    std::string out;
    ASSERT_FALSE(c.submit(ann, 0, "done.cmd", &out).empty()) << out;
    ASSERT_TRUE(c.waitFor("the job's history record", [&] { return c.historyRecords(0) == 1; }));
    std::string global = c.dir() + "/global";
    mkdir(global.c_str(), 0755);
    auto env = c.env(c.machine(1));
    const std::string zm2 = c.machine(1).addr;
    auto listening_on_zm2 = [&](const char *port) { return Cluster::listening(zm2, c.port(port)); };

    std::string errs = interface_as(
        c, x, nullptr,
        [&] {
            // The finders: the central manager reached, the public job queue daemon, the scheduler.
            struct {
                const char *entry, *says;
            } finders[] = {
                {"*machine_status*Actions_Find_Central_Manager", "Central manager is running on zm1.\n"},
                {"*machine_status*Actions_Find_Zelva_Clients",
                 "Zelvane Schedd hosts are defined on\n\tzm1\n"},
                {"*machine_status*Actions_Find_Scheduler", "The ZV_DEFAULT scheduler is in use.\n"},
            };
            for (auto &f : finders) {
                clear_pane();
                fire(f.entry);
                if (pane() != f.says) GuiDriver::fail(std::string(f.entry) + ":\n" + pane());
            }

            // The daemons' states, each control entry on its machines, with and without the question.
            auto schedd = [&](const std::string &m) { return columns(env, m).first; };
            auto startd = [&](const std::string &m) { return columns(env, m).second; };
            struct Row {
                const char *what, *entry, *keyword;
                std::vector<std::string> machines;
                bool prompt;
                std::function<bool()> done;
            } rows[] = {
                {"drain startd",
                 "*machine_status*Admin_Drain_Startd",
                 "drain",
                 {"zm2"},
                 false,
                 [&] { return startd("zm2") == "Drained"; }},
                {"resume startd, asked",
                 "*machine_status*Admin_Resume_Startd",
                 "resume",
                 {"zm2"},
                 true,
                 [&] { return startd("zm2") == "Idle"; }},
                {"drain schedd",
                 "*machine_status*Admin_Drain_Schedd",
                 "drain",
                 {"zm1"},
                 false,
                 [&] { return schedd("zm1") == "Drained"; }},
                {"resume schedd, asked",
                 "*machine_status*Admin_Resume_Schedd",
                 "resume",
                 {"zm1"},
                 true,
                 [&] { return schedd("zm1") == "Avail"; }},
                {"drain both daemons, asked",
                 "*machine_status*Admin_Drain_Daemons",
                 "drain",
                 {"zm2"},
                 true,
                 [&] {
                     return columns(env, "zm2") ==
                            std::make_pair<std::string, std::string>("Drained", "Drained");
                 }},
                {"resume both daemons",
                 "*machine_status*Admin_Resume_Daemons",
                 "resume",
                 {"zm2"},
                 false,
                 [&] {
                     return columns(env, "zm2") == std::make_pair<std::string, std::string>("Avail", "Idle");
                 }},
                {"suspend both nodes",
                 "*machine_status*Admin_Suspend",
                 "suspend",
                 {"zm1", "zm2"},
                 false,
                 [&] { return startd("zm1") == "Suspend" && startd("zm2") == "Suspend"; }},
                {"resume both nodes",
                 "*machine_status*Admin_Resume_Daemons",
                 "resume",
                 {"zm1", "zm2"},
                 false,
                 [&] { return startd("zm1") == "Idle" && startd("zm2") == "Idle"; }},
                {"flush, asked",
                 "*machine_status*Admin_Flush",
                 "flush",
                 {"zm2"},
                 true,
                 [&] { return startd("zm2") == "Flush"; }},
                {"resume the flushed node",
                 "*machine_status*Admin_Resume_Daemons",
                 "resume",
                 {"zm2"},
                 false,
                 [&] { return startd("zm2") == "Idle"; }},
            };
            for (auto &r : rows) {
                clear_pane();
                select_machines(r.machines);
                fire_and_confirm(r.entry, r.prompt, r.what);
                if (!pump_until(r.done, 30))
                    GuiDriver::fail(std::string(r.what) + ": " + schedd("zm1") + " " + startd("zm1") + " " +
                                    schedd("zm2") + " " + startd("zm2") + "\n" + pane());
                // zvctl's own word for each machine reaches the messages pane.
                for (auto &m : r.machines) {
                    std::string sent = std::string("Sent ") + r.keyword + " command to host " + m;
                    if (!pump_until([&] { return pane().find(sent) != std::string::npos; }, 30))
                        GuiDriver::fail(std::string(r.what) + ": no \"" + sent + "\"\n" + pane());
                }
            }
            app_data.prompt = False;

            // Drain by class on both machines: A, B and A offered as A and B; A applied, then B with OK.
            select_machines({"zm1", "zm2"});
            fire("*machine_status*Admin_Drain_StartdByClass");
            Widget box = XtNameToWidget(toplevel, "*class_drain");
            if (!box) return GuiDriver::fail("no class selection for the drain\n" + pane());
            if (offered(box) != "A B") GuiDriver::fail("drain offers: " + offered(box));
            press_selection(box, XmNapplyCallback, XmCR_APPLY, "A");
            char *applied = XmTextFieldGetString(XtNameToWidget(box, "Text_Append"));
            if (std::string(applied ? applied : "") != "A ")
                GuiDriver::fail(std::string("applied: ") + (applied ? applied : ""));
            XtFree(applied);
            press_ok(box, "B");
            auto drained = [&](const std::string &m) { return long_field(env, m, "DrainedClasses"); };
            if (!pump_until([&] { return drained("zm1") == "A B" && drained("zm2") == "A"; }, 30))
                GuiDriver::fail("drained classes: " + drained("zm1") + ", " + drained("zm2") + "\n" + pane());
            // Resume by class offers the drained ones, A, B and A again as A and B; All resumes every one.
            select_machines({"zm1", "zm2"});
            fire("*machine_status*Admin_Resume_StartdByClass");
            box = XtNameToWidget(toplevel, "*class_resume");
            if (!box) return GuiDriver::fail("no class selection for the resume\n" + pane());
            if (offered(box) != "A B") GuiDriver::fail("resume offers: " + offered(box));
            Widget all = XtNameToWidget(box, "all_classes");
            if (!all) return GuiDriver::fail("no All button");
            call_callbacks(all, XmNactivateCallback, nullptr);
            if (!pump_until([&] { return drained("zm1").empty() && drained("zm2").empty(); }, 30))
                GuiDriver::fail("still drained: " + drained("zm1") + ", " + drained("zm2") + "\n" + pane());
            // Nothing drained is left to resume: the information window says so.
            select_machines({"zm1", "zm2"});
            fire("*machine_status*Admin_Resume_StartdByClass");
            if (!XtNameToWidget(toplevel, "*class_select") || XtNameToWidget(toplevel, "*class_resume"))
                GuiDriver::fail("nothing drained, yet a class selection\n" + pane());

            // Version: the master's own report, as zvctl gives it for this machine.
            select_machines({"zm2"});
            last_details_lines.clear();
            fire("*machine_status*Admin_Version");
            std::string version = runProgram({binDir() + "/zvctl", "-h", "zm2", "version"}, env);
            if (unstamped(text_of(last_details_lines)) != unstamped(version) ||
                version.find("***********************************************\nzm2\n") == std::string::npos)
                GuiDriver::fail("version:\n" + text_of(last_details_lines) + "\nzvctl:\n" + version);

            // Collect: zm1's history merged into a global history file of the typed directory.
            clear_pane();
            select_machines({"zm1"});
            fire("*machine_status*Admin_Collect");
            answer_prompt(global, "collect");
            if (!pump_until(
                    [&] {
                        auto f = files_in(global, "globalhist.");
                        return f.size() == 1 && Cluster::recordsIn(f[0]) == 1 &&
                               pane().find("History transferred successfully from zm1") != std::string::npos;
                    },
                    30))
                GuiDriver::fail("collect: " + std::to_string(files_in(global, "globalhist.").size()) +
                                " file(s)\n" + pane());

            // Collect Reservation Data: zvacctmrg -R finds no reservation history on zm1 (none was made).
            clear_pane();
            select_machines({"zm1"});
            fire("*machine_status*Admin_CollectRes");
            answer_prompt(global, "collect reservations");
            if (!pump_until(
                    [&] {
                        return pane().find("zvacctmrg: No history file is available on host zm1.") !=
                               std::string::npos;
                    },
                    30))
                GuiDriver::fail("collect reservations:\n" + pane());

            // Purge: the typed job queue daemon forgets zm2's transactions.
            clear_pane();
            select_machines({"zm2"});
            fire("*machine_status*Admin_Purge");
            answer_prompt("zm1", "purge");
            if (!pump_until(
                    [&] {
                        return pane().find("Sent purge command to host zm1") != std::string::npos &&
                               c.log(0, "SchedLog")
                                       .find("PURGE: All transactions to machine zm2 are purged.") !=
                                   std::string::npos;
                    },
                    30))
                GuiDriver::fail("purge:\n" + pane());

            // reConfig: zm2's daemons read the configuration again (zm2 now starts two class-A steps).
            clear_pane();
            c.machine(1).stanza = "\tMAX_STARTERS = 2\n\tCLASS = A(2)\n";
            c.writeConfig();
            select_machines({"zm2"});
            fire_and_confirm("*machine_status*Admin_reConfig", true, "reconfig");
            if (!pump_until(
                    [&] {
                        return long_field(env, "zm2", "ConfiguredClasses") == "A(2)" &&
                               long_field(env, "zm2", "Max_Starters") == "2";
                    },
                    30))
                GuiDriver::fail("reconfig: " + long_field(env, "zm2", "ConfiguredClasses") + "\n" + pane());
            // Recycle: zm2's master starts itself again, and its daemons with it.
            auto startd_pid = [&] {
                std::string text = c.log(1, "MasterLog"), key = "Zelva_startd started, pid = ";
                size_t at = text.rfind(key);
                pid_t p = at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size());
                return p > 0 && kill(p, 0) == 0 ? p : -1;
            };
            pid_t before = startd_pid();
            select_machines({"zm2"});
            fire_and_confirm("*machine_status*Admin_Recycle", false, "recycle");
            if (!pump_until(
                    [&] {
                        pid_t now = startd_pid();
                        return now > 0 && now != before && startd("zm2") == "Idle";
                    },
                    60))
                GuiDriver::fail("recycle: " + std::to_string(before) + " " + startd("zm2") + "\n" + pane());

            // Stop, then Start (on this machine its own master program) or Start Drained (zvctl's start).
            auto zm2_listens = [&] {
                return listening_on_zm2("MASTER_STREAM_PORT") && listening_on_zm2("STARTD_STREAM_PORT") &&
                       listening_on_zm2("SCHEDD_STREAM_PORT");
            };
            auto zm2_silent = [&] {
                return !listening_on_zm2("MASTER_STREAM_PORT") && !listening_on_zm2("STARTD_STREAM_PORT") &&
                       !listening_on_zm2("SCHEDD_STREAM_PORT");
            };
            struct {
                const char *entry, *state, *says;
            } starts[] = {
                {"*machine_status*Admin_Start", "Idle", "Restarting Zelvane on zm2"},
                {"*machine_status*Admin_StartDrained", "Drained", "Attempting to start Zelvane on host zm2"},
            };
            for (auto &s : starts) {
                clear_pane();
                select_machines({"zm2"});
                fire_and_confirm("*machine_status*Admin_Stop", true, "stop");
                if (!pump_until(zm2_silent, 60)) GuiDriver::fail("zm2 still listening after Stop\n" + pane());
                if (pane().find("Sent stop command to host zm2") == std::string::npos)
                    GuiDriver::fail("stop:\n" + pane());
                clear_pane();
                select_machines({"zm2"});
                fire_and_confirm(s.entry, true, s.entry);
                if (!pump_until([&] { return zm2_listens() && startd("zm2") == s.state; }, 60) ||
                    !pump_until([&] { return pane().find(s.says) != std::string::npos; }, 30))
                    GuiDriver::fail(std::string(s.entry) + ": zm2 " + startd("zm2") + "\n" + pane());
            }

            // Stop All and Start All (asked whatever the prompt setting): every machine, the others
            // through the remote start program.
            app_data.prompt = False;
            clear_pane();
            action_question = nullptr;
            fire("*machine_status*Admin_StopAll");
            if (action_question) XtCallCallbacks(action_question, XmNokCallback, nullptr);
            if (!pump_until(
                    [&] {
                        // zm1's master too: a start while it is still ending would find it running.
                        if (!zm2_silent()) return false;
                        for (const char *port : {"NEGOTIATOR_STREAM_PORT", "MASTER_STREAM_PORT",
                                                 "SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT"})
                            if (Cluster::listening(c.machine(0).addr, c.port(port))) return false;
                        return true;
                    },
                    60))
                GuiDriver::fail("still listening after Stop All\n" + pane());
            if (pane().find("Stopping Zelvane on all Machines.") == std::string::npos)
                GuiDriver::fail("stop all:\n" + pane());
            clear_pane();
            action_question = nullptr;
            fire("*machine_status*Admin_StartAll");
            if (action_question) XtCallCallbacks(action_question, XmNokCallback, nullptr);
            if (!pump_until(
                    [&] { return zm2_listens() && startd("zm1") == "Idle" && startd("zm2") == "Idle"; }, 60))
                GuiDriver::fail("start all: " + startd("zm1") + " " + startd("zm2") + "\n" + pane());
            if (pane().find("Restarting Zelvane on all Machines.") == std::string::npos)
                GuiDriver::fail("start all:\n" + pane());
        },
        {}, 1);
    EXPECT_EQ(errs, "");
    std::string started = slurp(c.dir() + "/rstart.log");
    EXPECT_NE(started.find("zm1 " + binDir() + "/Zelva_master"), std::string::npos) << started;
    EXPECT_NE(started.find("zm2 " + binDir() + "/Zelva_master"), std::string::npos) << started;
    // The masters started from the interface are no children of the harness: zvctl stops them.
    c.command(0, {"zvctl", "-g", "stop"});
    EXPECT_TRUE(c.waitFor(
        "every master gone", [&] { return c.masterEnded(0) && c.leftovers().empty(); }, 90));
    EXPECT_TRUE(c.stopAll());
}

// One machine of classes No_Class and B, its cluster c1 of a multi-cluster configuration that has no way
// to the other cluster c2. ann's interface modifies her idle step, asks for a checkpoint, reads the
// resource use of her running step and runs her own commands; root's interface extends a limit, sets
// a system priority, shows the cluster windows and tries to move the steps to c2.
TEST(XzelvaClusterAdmin, StepEntriesModifyMoveCheckpointResourceUseAndUserCommands) {
    std::string why = Cluster::missing({"zvsubmit", "zvq", "zvstatus", "zvhold", "zvmodify", "zvmovejob"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    common_settings(c);
    c.set("B: type = class");
    c.machine(0).stanza += "\tCLASS = No_Class(1) B(1)\n";
    c.set("c1: type = cluster\n\tlocal = true");
    c.set("c2: type = cluster");
    // Resource use is asked of the nodes (which enforce none here).
    c.set("ENFORCE_RESOURCE_USAGE = true");
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser ann = c.user("zvab");
    ASSERT_FALSE(ann.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    std::string limit = "# @ wall_clock_limit = 00:10:00\n";
    std::string a1 = waiting_job(c, ann, "a1", limit);
    ASSERT_TRUE(c.waitFor("a1 running", [&] { return c.stepState(ann, a1) == "R"; }));
    std::string a2 = waiting_job(c, ann, "a2", limit), a3 = waiting_job(c, ann, "a3", limit);
    auto ann_env = c.env(c.machine(0));
    ann_env.push_back("HOME=" + c.home(ann));
    auto listing = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {binDir() + "/zvq"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, ann_env);
    };
    auto st = [&](const std::string &s) { return Cluster::stateInListing(listing({}), s); };
    // A value typed into an entry's prompt shows in zvq -l.
    struct Change {
        const char *entry;
        std::string step;
        const char *typed, *shown;
    };
    auto change = [&](const Change &ch) {
        clear_pane();
        select_steps({ch.step});
        fire(ch.entry);
        answer_prompt(ch.typed, ch.entry);
        if (!pump_until(
                [&] {
                    return listing({"-l", ch.step}).find(ch.shown) != std::string::npos &&
                           pane().find("zvmodify: request has been sent to Zelvane.") != std::string::npos;
                },
                30))
            GuiDriver::fail(std::string(ch.entry) + ": no \"" + ch.shown + "\"\n" + pane());
    };
    std::string machine_out = c.home(ann) + "/status.out";
    std::vector<std::string> resources = {"*userJobPulldown: True",
                                          "*userJob_Option1: True",
                                          "*userJob_Option1_command: zvhold",
                                          "*userJob_Option1_parameter: True",
                                          "*userJob_Option1_output: window",
                                          "*userMachinePulldown: True",
                                          "*userMachine_Option1: True",
                                          "*userMachine_Option1_command: zvstatus -l",
                                          "*userMachine_Option1_parameter: True",
                                          "*userMachine_Option1_output: " + machine_out};
    std::vector<std::string> args;
    for (auto &r : resources) args.insert(args.end(), {"-xrm", r});

    std::string errs = interface_as(
        c, x, &ann,
        [&] {
            // The owner's modifications of her idle step.
            Change changes[] = {
                {"*job_status*Actions_Modify_ConsCpus", a2, "2", "ConsumableCpus(2)"},
                {"*job_status*Actions_Modify_ConsMemory", a2, "64", "ConsumableMemory(64"},
                {"*job_status*Actions_Modify_Class", a2, "B", "              Class: B\n"},
                {"*job_status*Actions_Modify_Account", a2, "acct7", "            Account: acct7\n"},
            };
            for (auto &ch : changes) change(ch);

            // Checkpoint (offered where a Java runtime is): this system says it takes none.
            Widget ckpt = entry("*job_status*Actions_Checkpoint");
            if (ckpt && XtIsSensitive(ckpt)) {
                clear_pane();
                select_steps({a1});
                fire("*job_status*Actions_Checkpoint_Continue");
                if (pane().find("2512-049") == std::string::npos ||
                    pane().find("does not support checkpointing jobs") == std::string::npos)
                    GuiDriver::fail("checkpoint:\n" + pane());
                if (st(a1) != "R") GuiDriver::fail("checkpointed step: " + st(a1));
            }

            // Resource use, as the node answers for the running step: on the machine chosen, on none, and
            // of every step.
            const std::string node = "zm1:\n\tConsumable Resources are not being enforced.\n",
                              named = "=============== Job Step " + a1 + " ===============\n" + node;
            struct Use {
                std::vector<std::string> steps;
                const char *machine;  // the choice typed; null: no step, no choice
                std::vector<std::string> zvq;
                std::string holds;
            } uses[] = {
                {{a1}, "zm1", {"-w", a1, "-h", "zm1"}, node},
                {{a1}, "", {"-w", a1}, named},
                {{}, nullptr, {"-w"}, named},
            };
            for (auto &u : uses) {
                select_steps(u.steps);
                last_details_lines.clear();
                fire("*job_status*Actions_ResUse");
                if (u.machine) {
                    Widget box = XtNameToWidget(toplevel, "*mach_selection");
                    if (!box) {
                        GuiDriver::fail("no machine choice");
                        continue;
                    }
                    if (offered(box) != "zm1") GuiDriver::fail("machines offered: " + offered(box));
                    press_ok(box, u.machine);
                }
                std::string want = listing(u.zvq), shown = text_of(last_details_lines);
                if (shown != want || want.find(u.holds) == std::string::npos)
                    GuiDriver::fail("resource use " + std::string(u.machine ? u.machine : "-") + ":\n" +
                                    shown + "\nzvq:\n" + want);
            }

            // The user's own commands: the machine's long status into a file, a hold in a window.
            select_machines({"zm1"});
            fire("*machine_status*userMachine_Option1");
            std::string want = runProgram({binDir() + "/zvstatus", "-l", "zm1"}, ann_env);
            auto first_line = [](const std::string &s) { return s.substr(0, s.find('\n')); };
            if (!pump_until([&] { return first_line(slurp(machine_out)) == first_line(want); }, 30) ||
                want.find("zm1") == std::string::npos)
                GuiDriver::fail("user machine command:\n" + slurp(machine_out) + "\nzvstatus:\n" + want);
            int windows = tk_output_windows;
            select_steps({a2});
            fire("*job_status*userJob_Option1");
            if (!pump_until([&] { return st(a2) == "H" && tk_output_windows == windows + 1; }, 30))
                GuiDriver::fail("user job command: " + st(a2) + ", windows " +
                                std::to_string(tk_output_windows - windows) + "\n" + pane());
        },
        args);
    EXPECT_EQ(errs, "");

    errs = interface_as(c, x, nullptr, [&] {
        // The administrator's modifications.
        Change changes[] = {
            {"*job_status*Admin_ExtendWall", a1, "+1", "Wall Clk Hard Limit: 0:11:00"},
            {"*job_status*Admin_ModifyQSysprio", a3, "5", "    System Priority: 5\n"},
        };
        for (auto &ch : changes) change(ch);
        // The cluster windows of a multi-cluster configuration: zvstatus's own text.
        last_details_lines.clear();
        fire("*machine_status*Actions_Cluster_Config");
        std::string config = runProgram({binDir() + "/zvstatus", "-C"}, c.env(c.machine(0)));
        if (text_of(last_details_lines) != config || config.find("c2: type = cluster\n") == std::string::npos)
            GuiDriver::fail("cluster config:\n" + text_of(last_details_lines) + "\nzvstatus:\n" + config);
        last_details_lines.clear();
        fire("*machine_status*Actions_Cluster_Status");
        std::string shown = text_of(last_details_lines);
        if (shown.find("=================== Cluster c1 ===") == std::string::npos ||
            shown.find("Cluster name is c1\n") == std::string::npos)
            GuiDriver::fail("cluster status:\n" + shown);
        // Move to c2: a running step is refused by the central manager, an idle one by its job queue
        // daemon, which has no outbound way there; zvmovejob says so, and each step stays as it was.
        struct Move {
            std::string step;
            const char *says, *state;
        } moves[] = {{a1, "2512-383", "R"}, {a3, "2512-256", "I"}};
        for (auto &m : moves) {
            clear_pane();
            select_steps({m.step});
            fire("*job_status*Admin_MoveJob");
            Widget box = XtNameToWidget(toplevel, "*cluster_select");
            if (!box) {
                GuiDriver::fail("no cluster choice\n" + pane());
                continue;
            }
            if (offered(box) != "c2") GuiDriver::fail("clusters offered: " + offered(box));
            press_ok(box, "c2");
            if (!pump_until([&] { return pane().find(m.says) != std::string::npos && st(m.step) == m.state; },
                            60))
                GuiDriver::fail("move of " + m.step + ": " + st(m.step) + "\n" + pane());
        }
    });
    EXPECT_EQ(errs, "");
    for (const char *n : {"a1", "a2", "a3"}) c.writeFile(ann, std::string(n) + ".go", "go\n");
    EXPECT_TRUE(c.stopAll());
}
