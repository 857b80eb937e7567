// The window while a query waits on a central manager that does not answer, or that has just
// started: every click answered at once, the lines shown acted on, the last list kept.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
// clang-format on

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>

#include "../../tests/cluster/Cluster.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "ClusterGui.h"
#include "GuiDriver.h"
#include "api/ZvQuery.h"

using namespace zvcluster;

namespace {

int item_count(Widget list) {
    int n = 0;
    XtVaGetValues(list, XmNitemCount, &n, nullptr);
    return n;
}

int selected_count(Widget list) {
    int n = 0;
    XtVaGetValues(list, XmNselectedItemCount, &n, nullptr);
    return n;
}

// fn as the user's click: false when the window took longer than the bound to come back.
bool answered_within(const std::function<void()> &fn, int seconds) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(zvtest::scaled_seconds(seconds));
}

// Runs fn from the window's event loop, as a click taken while a query waits is.
void soon(std::function<void()> *fn) {
    XtAppAddTimeOut(
        AppContext, 0, [](XtPointer f, XtIntervalId *) { (*static_cast<std::function<void()> *>(f))(); }, fn);
}

}  // namespace

// With the negotiator stopped, a job list refresh waits; meanwhile Bind to Reservation, Hold on the
// line shown and the Drain class list are each answered within a second, and each follows as asked.
TEST(XzelvaCluster, ClicksDuringAStoppedManagersWaitAreAnswered) {
    std::string why = Cluster::missing({"zvstatus", "zvhold"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    zvgui::common_settings(c);
    ClusterUser u = c.user("zvwt");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    std::string running = zvgui::waiting_job(c, u, "w1"), held = zvgui::waiting_job(c, u, "w2");
    ASSERT_TRUE(c.waitFor("both steps listed", [&] { return c.stepState(u, held) == "I"; }));
    pid_t cm = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(cm, 0);
    zvgui::DaemonSignaller manager(cm);
    std::string errs = zvgui::interface_as(c, x, &u, [&] {
        int line = zvgui::line_of(held);
        if (line < 0) return GuiDriver::fail("the step is not listed");
        if (cmd_StatusList.empty()) return GuiDriver::fail("no machine listed");
        zvgui::select_positions(job_status, {line});
        zvgui::select_positions(machine_status, {0});
        zvgui::clear_pane();
        // A bound far past the test's: the manager's SIGCONT ends the wait, not the bound.
        int saved_read = ZvQuery::read_timeout, saved_bound = ZvQuery::bound_seconds;
        ZvQuery::read_timeout = ZvQuery::bound_seconds = 300;
        if (!manager.send(SIGSTOP)) return GuiDriver::fail("cannot stop the central manager");
        bool waited = false;
        std::string during_said;
        std::function<void()> during = [&] {
            waited = QueryWait::waiting();
            if (waited) {
                if (item_count(job_status) == 0 || cmd_Nprocs == 0)
                    GuiDriver::fail("the job pane is empty while its query waits");
                for (int click = 0; click < 3; ++click)
                    if (!answered_within([] { fire("*job_status*Actions_Bind"); }, 1))
                        GuiDriver::fail("Bind to Reservation not answered within the bound");
                if (!answered_within([] { fire("*job_status*Actions_Hold"); }, 1))
                    GuiDriver::fail("Hold not answered within the bound");
                if (!answered_within([] { fire("*machine_status*Admin_Drain_StartdByClass"); }, 1))
                    GuiDriver::fail("the Drain class list not answered within the bound");
                if (!QueryWait::waiting()) GuiDriver::fail("the wait ended before the clicks");
                during_said = zvgui::pane();
            }
            manager.send(SIGCONT);
        };
        soon(&during);
        fire("*job_status*Refresh_Jobs");
        manager.send(SIGCONT);
        ZvQuery::read_timeout = saved_read;
        ZvQuery::bound_seconds = saved_bound;
        if (!waited) return GuiDriver::fail("the refresh did not wait off the window's thread");
        for (const char *word : {"Bind to Reservation follows", "Drain Startd by Class follows"})
            if (during_said.find(word) == std::string::npos)
                GuiDriver::fail(std::string("no \"") + word + "\" during the wait:\n" + during_said);
        for (const char *refusal : {"2539-009", "2539-001", "2539-025"})
            if (during_said.find(refusal) != std::string::npos)
                GuiDriver::fail(std::string("a selection shown refused: ") + refusal + "\n" + during_said);
        // The owed actions follow, each once, on the selections shown.
        if (!pump_until([] { return XtNameToWidget(toplevel, "*Res_ID_selection") != nullptr; }, 60))
            GuiDriver::fail("the owed Bind to Reservation never opened:\n" + zvgui::pane());
        if (!pump_until(
                [] {
                    return XtNameToWidget(toplevel, "*class_drain") ||
                           XtNameToWidget(toplevel, "*class_select");
                },
                60))
            GuiDriver::fail("the owed Drain class list never opened:\n" + zvgui::pane());
        if (!pump_until([] { return zvgui::pane().find("Hold command has been sent") != std::string::npos; },
                        60))
            GuiDriver::fail("the Hold of the line shown was not sent:\n" + zvgui::pane());
        if (zvgui::pane().find("2539-124") != std::string::npos)
            GuiDriver::fail("the reservations query failed:\n" + zvgui::pane());
        if (selected_count(job_status) != 1) GuiDriver::fail("the selection was lost by the refresh");
    });
    EXPECT_EQ(errs, "");
    EXPECT_TRUE(c.waitFor("the shown step held", [&] { return c.stepState(u, held) == "H"; }))
        << c.commandAs(u, 0, {"zvq"});
    c.writeFile(u, "w1.go", "");
    c.writeFile(u, "w2.go", "");
    EXPECT_TRUE(c.stopAll());
}

// After a kill -9 of the negotiator, each refresh until it answers again keeps the jobs shown,
// marked as not current, and the mark goes once the list is whole again.
TEST(XzelvaCluster, ARestartedManagerNeverEmptiesThePane) {
    std::string why = Cluster::missing({"zvstatus"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    zvgui::common_settings(c);
    c.allowSignal(9);
    ClusterUser u = c.user("zvwr");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    ASSERT_TRUE(c.prepare(&why)) << why;
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    std::string step = zvgui::waiting_job(c, u, "w");
    ASSERT_TRUE(c.waitFor("the step running", [&] { return c.stepState(u, step) == "R"; }));
    pid_t before = c.daemonPid(0, "Zelva_negotiator");
    ASSERT_GT(before, 0);
    zvgui::DaemonSignaller manager(before);
    std::string errs = zvgui::interface_as(c, x, &u, [&] {
        if (zvgui::line_of(step) < 0) return GuiDriver::fail("the step is not listed");
        if (!job_list_current || tkListTitle(job_status).find("not current") != std::string::npos)
            GuiDriver::fail("a fresh list marked: " + tkListTitle(job_status));
        if (!manager.send(SIGKILL)) return GuiDriver::fail("cannot kill the negotiator");
        bool marked = false, back = false;
        int refreshes = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(zvtest::scaled_seconds(120));
        while (!back && std::chrono::steady_clock::now() < end) {
            JobRefreshNow();
            ++refreshes;
            if (item_count(job_status) == 0 || cmd_Nprocs == 0)
                return GuiDriver::fail("the pane is empty after " + std::to_string(refreshes) +
                                       " refreshes:\n" + zvgui::pane());
            bool said = tkListTitle(job_status).find("not current") != std::string::npos;
            if (said != !job_list_current) GuiDriver::fail("the title does not say what the list is");
            if (!job_list_current) marked = true;
            pid_t now = c.daemonPid(0, "Zelva_negotiator");
            back = job_list_current && now > 0 && now != before;
            // The refreshes paced as a user's clicks; the window's events taken between them.
            auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            pump_until([&] { return std::chrono::steady_clock::now() >= next; }, 5);
        }
        if (!back) GuiDriver::fail("the list never came back whole:\n" + zvgui::pane());
        if (!marked) GuiDriver::fail("no refresh showed the kept list as not current");
        if (zvgui::pane().find("has just started") != std::string::npos && !marked)
            GuiDriver::fail("the \"has just started\" line beside a list not marked");
    });
    EXPECT_EQ(errs, "");
    c.writeFile(u, "w.go", "");
    EXPECT_TRUE(c.stopAll());
}
