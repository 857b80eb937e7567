// The panes' entries on real daemons as an ordinary user and as root, and on a backfill cluster:
// refusals, favour, the resource windows, the accounting report, two submissions, preemption and its
// prevention, reservation binding.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
// clang-format on

#include <grp.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/cluster/Cluster.h"
#include "../actions/Actions.h"
#include "../actions/Dialogs.h"
#include "../actions/Report.h"
#include "../builder/Builder.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "ClusterGui.h"
#include "GuiDriver.h"

using namespace zvcluster;
using namespace zvgui;

// Two interface runs share one cluster, first as ann, then as root, and the second relies on what
// the first leaves: b1 and b2 still idle, and one history record of ann's for the report. A
// failure inside a run comes back as text in errs, so an empty string is a pass.
TEST(XzelvaCluster, UserAndAdministratorEntriesOnRealDaemons) {
    std::string why = Cluster::missing({"zvsubmit", "zvq", "zvstatus", "zvhold", "zvcancel", "zvprio",
                                        "zvfavorjob", "zvfavoruser", "zvsummary"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    common_settings(c);
    c.set("FLOATING_RESOURCES = lic(3)");
    // This resource and the floating lic above are what the resource windows are searched for near
    // the end of the test. Appending keeps any stanza the machine already has.
    c.machine(0).stanza += "\tresources = ConsumableMemory(ALL)\n";
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser ann = c.user("zvua"), bob = c.user("zvub");
    ASSERT_FALSE(ann.name.empty() || bob.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    // ann's first job takes the machine; the others wait.
    std::string a1 = waiting_job(c, ann, "a1");
    // The wait must come before the next submissions. Only with a1 already running do a2, b1 and
    // b2 stay idle, and the checks below read "I" as "nothing happened to this step".
    ASSERT_TRUE(c.waitFor("a1 running", [&] { return c.stepState(ann, a1) == "R"; }));
    std::string a2 = waiting_job(c, ann, "a2"), b1 = waiting_job(c, bob, "b1"),
                b2 = waiting_job(c, bob, "b2");
    // Counted before any action, so that the later comparison with records + 1 measures the one
    // cancelled step.
    int records = c.historyRecords(0);
    c.writeFile(ann, "s.cmd", "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\ntrue\n");
    auto env = c.env(c.machine(0));
    // A copy with ann's home added, for commands run from inside her interface. The plain env
    // stays as it is for root's part.
    auto ann_env = env;
    ann_env.push_back("HOME=" + c.home(ann));

    // ann's interface: her own steps obey her, bob's are refused before any command runs.
    std::string errs = interface_as(c, x, &ann, [&] {
        auto st = [&](const std::string &s) { return state_of(ann_env, s); };
        // Cuts the value out of zvq's long listing: the label is 15 characters, so "User Priority:
        // 55" gives "55", up to the line's end. A listing without the label gives an empty string,
        // which matches no expected priority.
        auto prio = [&](const std::string &s) {
            std::string l = runProgram({binDir() + "/zvq", "-l", s}, ann_env);
            size_t at = l.find("User Priority: ");
            return at == std::string::npos ? std::string() : l.substr(at + 15, l.find('\n', at) - at - 15);
        };
        // One row is one use of an entry. The rows run in order on the same steps and build on
        // each other: a2 goes held, idle, held, idle, then its priority goes to 55 with "+5" (so
        // it began at 50) and to 20 with "20", which is absolute, and last it is cancelled. In the
        // refused rows done already holds before the action, so there the messages are the real
        // check that the entry answered.
        struct Row {
            const char *what, *entry;
            std::vector<std::string> steps;
            bool prompt;
            const char *typed;  // the prompt's text, or null when none opens
            std::vector<const char *> messages;
            std::function<bool()> done;
        } rows[] = {
            {"cancel of bob's",
             "*job_status*Actions_Cancel",
             {b1},
             false,
             nullptr,
             {"2539-052", "2539-081"},
             [&] { return st(b1) == "I"; }},
            {"cancel of bob's, asked",
             "*job_status*Actions_Cancel",
             {b2},
             true,
             nullptr,
             {"2539-052", "2539-081"},
             [&] { return st(b2) == "I"; }},
            {"system hold of bob's",
             "*job_status*Admin_Set_SysHold",
             {b1},
             false,
             nullptr,
             {"2539-080"},
             [&] { return st(b1) == "I"; }},
            {"every selected refused",
             "*job_status*Actions_Cancel",
             {b1, b2},
             false,
             nullptr,
             {"2539-083"},
             [&] { return st(b1) == "I" && st(b2) == "I"; }},
            {"nothing selected",
             "*job_status*Actions_Cancel",
             {},
             false,
             nullptr,
             {"2539-009"},
             [] { return true; }},
            {"hold, asked",
             "*job_status*Actions_Hold",
             {a2},
             true,
             nullptr,
             {},
             [&] { return st(a2) == "H"; }},
            {"release",
             "*job_status*Actions_Release",
             {a2},
             false,
             nullptr,
             {},
             [&] { return st(a2) == "I"; }},
            {"hold", "*job_status*Actions_Hold", {a2}, false, nullptr, {}, [&] { return st(a2) == "H"; }},
            {"release, asked",
             "*job_status*Actions_Release",
             {a2},
             true,
             nullptr,
             {},
             [&] { return st(a2) == "I"; }},
            {"priority +5",
             "*job_status*Actions_Priority",
             {a2},
             false,
             "+5",
             {},
             [&] { return prio(a2) == "55"; }},
            {"priority 20, asked",
             "*job_status*Actions_Priority",
             {a2},
             true,
             "20",
             {},
             [&] { return prio(a2) == "20"; }},
            {"cancel", "*job_status*Actions_Cancel", {a2}, true, nullptr, {}, [&] { return st(a2).empty(); }},
        };
        for (auto &r : rows) {
            app_data.prompt = r.prompt ? True : False;
            // Without this a message left by an earlier row, such as a second 2539-052, could
            // satisfy this one.
            clear_pane();
            select_steps(r.steps);
            // Reset so that a non-null value after the callback can only be a question this row
            // opened.
            action_question = nullptr;
            Widget w = entry(r.entry);
            if (!w) continue;
            // A user's Admin entries may be insensitive: their refusal is what is checked.
            XtCallCallbacks(w, XmNactivateCallback, nullptr);
            // With prompt on the question comes first; its Yes goes on.
            if (r.prompt) {
                if (!action_question) {
                    GuiDriver::fail(std::string(r.what) + ": no question");
                    continue;
                }
                XtCallCallbacks(action_question, XmNokCallback, nullptr);
            }
            // The typed prompt comes after the question's Yes, so a row with both, like "priority
            // 20, asked", has to answer them in this order.
            if (r.typed && !answer_prompt(r.typed, r.what)) continue;
            for (const char *m : r.messages)
                if (pane().find(m) == std::string::npos)
                    GuiDriver::fail(std::string(r.what) + ": no " + m + "\n" + pane());
            // The step's state changes in the daemons some time after the entry returns, so it is
            // polled for up to 30 seconds. For the cancelled step the sign is an empty state.
            if (!pump_until(r.done, 30)) GuiDriver::fail(std::string(r.what) + ": not done\n" + pane());
        }
        // Two submissions pending at once: the first to end queries nothing, the second the job list once.
        // Events are taken one at a time, so the earlier actions' refresh timers count apart.
        std::string file = c.home(ann) + "/s.cmd";
        // No event is processed between the two calls, so neither submission can be seen to end
        // before both are counted as pending.
        cmdSubmit(file.c_str(), 0, 0);
        cmdSubmit(file.c_str(), 0, 0);
        std::vector<int> at_end;  // the queries made by the event that ended each submission
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (cmd_Pending_Submits > 0 && std::chrono::steady_clock::now() < until) {
            // XtAppProcessEvent blocks when nothing is pending, and the 30 second bound would then
            // not be looked at. Hence the short sleep instead.
            if (!XtAppPending(AppContext)) {
                usleep(10000);
                continue;
            }
            // Both counters are read just before one event and compared just after it. If pending
            // goes from 2 to 1 while the queries stay at 7, a 0 is recorded; if it then goes from
            // 1 to 0 while they go from 7 to 8, a 1 is recorded.
            int pending = cmd_Pending_Submits, queries = job_list_queries;
            XtAppProcessEvent(AppContext, XtIMAll);
            if (cmd_Pending_Submits != pending) at_end.push_back(job_list_queries - queries);
        }
        // The exact pair also catches a time-out, which leaves fewer than two entries, and a
        // single event ending both submissions, which leaves one.
        if (at_end != std::vector<int>{0, 1})
            GuiDriver::fail(
                "submissions ended: " + std::to_string(at_end.size()) + ", queries " +
                (at_end.size() == 2 ? std::to_string(at_end[0]) + " " + std::to_string(at_end[1]) : ""));
        if (std::string s = pane(); s.find("has been submitted") == std::string::npos)
            GuiDriver::fail("submitted: " + s);
    });
    EXPECT_EQ(errs, "");
    // The refused steps stay; the cancelled one left one history record.
    EXPECT_EQ(c.stepState(bob, b1), "I");
    EXPECT_EQ(c.stepState(bob, b2), "I");
    EXPECT_TRUE(c.waitFor("a2's history record", [&] { return c.historyRecords(0) == records + 1; }));

    // root's interface: favour, the resource windows, the report, two submissions.
    std::string report = c.dir() + "/report.out", history = c.machine(0).spool() + "/history";
    errs = interface_as(c, x, nullptr, [&] {
        // Under the dispatch sort a favoured idle step comes first; unfavoured, the order is as before.
        JobSort(18);
        // Compares the lines of bob's two steps only, so ann's steps may stand anywhere in the
        // list.
        auto order = [&] { return std::string(line_of(b1) < line_of(b2) ? "b1 b2" : "b2 b1"); };
        // Reads the interface's own job list, not a command's output, so waiting on it also shows
        // that the list was refreshed after the action. A step that is not listed counts as not
        // flagged.
        auto flagged = [&](const std::string &s) {
            int l = line_of(s);
            return l >= 0 && (cmd_ProcList[static_cast<size_t>(l)]->step_flags & 0x04);
        };
        std::string before = order();
        if (line_of(b1) < 0 || line_of(b2) < 0) return GuiDriver::fail("bob's steps not listed");
        // The step now shown second is the one to favour, because favouring the first would leave
        // the order unchanged and prove nothing. From "b1 b2", b2 is favoured and "b2 b1" is
        // expected.
        std::string second = before == "b1 b2" ? b2 : b1;
        select_steps({second});
        fire("*job_status*Admin_Favor_Job");
        if (!pump_until([&] { return flagged(second); }, 30)) GuiDriver::fail("favoured step not flagged");
        std::string want = second == b2 ? "b2 b1" : "b1 b2";
        if (order() != want) GuiDriver::fail("favoured order " + order());
        // Selected again by its name, since favouring has moved its line.
        select_steps({second});
        fire("*job_status*Admin_End_Favor_Job");
        if (!pump_until([&] { return !flagged(second); }, 30))
            GuiDriver::fail("unfavoured step still flagged");
        if (order() != before) GuiDriver::fail("unfavoured order " + order());
        // Favor User: the typed name reaches the central manager, which says so.
        clear_pane();
        fire("*job_status*Admin_Favor_User");
        if (!answer_prompt(bob.name, "favour")) return;
        if (!pump_until(
                [&] {
                    // The newline after the name keeps a longer user name that begins with bob's
                    // from matching.
                    return c.log(0, "NegotiatorLog").find("Ordered user " + bob.name + "\n") !=
                           std::string::npos;
                },
                30))
            GuiDriver::fail("favour user: " + pane());
        // The floating and machine resource windows hold zvstatus's own text.
        struct {
            const char *entry;
            std::vector<std::string> argv;
            const char *holds;
        } windows[] = {
            {"*machine_status*Actions_Floating_Resources", {binDir() + "/zvstatus", "-F"}, "lic"},
            {"*machine_status*Actions_Resources", {binDir() + "/zvstatus", "-R"}, "ConsumableMemory"},
        };
        for (auto &w : windows) {
            // With no machine selected the window covers what zvstatus prints without a machine
            // name, which is the command it is compared with.
            XmListDeselectAllItems(machine_status);
            // Emptied first, so that the text of the window before cannot pass for this one's.
            last_details_lines.clear();
            fire(w.entry);
            std::string out = runProgram(w.argv, env), shown = text_of(last_details_lines);
            // Equal texts are not enough: both could be empty or the same error. The resource
            // configured at the start must be named as well.
            if (shown != out || out.find(w.holds) == std::string::npos)
                GuiDriver::fail(std::string(w.entry) + ":\n" + shown + "\nzvstatus:\n" + out);
        }
        // The job listings hold zvq's own text.
        struct {
            const char *entry;
            std::string step;
            std::vector<std::string> argv;
        } listings[] = {
            {"*job_status*Actions_ExDetails", b1, {binDir() + "/zvq", "-x", "-l", b1}},
            {"*job_status*Actions_Status", a1, {binDir() + "/zvq", "-s", a1}},
        };
        for (auto &l : listings) {
            select_steps({l.step});
            last_details_lines.clear();
            fire(l.entry);
            std::string out = runProgram(l.argv, env), shown = text_of(last_details_lines);
            // Two empty texts would be equal too, so an empty listing counts as a failure.
            if (shown != out || out.empty())
                GuiDriver::fail(std::string(l.entry) + ":\n" + shown + "\nzvq:\n" + out);
        }
        // The report as root: Long, ann's steps, the history file, into a file: zvsummary's own text.
        tkCreate_Report_Window();
        // The casts are there because Motif declares the string parameter without const; the field
        // takes its own copy of the text.
        XmTextFieldSetString(report_field("User"), const_cast<char *>(ann.name.c_str()));
        XmTextFieldSetString(report_field("Input"), const_cast<char *>(history.c_str()));
        XmTextFieldSetString(report_field("Output"), const_cast<char *>(report.c_str()));
        // Long, as the user's click on its toggle.
        click_radio_toggle(report_format_toggle(1), 1);
        XtCallCallbacks(XtNameToWidget(report_data, "*OK"), XmNactivateCallback, nullptr);
        // The expected text comes from running the command itself with the same choices as the
        // window: long form, ann's steps, the same history file.
        std::string want_report = runProgram({binDir() + "/zvsummary", "-l", "-u", ann.name, history}, env);
        // The record of the cancelled a2, waited for before this interface started, is what puts
        // ann's name in the report. Without this check two reports with no steps in them could
        // agree.
        if (want_report.find(ann.name) == std::string::npos) GuiDriver::fail("zvsummary: " + want_report);
        // The file is filled after the OK callback returns. A half-written file compares unequal
        // and is simply read again.
        if (!pump_until([&] { return slurp(report) == want_report; }, 30))
            GuiDriver::fail("report file:\n" + slurp(report) + "\nzvsummary:\n" + want_report);
    });
    EXPECT_EQ(errs, "");
    // The first letter of the name picks the owner in whose home the file goes: a1 is ann's, b1
    // and b2 are bob's. The cancelled a2 needs none.
    for (std::string n : {"a1", "b1", "b2"}) c.writeFile(n[0] == 'a' ? ann : bob, n + ".go", "go\n");
    EXPECT_TRUE(c.stopAll());
}

// Root suspends and resumes the running r1 and changes a flag of the idle i1; ann then binds that
// same i1 to her reservation. Both runs need r1 to keep the machine so that i1 stays idle.
TEST(XzelvaCluster, BackfillPreemptionAndReservationBinding) {
    std::string why = Cluster::missing({"zvsubmit", "zvq", "zvpreempt", "zvbind", "zvmkres", "zvmodify"});
    if (!why.empty()) GTEST_SKIP() << why;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    common_settings(c);
    c.set("SCHEDULER_TYPE = BACKFILL");
    c.set("RESERVATION_MIN_ADVANCE_TIME = 0");
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser ann = c.user("zvuf");
    ASSERT_FALSE(ann.name.empty()) << "useradd failed";
    // The stanza needs the user's name, known only once the user is created, which is after
    // prepare. The configuration is therefore written again, and before startAll, so that the
    // daemons start with it.
    c.set(ann.name + ": type = user\n\tmax_reservations = 1");
    c.writeConfig();
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    std::string r1 = waiting_job(c, ann, "r1", "# @ wall_clock_limit = 600\n");
    ASSERT_TRUE(c.waitFor("r1 running", [&] { return c.stepState(ann, r1) == "R"; }));
    std::string i1 = waiting_job(c, ann, "i1", "# @ wall_clock_limit = 60\n");
    // A reservation of ann's, an hour on: made with zvmkres, as she would.
    time_t t = time(nullptr) + 3600;
    struct tm tmv;
    // Broken down as UTC to agree with the TZ=UTC given to zvmkres below; in a local zone the
    // start would be off by the zone's offset. The format has no seconds, so 14:05:42 becomes
    // 14:05.
    gmtime_r(&t, &tmv);
    char when[64];
    strftime(when, sizeof when, "%m/%d/%Y %H:%M", &tmv);
    // Starts as a failure, so a command that never delivers an exit code does not look successful.
    int code = -1;
    std::string out = c.runAs(
        ann, 0, {"/usr/bin/env", "TZ=UTC", binDir() + "/zvmkres", "-t", when, "-d", "10", "-n", "1"}, &code);
    ASSERT_EQ(code, 0) << out;
    size_t at = out.find("The reservation ");
    ASSERT_NE(at, std::string::npos) << out;
    // Steps over the 16 characters of the phrase; the identifier then runs to the next blank. From
    // "The reservation zm1.5.r has" the cut is 7 characters from position 16, "zm1.5.r".
    at += 16;
    std::string res = out.substr(at, out.find(' ', at) - at);
    auto env = c.env(c.machine(0));

    // root's interface: Preempt > Suspend shows E, Resume Preempted Job R again.
    std::string errs = interface_as(c, x, nullptr, [&] {
        auto st = [&](const std::string &s) { return state_of(env, s); };
        select_steps({r1});
        fire("*job_status*Admin_Preempt_Suspend");
        // E must be seen before the resume is fired. The wait for R afterwards would otherwise
        // succeed at once on a step that was never suspended.
        if (!pump_until([&] { return st(r1) == "E"; }, 30)) GuiDriver::fail("suspended: " + st(r1));
        select_steps({r1});
        fire("*job_status*Admin_Unpreempt");
        if (!pump_until([&] { return st(r1) == "R"; }, 30)) GuiDriver::fail("resumed: " + st(r1));
        // Preemption prevented, asked, and allowed again: zvq -l shows the step's flag.
        auto preemptable = [&](const std::string &s) {
            // The label is matched with its 8 leading blanks, 21 characters in all, and the rest
            // of that line is the value, "yes" or "no".
            std::string l = runProgram({binDir() + "/zvq", "-l", s}, env);
            size_t k = l.find("        Preemptable: ");
            return k == std::string::npos ? std::string() : l.substr(k + 21, l.find('\n', k) - k - 21);
        };
        // The order matters: "yes" after the second entry shows a change only because the first
        // entry has just made it "no".
        struct {
            const char *entry;
            bool prompt;
            const char *shown;
        } flags[] = {{"*job_status*Admin_NoPreempt", true, "no"},
                     {"*job_status*Admin_AllowPreempt", false, "yes"}};
        for (auto &f : flags) {
            clear_pane();
            select_steps({i1});
            fire_and_confirm(f.entry, f.prompt, f.entry);
            if (!pump_until([&] { return preemptable(i1) == f.shown; }, 30))
                GuiDriver::fail(std::string(f.entry) + ": preemptable " + preemptable(i1) + "\n" + pane());
        }
        app_data.prompt = False;
        // The scheduler finder names the configured type.
        clear_pane();
        fire("*machine_status*Actions_Find_Scheduler");
        // The whole pane is compared, not searched, so it has to be cleared just before the entry
        // is fired.
        if (pane() != "The BACKFILL scheduler is in use.\n") GuiDriver::fail("scheduler finder: " + pane());
    });
    EXPECT_EQ(errs, "");

    // ann's interface: Bind offers her reservation (cut to 24 characters); Unbind takes the step out.
    auto ann_env = env;
    ann_env.push_back("HOME=" + c.home(ann));
    // Gives what follows the 16 character label. A missing line and a line with nothing after the
    // label both give an empty string, which is how an unbound step is recognised below.
    auto bound_to = [&](const std::vector<std::string> &e) {
        std::string l = runProgram({binDir() + "/zvq", "-l", i1}, e);
        size_t k = l.find("Reservation ID: ");
        return k == std::string::npos ? std::string() : l.substr(k + 16, l.find('\n', k) - k - 16);
    };
    errs = interface_as(c, x, &ann, [&] {
        select_steps({i1});
        fire("*job_status*Actions_Bind");
        Widget box = XtNameToWidget(toplevel, "*Res_ID_selection");
        if (!box) return GuiDriver::fail("no reservation box");
        XmString *items = nullptr;
        int n = 0;
        // The item array stays the list widget's own and must not be freed here. Only the text
        // that XmStringGetLtoR allocates for each item is released, with XtFree.
        XtVaGetValues(XmSelectionBoxGetChild(box, XmDIALOG_LIST), XmNitems, &items, XmNitemCount, &n,
                      nullptr);
        std::string offered;
        for (int i = 0; i < n; ++i) {
            char *s = nullptr;
            XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s);
            offered += std::string(s ? s : "") + " ";
            XtFree(s);
        }
        std::string shown = res.substr(0, 24);
        // Each item adds its text and a blank, so this holds only when the list has exactly one
        // entry, the shortened name. An identifier of 24 characters or fewer is offered whole.
        if (offered != shown + " ") GuiDriver::fail("offered: " + offered + " for " + res);
        press_ok(box, shown);
        // The box is answered with the shortened name, yet the step must be bound to the full
        // identifier, so the interface has to find its way back from one to the other.
        if (!pump_until([&] { return bound_to(ann_env) == res; }, 30))
            GuiDriver::fail("bound to: " + bound_to(ann_env) + "\n" + pane());
        select_steps({i1});
        fire("*job_status*Actions_Unbind");
        if (!pump_until([&] { return bound_to(ann_env).empty(); }, 30)) GuiDriver::fail("still bound");
    });
    EXPECT_EQ(errs, "");
    // Both steps are ann's, and i1 gets its file too, since unbinding leaves it in the queue.
    for (const char *n : {"r1", "i1"}) c.writeFile(ann, std::string(n) + ".go", "go\n");
    EXPECT_TRUE(c.stopAll());
}
