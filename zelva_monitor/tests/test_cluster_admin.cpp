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
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/cluster/Cluster.h"
#include "../src/Actions.h"
#include "../src/Lists.h"
#include "../src/Runner.h"
#include "../src/xzelva.h"
#include "Click.h"
#include "ClusterGui.h"
#include "GuiDriver.h"

using namespace zvcluster;
using namespace zvgui;

namespace {

std::string long_state(const std::string &s) {
    static const std::map<std::string, std::string> shortened = {
        {"Drned", "Drained"}, {"Drning", "Draining"}, {"Suspnd", "Suspend"}, {"Run", "Running"}};
    auto it = shortened.find(s);
    return it == shortened.end() ? s : it->second;
}

// zvstatus's job queue daemon and execute node columns of machine m, by their long names.
std::pair<std::string, std::string> columns(const std::vector<std::string> &env, const std::string &m) {
    std::stringstream lines(runProgram({binDir() + "/zvstatus"}, env));
    std::string l;
    while (std::getline(lines, l)) {
        std::stringstream f(l);
        std::string name, schedd, inq, act, startd;
        f >> name >> schedd >> inq >> act >> startd;
        if (name.rfind(m + ".", 0) == 0 || name == m) return {long_state(schedd), long_state(startd)};
    }
    return {"", ""};
}

// The value of a "Key = value" line of zvstatus -l for machine m, without its trailing blanks.
std::string long_field(const std::vector<std::string> &env, const std::string &m, const std::string &key) {
    std::string text = "\n" + runProgram({binDir() + "/zvstatus", "-l", m}, env);
    size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return "?";
    at = text.find("= ", at);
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

// An entry fired as the user's click; with prompt on, the question it opens answered Yes.
void fire_and_confirm(const char *name, bool prompt, const std::string &what) {
    app_data.prompt = prompt ? True : False;
    action_question = nullptr;
    fire(name);
    if (!prompt) return;
    if (!action_question) return GuiDriver::fail(what + ": no question");
    XtCallCallbacks(action_question, XmNokCallback, nullptr);
}

// The prompt an entry opened, answered with the text.
void answer_prompt(const std::string &text, const std::string &what) {
    Widget p = XtNameToWidget(toplevel, "*prompt");
    if (!p) return GuiDriver::fail(what + ": no prompt");
    press_ok(p, text);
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

int records_in(const std::string &file) {
    HistoryReader r(file.c_str());
    if (!r.valid()) return -1;
    std::string rec;
    int n = 0;
    while (r.next(rec) == 1) n++;
    return n;
}

}  // namespace

// Two machines: zm1 the central manager, a public job queue daemon and a node of classes A and B; zm2 a
// job queue daemon and a node of class A. Root's interface runs as zm2.
TEST(XzelvaClusterAdmin, MachineEntriesControlTheDaemons) {
    std::string why = Cluster::missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (std::string p = unbuilt({"zvsubmit", "zvq", "zvstatus", "zvctl", "zvacctmrg"}); !p.empty())
        GTEST_SKIP() << p;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    common_settings(c, 2);
    c.set("A: type = class");
    c.set("B: type = class");
    c.machine(0).stanza += "\tCLASS = A(1) B(1)\n\tschedd_host = true\n";
    c.machine(1).stanza += "\tCLASS = A(1)\n";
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
            XmSelectionBoxCallbackStruct cbs;
            memset(&cbs, 0, sizeof cbs);
            cbs.reason = XmCR_APPLY;
            cbs.value = XmStringCreateLocalized(const_cast<char *>("A"));
            call_callbacks(box, XmNapplyCallback, &cbs);
            XmStringFree(cbs.value);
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
            if (text_of(last_details_lines) != version || version.find("zm2") == std::string::npos)
                GuiDriver::fail("version:\n" + text_of(last_details_lines) + "\nzvctl:\n" + version);

            // Collect: zm1's history merged into a global history file of the typed directory.
            clear_pane();
            select_machines({"zm1"});
            fire("*machine_status*Admin_Collect");
            answer_prompt(global, "collect");
            if (!pump_until(
                    [&] {
                        auto f = files_in(global, "globalhist.");
                        return f.size() == 1 && records_in(f[0]) == 1 &&
                               pane().find("History transferred successfully from zm1") != std::string::npos;
                    },
                    30))
                GuiDriver::fail("collect: " + std::to_string(files_in(global, "globalhist.").size()) +
                                " file(s)\n" + pane());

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

            // Stop, then Start: on this machine its own master program, which starts the daemons again.
            clear_pane();
            select_machines({"zm2"});
            fire_and_confirm("*machine_status*Admin_Stop", true, "stop");
            if (!pump_until(
                    [&] {
                        return !listening_on_zm2("MASTER_STREAM_PORT") &&
                               !listening_on_zm2("STARTD_STREAM_PORT") &&
                               !listening_on_zm2("SCHEDD_STREAM_PORT");
                    },
                    60))
                GuiDriver::fail("zm2 still listening after Stop\n" + pane());
            if (pane().find("Sent stop command to host zm2") == std::string::npos)
                GuiDriver::fail("stop:\n" + pane());
            clear_pane();
            select_machines({"zm2"});
            fire_and_confirm("*machine_status*Admin_Start", true, "start");
            if (!pump_until(
                    [&] {
                        return listening_on_zm2("MASTER_STREAM_PORT") &&
                               listening_on_zm2("STARTD_STREAM_PORT") &&
                               listening_on_zm2("SCHEDD_STREAM_PORT") && startd("zm2") == "Idle";
                    },
                    60))
                GuiDriver::fail("zm2 not back after Start: " + startd("zm2") + "\n" + pane());
            if (pane().find("Restarting Zelvane on zm2") == std::string::npos)
                GuiDriver::fail("start:\n" + pane());
        },
        {}, 1);
    EXPECT_EQ(errs, "");
    // zm2's second master is no child of the harness: zvctl stops it.
    c.command(0, {"zvctl", "-h", "zm2", "stop"});
    EXPECT_TRUE(c.waitFor("zm2's second master gone", [&] {
        auto left = c.leftovers();
        return left.size() == 1 && left[0] == c.machine(0).master;
    }));
    EXPECT_TRUE(c.stopAll());
}
