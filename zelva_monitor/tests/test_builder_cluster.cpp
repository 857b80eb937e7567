// The builder against real daemons: a job built in the window as a test user, submitted, saved,
// restored and saved again, and an existing file sent from the Submit window.
#include <gtest/gtest.h>
// clang-format off
#include "../../tests/cluster/Cluster.h"
#include "jcf/zvparseM.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/StepVars.h"
#include "stream/ZvError.h"
// The X headers after the library's: their macros (Status, Bool) would change its names.
#include <Xm/Xm.h>
// clang-format on
#include <dirent.h>
#include <grp.h>
#include <libgen.h>

#include <algorithm>
#include <sstream>

#include "../builder/Builder.h"
#include "../frame/xzelva.h"
#include "GuiDriver.h"

using namespace zvcluster;

namespace {

// Puts back the display of the cases around this one when the own server goes.
struct DisplayKept {
    std::string display, auth;
    bool had_display, had_auth;
    DisplayKept() {
        const char *d = getenv("DISPLAY"), *a = getenv("XAUTHORITY");
        had_display = d != nullptr;
        had_auth = a != nullptr;
        display = d ? d : "";
        auth = a ? a : "";
    }
    ~DisplayKept() {
        if (had_display)
            setenv("DISPLAY", display.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (had_auth)
            setenv("XAUTHORITY", auth.c_str(), 1);
        else
            unsetenv("XAUTHORITY");
    }
};

// The job zvparseM makes of a file, its expressions without blanks and parentheses (a kept-whole
// expression gains a pair); empty with the reason when it refuses the file.
std::string parsed(const std::string &file) {
    Job *job = nullptr;
    ZvError *err = nullptr;
    int rc =
        zvparseM(file.c_str(), &job, nullptr, nullptr, 10, nullptr, 1, nullptr, nullptr, &err, 0, nullptr, 0);
    std::string why;
    if (err) {
        string t;
        err->explain(t);
        why = t.c_str();
        delete err;
    }
    if (rc != 0 || !job) return "refused: " + why;
    auto bare = [](std::string s) {
        std::string o;
        for (char c : s)
            if (c != ' ' && c != '(' && c != ')') o += c;
        return o;
    };
    std::string o;
    UiLink<Step> *cur;
    for (Step *s = job->getFirstStep(cur); s; s = job->getNextStep(cur)) {
        StepVars *v = dynamic_cast<JobStep *>(s)->stepVars();
        o += std::string(s->name.c_str()) + " " + bare(s->dependency.c_str()) + " " + v->executable.c_str() +
             " " + v->arguments.c_str() + " " + v->in.c_str() + " " + v->out.c_str() + " " + v->iwd.c_str() +
             " " + std::to_string(v->notification) + " " + bare(v->requirements.c_str()) + "\n";
    }
    delete job;
    return o;
}

size_t files_in(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++n;
        closedir(d);
    }
    return n;
}

void pump_until(const std::function<bool()> &done) {
    for (int i = 0; i < 30000 && !done(); ++i) {
        if (XtAppPending(AppContext))
            XtAppProcessEvent(AppContext, XtIMAll);
        else
            usleep(1000);
    }
}

}  // namespace

