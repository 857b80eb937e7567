// The panes' actions against a program directory whose every command records its arguments.
#include <gtest/gtest.h>
// clang-format off
#include <X11/keysym.h>
#include <Xm/Xm.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
// clang-format on

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../actions/Actions.h"
#include "../actions/Launch.h"
#include "../actions/Report.h"
#include "../builder/Builder.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "GuiDriver.h"

namespace {

// A gtest assertion made in the child would stay in the child, so a failed condition is written to
// the pipe with GuiDriver::fail and the parent compares the whole report with "". The child
// carries on after a failure, so a widget that may be null has to be tested again before it is
// used. The text is evaluated only on failure, which means a message built from r.lines() reads
// the log again at that moment.
#define CHECK(cond, what)                   \
    do {                                    \
        if (!(cond)) GuiDriver::fail(what); \
    } while (0)

// The display of the binary's own X server (set up by its global environment).
#define NEED_DISPLAY()                                                   \
    do {                                                                 \
        if (!getenv("DISPLAY")) GTEST_SKIP() << "Xvfb is not available"; \
    } while (0)

// The programs that Recorders writes. An action whose program has no recorder here leaves no line
// in the log, and its menu entry may come up insensitive, as
// EntriesOfMissingProgramsAreInsensitive shows by removing two of them.
const char *kPrograms[] = {"zvcancel",  "zvprio",    "zvhold",     "zvmodify",    "zvbind",    "zvq",
                           "zvstatus",  "zvctl",     "zvfavorjob", "zvfavoruser", "zvpreempt", "zvmovejob",
                           "zvacctmrg", "zvsummary", "zvclass",    "zvlaunch"};

// A directory of recorders: each appends "name|arg|arg..." to the log and prints one line.
struct Recorders {
    std::string dir, log;
    Recorders() {
        // mkdtemp writes the name it chose over the X's, so the template has to be a writable
        // array and not a string literal.
        char d[] = "/tmp/zvact.XXXXXX";
        dir = mkdtemp(d) ? d : "";
        log = dir + "/log";
        for (const char *p : kPrograms) {
            // The script cuts its own path down to the last component and joins the arguments with
            // bars: zvhold called with -s and h1.1.0 logs "zvhold|-s|h1.1.0" and then prints "out
            // of zvhold -s h1.1.0". The log line comes before the output, so a test that has seen
            // the line can't yet count on the output and must wait for it separately.
            std::string f = dir + "/" + p;
            std::ofstream o(f);
            // One write per line: commands run side by side.
            o << "#!/bin/sh\nl=\"${0##*/}\"\nfor a in \"$@\"; do l=\"$l|$a\"; done\nprintf '%s\\n' \"$l\" >> "
              << log << "\necho \"out of ${0##*/} $*\"\n";
            o.close();
            // An ofstream creates its file without execute permission, so it is added here.
            chmod(f.c_str(), 0755);
        }
    }
    // Runs in the test's own process only: the child leaves inChild by _exit, which runs no
    // destructors, so its copy of this object does not delete the directory under the parent.
    // Reports and other files the tests put beside the recorders go too, since rmdir takes only an
    // empty directory.
    ~Recorders() {
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    // A log that does not exist reads as no lines, which is the state after clear() and before the
    // first command has run.
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::ifstream in(log);
        std::string l;
        while (std::getline(in, l)) v.push_back(l);
        return v;
    }
    // The next recorder creates the log again by appending to it. Wait for the commands already
    // started before calling this, or a late one writes its line into the log of the next check.
    void clear() const { unlink(log.c_str()); }
};

// Handles one event at a time and tests the condition between events, sleeping only when none is
// pending. XtIMAll takes in timers and other input sources as well as X events. Many callers
// ignore the result, because the CHECK that follows reports what was missing.
bool pump_for(const std::function<bool()> &cond, int seconds) {
    // The limit is stretched by the machine's time scale: 20 seconds at a scale of 2 become 40000
    // ms.
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(seconds * 1000 * zvtest::time_scale()));
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (XtAppPending(AppContext))
            XtAppProcessEvent(AppContext, XtIMAll);
        else
            usleep(10000);
    }
    return true;
}

// Builds the interface from command line words, with the program name put in front. The words and
// the pointer array are static so that they outlive this call, in case the interface keeps
// pointers into them.
void build(std::vector<std::string> args) {
    static std::vector<std::string> keep;
    keep = std::move(args);
    keep.insert(keep.begin(), "xzelva");
    static std::vector<char *> argv;
    argv.clear();
    // The pointers are taken only after the insert above, which may move the strings. The closing
    // null is not counted in the argument count handed to xzelva_setup.
    for (auto &a : keep) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ConfigInfo ci;
    ci.master_program = "/nonexistent/zv_master";
    xzelva_setup(static_cast<int>(keep.size()), argv.data(), false, &ci);
    // The count bounds the loop, so events that keep producing new ones can't hold the test here.
    for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
}

// A path that starts with "*" matches at any depth below toplevel. The result is null when nothing
// matches, which several checks rely on to show that a window is absent.
Widget find(const std::string &path) { return XtNameToWidget(toplevel, path.c_str()); }

