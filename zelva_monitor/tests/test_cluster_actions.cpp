// The panes' entries fired by name against a real one-machine cluster; outcomes read with the commands.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/SelectioB.h>
// clang-format on

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/cluster/Cluster.h"
#include "../actions/Actions.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "GuiDriver.h"

using namespace zvcluster;

namespace {

void select_only(Widget list, int position) {
    XmListDeselectAllItems(list);
    XmListSelectPos(list, position + 1, False);
}

}  // namespace

TEST(XzelvaCluster, EntriesRunTheCommandsOnRealDaemons) {
    std::string why = Cluster::missing({"zvsubmit", "zvq", "zvstatus", "zvhold", "zvcancel", "zvprio"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    c.machines(1);
    c.machine(0).stanza = "\tMAX_STARTERS = 1\n";
    FILE *admin = fopen((c.dir() + "/admin").c_str(), "w");
    if (admin) fclose(admin);
    c.set("ADMIN_FILE = " + c.dir() + "/admin");
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser ann = c.user("zvxa");
    ASSERT_FALSE(ann.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    auto job = [&](const std::string &name) {
        std::string file = name + ".cmd";
        c.writeFile(ann, file,
                    "#!/bin/sh\n# @ job_name = " + name +
                        "\n# @ output = /dev/null\n# @ error = /dev/null\n" +
                        "# @ queue\nwhile [ ! -e go ]; do sleep 0.2; done\n");
        std::string out, id = c.submit(ann, 0, file, &out);
        EXPECT_FALSE(id.empty()) << out;
        return id + ".0";
    };
    std::string a1 = job("ra");
    ASSERT_TRUE(c.waitFor("the first job running", [&] { return c.stepState(ann, a1) == "R"; }));
    std::string a2 = job("rb"), a3 = job("rc");
    auto env = c.env(c.machine(0));
    std::string errs = GuiDriver::inChild([&] {
        for (auto &e : env) putenv(strdup(e.c_str()));
        static char name[] = "xzelva";
        static char *argv[] = {name, nullptr};
        xzelva_setup(1, argv, false, nullptr);
        app_data.prompt = False;
        JobRefreshNow();
        HostRefreshNow();
        // The line of a step, found by its job number.
        auto line_of = [&](const std::string &id) {
            JobRefreshNow();
            for (size_t i = 0; i < cmd_ProcList.size(); ++i) {
                const Proc *p = cmd_ProcList[i];
                std::string mine = p->host + "." + std::to_string(p->job_number) + ".0";
                if (mine == id || id.find("." + std::to_string(p->job_number) + ".0") != std::string::npos)
                    return static_cast<int>(i);
            }
            return -1;
        };
        auto state = [&](const std::string &id) { return c.stepState(ann, id); };
        int l2 = line_of(a2);
        if (l2 < 0) return GuiDriver::fail("no line for " + a2);
        select_only(job_status, l2);
        fire("*job_status*Actions_Hold");
        if (!pump_until([&] { return state(a2) == "H"; }, 30)) GuiDriver::fail("held: " + state(a2));
        select_only(job_status, line_of(a2));
        fire("*job_status*Actions_Release");
        if (!pump_until([&] { return state(a2) == "I"; }, 30)) GuiDriver::fail("released: " + state(a2));
        // Priority 20, typed without a sign.
        select_only(job_status, line_of(a2));
        fire("*job_status*Actions_Priority");
        if (!answer_prompt("20", "priority")) return;
        if (!pump_until(
                [&] {
                    return c.commandAs(ann, 0, {"zvq", "-l", a2}).find("User Priority: 20") !=
                           std::string::npos;
                },
                30))
            GuiDriver::fail("priority not 20");
        // The details window holds zvq's own long listing.
        int l = line_of(a2);
        select_only(job_status, l);
        const Proc *rec = cmd_ProcList[static_cast<size_t>(l)];
        std::string id =
            rec->host + "." + std::to_string(rec->job_number) + "." + std::to_string(rec->step_number);
        fire("*job_status*Actions_Details");
        std::string want = c.command(0, {"zvq", "-l", id});
        if (text_of(last_details_lines) != want)
            GuiDriver::fail("details:\n" + text_of(last_details_lines) + "\nzvq:\n" + want);
        // The machine's details: the same listing zvstatus -l gives (its first line names the machine).
        select_only(machine_status, 0);
        fire("*machine_status*Actions_Details");
        std::string st = c.command(0, {"zvstatus", "-l", cmd_StatusList[0]->name});
        std::string shown = text_of(last_details_lines);
        if (shown.empty() || shown.substr(0, shown.find('\n')) != st.substr(0, st.find('\n')))
            GuiDriver::fail("machine details:\n" + shown + "\nzvstatus:\n" + st);
        // System hold and its release, from the Admin menu.
        select_only(job_status, line_of(a2));
        fire("*job_status*Admin_Set_SysHold");
        if (!pump_until([&] { return state(a2) == "S"; }, 30)) GuiDriver::fail("system hold: " + state(a2));
        select_only(job_status, line_of(a2));
        fire("*job_status*Admin_Release");
        if (!pump_until([&] { return state(a2) == "I"; }, 30))
            GuiDriver::fail("system release: " + state(a2));
        // Extended status: zvq -x's own text.
        select_only(job_status, line_of(a2));
        fire("*job_status*Actions_ExStatus");
        std::string ex = c.command(0, {"zvq", "-x", id});
        if (text_of(last_details_lines) != ex)
            GuiDriver::fail("extended status:\n" + text_of(last_details_lines) + "\nzvq -x:\n" + ex);
        // The adapter and processor-module windows: zvstatus's own text (an empty listing gives the
        // failure message instead).
        struct {
            const char *entry, *option;
        } lists[] = {{"*machine_status*Actions_Adapter_Details", "-a"},
                     {"*machine_status*Actions_MCMs", "-M"}};
        for (auto &e : lists) {
            select_only(machine_status, 0);
            last_details_lines.clear();
            fire(e.entry);
            std::string out = c.command(0, {"zvstatus", e.option, cmd_StatusList[0]->name});
            if (text_of(last_details_lines) != out)
                GuiDriver::fail(std::string(e.option) + ":\n" + text_of(last_details_lines) +
                                "\nzvstatus:\n" + out);
        }
        // Cancel: the step leaves the queue.
        select_only(job_status, line_of(a3));
        fire("*job_status*Actions_Cancel");
        if (!pump_until([&] { return state(a3).empty(); }, 30))
            GuiDriver::fail("cancelled step still listed");
        // The finder reaches the central manager.
        tkAddText(&message_area, nullptr, 0);
        fire("*machine_status*Actions_Find_Central_Manager");
        if (tkGetText(message_area.text).find("Central manager is running on") == std::string::npos)
            GuiDriver::fail("finder: " + tkGetText(message_area.text));
    });
    EXPECT_EQ(errs, "");
    // A double click on a line opens its details, in both programs (the reduced one has no
    // machine Actions menu, so the click is its only road to a machine's details).
    for (bool reduced : {false, true}) {
        std::string prog = reduced ? "xzelva_so" : "xzelva";
        errs = GuiDriver::inChild([&] {
            for (auto &e : env) putenv(strdup(e.c_str()));
            static std::string name;
            name = prog;
            static char *argv[] = {name.data(), nullptr};
            xzelva_setup(1, argv, reduced, nullptr);
            JobRefreshNow();
            HostRefreshNow();
            // The lines must be on the screen to be clicked.
            if (!pump_until(
                    [] {
                        XWindowAttributes a{};
                        return XGetWindowAttributes(XtDisplay(job_status), XtWindow(job_status), &a) &&
                               a.map_state == IsViewable;
                    },
                    30))
                return GuiDriver::fail(prog + ": the jobs pane never shown");
            int l = -1;
            for (size_t i = 0; i < cmd_ProcList.size(); ++i)
                if (a2.find("." + std::to_string(cmd_ProcList[i]->job_number) + ".0") != std::string::npos)
                    l = static_cast<int>(i);
            if (l < 0) return GuiDriver::fail(prog + ": no line for " + a2);
            const Proc *rec = cmd_ProcList[static_cast<size_t>(l)];
            std::string id =
                rec->host + "." + std::to_string(rec->job_number) + "." + std::to_string(rec->step_number);
            last_details_lines.clear();
            if (!double_click_line(job_status, l)) return GuiDriver::fail(prog + ": no double click");
            if (!pump_until([] { return !last_details_lines.empty(); }, 30))
                return GuiDriver::fail(prog + ": no job details after a double click");
            std::string want = c.command(0, {"zvq", "-l", id});
            if (text_of(last_details_lines) != want)
                GuiDriver::fail(prog + " job details:\n" + text_of(last_details_lines) + "\nzvq:\n" + want);
            // The details window goes, so the machines pane is under the pointer again.
            for (Widget w : tkAllShells()) XtPopdown(w);
            last_details_lines.clear();
            if (!double_click_line(machine_status, 0)) return GuiDriver::fail(prog + ": no double click");
            if (!pump_until([] { return !last_details_lines.empty(); }, 30))
                return GuiDriver::fail(prog + ": no machine details after a double click");
            std::string st = c.command(0, {"zvstatus", "-l", cmd_StatusList[0]->name});
            std::string shown = text_of(last_details_lines);
            if (shown.substr(0, shown.find('\n')) != st.substr(0, st.find('\n')))
                GuiDriver::fail(prog + " machine details:\n" + shown + "\nzvstatus:\n" + st);
            if (tkGetText(message_area.text).find("not available") != std::string::npos)
                GuiDriver::fail(prog + ": " + tkGetText(message_area.text));
        });
        EXPECT_EQ(errs, "") << prog;
    }
    EXPECT_TRUE(c.stopAll());
}