TEST(XzelvaCluster, BuilderJobRunsAndItsFileRoundTrips) {
    std::string why = Cluster::missing({"zvsubmit", "zvq"});
    if (!why.empty()) GTEST_SKIP() << why;
    DisplayKept kept;  // the other cases' server stays theirs
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    Cluster c;
    c.machines(1);
    FILE *admin = fopen((c.dir() + "/admin").c_str(), "w");
    if (admin) {
        fputs("alpha: type = class\nbeta: type = class\ngamma: type = class\n", admin);
        fclose(admin);
    }
    c.set("ADMIN_FILE = " + c.dir() + "/admin");
    c.set("CLASS = No_Class(4) alpha(1) beta(1) gamma(1)");
    // The user runs the installed programs: the build tree may be root's alone.
    c.set("BIN = " + binDir());
    ASSERT_TRUE(c.prepare(&why)) << why;
    ClusterUser u = c.user("zvxb");
    ASSERT_FALSE(u.name.empty()) << "useradd failed";
    c.startAll();
    ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    ASSERT_TRUE(c.waitFor("the execute node known", [&] { return c.machinesKnown(); }));
    // The interface runs as the user: the server's cookie becomes theirs.
    std::string auth = x.authFile();
    std::vector<char> d(auth.begin(), auth.end());
    d.push_back('\0');
    ASSERT_EQ(chmod(dirname(d.data()), 0711), 0);
    ASSERT_EQ(chown(auth.c_str(), u.uid, u.gid), 0);
    std::string home = c.home(u), tmp = home + "/tmp";
    mkdir(tmp.c_str(), 0700);
    ASSERT_EQ(chown(tmp.c_str(), u.uid, u.gid), 0);
    auto env = c.env(c.machine(0));
    std::string errs = GuiDriver::inChild([&] {
        for (auto &e : env) putenv(strdup(e.c_str()));
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        unsetenv("ZV_CLUSTER_LIST");
        if (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0 ||
            chdir(home.c_str()) != 0) {
            GuiDriver::fail("cannot become the user");
            return;
        }
        static char name[] = "xzelva";
        static char *argv[] = {name, nullptr};
        xzelva_setup(1, argv, false, nullptr);
        BuildJob(nullptr, nullptr, nullptr);
        for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
        // The class window lists what zvclass prints; Details shows a class's block.
        std::vector<std::string> classes = bld_test_choices("Class");
        for (const char *k : {"alpha", "beta", "gamma"})
            if (std::find(classes.begin(), classes.end(), k) == classes.end())
                GuiDriver::fail(std::string("class ") + k + " not listed (" + std::to_string(classes.size()) +
                                " listed)");
        bld_test_pick("beta");
        if (bld_test_field("Class") != "beta") GuiDriver::fail("class chosen: " + bld_test_field("Class"));
        bld_dialogs.clear();
        bld_test_choices("Class.beta");
        if (bld_dialogs.empty() || bld_dialogs.back().find("Name: beta") == std::string::npos)
            GuiDriver::fail("beta's details: " + (bld_dialogs.empty() ? std::string() : bld_dialogs.back()));
        bld_test_set_field("Class", "");
        // Two steps on the default fields, the second depending on the first.
        bld_test_set_field("Executable", "/bin/sleep");
        bld_test_set_field("Arguments", "120");
        bld_test_set_field("StepName", "one");
        bld_test_set_field("Requirements.Memory", "1");
        // Two words of architecture, the node's one of them: either will do.
        std::string arch, opsys;
        bld_platform(arch, opsys);
        bld_test_set_field("Requirements.Architecture",
                           (arch == "x86_64" ? std::string("x86_64 aarch64") : arch + " none").c_str());
        BuildAdd(nullptr, nullptr, nullptr);
        bld_test_set_field("Executable", "/bin/true");
        bld_test_set_field("StepName", "two");
        bld_test_set_field("Depend", "(one == 0)");
        bld_test_action("Submit");
        pump_until([] { return cmd_Pending_Submits == 0; });
        std::string pane = tkGetText(message_area.text);
        if (pane.find("has been submitted") == std::string::npos) GuiDriver::fail("not submitted: " + pane);
        if (files_in(tmp) != 0) GuiDriver::fail("TMPDIR not empty");
        if (getenv("ZV_CLUSTER_LIST")) GuiDriver::fail("the interface's environment changed");
        // Saved, cleared, restored and saved again: the parser makes the same job of both.
        std::string f1 = home + "/built.cmd", f2 = home + "/again.cmd";
        press_enter();
        check_for_file(f1.c_str());
        fresh_procs();
        Builder_Clear();
        read_input_file(f1.c_str());
        if (bld_test_field("Executable") != "/bin/sleep")
            GuiDriver::fail("restored: " + bld_test_field("Executable"));
        press_enter();
        cmdSaveJob(f2.c_str(), 0);
        std::string p1 = parsed(f1), p2 = parsed(f2);
        if (p1.rfind("refused", 0) == 0 || p1.find("one  /bin/sleep 120") == std::string::npos)
            GuiDriver::fail("first file: " + p1);
        if (p1 != p2) GuiDriver::fail("not the same job:\n" + p1 + "\n" + p2);
        // A job asking for an architecture no node has waits.
        fresh_procs();
        Build_Dialogue_Clear(nullptr, nullptr, nullptr);
        bld_test_action("Defaults");
        bld_test_set_field("Executable", "/bin/true");
        bld_test_set_field("StepName", "nowhere");
        bld_test_set_field("Requirements.Architecture", "none");
        bld_test_action("Submit");
        pump_until([] { return cmd_Pending_Submits == 0; });
        // The Submit window sends the saved file.
        BuildSubmit(nullptr, nullptr, nullptr);
        bld_test_submit_file(f1.c_str());
        pump_until([] { return cmd_Pending_Submits == 0; });
        pane = tkGetText(message_area.text);
        size_t n = 0;
        for (size_t at = pane.find("has been submitted"); at != std::string::npos;
             at = pane.find("has been submitted", at + 1))
            ++n;
        if (n != 3) GuiDriver::fail("three jobs submitted: " + pane);
    });
    EXPECT_EQ(errs, "");
    // zvq lists the user's four steps, and a first step runs.
    auto mine = [&](const char *state) {
        std::stringstream s(c.commandAs(u, 0, {"zvq"}));
        std::string l;
        int n = 0;
        while (std::getline(s, l))
            if (l.find(Cluster::shownOwner(u.name)) != std::string::npos &&
                (!state || l.find(state) != std::string::npos))
                ++n;
        return n;
    };
    EXPECT_TRUE(c.waitFor("five steps listed", [&] { return mine(nullptr) == 5; }))
        << c.commandAs(u, 0, {"zvq"});
    EXPECT_TRUE(c.waitFor("a first step running", [&] { return mine(" R ") >= 1; }))
        << c.commandAs(u, 0, {"zvq"});
    // The step asking for an architecture no node has stays idle; its requirements are the window's.
    std::string all = c.commandAs(u, 0, {"zvq", "-l"});
    size_t at = all.find("Step Name: nowhere");
    ASSERT_NE(at, std::string::npos) << all;
    size_t st = all.find("Status: ", at);
    EXPECT_EQ(all.substr(st, 12), "Status: Idle") << all;
    EXPECT_NE(all.find("(Arch == \"none\")", at), std::string::npos) << all;
    at = all.find("Step Name: one");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(all.find("&&  (Memory >= 1)", at), std::string::npos) << all;
    EXPECT_NE(all.find(" == {", at), std::string::npos) << all;  // the set of two architectures
    // A step of the two-word set runs on the node: its saved and submitted copy as well.
    auto running_ones = [&] {
        std::string l = c.commandAs(u, 0, {"zvq", "-l"});
        int n = 0;
        for (size_t a = l.find("Step Name: one"); a != std::string::npos;
             a = l.find("Step Name: one", a + 1)) {
            size_t s2 = l.find("Status: ", a);
            if (s2 != std::string::npos && l.compare(s2, 15, "Status: Running") == 0) ++n;
        }
        return n;
    };
    EXPECT_TRUE(c.waitFor("a step of the set running", [&] { return running_ones() >= 1; }))
        << c.commandAs(u, 0, {"zvq", "-l"});
    EXPECT_TRUE(c.stopAll());
}