// Three steps (two of ann's, one of bob's) and two machines, listed in the panes.
void fill_panes() {
    struct {
        const char *host;
        int job, step;
        const char *owner;
    } jobs[] = {{"h1", 1, 0, "ann"}, {"h1", 2, 1, "ann"}, {"h2", 3, 0, "bob"}};
    // Element i of the object list and element i of the string list describe the same line, so
    // both are emptied and filled together. Positions 0, 1 and 2 are the steps h1.1.0, h1.2.1 and
    // h2.3.0, and the expected command lines below are written in those terms.
    cmd_ProcList.clear();
    cmd_ProcStrings.clear();
    for (auto &j : jobs) {
        Proc *p = new Proc;
        p->host = j.host;
        p->job_number = j.job;
        p->step_number = j.step;
        p->owner = j.owner;
        p->class_name = "small";
        p->group = "No_Group";
        cmd_ProcList.push_back(p);
        cmd_ProcStrings.push_back(std::string(j.host) + "." + std::to_string(j.job) + "." +
                                  std::to_string(j.step) + " " + j.owner);
    }
    // The count is kept by hand and must agree with the number of entries in the table above.
    cmd_Nprocs = 3;
    tkListRefresh(job_status, cmd_ProcStrings);
    cmd_StatusList.clear();
    cmd_WholeStatusList.clear();
    cmd_StatusStrings.clear();
    for (const char *m : {"m1", "m2"}) {
        StatusLine *l = new StatusLine;
        l->name = m;
        cmd_StatusList.push_back(l);
        // Both machine lists hold the same StatusLine object, so a change made through one shows
        // in the other.
        cmd_WholeStatusList.push_back(l);
        cmd_StatusStrings.push_back(m);
    }
    cmd_Nmachines = 2;
    tkListRefresh(machine_status, cmd_StatusStrings);
}

// The panes are filled again first: a refresh timer of an earlier action may have emptied them.
void select_lines(Widget list, const std::vector<int> &positions) {
    // Filling has to come before selecting, since it replaces the items that the selection refers
    // to.
    fill_panes();
    XmListDeselectAllItems(list);
    // A selection of several lines as the user's extended selection makes it.
    unsigned char policy = 0;
    // Under multiple selection each XmListSelectPos adds a line to those already chosen. The
    // list's own policy is read first and put back afterwards, so the action under test meets the
    // widget as the interface made it.
    XtVaGetValues(list, XmNselectionPolicy, &policy, nullptr);
    XtVaSetValues(list, XmNselectionPolicy, XmMULTIPLE_SELECT, nullptr);
    // Motif counts list positions from 1 and takes 0 for the last item, hence the + 1. The False
    // keeps the list's selection callbacks from being called.
    for (int p : positions) XmListSelectPos(list, p + 1, False);
    XtVaSetValues(list, XmNselectionPolicy, policy, nullptr);
}

// Commands started side by side reach the log in any order, so both sides of a comparison are
// sorted first: {"b", "a"} gives "a\nb\n". Order is therefore not checked, but a missing, extra or
// repeated line is.
std::string joined(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    std::string s;
    for (auto &l : v) s += l + "\n";
    return s;
}

// Answers the open question with Yes. With no question it does nothing, and the check of the
// command that should have followed reports the failure.
void yes() {
    if (action_question) XtCallCallbacks(action_question, XmNokCallback, nullptr);
}

}  // namespace

// Up and Down move between a window's fields and Return goes on to the next, in the report window and the
// job builder: the keys sent to the field that has the focus, the window holding the input focus as a
// window manager would give it, under the explicit focus a user's resources may choose (the default
// follows the pointer, where the keys do not move the focus).
TEST(XzelvaActions, FieldsMoveByUpDownAndReturnKeys) {
    NEED_DISPLAY();
    std::string errs = GuiDriver::inChild([&] {
        build({"-xrm", "*keyboardFocusPolicy: explicit"});
        Display *dpy = XtDisplay(toplevel);
        // XSetInputFocus on a window that is not viewable is an X protocol error, so the shell is
        // waited for first. The focus change itself arrives as events, so it is waited for as
        // well, and the return value tells whether the field really has it.
        auto focus_on = [&](Widget shell, Widget field) {
            pump_for(
                [&] {
                    XWindowAttributes a;
                    return XtWindow(shell) && XGetWindowAttributes(dpy, XtWindow(shell), &a) &&
                           a.map_state == IsViewable;
                },
                10);
            XSetInputFocus(dpy, XtWindow(shell), RevertToParent, CurrentTime);
            XmProcessTraversal(field, XmTRAVERSE_CURRENT);
            pump_for([&] { return XmGetFocusWidget(shell) == field; }, 5);
            return XmGetFocusWidget(shell) == field;
        };
        // Goes to whichever widget has the focus now, so a series of keys walks from field to
        // field. Without a focus widget no key is sent, and walk reports where the focus is.
        auto key = [&](Widget shell, KeySym sym) {
            Widget at = XmGetFocusWidget(shell);
            if (!at) return;
            XEvent ev;
            memset(&ev, 0, sizeof ev);
            ev.xkey.display = dpy;
            ev.xkey.window = XtWindow(at);
            // An X key event carries a keycode, so the keysym is translated through the server's
            // own keyboard mapping. The zeroed event leaves the modifier state empty: no Shift or
            // Control is held.
            ev.xkey.root = DefaultRootWindow(dpy);
            ev.xkey.time = CurrentTime;
            ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
            ev.xkey.same_screen = True;
            for (int type : {KeyPress, KeyRelease}) {
                // With an empty event mask XSendEvent delivers to the client that created the
                // window, here the interface itself, whatever events the window has selected.
                ev.xkey.type = type;
                XSendEvent(dpy, XtWindow(at), False, 0, &ev);
            }
            XFlush(dpy);
        };
        // A builder field's input, found by its label's name.
        auto builder_field = [](const char *name) -> Widget {
            // The label and its input share a parent, so the label's name identifies the field:
            // "Arguments" is looked up as "*fr1*Arguments", then "input" is looked up below the
            // label's parent. An unknown label gives null.
            Widget label = XtNameToWidget(job_build_window, (std::string("*fr1*") + name).c_str());
            return label ? XtNameToWidget(XtParent(label), "input") : nullptr;
        };
        struct Move {
            KeySym key;
            const char *to;
        };
        // Puts the focus on the first field, then checks it after each key. A move starts where
        // the one before it ended, so one wrong step usually makes the later ones fail too; read
        // the first message. The message names the parent of the focused widget, because builder
        // inputs are all called "input".
        auto walk = [&](const char *window, Widget shell, std::function<Widget(const char *)> field,
                        const char *first, std::initializer_list<Move> moves) {
            CHECK(field(first) && focus_on(shell, field(first)),
                  std::string(window) + ": " + first + " has the focus");
            for (auto &m : moves) {
                Widget want = field(m.to);
                key(shell, m.key);
                pump_for([&] { return XmGetFocusWidget(shell) == want; }, 5);
                Widget got = XmGetFocusWidget(shell);
                CHECK(got && got == want, std::string(window) + ": " + XKeysymToString(m.key) + " to " +
                                              m.to + ", focus on " +
                                              (got ? XtName(XtParent(got)) : "nothing"));
            }
        };
        tkCreate_Report_Window();
        walk("report", report_data, report_field, "User",
             {{XK_Down, "Class"},
              {XK_Down, "ZelvaGroup"},
              {XK_Up, "Class"},
              {XK_Up, "User"},
              {XK_Return, "Class"},
              {XK_Up, "User"}});
        BuildJob(nullptr, nullptr, nullptr);
        walk("builder", job_build_window, builder_field, "Executable",
             {{XK_Down, "Arguments"}, {XK_Down, "Stdin"}, {XK_Up, "Arguments"}, {XK_Return, "Stdin"}});
    });
    EXPECT_EQ(errs, "");
}

TEST(XzelvaActions, CommandLinesByArgumentVector) {
    NEED_DISPLAY();
    // Made before the child starts, so that the child inherits the directory's name and the parent
    // removes the directory once the child has ended.
    Recorders r;
    ASSERT_FALSE(r.dir.empty());
    std::string errs = GuiDriver::inChild([&] {
        // Set before build(), because the menu entries' sensitivity depends on which programs are
        // found in this directory.
        runner_bin_dir = r.dir;
        build({});
        app_data.prompt = False;
        fill_panes();
        // An administrator's identity, so the actions below are not refused for lack of authority;
        // RemoteClusterAndRefusals tries the other side.
        this_user.name = "root";
        this_user.admin = 1;
        Is_Torvane_Administrator = 1;
        using Fn = std::function<void()>;
        // Hides the fire() of Click.h inside this test. It runs nothing itself: it returns a
        // closure that calls the callback with the number as client data, the way a menu entry
        // passes its operation code. The widget and call data are null.
        auto fire = [](XtCallbackProc cb, long cd) {
            return [cb, cd] { cb(nullptr, reinterpret_cast<XtPointer>(cd), nullptr); };
        };
        struct Case {
            const char *what;
            // The address of the global is kept, so the pane's widget is read when the case runs.
            Widget *list;
            std::vector<int> sel;
            Fn act;
            // One string for each command expected, in any order. Cancel puts both steps in one
            // command, while suspend starts one command per step. The words are compared as the
            // program received them: "a;$(id)" must arrive as a single unexpanded argument,
            // whereas "a b" given to cmdJobOrderUser becomes two.
            std::vector<std::string> want;
        } cases[] = {
            {"cancel", &job_status, {0, 1}, fire(JobCancel, 0), {"zvcancel|h1.1.0|h1.2.1"}},
            {"hold", &job_status, {0}, fire(JobHold, 0), {"zvhold|h1.1.0"}},
            {"syshold", &job_status, {0}, fire(JobHold, 1), {"zvhold|-s|h1.1.0"}},
            {"release", &job_status, {2}, fire(JobHold, 2), {"zvhold|-r|h2.3.0"}},
            {"unbind", &job_status, {0}, fire(JobUnBind, 0), {"zvbind|-r|h1.1.0"}},
            {"suspend",
             &job_status,
             {0, 1},
             fire(JobModify, 10),
             {"zvpreempt|-m|su|h1.1.0", "zvpreempt|-m|su|h1.2.1"}},
            {"resume", &job_status, {1}, fire(JobModify, 2), {"zvpreempt|-r|h1.2.1"}},
            {"nopreempt batch",
             &job_status,
             {0, 1},
             fire(JobModify, 5),
             {"zvmodify|-p|nopreempt|h1.1.0|h1.2.1"}},
            {"favor job", &job_status, {1}, fire(JobOrderProc, 0), {"zvfavorjob|-q|h1.2.1"}},
            {"unfavor job", &job_status, {1}, fire(JobOrderProc, 1), {"zvfavorjob|-q|-u|h1.2.1"}},
            {"details", &job_status, {0, 1}, fire(JobDetails, 0), {"zvq|-l|h1.1.0|h1.2.1"}},
            {"ex status", &job_status, {0}, fire(JobExStatus, 0), {"zvq|-x|h1.1.0"}},
            {"ex details", &job_status, {0}, fire(JobExDetails, 0), {"zvq|-x|-l|h1.1.0"}},
            {"status report", &job_status, {0}, fire(JobStatusReport, 0), {"zvq|-s|h1.1.0"}},
            {"res use, no step", &job_status, {}, fire(JobResUse, 0), {"zvq|-w"}},
            {"res use on m1",
             &job_status,
             {0, 1},
             [] { cmdJobResUse("m1"); },
             {"zvq|-w|h1.1.0|-h|m1", "zvq|-w|h1.2.1|-h|m1"}},
            {"host details",
             &machine_status,
             {0, 1},
             fire(HostDetails, 0),
             {"zvstatus|-l|m1", "zvstatus|-l|m2"}},
            {"adapters", &machine_status, {0, 1}, fire(HostAdapter, 0), {"zvstatus|-a|m1|m2"}},
            {"mcms", &machine_status, {1}, fire(HostMCMs, 0), {"zvstatus|-M|m2"}},
            {"resources", &machine_status, {0}, fire(HostResources, 0), {"zvstatus|-R|m1"}},
            {"floating", &machine_status, {}, fire(HostFloatingResources, 0), {"zvstatus|-F"}},
            {"drain startd",
             &machine_status,
             {0, 1},
             fire(HostControl, 17),
             {"zvctl|-h|m1|drain|startd", "zvctl|-h|m2|drain|startd"}},
            {"purge", &machine_status, {0, 1}, [] { cmdHostPurge("h"); }, {"zvctl|-h|h|purge|m1|m2"}},
            {"capture",
             &machine_status,
             {0},
             [] { hostReallyControl(nullptr, 38, "x y"); },
             {"zvctl|-h|m1|capture|x|y"}},
            {"start elsewhere", &machine_status, {0}, fire(HostControl, 69), {"zvctl|-h|m1|start"}},
            {"version", &machine_status, {0}, fire(HostVersion, 0), {"zvctl|-h|m1|version"}},
            {"favor user",
             &job_status,
             {},
             [] { cmdJobOrderUser("a;$(id)", 0); },
             {"zvfavoruser|-q|a;$(id)"}},
            {"unfavor users", &job_status, {}, [] { cmdJobOrderUser("a b", 1); }, {"zvfavoruser|-q|-u|a|b"}},
            {"collect",
             &machine_status,
             {0, 1},
             [] { tkSystem(cmdCollectAcctMrg("/d"), nullptr); },
             {"zvacctmrg|-h|m1|m2|-d|/d"}},
            {"collect res",
             &machine_status,
             {0, 1},
             [] { tkSystem(cmdCollectAcctRes(""), nullptr); },
             {"zvacctmrg|-R|-h|m1|m2"}},
        };
        for (auto &c : cases) {
            r.clear();
            select_lines(*c.list, c.sel);
            // The cases that call a cmd function directly, such as cmdHostPurge, pass no
            // selection, so it is taken from the list here before they act. The strings handed
            // over must be those of the same pane.
            tkGetSelectedItems(*c.list, *c.list == job_status ? cmd_ProcStrings : cmd_StatusStrings);
            c.act();
            // Waits for at least the expected number of lines. A surplus line that is already
            // there makes the comparison below fail.
            bool done = pump_for([&] { return r.lines().size() >= c.want.size(); }, 20);
            CHECK(done && joined(r.lines()) == joined(c.want),
                  std::string(c.what) + ": " + joined(r.lines()));
        }
        // A listing's window holds the command's own output.
        r.clear();
        select_lines(job_status, {0, 1});
        // No events are handled between this call and the look at last_details_lines, so the
        // listing has to be complete when JobDetails returns. The expected text is the recorder's
        // own output line.
        JobDetails(nullptr, nullptr, nullptr);
        std::string shown;
        for (auto &l : last_details_lines) shown += l;
        CHECK(shown == "out of zvq -l h1.1.0 h1.2.1\n", "details window " + shown);

        // Priority: a signed value is relative, a bare one absolute; with prompt the question comes first.
        r.clear();
        select_lines(job_status, {0});
        // With prompt off the prompt opens at once. The second call, with prompt on, has to show
        // the question alone, and the prompt only after Yes.
        JobPriority(nullptr, nullptr, nullptr);
        Widget p = find("*prompt");
        CHECK(p != nullptr, "priority prompt");
        if (p) press_ok(p, "20");
        app_data.prompt = True;
        JobPriority(nullptr, nullptr, nullptr);
        CHECK(action_question && !find("*prompt"), "question before the prompt");
        yes();
        p = find("*prompt");
        if (p) press_ok(p, "+5");
        pump_for([&] { return r.lines().size() >= 2; }, 20);
        // The relative change ran second but sorts first, because '+' comes before '-' in ASCII.
        CHECK(joined(r.lines()) == "zvprio|+5|h1.1.0\nzvprio|-p|20|h1.1.0\n",
              "priority " + joined(r.lines()));

        // With prompt: nothing runs before Yes; No runs nothing.
        r.clear();
        // Step h1.1.0 is still selected from the priority check and prompt is still True, so the
        // action has to stop at its question.
        JobHold(nullptr, nullptr, nullptr);
        CHECK(action_question != nullptr, "hold asks");
        CHECK(r.lines().empty(), "ran before Yes");
        yes();
        pump_for([&] { return r.lines().size() >= 1; }, 20);
        CHECK(joined(r.lines()) == "zvhold|h1.1.0\n", "hold after Yes " + joined(r.lines()));
        // NoPreempt on two steps with prompt refuses (one only).
        select_lines(job_status, {0, 1});
        // Empties the messages pane, so that a message from an earlier action can't satisfy the
        // search that follows.
        tkAddText(&message_area, nullptr, 0);
        // The same operation code as "nopreempt batch" above, which sent both steps in one command
        // while prompt was False.
        JobModify(nullptr, reinterpret_cast<XtPointer>(5L), nullptr);
        CHECK(tkGetText(message_area.text).find("2539-199") != std::string::npos, "2539-199");
        // Stop All asks whatever prompt says.
        app_data.prompt = False;
        r.clear();
        HostStopAll(nullptr, nullptr, nullptr);
        CHECK(action_question != nullptr, "stop all asks");
        yes();
        pump_for([&] { return r.lines().size() >= 1; }, 20);
        CHECK(joined(r.lines()) == "zvctl|-g|stop\n", "stop all " + joined(r.lines()));

        // The report: format 1 and the user, into a file; then the format alone.
        r.clear();
        std::string out = r.dir + "/report";
        // The settings are kept between calls and cmdReport builds the command line from them.
        // Building it uses up the user but not the format: the first command has -l and -u ann,
        // the second has -l alone.
        cmdSetReportFormat(1);
        cmdSetReportUser("ann");
        cmdSetReportOutput(out.c_str());
        CmdLine rep = cmdReport();
        tkSystemTo(rep.argv, rep.out, nullptr);
        CmdLine again = cmdReport();
        tkSystem(again.argv, nullptr);
        // The file is written by the command after it records its arguments: wait for both.
        std::string rl;
        // Opens the file anew at each call, so it can be polled while the command is still
        // writing. A missing or partly written file gives false, and rl keeps what was read for
        // the failure message.
        auto reportLine = [&](const std::string &file) {
            std::ifstream rf(file);
            rl.clear();
            std::getline(rf, rl);
            return rl == "out of zvsummary -l -u ann";
        };
        pump_for([&] { return r.lines().size() >= 2 && reportLine(out); }, 20);
        CHECK(joined(r.lines()) == "zvsummary|-l\nzvsummary|-l|-u|ann\n", "report " + joined(r.lines()));
        CHECK(reportLine(out), "report file " + rl);

        // Move: only the other cluster is offered; one command per step with its job identifier.
        config_info.clusters = {"c1", "C1x", "c2"};
        // Differs from "C1x" only in case and must still count as the same cluster, which leaves
        // c1 and c2 to be offered.
        config_info.local_cluster = "C1X";
        select_lines(job_status, {0, 1});
        JobMove(nullptr, nullptr, nullptr);
        Widget mv = find("*cluster_select");
        int offered = 0;
        if (mv) XtVaGetValues(mv, XmNlistItemCount, &offered, nullptr);
        CHECK(mv && offered == 2, "move offers " + std::to_string(offered));
        r.clear();
        if (mv) press_ok(mv, "c2");
        pump_for([&] { return r.lines().size() >= 2; }, 20);
        // The step number is dropped for the move: h1.2.1 is sent as h1.2.
        CHECK(joined(r.lines()) == "zvmovejob|-C|c2|-j|h1.1\nzvmovejob|-C|c2|-j|h1.2\n",
              "move " + joined(r.lines()));
        // A single configured cluster gives a message in the pane instead of a selection box.
        config_info.clusters = {"c1"};
        tkAddText(&message_area, nullptr, 0);
        JobMove(nullptr, nullptr, nullptr);
        CHECK(tkGetText(message_area.text).find("Only one cluster is configured.") != std::string::npos,
              "one cluster");

        // The report window: Long, user ann, an output file; reopened, it keeps its fields.
        r.clear();
        std::string rout = r.dir + "/window_report";
        tkCreate_Report_Window();
        Widget user = report_field("User"), output = report_field("Output");
        CHECK(user && output && report_format_toggle(1), "report fields");
        // CHECK does not stop the test, so the widgets are tested again before they are used.
        if (user && output && report_format_toggle(1)) {
            XmTextFieldSetString(user, const_cast<char *>("ann"));
            XmTextFieldSetString(output, const_cast<char *>(rout.c_str()));
            // Long, as the user's click.
            click_radio_toggle(report_format_toggle(1), 1);
            XtCallCallbacks(XtNameToWidget(report_data, "*OK"), XmNactivateCallback, nullptr);
            pump_for([&] { return r.lines().size() >= 1; }, 20);
            CHECK(joined(r.lines()) == "zvsummary|-l|-u|ann\n", "report window " + joined(r.lines()));
            tkCreate_Report_Window();
            // XmTextFieldGetString returns a copy that the caller has to free with XtFree.
            char *kept = XmTextFieldGetString(report_field("User"));
            CHECK(kept && std::string(kept) == "ann", "report window keeps its fields");
            XtFree(kept);
            // The command writes its record before its output: the file fills a moment later.
            pump_for([&] { return reportLine(rout); }, 20);
            CHECK(reportLine(rout), "report window file " + rl);
        }
        // The five group forms, and a Choices button beside Report Type and Section only.
        for (const char *g : {"radioform", "options_form", "rangeform", "rangetoform", "fileform"})
            CHECK(XtNameToWidget(report_data, (std::string("*work_area.") + g).c_str()),
                  std::string("group ") + g);
        CHECK(XtParent(report_field("Type")) && XtNameToWidget(XtParent(report_field("Type")), "Choices") &&
                  XtNameToWidget(XtParent(report_field("Section")), "Choices") &&
                  !XtNameToWidget(XtParent(report_field("User")), "Choices"),
              "report choices buttons");
        // A field sits two levels below the form of its group, hence the parent's parent.
        CHECK(XtParent(XtParent(report_field("StartTo"))) == XtNameToWidget(report_data, "*rangetoform"),
              "StartTo in the rangetoform");
        // The Choices boxes: a pick fills the field; a text not in the list leaves it and says 2539-007;
        // an empty text is ignored.
        struct {
            // The field's name, the name of its selection box, an entry that the box's list must
            // hold, and the number of entries expected in that list.
            const char *field, *box, *pick;
            int items;
        } picks[] = {{"Type", "report_type", "throughput", 6}, {"Section", "section_type", "allocated", 11}};
        for (auto &pk : picks) {
            Widget f = report_field(pk.field);
            // Emptied first, so that the pick found later can only have come from the box.
            XmTextFieldSetString(f, const_cast<char *>(""));
            XtCallCallbacks(XtNameToWidget(XtParent(f), "Choices"), XmNactivateCallback, nullptr);
            Widget box = XtNameToWidget(XtParent(f), (std::string("*") + pk.box).c_str());
            CHECK(box, std::string("no box ") + pk.box);
            if (!box) continue;
            int n = 0;
            XtVaGetValues(XmSelectionBoxGetChild(box, XmDIALOG_LIST), XmNitemCount, &n, nullptr);
            CHECK(n == pk.items, std::string(pk.box) + " items " + std::to_string(n));
            press_ok(box, pk.pick);
            char *got = XmTextFieldGetString(f);
            CHECK(got && std::string(got) == pk.pick, std::string(pk.field) + " picked " + (got ? got : ""));
            XtFree(got);
            // Each text is delivered as the box's "no match" event. "bogus" must raise the error
            // box, "" must raise none, and in both cases the field keeps the earlier pick.
            for (const char *typed : {"bogus", ""}) {
                XmSelectionBoxCallbackStruct cbs;
                memset(&cbs, 0, sizeof cbs);
                cbs.reason = XmCR_NO_MATCH;
                cbs.value = XmStringCreateLocalized(const_cast<char *>(typed));
                Widget before = XtNameToWidget(toplevel, "*error");
                // An error box left from an earlier round would be found by the same name below.
                // Its parent, the dialog shell, is destroyed with it and the pending events are
                // handled, so the later lookup finds only a box made by this callback.
                if (before) XtDestroyWidget(XtParent(before));
                for (int i = 0; i < 50 && XtAppPending(AppContext); ++i)
                    XtAppProcessEvent(AppContext, XtIMAll);
                XtCallCallbacks(box, XmNnoMatchCallback, &cbs);
                XmStringFree(cbs.value);
                Widget err = XtNameToWidget(toplevel, "*error");
                std::string msg;
                if (err) {
                    XmString xs = nullptr;
                    XtVaGetValues(err, XmNmessageString, &xs, nullptr);
                    char *t = nullptr;
                    if (xs) XmStringGetLtoR(xs, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
                    msg = t ? t : "";
                    XtFree(t);
                }
                if (*typed)
                    CHECK(msg.find("2539-007") != std::string::npos, std::string("no match: ") + msg);
                else
                    CHECK(!err, "an empty text is refused");
                got = XmTextFieldGetString(f);
                CHECK(got && std::string(got) == pk.pick,
                      std::string(pk.field) + " kept " + (got ? got : ""));
                XtFree(got);
            }
        }
        // The report window keeps its fields when it is reopened, so the picks are taken out
        // before it is shown again.
        XmTextFieldSetString(report_field("Type"), const_cast<char *>(""));
        XmTextFieldSetString(report_field("Section"), const_cast<char *>(""));
        // A picture of the details and report windows, for people to look at (not checked).
        select_lines(job_status, {0, 1});
        JobDetails(nullptr, nullptr, nullptr);
        tkCreate_Report_Window();
        auto viewable = [](Widget w) {
            XWindowAttributes a;
            return w && XtWindow(w) && XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) &&
                   a.map_state == IsViewable;
        };
        pump_for([&] { return viewable(report_data); }, 10);
        // Each XSync brings in the events the server has produced so far, and handling them may
        // draw and cause more. A few rounds let the windows finish drawing before the root window
        // is captured.
        for (int round = 0; round < 5; ++round) {
            XSync(XtDisplay(toplevel), False);
            while (XtAppPending(AppContext)) XtAppProcessEvent(AppContext, XtIMAll);
        }
        std::string shot = GuiDriver::picture_dir() + "/xzelva_actions.png";
        std::string cmd = "xwd -silent -root | convert xwd:- png:" + shot + " 2>/dev/null";
        // A missing xwd or convert, or a failed picture, prints a note and does not fail the test.
        if (system(cmd.c_str()) != 0) fprintf(stderr, "no screenshot\n");

        // By class without a central manager to ask: 2539-120 with the operation's title.
        tkAddText(&message_area, nullptr, 0);
        select_lines(machine_status, {0});
        HostControlClass(nullptr, reinterpret_cast<XtPointer>(115L), nullptr);
        CHECK(
            tkGetText(message_area.text).find("2539-120 Could not get classes for Drain Startd by Class.") !=
                std::string::npos,
            "by class " + tkGetText(message_area.text));

        // The user filter: a refused expression keeps the old text and the old filter code; an empty text
        // too.
        {
            // Marks set beforehand so that a change would show. What matters is only that both are
            // the same after the refusals.
            JobSelectionParameters = 9;
            JobUserSelectionString = "ann";
            Widget ju = find("*job_status*Select_User_Jobs");
            CHECK(ju != nullptr, "Select_User_Jobs");
            if (ju) XtCallCallbacks(ju, XmNactivateCallback, nullptr);
            Widget fp = find("*prompt");
            CHECK(fp != nullptr, "user filter prompt");
            tkAddText(&message_area, nullptr, 0);
            // Neither the parenthesis nor the bracket is closed, so this can't be compiled as a
            // regular expression.
            if (fp) press_ok(fp, "(a[");
            CHECK(JobSelectionParameters == 9 && JobUserSelectionString == "ann" &&
                      tkGetText(message_area.text).find("2539-014") != std::string::npos,
                  "refused expression " + tkGetText(message_area.text));
            if (ju) XtCallCallbacks(ju, XmNactivateCallback, nullptr);
            fp = find("*prompt");
            if (fp) press_ok(fp, "");
            // The pane was not emptied after the first refusal. The two refusals have different
            // message numbers, so each search still finds its own.
            CHECK(JobSelectionParameters == 9 &&
                      tkGetText(message_area.text).find("2539-015") != std::string::npos,
                  "empty user");
        }

        // User-defined commands: the resource split at blanks, the identifiers after, three outputs.
        struct U {
            // The value of the output resource and whether a window is expected for it. An unset
            // resource must behave like "none".
            const char *output;
            bool window;
        } outs[] = {{"window", true}, {"none", false}, {nullptr, false}};
        for (auto &u : outs) {
            r.clear();
            // Earlier actions have opened windows too, so the count is compared with its value
            // before the command.
            int windows = tk_output_windows;
            app_data.userJob_command[0] = const_cast<char *>("zvq -s");
            app_data.userJob_parameter[0] = True;
            app_data.userJob_output[0] = const_cast<char *>(u.output);
            select_lines(job_status, {2});
            // The client data counts the commands from 1 while the arrays count from 0: 1 runs
            // userJob_command[0]. Likewise 3 stands for userJob_command[2], which the message
            // calls userJob_Option3_command.
            UserJobDefined(nullptr, reinterpret_cast<XtPointer>(1L), nullptr);
            pump_for([&] { return r.lines().size() >= 1 && (!u.window || tk_output_windows > windows); }, 20);
            CHECK(joined(r.lines()) == "zvq|-s|h2.3.0\n", std::string("user job ") + joined(r.lines()));
            CHECK((tk_output_windows > windows) == u.window, "window count");
        }
        r.clear();
        std::string uf = r.dir + "/user_out";
        // Two blanks between the words: the split must not produce an empty argument, so the
        // expected line is "zvstatus|-l|m2".
        app_data.userMachine_command[1] = const_cast<char *>("zvstatus  -l");
        app_data.userMachine_parameter[1] = True;
        app_data.userMachine_output[1] = const_cast<char *>(uf.c_str());
        select_lines(machine_status, {1});
        UserMachineDefined(nullptr, reinterpret_cast<XtPointer>(2L), nullptr);
        // The output file may appear after the log line, so both are waited for; the file's
        // content is not looked at.
        pump_for([&] { return r.lines().size() >= 1 && access(uf.c_str(), F_OK) == 0; }, 20);
        CHECK(joined(r.lines()) == "zvstatus|-l|m2\n", "user machine " + joined(r.lines()));
        // An unset command runs nothing and names the resource.
        app_data.userJob_command[2] = nullptr;
        tkAddText(&message_area, nullptr, 0);
        UserJobDefined(nullptr, reinterpret_cast<XtPointer>(3L), nullptr);
        CHECK(tkGetText(message_area.text).find("userJob_Option3_command") != std::string::npos,
              "unset command");
    });
    EXPECT_EQ(errs, "");
}

TEST(XzelvaActions, RemoteClusterAndRefusals) {
    NEED_DISPLAY();
    Recorders r;
    ASSERT_FALSE(r.dir.empty());
    std::string errs = GuiDriver::inChild([&] {
        runner_bin_dir = r.dir;
        // With a remote cluster each command gains -X c2, but its place differs by program: first
        // for zvcancel, last for zvq, before the machine for zvstatus. The machine is then given
        // with -h, where the local form of the same two commands has it bare.
        build({"-XCluster", "c2"});
        app_data.prompt = False;
        fill_panes();
        this_user.name = "root";
        this_user.admin = 1;
        Is_Torvane_Administrator = 1;
        select_lines(job_status, {0, 1});
        JobCancel(nullptr, nullptr, nullptr);
        JobDetails(nullptr, nullptr, nullptr);
        select_lines(machine_status, {0});
        HostDetails(nullptr, nullptr, nullptr);
        HostAdapter(nullptr, nullptr, nullptr);
        pump_for([&] { return r.lines().size() >= 4; }, 20);
        CHECK(joined(r.lines()) == joined({"zvcancel|-X|c2|h1.1.0|h1.2.1", "zvq|-l|h1.1.0|h1.2.1|-X|c2",
                                           "zvstatus|-l|-X|c2|-h|m1", "zvstatus|-a|-X|c2|-h|m1"}),
              "remote " + joined(r.lines()));

        // ann on bob's job: refused, nothing sent.
        this_user.name = "ann";
        // The administrator's rights are taken away as well as the name. With them still set,
        // ownership of the step would not be what decides.
        this_user.admin = 0;
        Is_Torvane_Administrator = 0;
        r.clear();
        tkAddText(&message_area, nullptr, 0);
        // Position 2 is bob's step, h2.3.0. The two actions together have to leave all four
        // messages in the pane.
        select_lines(job_status, {2});
        JobCancel(nullptr, nullptr, nullptr);
        JobHold(nullptr, reinterpret_cast<XtPointer>(1L), nullptr);
        std::string pane = tkGetText(message_area.text);
        for (const char *m : {"2539-052", "2539-081", "2539-080", "2539-083"})
            CHECK(pane.find(m) != std::string::npos, std::string("missing ") + m + " in " + pane);
        // Of three, the refused one is left out of the one line.
        select_lines(job_status, {0, 2, 1});
        JobCancel(nullptr, nullptr, nullptr);
        pump_for([&] { return r.lines().size() >= 1; }, 20);
        // The log has not been emptied since the refused cancel and hold, so finding this one line
        // alone also shows that those sent nothing.
        CHECK(joined(r.lines()) == "zvcancel|-X|c2|h1.1.0|h1.2.1\n", "mixed " + joined(r.lines()));
        // Nothing selected.
        tkAddText(&message_area, nullptr, 0);
        select_lines(job_status, {});
        JobCancel(nullptr, nullptr, nullptr);
        CHECK(tkGetText(message_area.text).find("2539-009") != std::string::npos, "2539-009");
        // A machine command of a non-administrator: one refusal, no command.
        tkAddText(&message_area, nullptr, 0);
        select_lines(machine_status, {0, 1});
        HostControl(nullptr, reinterpret_cast<XtPointer>(76L), nullptr);
        pane = tkGetText(message_area.text);
        // Two machines are selected, yet the refusal may appear only once, so a second occurrence
        // is searched for after the first.
        size_t first = pane.find("2539-059");
        CHECK(first != std::string::npos && pane.find("2539-059", first + 1) == std::string::npos,
              "2539-059 once");
    });
    EXPECT_EQ(errs, "");
}

TEST(XzelvaActions, EntriesOfMissingProgramsAreInsensitive) {
    NEED_DISPLAY();
    Recorders r;
    ASSERT_FALSE(r.dir.empty());
    // Removed before build(), so that the interface finds the programs missing when its menus are
    // made.
    unlink((r.dir + "/zvmodify").c_str());
    unlink((r.dir + "/zvctl").c_str());
    std::string errs = GuiDriver::inChild([&] {
        runner_bin_dir = r.dir;
        Is_Torvane_Administrator = 1;
        build({});
        struct {
            // Modify_ConsCpus and ExtendWall are expected insensitive without zvmodify, Stop and
            // Purge without zvctl. Admin_Start must stay sensitive although zvctl is gone, and
            // Cancel and Details still have their programs.
            const char *name;
            bool sensitive;
        } t[] = {
            {"*job_status*Actions_Cancel", true},      {"*job_status*Actions_Modify_ConsCpus", false},
            {"*job_status*Admin_ExtendWall", false},   {"*machine_status*Admin_Start", true},
            {"*machine_status*Admin_Stop", false},     {"*machine_status*Admin_Purge", false},
            {"*machine_status*Actions_Details", true},
        };
        for (auto &e : t) {
            // XtIsSensitive also takes the ancestors into account, so an insensitive menu above
            // the entry would count as well. An entry that is not found fails the check too.
            Widget w = find(e.name);
            CHECK(w && XtIsSensitive(w) == e.sensitive, std::string(e.name) + " sensitivity");
        }
    });
    EXPECT_EQ(errs, "");
}

TEST(XzelvaActions, ScriptTextGainsItsLineEndAndLeavesNoScratchFile) {
    // A directory used by this test alone, so anything left in it afterwards comes from the call
    // below. No display is needed, and the test runs in its own process without a child.
    char d[] = "/tmp/zvtmp.XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    std::vector<std::string> l;
    {
        zvtest::ScopedEnv tmpdir("TMPDIR", d);
        // The length covers the text without its terminating null: 6 characters, a newline and 6
        // more make 13. The last line has no newline of its own and must gain one, while the first
        // must not get a second.
        l = cmdReadScriptFile(nullptr, "echo a\necho b", 13);
    }
    EXPECT_EQ(l, (std::vector<std::string>{"echo a\n", "echo b\n"}));
    DIR *dir = opendir(d);
    int left = 0;
    while (dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++left;
    closedir(dir);
    EXPECT_EQ(left, 0);
    rmdir(d);
}

TEST(XzelvaActions, LaunchStartsACopyPerCheckedCluster) {
    NEED_DISPLAY();
    Recorders r;
    ASSERT_FALSE(r.dir.empty());
    std::string errs = GuiDriver::inChild([&] {
        runner_bin_dir = r.dir;
        launch_program = r.dir + "/zvlaunch";
        // The options are given here because each copy has to be started with the same ones, after
        // its own -X.
        build({"-job_sort", "priority"});
        config_info.clusters = {"c1", "c2", "c3"};
        // Matches c1 without regard to case. The button of the local cluster is created but not
        // managed, so launch_ckbox keeps the same indexes as config_info.clusters.
        config_info.local_cluster = "C1";
        tkLaunchDialog(main_window);
        CHECK(launch_ckbox.size() == 3 && !XtIsManaged(launch_ckbox[0]) && XtIsManaged(launch_ckbox[1]) &&
                  XtIsManaged(launch_ckbox[2]) && XmToggleButtonGetState(launch_ckbox[1]),
              "buttons for c2 and c3, set");
        Position x = 0, y = 0;
        Dimension w = 0, h = 0;
        XtVaGetValues(main_window, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, nullptr);
        // The geometry expected of a copy: the main window's size, its position moved by dx and
        // dy. For a window of 600x400 at 10, 20 the first copy, moved by 100 and 1, gets
        // 600x400+110+21, and the second, moved by 200 and 26, gets 600x400+210+46.
        auto geo = [&](int dx, int dy) {
            return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x + dx) + "+" +
                   std::to_string(y + dy);
        };
        auto copy = [&](const char *c, int dx, int dy) {
            return std::string("zvlaunch|-X|") + c + "|-job_sort|priority|-geometry|" + geo(dx, dy);
        };
        cluster_launch_cb(nullptr, nullptr, nullptr);
        pump_for([&] { return r.lines().size() >= 2; }, 20);
        CHECK(joined(r.lines()) == joined({copy("c2", 100, 1), copy("c3", 200, 26)}),
              "two copies " + joined(r.lines()));
        r.clear();
        tkLaunchDialog(main_window);
        XmToggleButtonSetState(launch_ckbox[1], False, False);
        cluster_launch_cb(nullptr, nullptr, nullptr);
        pump_for([&] { return r.lines().size() >= 1; }, 20);
        // Started alone, c3 takes the offset that c2 had before: the offsets follow the number of
        // copies started and not the place of the button.
        CHECK(joined(r.lines()) == joined({copy("c3", 100, 1)}), "c3 alone " + joined(r.lines()));
        // None checked: nothing starts (a later command's line is the only one).
        r.clear();
        tkLaunchDialog(main_window);
        for (Widget b : launch_ckbox) XmToggleButtonSetState(b, False, False);
        cluster_launch_cb(nullptr, nullptr, nullptr);
        // With nothing to start there would be no line to wait for, so a command of the test's own
        // gives pump_for its end.
        tkSystem({"zvq"}, nullptr);
        pump_for([&] { return r.lines().size() >= 1; }, 20);
        CHECK(joined(r.lines()) == "zvq\n", "none checked " + joined(r.lines()));
    });
    EXPECT_EQ(errs, "");
}
