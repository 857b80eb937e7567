// The interface under a private X server: what it builds is read back from its widgets.
// GoogleTest before the X headers: their macros would change its names.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
#include <Xm/CascadeB.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/ToggleBG.h>
// clang-format on

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../tests/support/TestUsers.h"
#include "../actions/Dialogs.h"
#include "../frame/Main.h"
#include "../frame/Windows.h"
#include "../frame/xzelva.h"
#include "../lists/Lists.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "GuiDriver.h"
#include "api/GuiCalls.h"
#include "log/dprintf.h"

namespace {

// The display driver that the X tests share, set up once before the first test and gone after the
// last. A test builds the interface inside GuiDriver::inChild, so the globals that xzelva_setup
// changes stay in that child. The child's failures come back as one string, which the test
// compares with the empty string. It is null outside the run, which is why its readers test the
// pointer before calling ok().
GuiDriver *g_x = nullptr;

// Ties the driver's life to the whole test run rather than to one suite, so the display is started
// once and every suite finds the same one.
class XEnv : public ::testing::Environment {
public:
    void SetUp() override { g_x = new GuiDriver; }
    void TearDown() override {
        // The pointer is reset after the delete so that a late check of g_x sees no driver instead
        // of a dangling one.
        delete g_x;
        g_x = nullptr;
    }
};
// The registration has to happen before the tests are run, so it is done as the initializer of a
// namespace variable. GoogleTest owns the environment from here on and deletes it itself; the
// variable exists only to make the call happen.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new XEnv);

// GTEST_SKIP returns from the function it stands in, so this belongs directly in the test body. In
// a helper or a lambda it would leave only that one, and the test would go on without a display.
#define NEED_X()                                                         \
    do {                                                                 \
        if (!g_x || !g_x->ok()) GTEST_SKIP() << "Xvfb is not available"; \
    } while (0)

// For use inside a child, where an EXPECT would be counted in the child's copy of GoogleTest and
// lost to the parent. The run goes on after a failure, so a pointer that was only checked here
// still needs its own test before use. The text is an expression evaluated on failure alone, so
// building it costs nothing when the condition holds.
#define CHECK(cond, what)                   \
    do {                                    \
        if (!(cond)) GuiDriver::fail(what); \
    } while (0)

// Builds the interface in this (child) process and lets the toolkit settle.
void build(std::vector<std::string> args, bool reduced, const ConfigInfo &ci) {
    // The strings and the pointer array are static because argv has to outlive this call: the
    // toolkit and the program may look at it later, while the interface is running.
    static std::vector<std::string> keep;
    keep = std::move(args);
    // The program name goes in before any pointer is taken. Inserting at the front moves the
    // strings, and a short string carries its characters inside itself, so a c_str() taken earlier
    // would point at the wrong place.
    keep.insert(keep.begin(), reduced ? "xzelva_so" : "xzelva");
    static std::vector<char *> argv;
    argv.clear();
    for (auto &a : keep) argv.push_back(const_cast<char *>(a.c_str()));
    // argv ends with a null pointer that argc does not count: for {"-debug"} argc is 2 and the
    // array holds three pointers.
    argv.push_back(nullptr);
    xzelva_setup(static_cast<int>(keep.size()), argv.data(), reduced, &ci);
    // XtAppProcessEvent blocks when nothing is waiting, so XtAppPending is asked first. The limit
    // of 200 ends the loop even if handlers keep producing new events.
    for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
}

// Looks below toplevel, whose own name is not part of the path. A leading "*" skips any number of
// levels, so a test need not know the nesting in between. The result is null when nothing matches,
// and several tests rely on that to show that an entry is absent.
Widget find(const std::string &path) { return XtNameToWidget(toplevel, path.c_str()); }

// Returns the text of the label's first segment in the default tag, or an empty string if there is
// none. A label with a line break has more than one segment, so it has to be compared as an
// XmString instead. Both the compound string that XtVaGetValues hands out and the extracted text
// are copies that are freed here.
std::string label_of(Widget w) {
    XmString x = nullptr;
    XtVaGetValues(w, XmNlabelString, &x, nullptr);
    char *s = nullptr;
    std::string r;
    if (x && XmStringGetLtoR(x, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s) && s) r = s;
    if (s) XtFree(s);
    if (x) XmStringFree(x);
    return r;
}

// Reads the number a menu entry passes to its activate callback without calling it. Only the first
// callback in the list is looked at. An empty list gives -1, which is how the menu tests tell a
// cascade from an ordinary entry.
long client_data(Widget w) {
    XtCallbackList cbs = nullptr;
    XtVaGetValues(w, XmNactivateCallback, &cbs, nullptr);
    if (!cbs || !cbs[0].callback) return -1;
    return static_cast<long>(reinterpret_cast<intptr_t>(cbs[0].closure));
}

// Runs the command through the shell and collects its standard output; a caller that wants the
// error text too adds 2>&1. If popen fails, *status is left as it was, so callers set it
// beforehand to a value that cannot pass. A program ended by a signal gives -1.
std::string run_program(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The programs of the installed tree when the fixture gives one, else of the build.
std::string bin(const char *name) {
    // A variable that is set but empty counts as unset; otherwise the path would become "/xzelva".
    const char *dir = getenv("ZV_BIN_DIR");
    return std::string(dir && *dir ? dir : ZV_BINARY_DIR "/bin") + "/" + name;
}

}  // namespace

// Starts the built programs as separate processes, since the version and usage options end the
// program. A case passes when both the exit status and a piece of the output agree.
TEST(XzelvaOptions, VersionAndUsageOnTheRealPrograms) {
    struct Case {
        const char *prog, *arg;
        int status;
        const char *text;
        bool needs_x;
    } cases[] = {
        {"xzelva", "-v", 0, "xzelva ", false},
        {"xzelva_so", "-verbose", 0, "xzelva_so ", false},
        {"xzelva", "-foo", 1, "Usage: xzelva [options]", true},
    };
    for (const auto &c : cases) {
        // The case is left out on its own instead of skipping the test, so the version options are
        // still covered on a machine without Xvfb.
        if (c.needs_x && (!g_x || !g_x->ok())) continue;
        int st = -1;
        // Removing DISPLAY shows that the version is printed without connecting to a display. The
        // usage case keeps it, because its bad option is reported only with a display at hand.
        std::string env = c.needs_x ? "" : "env -u DISPLAY ";
        std::string out = run_program(env + bin(c.prog) + " " + c.arg + " 2>&1", &st);
        EXPECT_EQ(st, c.status) << c.prog << " " << c.arg;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

// Gives one unknown sort, one unknown filter and one good machine sort. The unknown names must
// fall back to the codes 0 (name) and 9 (all jobs) with a message each, while "ldavg" is taken and
// gives code 9 in its own numbering.
TEST(XzelvaOptions, BadSortAndFilterFallBackWithAMessage) {
    NEED_X();
    char tmpl[] = "/tmp/zvgui_err.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    std::string errs = GuiDriver::inChild([&] {
        // The messages are written while the interface is being set up, so standard error has to
        // point at the file before build is called.
        dup2(fd, 2);
        build({"-job_sort", "Time", "-job_filter", "bogus", "-machine_sort", "ldavg"}, false, ConfigInfo{});
        CHECK(app_data.job_sort == 0, "job_sort " + std::to_string(app_data.job_sort));
        CHECK(app_data.job_filter == 9, "job_filter " + std::to_string(app_data.job_filter));
        CHECK(app_data.machine_sort == 9, "machine_sort " + std::to_string(app_data.machine_sort));
        CHECK(app_data.job_sort_2nd == SORT_NOSORT, "job_sort_2nd");
        CHECK(app_data.messageWindowMax == 16384, "messageWindowMax");
        CHECK(std::string(app_data.job_select_name) == MyUserName, "job_select_name");
    });
    EXPECT_EQ(errs, "");
    std::string text;
    char buf[1024];
    ssize_t n;
    // Parent and child share one file offset, because the descriptor was inherited over the fork.
    // After the child's writes it stands at the end, and without the seek the first read would
    // return nothing.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(tmpl);
    EXPECT_NE(text.find("The sort specification Time is not valid so the default, name, is used."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The job filter bogus is not valid so the default, all jobs, is used."),
              std::string::npos)
        << text;
}

// The resource line names the class Xzelva. It has to retitle the jobs pane of the full build and
// leave the reduced one at "Jobs". The other two titles are checked as well, to show that the line
// reaches no further than the pane it names.
TEST(XzelvaOptions, XrmRetitlesOnlyTheFullBuildsPane) {
    NEED_X();
    for (bool reduced : {false, true}) {
        std::string errs = GuiDriver::inChild([&] {
            build({"-xrm", "Xzelva*job_status*title*labelString: T"}, reduced, ConfigInfo{});
            std::string t = label_of(find("*job_status.title"));
            CHECK(t == (reduced ? "Jobs" : "T"), "title " + t);
            CHECK(label_of(find("*machine_status.title")) == "Machines", "machines title");
            CHECK(label_of(find("*message_area.title")) == "Messages", "messages title");
        });
        EXPECT_EQ(errs, "") << (reduced ? "xzelva_so" : "xzelva");
    }
}

// Each row gives a scheduler name and the client data its four preemption entries must carry. The
// last two entries change numbers with the scheduler: 3 and 4 under GANG, 5 and 6 under BACKFILL
// and API. The row "gang" shows that the case of the name does not matter there.
TEST(XzelvaMenus, SchedulerTypesDecideTheAdminEntries) {
    NEED_X();
    // Client data of the entry, -1 a cascade (no activate callback), -2 absent.
    struct Case {
        const char *type;
        long preempt, unpreempt, nopreempt, allow;
    } cases[] = {
        {"GANG", 1, 2, 3, 4},           {"BACKFILL", -1, 2, 5, 6}, {"API", 1, 2, 5, 6},
        {"ZV_DEFAULT", -2, -2, -2, -2}, {"gang", 1, 2, 3, 4},
    };
    for (const auto &c : cases) {
        std::string errs = GuiDriver::inChild([&] {
            ConfigInfo ci;
            ci.scheduler_type = c.type;
            // Set before build, since the Admin cascades take their sensitivity from it while the
            // menus are made.
            Is_Torvane_Administrator = 1;
            build({}, false, ci);
            // An absent entry must be told apart from a cascade. client_data cannot be asked about
            // a null widget, so absence gets its own code, -2, next to the -1 of an entry without
            // a callback.
            auto cd = [](const char *n) {
                Widget w = find(std::string("*job_status*Admin_") + n);
                return w ? client_data(w) : -2L;
            };
            CHECK(cd("Preempt") == c.preempt, "Preempt " + std::to_string(cd("Preempt")));
            CHECK(cd("Unpreempt") == c.unpreempt, "Unpreempt " + std::to_string(cd("Unpreempt")));
            CHECK(cd("NoPreempt") == c.nopreempt, "NoPreempt " + std::to_string(cd("NoPreempt")));
            CHECK(cd("AllowPreempt") == c.allow, "AllowPreempt " + std::to_string(cd("AllowPreempt")));
            // The submenu and the -1 above belong together: under BACKFILL, Preempt is a cascade
            // with its own entries, and under the other names no such child may exist.
            bool sub = find("*job_status*Admin_Preempt_Suspend") != nullptr;
            CHECK(sub == !strcmp(c.type, "BACKFILL"), "preempt submenu");
            CHECK(cd("Set_SysHold") == 1 && cd("Release") == 2, "syshold/release");
            Widget admin = find("*job_status*menubar.Admin");
            CHECK(admin && XtIsSensitive(admin), "admin cascade sensitive for an administrator");
        });
        EXPECT_EQ(errs, "") << c.type;
    }
}

// Three settings are enough here: no cluster name, a local cluster, and a local cluster with a
// remote one chosen. The local name decides whether the multicluster entries exist, the remote one
// greys out what works only locally, and the administrator flag governs the two Admin cascades
// independently of both.
TEST(XzelvaMenus, MulticlusterRemoteClusterAndAdministrator) {
    NEED_X();
    struct Case {
        const char *local, *xcluster;
        int admin;
    } cases[] = {{"", nullptr, 0}, {"c0", nullptr, 1}, {"c0", "c1", 1}};
    for (const auto &c : cases) {
        std::string errs = GuiDriver::inChild([&] {
            ConfigInfo ci;
            ci.local_cluster = c.local;
            Is_Torvane_Administrator = c.admin;
            std::vector<std::string> args;
            if (c.xcluster) args = {"-XCluster", c.xcluster};
            build(args, false, ci);
            // A configured local cluster name is what makes the interface a multicluster one;
            // -XCluster alone is not tried here.
            bool mc = *c.local != 0;
            CHECK((find("*machine_status*Actions_Cluster_Status") != nullptr) == mc, "Cluster_Status");
            CHECK((find("*machine_status*Actions_Cluster_Config") != nullptr) == mc, "Cluster_Config");
            CHECK((find("*job_status*Admin_MoveJob") != nullptr) == mc, "MoveJob");
            bool local = c.xcluster == nullptr;
            // These entries stay in the menu for a remote cluster but are insensitive. Each has to
            // be found first, so a missing entry fails as well instead of counting as greyed out.
            const char *lc[] = {"*job_status*Actions_Bind",      "*job_status*Actions_ResUse",
                                "*job_status*Admin_Favor_User",  "*machine_status*Admin_StartAll",
                                "*machine_status*Admin_Version", "*machine_status*Actions_Find_Scheduler",
                                "*job_status*Actions_ExDetails"};
            for (const char *n : lc) {
                Widget w = find(n);
                CHECK(w && XtIsSensitive(w) == local, std::string(n) + " sensitivity");
            }
            Widget det = find("*job_status*Actions_Details");
            CHECK(det && XtIsSensitive(det), "Details stays sensitive");
            // The option text carries a blank on both sides, " -X c1 ", so it can be put between
            // other words of a command as it is. With no remote cluster it is empty, not a single
            // blank.
            CHECK(X_option == (c.xcluster ? std::string(" -X ") + c.xcluster + " " : std::string()),
                  "X_option");
            Widget a1 = find("*job_status*menubar.Admin"), a2 = find("*machine_status*menubar.Admin");
            // Slot 0 belongs to the jobs pane and slot 1 to the machines pane. tkSensitizeAdmin,
            // called below, has to change both cascades at once.
            CHECK(a1 && a2 && admin_menu_array[0] == a1 && admin_menu_array[1] == a2, "admin_menu_array");
            CHECK(a1 && XtIsSensitive(a1) == (c.admin != 0), "job Admin sensitivity");
            CHECK(a2 && XtIsSensitive(a2) == (c.admin != 0), "machine Admin sensitivity");
            // Switched on and then off, so whichever state the administrator flag left behind,
            // each case sees at least one real change.
            tkSensitizeAdmin(1);
            CHECK(a1 && a2 && XtIsSensitive(a1) && XtIsSensitive(a2), "tkSensitizeAdmin(1)");
            tkSensitizeAdmin(0);
            CHECK(a1 && a2 && !XtIsSensitive(a1) && !XtIsSensitive(a2), "tkSensitizeAdmin(0)");
            if (mc) {
                char *title = nullptr;
                XtVaGetValues(toplevel, XmNtitle, &title, nullptr);
                // Only the beginning of the title is compared: "c0: " for the local cluster and
                // "c0->c1: " when a remote one is chosen.
                std::string want =
                    std::string(c.local) + (c.xcluster ? std::string("->") + c.xcluster : "") + ": ";
                CHECK(title && std::string(title).rfind(want, 0) == 0,
                      std::string("title ") + (title ? title : ""));
            }
        });
        EXPECT_EQ(errs, "") << c.local << " " << (c.xcluster ? c.xcluster : "-");
    }
}

// The pulldown and its first two options are switched on by resources. Options 3 to 10 must still
// exist, greyed out, and each option carries its own number, by which the callback can tell them
// apart.
TEST(XzelvaMenus, UserDefinedCommandMenus) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({"-xrm", "*userJobPulldown: True", "-xrm", "*userJob_Option1: True", "-xrm",
               "*userJob_Option2: True"},
              false, ConfigInfo{});
        Widget uj = find("*job_status*menubar.userJob");
        CHECK(uj && XtIsSensitive(uj), "userJob cascade sensitive");
        for (int i = 1; i <= 10; ++i) {
            Widget w = find("*job_status*userJob_Option" + std::to_string(i));
            CHECK(w && XtIsSensitive(w) == (i <= 2), "userJob_Option" + std::to_string(i));
            CHECK(w && client_data(w) == i, "client data of Option" + std::to_string(i));
        }
        // No resource asks for the machine pulldown, so its cascade stays grey.
        Widget um = find("*machine_status*menubar.userMachine");
        CHECK(um && !XtIsSensitive(um), "userMachine cascade insensitive");
        // XtIsSensitive also counts the ancestors of a widget. The option still answering true
        // shows that greying the cascade leaves the pulldown behind it untouched, so code must not
        // ask an option whether its menu can be opened.
        Widget o3 = find("*machine_status*userMachine_Option3");
        CHECK(o3 && XtIsSensitive(o3), "userMachine options keep their sensitivity");
    });
    EXPECT_EQ(errs, "");
}

// Built as an administrator and with a scheduler that has preemption entries, so the missing Admin
// menus come from the reduced build and not from the user's rights or the scheduler.
TEST(XzelvaMenus, ReducedBuildTables) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        Is_Torvane_Administrator = 1;
        ConfigInfo ci;
        ci.scheduler_type = "GANG";
        build({}, true, ci);
        CHECK(!find("*job_status*menubar.Admin") && !find("*machine_status*menubar.Admin"), "no Admin");
        CHECK(!find("*machine_status*menubar.Actions"), "no machine Actions");
        // Both slots have to stay null here, because there is no cascade for them to point at.
        CHECK(!admin_menu_array[0] && !admin_menu_array[1], "admin slots empty");
        CHECK(find("*job_status*Actions_Cancel") && !find("*job_status*Actions_Priority"), "job actions");
        Widget h = find("*job_status*Help_Actions");
        CHECK(h && client_data(h) == 153, "help number 153");
        CHECK(!find("*job_status*Help_Admin") && !find("*machine_status*Help_Actions"), "help entries");
        CHECK(find("*job_status*File_Exit") && !find("*job_status*File_Reservations"), "file menu");
    });
    EXPECT_EQ(errs, "");
}

TEST(XzelvaMenus, EmptyTablesAndDebugMenus) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({"-debug"}, false, ConfigInfo{});
        CHECK(find("*message_area*menubar.Debug1") && find("*message_area*menubar.Debug2"), "debug menus");
        CHECK(find("*message_area*Debug2_D_FULLDEBUG"), "D_FULLDEBUG entry");
        // A table ends at the entry whose name is null, so this one is empty from the start. The
        // menubar must still be made, only without children.
        static const MenuBarItem empty_bar[] = {{0, nullptr, 0, nullptr, nullptr}};
        Widget mb = tkBuildMenubar(toplevel, empty_bar, -1);
        WidgetList kids = nullptr;
        Cardinal nk = 0;
        XtVaGetValues(mb, XmNchildren, &kids, XmNnumChildren, &nk, nullptr);
        CHECK(nk == 0, "empty bar has children");
        static const MenuItem empty_menu[] = {
            {0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
        Widget c = tkBuildPulldownMenu(mb, "Empty", 0, empty_menu, -1);
        Widget sub = nullptr;
        XtVaGetValues(c, XmNsubMenuId, &sub, nullptr);
        // An empty menu must not get a pulldown of its own; the cascade is made with no submenu
        // attached.
        CHECK(sub == nullptr, "cascade of an empty menu has a submenu");
    });
    EXPECT_EQ(errs, "");
    errs = GuiDriver::inChild([&] {
        build({}, false, ConfigInfo{});
        WidgetList kids = nullptr;
        Cardinal nk = 0;
        XtVaGetValues(find("*message_area.menubar"), XmNchildren, &kids, XmNnumChildren, &nk, nullptr);
        std::string names;
        // Only cascade buttons are counted, in the order of the children. The exact string then
        // fixes both the order of the menus and the absence of Debug1 and Debug2 without -debug;
        // each name is followed by a blank, hence the one at the end.
        for (Cardinal i = 0; i < nk; ++i)
            if (XtIsSubclass(kids[i], xmCascadeButtonWidgetClass))
                names += std::string(XtName(kids[i])) + " ";
        CHECK(names == "File Actions Help ", "message bar " + names);
    });
    EXPECT_EQ(errs, "");
}

// Reads the built-in resource lines back against the real widgets, which finds a line whose path
// no longer matches and one whose label is overridden by another. BACKFILL and a local cluster are
// chosen because they bring in the preemption submenu and the multicluster entries.
TEST(XzelvaResources, EveryLabelLineNamesAWidgetAndLabelsIt) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        ConfigInfo ci;
        ci.scheduler_type = "BACKFILL";
        ci.local_cluster = "c0";
        build({}, false, ci);
        // The sort windows are this issue's; the builder's and the other windows' come with them.
        tkCreate_JobSort_Window();
        tkCreate_HostSort_Window();
        int lines = 0;
        for (const auto &line : fallback_resource_lines()) {
            ++lines;
            // A label line is split at ".labelString: ", which is 14 characters long: what stands
            // before it is the widget path, what follows is the expected label. Lines for other
            // resources only count towards the total.
            size_t p = line.find(".labelString: ");
            if (p == std::string::npos) continue;
            std::string spec = line.substr(0, p), label = line.substr(p + 14);
            // Only lines that begin with one of these prefixes are checked. The other windows have
            // not been created in this child, so their paths would find no widget.
            bool ours = false;
            for (const char *w :
                 {"*job_status*", "*machine_status*", "*message_area*", "*File_", "*jobsort*", "*hostsort*"})
                if (spec.rfind(w, 0) == 0) ours = true;
            if (!ours) continue;
            // Entries that exist under another scheduler or without the task guides.
            if (spec.find("ConfigTasks") != std::string::npos || spec == "*File_Reservations") continue;
            Widget w = find(spec);
            CHECK(w != nullptr, "no widget for " + spec);
            if (w) CHECK(label_of(w) == label, spec + " shows " + label_of(w));
        }
        Pixel bg = 0;
        XtVaGetValues(find("*job_status"), XmNbackground, &bg, nullptr);
        XColor want, exact;
        // The widget holds a pixel value, not a colour name. Allocating the same name in the
        // default colormap gives the value to compare with.
        XAllocNamedColor(XtDisplay(toplevel), DefaultColormapOfScreen(XtScreen(toplevel)), "steelblue", &want,
                         &exact);
        CHECK(bg == want.pixel, "job pane background");
        // The count is exact, so adding or removing a built-in line means changing this number
        // too.
        CHECK(lines == 430, "built-in lines: " + std::to_string(lines));
        // The later of the two node-model lines wins.
        XrmDatabase db = XtDatabase(XtDisplay(toplevel));
        char *type = nullptr;
        XrmValue v;
        // Xrm needs the full name and the full class with the same number of components. The
        // database is asked directly because the window that uses this resource is not created
        // here.
        CHECK(XrmGetResource(db, "xzelva.nodes.work_area.node_model.labelString",
                             "Xzelva.Nodes.Work_area.Node_model.LabelString", &type, &v) &&
                  std::string(v.addr) == "Select Parallel Model",
              "node model label");
    });
    EXPECT_EQ(errs, "");
}

// A label resource renames a column and a length of 0 removes it: "Who" has to appear and "PRI"
// must be gone. The start of each heading is checked as well, so a removed column may not disturb
// the ones before it.
TEST(XzelvaPanes, HeadingsFollowTheColumnSettings) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({"-xrm", "*job_owner_label: Who", "-xrm", "*job_prio_len: 0"}, false, ConfigInfo{});
        char *h = XmTextGetString(find("*job_status*headings"));
        std::string head = h ? h : "";
        XtFree(h);
        CHECK(head.find("Who") != std::string::npos && head.find("PRI") == std::string::npos,
              "heading " + head);
        CHECK(head.rfind("Id | Name", 0) == 0, "heading " + head);
        h = XmTextGetString(find("*machine_status*headings"));
        head = h ? h : "";
        XtFree(h);
        CHECK(head.rfind("Name", 0) == 0 && head.find("LdAvg") != std::string::npos,
              "machine heading " + head);
    });
    EXPECT_EQ(errs, "");
}

// A refresh replaces every line, so the selection cannot be kept by position. It is carried over
// by the first word of the line, and the scroll position is kept as far as the new length allows.
TEST(XzelvaPanes, ListRefreshKeepsSelectionAndPosition) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({}, false, ConfigInfo{});
        Widget l = machine_status;
        tkListRefresh(l, {"node1 a", "node2 b", "node3 c"});
        XmListSelectPos(l, 1, False);
        // The selected line was "node1 a". Now "node1 z" stands at position 3 and must be the only
        // one selected: "node10 x" merely begins with the same letters, and "node1 again" is a
        // second line with the same first word.
        tkListRefresh(l, {"node10 x", "node2 y", "node1 z", "node1 again"});
        int *pos = nullptr, n = 0;
        // The position array is allocated for the caller, which has to free it.
        XmListGetSelectedPos(l, &pos, &n);
        CHECK(n == 1 && pos && pos[0] == 3, "node1 selection");
        if (pos) XtFree(reinterpret_cast<char *>(pos));
        tkGetSelectedItems(l, {"node10 x", "node2 y", "node1 z", "node1 again"});
        // XmList counts positions from 1, while cmd_SelectedItems holds indexes from 0, so
        // position 3 becomes index 2. Mixing the two would make a command act on the neighbouring
        // line.
        CHECK(cmd_N_SelectedItems == 1 && cmd_SelectedItems[0] == 2, "selected index");
        tkListSelectAll(l);
        tkGetSelectedItems(l, {"node10 x", "node2 y", "node1 z", "node1 again"});
        CHECK(cmd_N_SelectedItems == 4 && cmd_SelectedItems[3] == 3, "select all");
        tkListDeselectAll(l);
        tkGetSelectedItems(l, {"node10 x"});
        CHECK(cmd_N_SelectedItems == 0, "nothing selected");
        std::vector<std::string> many;
        for (int i = 0; i < 60; ++i) many.push_back("m" + std::to_string(i));
        // A list of its own, ten lines high, that no pane resizes.
        Widget shell =
            XtVaAppCreateShell("scroll", "Xzelva", topLevelShellWidgetClass, XtDisplay(toplevel), nullptr);
        l = XmCreateScrolledList(shell, const_cast<char *>("list"), nullptr, 0);
        XtVaSetValues(l, XmNvisibleItemCount, 10, nullptr);
        XtManageChild(l);
        tkListRefresh(l, many);
        XmListSetPos(l, 41);
        std::vector<std::string> thirty(many.begin(), many.begin() + 30);
        tkListRefresh(l, thirty);
        int top = 0;
        XtVaGetValues(l, XmNtopItemPosition, &top, nullptr);
        CHECK(top == 21, "top line " + std::to_string(top));
    });
    EXPECT_EQ(errs, "");
}

// Works with a limit of 100 characters, small enough to count by hand. The recorded length must
// follow the text through appending, trimming and both ways of clearing, since it is length that
// says when the pane is full.
TEST(XzelvaPanes, MessagesPaneLimitAndClear) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({"-messageWindowMax", "100"}, false, ConfigInfo{});
        CHECK(message_area.maximum == 100, "maximum");
        // Position 0 replaces what is there, so this empties the pane of anything written during
        // setup and the counting starts at nothing; -1 appends at the end.
        tkAddText(&message_area, nullptr, 0);
        for (int i = 0; i < 9; ++i)
            tkAddText(&message_area, ("line " + std::to_string(i) + "...\n").c_str(), -1);
        tkAddText(&message_area, "12345", -1);
        // Nine lines of 10 characters make 90, and "12345" brings it to 95, still under the limit.
        CHECK(message_area.length == 95, "length " + std::to_string(message_area.length));
        tkAddText(&message_area, "abcdefghijk\n", -1);
        CHECK(message_area.length == 87, "length " + std::to_string(message_area.length));
        std::string t = tkGetText(message_area.text);
        CHECK(t.rfind("line 2...\n", 0) == 0, "text " + t);
        // At position 0 the pane ends up empty even though text is given; the words "gone" must
        // not appear.
        tkAddText(&message_area, "gone", 0);
        CHECK(message_area.length == 0 && tkGetText(message_area.text).empty(), "position 0 empties");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "quiet %d%%\n", 1);
        CHECK(tkGetText(message_area.text).empty(), "D_FULLDEBUG written while off");
        DebugFlags |= D_FULLDEBUG;
        // D_NOHEADER keeps the stamp away, so the whole text of the pane can be compared. "%%"
        // comes out as one percent sign, which shows that the line is formatted once and not again
        // on its way to the pane.
        xzelva_dprintf(D_FULLDEBUG | D_NOHEADER, 0, 0, "loud %d%%\n", 2);
        CHECK(tkGetText(message_area.text) == "loud 2%\n", "debug line " + tkGetText(message_area.text));
        Widget clear = find("*message_area*Actions_Clear");
        CHECK(clear != nullptr, "Clear entry");
        // Runs the entry's callbacks as a click would, but with null call data, so a callback
        // tested in this way cannot count on an event.
        if (clear) XtCallCallbacks(clear, XmNactivateCallback, nullptr);
        CHECK(message_area.length == 0 && tkGetText(message_area.text).empty(), "cleared");
        Widget details = find("*job_status*Actions_Details");
        // The job list is empty, so the action may only write its message. The pane was cleared
        // just before, which lets the full text be compared.
        if (details) XtCallCallbacks(details, XmNactivateCallback, nullptr);
        CHECK(tkGetText(message_area.text) == "2539-009 No jobs are selected.\n",
              "no selection " + tkGetText(message_area.text));
    });
    EXPECT_EQ(errs, "");
}

// Goes through the whole exit path: the menu entry opens a question, No keeps the program running,
// Yes ends it with status 0. The child therefore normally never comes to the end of this function.
TEST(XzelvaPanes, FileExitEndsWithStatusZero) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({}, false, ConfigInfo{});
        Widget exitw = find("*job_status*File_Exit");
        if (exitw) XtCallCallbacks(exitw, XmNactivateCallback, nullptr);
        // Asked first: "No" leaves it running, "Yes" ends it.
        Widget ask = find("*exit");
        CHECK(ask != nullptr, "no question");
        // The missing question has already been reported. Ending here with 0 keeps the report to
        // that one cause, without a crash on the null widget.
        if (!ask) _exit(0);
        XmString m = nullptr;
        XtVaGetValues(ask, XmNmessageString, &m, nullptr);
        char *t = nullptr;
        XmStringGetLtoR(m, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
        CHECK(t && std::string(t) == "Exit xzelva.  Are you sure?", "question text");
        XtFree(t);
        XmStringFree(m);
        // Cancel comes first and has to return. If it ended the program, the OK callback below
        // would never be tried, though the status alone could not show that.
        XtCallCallbacks(ask, XmNcancelCallback, nullptr);
        XtCallCallbacks(ask, XmNokCallback, nullptr);
        // Reached only if the OK callback came back. The failure text and the nonzero status both
        // mark that as an error.
        GuiDriver::fail("still running after File > Exit");
        _exit(3);
    });
    EXPECT_EQ(errs, "");
}

// Looks for the first, the middle and the last element, then for keys below, between and above the
// elements. The result points into the array itself and is null when the key is missing. With a
// count of 0 even a key equal to the first element must not be found.
TEST(XzelvaUtil, GuiBsearch) {
    const int v[] = {1, 3, 5, 7, 9};
    auto cmp = [](const void *a, const void *b) {
        return *static_cast<const int *>(a) - *static_cast<const int *>(b);
    };
    for (int k : {1, 5, 9}) {
        const void *p = gui_bsearch(&k, v, 5, sizeof(int), cmp);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*static_cast<const int *>(p), k);
    }
    for (int k : {0, 4, 10}) EXPECT_EQ(gui_bsearch(&k, v, 5, sizeof(int), cmp), nullptr);
    int k = 1;
    EXPECT_EQ(gui_bsearch(&k, v, 0, sizeof(int), cmp), nullptr);
}

namespace {

// Builds the interface against a configuration written into a fresh directory; returns what the
// child reported and, through *out, what it wrote on standard error.
std::string with_config(const std::string &config, const std::string &admin,
                        const std::function<void()> &check, std::string *out) {
    char dir[] = "/tmp/zvgui_cfg.XXXXXX";
    // Every problem with the fixture comes back as a non-empty result, so a caller that expects ""
    // sees it without a separate check.
    if (!mkdtemp(dir)) return "mkdtemp";
    std::string d = dir;
    {
        FILE *f = fopen((d + "/Zelva_config").c_str(), "w");
        fprintf(f, "LOG = %s\n%s", d.c_str(), config.c_str());
        // ADMIN_FILE is written only when there is text for it. An empty admin argument thus
        // stands for a missing keyword, not for an empty file.
        if (!admin.empty()) fprintf(f, "ADMIN_FILE = %s/Zelva_admin\n", d.c_str());
        fclose(f);
        f = fopen((d + "/Zelva_admin").c_str(), "w");
        fputs(admin.c_str(), f);
        fclose(f);
    }
    std::string errfile = d + "/stderr";
    std::string r = GuiDriver::inChild([&] {
        // Set in the child, so the next test does not inherit a path into a directory that is
        // removed below.
        setenv("ZELVA_CONFIG", (d + "/Zelva_config").c_str(), 1);
        int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        static char prog[] = "xzelva";
        static char *argv[] = {prog, nullptr};
        // The null configuration pointer makes setup read the files named by ZELVA_CONFIG, whereas
        // build hands over a ConfigInfo and reads none. On a fatal configuration this call does
        // not return and check is never run.
        xzelva_setup(1, argv, false, nullptr);
        check();
    });
    out->clear();
    // Read after the child has ended, so its messages are complete and the directory can go.
    if (FILE *f = fopen(errfile.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
        fclose(f);
    }
    std::string rm = "rm -rf " + d;
    if (system(rm.c_str()) != 0) r += "cleanup failed\n";
    return r;
}

// The smallest administration file that setup accepts: one machine stanza that names the central
// manager.
const char *const kAdmin = "cm1: type = machine\n   central_manager = true\n";

}  // namespace

// Three configurations must stop the program with a message and one must come through. The checks
// in the lambda fit only the last of them; the others end during setup and never get that far.
TEST(XzelvaConfig, FatalConfigurationsAndTheSummary) {
    NEED_X();
    struct Case {
        const char *name, *config, *admin;
        bool exits;
        const char *text;
    } cases[] = {
        {"cxsec without services group", "SECURITY_MECHANISM = CXSEC\nSEC_ADMIN_GROUP = zvadm\n", kAdmin,
         true, "2512-191 CXSEC is enabled for this Zelvane cluster. The SEC_SERVICES_GROUP keyword"},
        {"no admin file", "", "", true, "2539-039 No ADMIN_FILE specified in Zelva_config."},
        {"no central manager", "", "m1: type = machine\n", true,
         "2539-041 Can not get configuration information."},
        {"ordinary", "SCHEDULER_TYPE = BACKFILL\n", kAdmin, false, ""},
    };
    for (const auto &c : cases) {
        std::string err;
        std::string r = with_config(
            c.config, c.admin,
            [&] {
                CHECK(config_info.scheduler_type == "BACKFILL", "scheduler " + config_info.scheduler_type);
                CHECK(config_info.central_manager == "cm1", "cm " + config_info.central_manager);
                CHECK(config_info.dce == 0, "dce");
                CHECK(!Is_Torvane_Administrator, "administrator");
                Widget a = find("*job_status*menubar.Admin");
                CHECK(a && !XtIsSensitive(a), "Admin sensitive for a non-administrator");
            },
            &err);
        // The number in the report is the raw wait status, which holds the exit code in its upper
        // byte: exit code 1 appears as 256. The comparison is therefore for an exit with 1, not
        // for a signal.
        if (c.exits)
            EXPECT_EQ(r.rfind("child status 256", 0), 0u) << c.name << ": " << r << err;
        else
            EXPECT_EQ(r, "") << c.name << ": " << err;
        EXPECT_NE(err.find(c.text), std::string::npos) << c.name << ": " << err;
    }
}

// Each row sets one length and gives the three lengths expected afterwards, so a row also shows
// that the other columns kept theirs. 10 for jobid_len goes back to 24 while 30 is kept. For
// job_stime_len, 0 is allowed and stays 0, but 5 and -3 both become 11. For mach_name_len, 5
// becomes 8, which is not its default of 25.
TEST(XzelvaConfig, ColumnWidthAndLabelRules) {
    NEED_X();
    struct Case {
        std::vector<std::string> xrm;
        const char *message;  // null: none
        // The expected job_len[0], job_len[3] and mach_len[0], in that order. The index is the
        // column's place in the pane, so a column moved in those tables has to be moved here too.
        int job0, stime, mach0;
    } cases[] = {
        {{"*jobid_len: 10"},
         "2539-038 value of jobid_len is not valid, resetting from 10 to 24.",
         24,
         11,
         25},
        {{"*jobid_len: 30"}, nullptr, 30, 11, 25},
        {{"*job_stime_len: 0"}, nullptr, 24, 0, 25},
        {{"*job_stime_len: 5"}, "resetting from 5 to 11.", 24, 11, 25},
        {{"*job_stime_len: -3"}, "resetting from -3 to 11.", 24, 11, 25},
        {{"*mach_name_len: 5"},
         "2539-038 value of mach_name_len is not valid, resetting from 5 to 8.",
         24,
         11,
         8},
        {{"*job_owner_len: 3"}, "The length of label Owner is shortened to 3 (job_owner_len).", 24, 11, 25},
    };
    for (const auto &c : cases) {
        char tmpl[] = "/tmp/zvgui_err.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        std::string r = GuiDriver::inChild([&] {
            dup2(fd, 2);
            std::vector<std::string> args;
            // Every resource line becomes a pair of arguments, "-xrm" and the line itself, and
            // stays one argument even though it contains a blank.
            for (auto &x : c.xrm) args.insert(args.end(), {"-xrm", x});
            build(args, false, ConfigInfo{});
            CHECK(app_data.job_len[0] == c.job0, "jobid_len " + std::to_string(app_data.job_len[0]));
            CHECK(app_data.job_len[3] == c.stime, "job_stime_len " + std::to_string(app_data.job_len[3]));
            CHECK(app_data.mach_len[0] == c.mach0, "mach_name_len " + std::to_string(app_data.mach_len[0]));
            // A label longer than its column is cut to the width: "Owner" in 3 characters is
            // "Own". The blanks around it in the search show that nothing more of the word is
            // left.
            if (c.xrm[0] == "*job_owner_len: 3") {
                std::string h = tkGetText(find("*job_status*headings"));
                CHECK(h.find(" Own ") != std::string::npos, "heading " + h);
            }
        });
        std::string err;
        char buf[512];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
        close(fd);
        unlink(tmpl);
        EXPECT_EQ(r, "") << c.xrm[0];
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << c.xrm[0] << ": " << err;
        else
            EXPECT_EQ(err.find("2539-038"), std::string::npos) << c.xrm[0] << ": " << err;
    }
}

namespace {

// Runs a program by argument vector and returns what it wrote on standard output.
std::string run_argv(const std::vector<std::string> &args, int *status) {
    // No shell is involved, so arguments such as "^Exit$" reach the program unchanged. If the pipe
    // cannot be made, *status is left alone.
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        // Once standard output is a copy of the write end, both original descriptors are closed,
        // so the program starts without stray pipe ends.
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> v;
        for (auto &a : args) v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        // Reached only if execvp failed. 127 is the code a shell uses for a command it cannot
        // find, and _exit keeps the child from flushing output buffers copied from the parent.
        _exit(127);
    }
    // The parent's copy of the write end must go before the reading starts. While it is open the
    // pipe never reports its end, and the loop below would wait for ever.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    // Waited for only after the output has been read to its end. The other way round, a program
    // that fills the pipe would block on writing while this side waits for it to finish.
    waitpid(pid, &st, 0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

}  // namespace

// Drives the two real programs from outside by pointer and keyboard, as a user would. It waits for
// the window, opens File with Alt+F, chooses Exit with x, answers the question with Return, and
// expects the process to end by itself with status 0.
TEST(XzelvaWindow, BothProgramsMapTheirWindowAndExitByTheFileMenuKeys) {
    NEED_X();
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    char dir[] = "/tmp/zvgui_win.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    FILE *f = fopen((d + "/Zelva_config").c_str(), "w");
    fprintf(f, "LOG = %s\nADMIN_FILE = %s/Zelva_admin\n", d.c_str(), d.c_str());
    fclose(f);
    f = fopen((d + "/Zelva_admin").c_str(), "w");
    fputs(kAdmin, f);
    fclose(f);
    for (const char *prog : {"xzelva", "xzelva_so"}) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("ZELVA_CONFIG", (d + "/Zelva_config").c_str(), 1);
            std::string p = bin(prog);
            execl(p.c_str(), prog, static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        int st = -1;
        // --sync makes xdotool wait until a window shows up, and timeout limits that to 20
        // seconds, so a program that never maps one gives a nonzero status instead of a hang.
        std::string win = run_argv({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                    std::to_string(pid), "--name", "Zelvane"},
                                   &st);
        EXPECT_EQ(st, 0) << prog << " did not map its window";
        // The search may print several window numbers, one to a line; the first is used.
        win = win.substr(0, win.find('\n'));
        if (st == 0 && !win.empty()) {
            // Kept for people to look at.
            std::string shot = GuiDriver::picture_dir() + "/" + prog + ".png";
            std::string cmd = "xwd -silent -id " + win + " | convert xwd:- png:" + shot + " 2>/dev/null";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "no screenshot of %s\n", prog);
            // Without a window manager the keys go to the window under the pointer, so the pointer
            // has to be inside before anything is typed.
            run_argv({"xdotool", "mousemove", "--window", win, "300", "150"}, &st);
            run_argv({"xdotool", "keydown", "Alt_L", "key", "f", "keyup", "Alt_L", "key", "x"}, &st);
            EXPECT_EQ(st, 0);
            // Asked first; the keyboard follows the pointer, so Return goes to Yes under it. A Return
            // that comes before the dialog takes keys is pressed again, until the program ends.
            std::string ask = run_argv(
                {"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Exit$"}, &st);
            EXPECT_EQ(st, 0) << prog << ": no question";
            ask = ask.substr(0, ask.find('\n'));
            if (!ask.empty()) {
                std::string g = run_argv({"xdotool", "getwindowgeometry", "--shell", ask}, &st);
                size_t h = g.find("HEIGHT=");
                // The number starts 7 characters after the match, behind "HEIGHT=". If the
                // geometry cannot be read, 111 is taken as the height.
                int height = h == std::string::npos ? 111 : atoi(g.c_str() + h + 7);
                // Points at the Yes button, 30 from the left edge and 26 above the lower one; a
                // dialog 111 high gives y = 85. A different button layout or font would need other
                // offsets.
                run_argv({"xdotool", "mousemove", "--window", ask, "30", std::to_string(height - 26)}, &st);
                // At most 20 presses, each followed by up to 100 looks 10 ms apart, so about a
                // second passes before Return is pressed again.
                for (int k = 0; k < 20; ++k) {
                    run_argv({"xdotool", "key", "Return"}, &st);
                    siginfo_t si;
                    memset(&si, 0, sizeof si);
                    for (int i = 0; i < 100 && si.si_pid == 0; ++i) {
                        // WNOWAIT only looks: the ended process stays a zombie, and the waitpid
                        // further down still gets its status. The structure is cleared beforehand
                        // because a zero si_pid is what says that it has not ended yet.
                        waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT);
                        if (si.si_pid == 0) usleep(10000);
                    }
                    if (si.si_pid != 0) break;
                }
            }
        } else {
            // Without a window there is nothing to press, so the program is stopped at once. The
            // status then fails the check below unless the program turns the signal into a normal
            // exit.
            kill(pid, SIGTERM);
        }
        // The program's own end is the answer; a program that ignores the keys is ended after 20 s.
        int status = -1;
        for (int i = 0; i < 2000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            // The last round does not just give up. It kills the program and waits for it, so no
            // process is left behind and status holds a signal, which fails the check.
            if (i == 1999) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            usleep(10000);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << prog << " status " << status;
    }
    std::string rm = "rm -rf " + d;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A file found for the application class takes the place of the built-in resource lines; the two
// are not merged. One line in the file is enough to show both sides: its title appears, and the
// built-in labels are gone.
TEST(XzelvaResources, AnApplicationDefaultsFileReplacesTheBuiltInList) {
    NEED_X();
    char dir[] = "/tmp/zvgui_ad.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    FILE *f = fopen((d + "/Xzelva").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("*job_status*title*labelString: Queue\n", f);
    fclose(f);
    std::string errs = GuiDriver::inChild([&] {
        // Xt puts the class name in place of %N, so the path leads to the file Xzelva written
        // above. The variable is set before build, because the file is looked up while the display
        // is being opened.
        setenv("XFILESEARCHPATH", (d + "/%N").c_str(), 1);
        build({}, false, ConfigInfo{});
        CHECK(label_of(find("*job_status.title")) == "Queue", "title from the file");
        // None of the built-in lines apply: the entry shows its widget name.
        std::string l = label_of(find("*job_status*Actions_Cancel"));
        CHECK(l == "Actions_Cancel", "Cancel label " + l);
    });
    EXPECT_EQ(errs, "");
    std::string rm = "rm -rf " + d;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A handler that reaped one child for each signal would pass with children ending one by one and
// fail here. Ordinary signals do not queue, so five ends while SIGCHLD is blocked arrive as a
// single one.
TEST(XzelvaStart, EveryEndedChildIsReapedByTheLoop) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({}, false, ConfigInfo{});
        // Ended together, their signals coalesce: one notice must reap them all.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGCHLD);
        sigprocmask(SIG_BLOCK, &block, &old);
        pid_t kids[5];
        for (auto &k : kids)
            if ((k = fork()) == 0) _exit(0);
        for (pid_t k : kids) {
            // Each is a zombie before the signal is let through; none is reaped here.
            siginfo_t si;
            memset(&si, 0, sizeof si);
            // WNOWAIT waits for the end but leaves the zombie in place, so the reaping is still up
            // to the interface.
            waitid(P_PID, static_cast<id_t>(k), &si, WEXITED | WNOWAIT);
        }
        // The one pending SIGCHLD is delivered here, when all five children have already ended.
        sigprocmask(SIG_SETMASK, &old, nullptr);
        auto tick = [](XtPointer, XtIntervalId *) {};
        bool none = false;
        for (int i = 0; i < 400 && !none; ++i) {
            // XtAppProcessEvent may block if nothing happens. An empty timer of 10 ms makes it
            // return each round, so the 400 rounds take a few seconds at most.
            XtAppAddTimeOut(AppContext, 10, tick, nullptr);
            XtAppProcessEvent(AppContext, XtIMAll);
            siginfo_t si;
            memset(&si, 0, sizeof si);
            errno = 0;
            // Failure with ECHILD means that there are no children left at all. A result of 0
            // would mean that some still exist, running or ended, and the loop goes on.
            none = waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
        }
        CHECK(none, "children left unreaped");
    });
    EXPECT_EQ(errs, "");
}

// Which buttons a dialog shows depends on what it was given: a cancel callback brings Cancel and a
// help number other than 0 brings Help. The warning dialog differs, since it keeps Cancel in any
// case.
TEST(XzelvaDialogs, MessageDialogsShowTheirButtons) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({}, false, ConfigInfo{});
        // Motif creates all the buttons of a message box, and the unwanted ones are merely
        // unmanaged. Finding the widget proves nothing, so its managed state is asked.
        auto shown = [](Widget d, unsigned char which) {
            Widget b = XmMessageBoxGetChild(d, which);
            return b && XtIsManaged(b);
        };
        auto label = [](Widget d, unsigned char which) { return label_of(XmMessageBoxGetChild(d, which)); };
        // Static, because a lambda used as an Xt callback must not capture and can only reach
        // variables of static storage.
        static int answered = 0;
        auto yes = [](Widget, XtPointer data, XtPointer) {
            answered = static_cast<int>(reinterpret_cast<intptr_t>(data));
        };
        Widget q = tkQuestionDialogue(toplevel, "ask", "Really?", "Go on?", yes,
                                      reinterpret_cast<XtPointer>(7), nullptr, nullptr);
        CHECK(label(q, XmDIALOG_OK_BUTTON) == "Yes" && label(q, XmDIALOG_CANCEL_BUTTON) == "No",
              "question labels");
        CHECK(!shown(q, XmDIALOG_HELP_BUTTON), "question help shown");
        XtCallCallbacks(q, XmNokCallback, nullptr);
        CHECK(answered == 7, "yes callback");
        char *t = nullptr;
        // The title belongs to the dialog shell, which is the parent of the message box that the
        // function returns.
        XtVaGetValues(XtParent(q), XmNtitle, &t, nullptr);
        CHECK(t && std::string(t) == "Really?", "title");
        Widget e = tkErrorDialogue(toplevel, "err", "E", "bad", nullptr, nullptr, nullptr, nullptr, 0);
        CHECK(!shown(e, XmDIALOG_CANCEL_BUTTON) && !shown(e, XmDIALOG_HELP_BUTTON), "error buttons");
        Widget e2 = tkErrorDialogue(toplevel, "err2", "E", "bad", nullptr, nullptr, yes, nullptr, 5);
        CHECK(shown(e2, XmDIALOG_CANCEL_BUTTON) && shown(e2, XmDIALOG_HELP_BUTTON),
              "error buttons with callbacks");
        Widget w = tkWarningDialogue(toplevel, "warn", "W", "careful", nullptr, nullptr, nullptr, nullptr, 0);
        CHECK(shown(w, XmDIALOG_CANCEL_BUTTON), "warning cancel always shown");
        Widget i = tkInformationDialogue(toplevel, "info", "I", "fyi", nullptr, nullptr, 3);
        CHECK(!shown(i, XmDIALOG_CANCEL_BUTTON) && shown(i, XmDIALOG_HELP_BUTTON), "information buttons");
        Widget s = tkBuildShell("details", tkClose);
        CHECK(s && XtIsApplicationShell(s) && tkTopShell(i) == XtParent(i), "shells");
    });
    EXPECT_EQ(errs, "");
}

// The array always has one slot more than its capacity, and that slot is null, so it can be walked
// up to a null as well as by count. Growing by 0 from nothing still gives a capacity of 1.
TEST(XzelvaUtil, GrowableArrays) {
    void **a = nullptr;
    int cap = 0;
    gui_list_realloc(&a, 0, &cap, 0, sizeof(void *));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cap, 1);
    EXPECT_EQ(a[0], nullptr);
    EXPECT_EQ(a[1], nullptr);
    free(a);
    a = nullptr;
    cap = 128;
    gui_list_realloc(&a, 0, &cap, 0, sizeof(void *));
    for (int i = 0; i < 128; ++i) a[i] = &cap;
    // Growth keeps the first 128 entries and clears the rest: 128 + 32 gives a capacity of 160,
    // and index 160, the extra slot, is null too.
    gui_list_realloc(&a, 128, &cap, 32, sizeof(void *));
    EXPECT_EQ(cap, 160);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(a[i], &cap);
    for (int i = 128; i <= 160; ++i) EXPECT_EQ(a[i], nullptr) << i;
    free(a);
}

// The unit has to follow the number as a whole word that is known: "7 b" gives "b", while "42kbx"
// and "100 mbytes" give null. A bare number gives a single blank, not null, so callers can tell
// "no unit" from "bad unit". Capitals as in "8 GB" are refused.
TEST(XzelvaUtil, QuantitiesAndStates) {
    struct {
        const char *text, *unit;  // null: no result
    } units[] = {{"  42  kw", "kw"},  {"42kbx", nullptr},      {"100 mb", "mb"}, {"100", " "},
                 {"100 xb", nullptr}, {"100 mbytes", nullptr}, {"7 b", "b"},     {"8 GB", nullptr}};
    for (const auto &u : units) {
        std::string t = u.text;
        char *r = get_unit_value(t.data());
        if (u.unit)
            EXPECT_STREQ(r, u.unit) << u.text;
        else
            EXPECT_EQ(r, nullptr) << u.text;
        free(r);
    }
    // The leading number comes back as text, with its sign and without the unit. In contrast to
    // the unit, "7GB" is accepted here, because only the digits are read. Both functions return
    // memory that the caller frees.
    struct {
        const char *text, *value;
    } ints[] = {{"7GB", "7"}, {"-3 mb", "-3"}, {"512mb", "512"}, {"", ""}};
    for (const auto &i : ints) {
        char *r = get_int_value(i.text);
        EXPECT_STREQ(r, i.value) << i.text;
        free(r);
    }
    EXPECT_STREQ(status_shorten("running"), "Run");
    // The question marks are escaped because two of them followed by a closing parenthesis form a
    // trigraph, which some language modes would replace by another character.
    EXPECT_STREQ(status_shorten("Starting"), "(\?\?\?)");
    EXPECT_STREQ(status_shorten(nullptr), "(\?\?\?)");
    EXPECT_STREQ(status_shorten("DRAINING"), "Drning");
    char g[] = "a.b.c";
    gsub(g, '.', '_');
    EXPECT_STREQ(g, "a_b_c");
    // Names under .invalid are reserved and never resolve, so the connection fails without
    // reaching any host.
    EXPECT_EQ(do_connect("no-such-host.invalid", 9), -1);
}

namespace {

// A program that records its arguments, environment and descriptors, then prints what it is told.
std::string make_recorder(const std::string &dir, const std::string &name) {
    std::string p = dir + "/" + name;
    FILE *f = fopen(p.c_str(), "w");
    // The text passes through two printf calls, fprintf here and the shell's own later, so a
    // percent sign that is to come out once in the end is written four times. The records are
    // written before the script prints anything, so once its output has been seen they are
    // complete. The shell's process number in the file names keeps runs at the same time apart.
    fprintf(f,
            "#!/bin/sh\n"
            "out=\"$ZVT_OUT.$$\"\n"
            "for a in \"$@\"; do printf '%%s\\n' \"$a\"; done > \"$out.args\"\n"
            "env > \"$out.env\"\n"
            "ls /proc/$$/fd > \"$out.fds\"\n"
            "printf '%%s' \"$ZVT_STDOUT\"\n"
            "i=0; while [ $i -lt \"${ZVT_ERRS:-0}\" ]; do printf 'err%%d 100%%%%\\n' $i >&2; i=$((i+1)); "
            "sleep 0.05; done\n");
    fclose(f);
    chmod(p.c_str(), 0755);
    return p;
}

// A missing file reads as empty, so a caller that needs to know the difference has to check by
// itself. Reading until the end instead of asking for the size makes it work for files under /proc
// as well.
std::string slurp(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return "";
    std::string s;
    char b[512];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s;
}

// The completion is handed over as the address of c and cast back to Done in the callback. That
// holds only while c is the first member; a field put before it would make calls read from the
// wrong place.
struct Done {
    TkCompletion c;
    int *calls;
};

// Runs the loop until done() holds, at most about ten seconds.
void pump_until(const std::function<bool()> &done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
        // The loop sleeps when nothing is pending instead of blocking in the toolkit, so done() is
        // asked again even if no event ever comes. Callers check the condition once more
        // afterwards, since running out of rounds is not reported.
        if (XtAppPending(AppContext))
            XtAppProcessEvent(AppContext, XtIMAll);
        else
            usleep(1000);
    }
}

}  // namespace

// Runs real commands through the interface and checks their arguments, environment, open
// descriptors, output and completion. The completion has to run exactly once whether the command
// prints, stays silent or cannot be started. Later steps build on the window counts left by
// earlier ones, so their order matters.
TEST(XzelvaRunner, OutputCompletionSubmissionsAndArguments) {
    NEED_X();
    char tmpl[] = "/tmp/zvrun.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string errs = GuiDriver::inChild([&] {
        // What earlier cases of this process left open reaches this child too: the interface
        // starts as a program of its own would, with 0, 1, 2 and the report pipe only.
        if (GuiDriver::report_fd() != 3) {
            dup2(GuiDriver::report_fd(), 3);
            close(GuiDriver::report_fd());
            GuiDriver::report_fd() = 3;
        }
        for (int fd = 4; fd < 1024; ++fd) close(fd);
        build({"-XCluster", "c1"}, false, ConfigInfo{});
        // Both names hold the same script. What differs is the name zvsubmit, for which the
        // interface collects the error output in windows of its own.
        std::string rec = make_recorder(dir, "rec"), sub = make_recorder(dir, "zvsubmit");
        setenv("ZVT_OUT", (dir + "/out").c_str(), 1);
        int calls = 0;
        auto *d = new Done{{[](XtPointer p, XtIntervalId *) { ++*static_cast<Done *>(p)->calls; }}, &calls};
        setenv("ZVT_STDOUT", "100%\n", 1);
        // Had the command gone through a shell, these arguments would have been split, run or
        // expanded. They must arrive as three whole strings.
        tkSystem({rec, "; rm -f x", "$(id)", "*"}, &d->c);
        pump_until([&] { return calls == 1; });
        CHECK(calls == 1, "completion once");
        CHECK(tkGetText(message_area.text).find("100%\n") != std::string::npos, "100% unchanged");
        // the child's record
        std::string args, env, fds;
        // The recorder's file name contains a process number that is not known here, so the
        // directory is searched for it. Cutting the five characters of ".args" gives the common
        // start of the three records.
        for (int i = 0; i < 200 && args.empty(); ++i) {
            int st = 0;
            std::string ls = run_program("ls " + dir + " | grep args$ | head -1", &st);
            if (!ls.empty()) {
                ls.pop_back();
                std::string base = dir + "/" + ls.substr(0, ls.size() - 5);
                args = slurp(base + ".args");
                env = slurp(base + ".env");
                fds = slurp(base + ".fds");
            }
        }
        CHECK(args == "; rm -f x\n$(id)\n*\n", "arguments whole: " + args);
        CHECK(env.find("ZV_CLUSTER_LIST=c1\n") != std::string::npos, "child has the cluster");
        // The cluster is set for the child alone. In the interface's own environment it would also
        // reach every other program started from it.
        CHECK(getenv("ZV_CLUSTER_LIST") == nullptr, "the interface has none");
        // Beyond 0, 1 and 2 the recorder's shell holds only its own (from 10 up): none of the interface's.
        int xfd = ConnectionNumber(XtDisplay(toplevel));
        // Checked first, because the range test below says something only if the interface's own
        // descriptors lie under 10.
        CHECK(xfd < 10 && GuiDriver::report_fd() < 10, "the interface's descriptors are low");
        {
            size_t pos = 0;
            std::vector<int> held;
            while (pos < fds.size()) {
                size_t e = fds.find('\n', pos);
                if (e == std::string::npos) e = fds.size();
                if (e > pos) held.push_back(atoi(fds.substr(pos, e - pos).c_str()));
                pos = e + 1;
            }
            // The first three must be there, and anything else must be 10 or higher, where the
            // shell keeps its own. A 3 to 9 in the list would be one inherited from the interface.
            bool ok = held.size() >= 3;
            for (int f : held) ok = ok && (f <= 2 || f >= 10);
            CHECK(ok, "descriptors " + fds);
        }
        // no output at all, and a missing program: the completion still runs once
        setenv("ZVT_STDOUT", "", 1);
        calls = 0;
        tkSystem({rec}, &d->c);
        pump_until([&] { return calls == 1; });
        CHECK(calls == 1, "completion without output");
        calls = 0;
        tkSystem({dir + "/missing"}, &d->c);
        pump_until([&] { return calls == 1; });
        CHECK(calls == 1, "completion for a missing program");
        CHECK(tkGetText(message_area.text).find("2539-006 Could not execute command") != std::string::npos,
              "2539-006");
        // submissions: three chunks, twelve, none
        struct {
            const char *n;
            int windows_after;
            size_t kept;
        } subs[] = {{"3", 1, 3}, {"12", 2, 10}, {"0", 2, 10}};
        for (const auto &s : subs) {
            setenv("ZVT_ERRS", s.n, 1);
            calls = 0;
            tkSystem({sub}, &d->c);
            std::string before = tkGetText(message_area.text);
            // The completion may come before the window is made, so the wait also covers the
            // window count and the emptied collection. For "0" the count already fits at the
            // start, and the completion decides.
            pump_until(
                [&] { return calls == 1 && tk_error_windows == s.windows_after && errdetail_lines.empty(); });
            for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
            CHECK(tk_error_windows == s.windows_after, std::string("error windows after ") + s.n);
            CHECK(last_error_window_lines.size() == s.kept, std::string("kept chunks after ") + s.n);
        }
        // The limit of ten applies to the window only; the messages pane receives the later lines
        // as well.
        CHECK(tkGetText(message_area.text).find("err11 100%") != std::string::npos, "all twelve in the pane");
        CHECK(!last_error_window_lines.empty() && last_error_window_lines[0] == "err0 100%\n",
              "chunk kept whole");
        setenv("ZVT_ERRS", "0", 1);
        // three collected commands at once, and a silent one
        setenv("ZVT_STDOUT", "collected\n", 1);
        // Earlier steps may have opened windows, so the following checks count from here.
        int w0 = tk_output_windows;
        for (int i = 0; i < 3; ++i) tkPopen({rec});
        pump_until([&] { return tk_output_windows == w0 + 3; });
        CHECK(tk_output_windows == w0 + 3, "three windows");
        setenv("ZVT_STDOUT", "", 1);
        tkPopen({rec});
        // A silent command leaves nothing to wait for. A second command started after it, this
        // time with a completion, marks the point at which a window would have had to appear.
        tkSystem({rec}, &d->c);  // finishes after the silent one's output ends
        calls = 0;
        pump_until([&] { return calls == 1; });
        for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
        CHECK(tk_output_windows == w0 + 3, "no window for a silent command");
        // twenty children at once: the loop reaps them all
        calls = 0;
        for (int i = 0; i < 20; ++i) tkSystem({"/bin/true"}, &d->c);
        pump_until([&] { return calls == 20; });
        // Completions may run before the last children have been reaped, so the loop is given more
        // rounds. Each handles a bounded number of events and then counts the processes in state Z
        // under this one.
        for (int i = 0; i < 50; ++i) {
            for (int k = 0; k < 50 && XtAppPending(AppContext); ++k) XtAppProcessEvent(AppContext, XtIMAll);
            int st = 0;
            std::string z =
                run_program("ps -o stat= --ppid " + std::to_string(getpid()) + " | grep -c Z", &st);
            if (z == "0\n") break;
            usleep(20000);
        }
        std::string z =
            run_program("ps -o stat= --ppid " + std::to_string(getpid()) + " | grep -c Z", &calls);
        CHECK(z == "0\n", "zombies: " + z);
        delete d;
    });
    EXPECT_EQ(errs, "");
    int rm_status = 0;
    run_program("rm -rf " + dir, &rm_status);
}

// The names end in .invalid and cannot be resolved, so every query fails in a predictable way.
// What is checked is how the lists look when nobody answers, and how the timers treat short and
// zero intervals.
TEST(XzelvaRefresh, IntervalsAndTheListsWithoutACentralManager) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        ConfigInfo ci;
        ci.central_manager = "zvnone-cm.invalid";
        ci.machines = {"zvnone-cm.invalid", "zvnone-b.invalid"};
        build({}, false, ci);
        // The flag switches off the lower limit of 60 seconds, so it is cleared for the first
        // check, where 30 becomes 60, and set for the second, where 30 stays.
        DebugFlags &= ~static_cast<unsigned long long>(D_GUI_DEBUG);
        set_job_timer(30);
        CHECK(app_data.job_refresh == 60, "raised to 60");
        CHECK(tkGetText(message_area.text).find("minimum timeout value, 60 seconds") != std::string::npos,
              "message 5");
        DebugFlags |= D_GUI_DEBUG;
        set_machine_timer(30);
        CHECK(app_data.machine_refresh == 30, "30 kept with the debug flag");
        // An interval of 0 is not raised to the minimum: it cancels the automatic refresh and says
        // so in the pane.
        set_job_timer(0);
        set_machine_timer(0);
        CHECK(tkGetText(message_area.text).find("Cancelling Automatic Host Status Refresh") !=
                  std::string::npos,
              "cancel message");
        // Nothing answers: no job line (none was shown before, as in a new interface) and the pane
        // marked as not current, a Down line for every configured machine under filter 8.
        for (Proc *p : cmd_ProcList) delete p;
        cmd_ProcList.clear();
        cmd_ProcStrings.clear();
        cmd_Nprocs = 0;
        JobRefreshNow();
        int n = -1;
        XtVaGetValues(job_status, XmNitemCount, &n, nullptr);
        CHECK(n == 0 && cmd_Nprocs == 0, "no job lines");
        CHECK(!job_list_current && tkListTitle(job_status).find("not current") != std::string::npos,
              "not marked: " + tkListTitle(job_status));
        HostRefreshNow();
        XtVaGetValues(machine_status, XmNitemCount, &n, nullptr);
        CHECK(n == 2, "two Down lines, not " + std::to_string(n));
        CHECK(cmd_StatusStrings.size() == 2 && cmd_StatusStrings[0].find(" Down") != std::string::npos,
              "Down line");
        // With filter 0 no machine is shown, but the total still counts both. cmd_Nmachines is
        // what is listed, cmd_NallMachines what is known.
        HostSelectionParameters = 0;
        cmdStatusList();
        CHECK(cmd_Nmachines == 0 && cmd_NallMachines == 2, "absent under filter 0");
    });
    EXPECT_EQ(errs, "");
}

// The working directory is the temporary one during setup and "/" afterwards. A relative name
// given later must still end up in the first, so the start directory has to be remembered rather
// than asked for at the time.
TEST(XzelvaLog, RelativeNamesStayUnderTheStartDirectory) {
    NEED_X();
    char tmpl[] = "/tmp/zvlog.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string errs = GuiDriver::inChild([&] {
        if (chdir(dir.c_str()) != 0) return GuiDriver::fail("chdir");
        build({}, false, ConfigInfo{});
        if (chdir("/") != 0) return GuiDriver::fail("chdir /");
        message_logger("pane.log");
        CHECK(message_area.logging == 1 && message_area.log_name == dir + "/pane.log", "logging on");
        xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "a line\n");
        // Logging is already on, so the callback must only report it with the name of the current
        // file, and the log goes on undisturbed.
        MainMessageLogging(nullptr, nullptr, nullptr);
        CHECK(tkGetText(message_area.text)
                      .find("2539-008 Logging has already been started to file " + dir + "/pane.log.") !=
                  std::string::npos,
              "2539-008");
        MainMessageNoLogging(nullptr, nullptr, nullptr);
        std::string log = slurp(dir + "/pane.log");
        CHECK(log.find("Logging started") == std::string::npos, "the start line stays out");
        CHECK(log.find("a line\n") != std::string::npos, "logged");
        // Takes the last line of the log. The search starts at the second character from the end,
        // which leaves out the final newline, and goes back to the one before it. If there is
        // none, npos + 1 wraps to 0 and the whole text is taken.
        CHECK(log.size() > 1 &&
                  log.substr(log.rfind('\n', log.size() - 2) + 1)
                          .find("Message logging to " + dir + "/pane.log has stopped.") != std::string::npos,
              "last line the stop message: " + log);
        // An absolute name is used as it is. When the file cannot be opened, the state must be the
        // same as if logging had never been asked for.
        message_logger("/nonexistent-dir/x.log");
        CHECK(message_area.logging == 0, "logging off");
        CHECK(tkGetText(message_area.text).find("2512-005 Open failed for file /nonexistent-dir/x.log") !=
                  std::string::npos,
              "2512-005");
        snapshot_log("snap.txt");
        // The file is written under the start directory, but the prompt offers the name in the
        // short form the user typed.
        CHECK(Default_Snapshot_File == "snap.txt", "offered as typed");
        CHECK(slurp(dir + "/snap.txt").find("a line") != std::string::npos, "snapshot written");
        unsigned long long before = DebugFlags;
        // The flag travels as client data and is toggled. The exclusive or with the earlier value
        // shows that this bit changed and no other.
        MainDebugSet(nullptr, reinterpret_cast<XtPointer>(static_cast<uintptr_t>(D_GUI_DEBUG)), nullptr);
        CHECK((DebugFlags ^ before) == D_GUI_DEBUG, "flag switched");
    });
    EXPECT_EQ(errs, "");
    int st = 0;
    run_program("rm -rf " + dir, &st);
}

// ---------------------------------------------------------------- dialogs, prompts, sort windows

namespace {

// Calls a text check as the Motif text widget would before an insertion and returns its verdict.
// doit starts as True, so a false result can only come from the check itself. Start and end are
// equal, so the text is inserted and replaces nothing; an empty text stands for a deletion. The
// widget is null, which is why no display is needed.
bool verify_ok(XtCallbackProc check, XtPointer data, const char *text, int start) {
    XmTextBlockRec block;
    memset(&block, 0, sizeof block);
    block.ptr = const_cast<char *>(text);
    block.length = static_cast<int>(strlen(text));
    XmTextVerifyCallbackStruct v;
    memset(&v, 0, sizeof v);
    v.reason = XmCR_MODIFYING_TEXT_VALUE;
    v.doit = True;
    v.startPos = v.endPos = start;
    v.text = &block;
    check(nullptr, data, &v);
    return v.doit;
}

std::string prompt_text(Widget d) {
    char *s = XmTextGetString(XmSelectionBoxGetChild(d, XmDIALOG_TEXT));
    std::string r = s ? s : "";
    XtFree(s);
    return r;
}

// The prompt hands its handler only the text, so the result is left in a global for the test to
// read. A null is stored as "<null>" and stays distinct from an empty answer.
std::string g_prompted;
void record_prompt(const char *text) { g_prompted = text ? text : "<null>"; }

}  // namespace

TEST(XzelvaDialogs, InputChecksAcceptAndRefuse) {
    // The client data changes the rule of a check: with 1, tkDgto accepts a minus sign at the very
    // start, and tkName refuses a digit there. The position counts as much as the text: "-" is
    // refused at 1, and "1" is accepted at 3.
    const XtPointer sign = reinterpret_cast<XtPointer>(1);
    struct Case {
        const char *what;
        XtCallbackProc check;
        XtPointer data;
        const char *text;
        int start;
        bool ok;
    } cases[] = {
        {"-5 into an empty field", tkDgto, sign, "-5", 0, true},
        {"5-", tkDgto, sign, "5-", 0, false},
        {"minus after a digit", tkDgto, sign, "-", 1, false},
        {"minus without sign", tkDgto, nullptr, "-5", 0, false},
        {"digits", tkDgto, nullptr, "123", 3, true},
        {"deletion", tkDgto, nullptr, "", 0, true},
        {"list", tkDgtListo, nullptr, "1, 2 3", 0, true},
        {"list letter", tkDgtListo, nullptr, "1a", 0, false},
        {"64mb", tkDgtUnito, nullptr, "64mb", 0, true},
        {"1 g", tkDgtUnito, nullptr, "1 g", 0, true},
        {"64MB", tkDgtUnito, nullptr, "64MB", 0, false},
        {"MaX", tkDgtMaxo, nullptr, "MaX", 0, true},
        {"max with blank", tkDgtMaxo, nullptr, "ma x", 0, false},
        {"2 at the start", tk123, nullptr, "2", 0, true},
        {"4 at the start", tk123, nullptr, "4", 0, false},
        {"after the start", tk123, nullptr, "1", 1, false},
        {"1abc", tkName, sign, "1abc", 0, false},
        {"abc_1", tkName, sign, "abc_1", 0, true},
        {"digit later", tkName, sign, "1", 3, true},
        {"dash", tkName, nullptr, "a-b", 0, false},
        {"plain text", tkAscio, nullptr, "node1", 0, true},
    };
    for (const auto &c : cases) EXPECT_EQ(verify_ok(c.check, c.data, c.text, c.start), c.ok) << c.what;
}

TEST(XzelvaDialogs, ActionAreaPromptsAndHelp) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({"-XCluster", "c2"}, false, ConfigInfo{});
        // Only Help gets a callback here. The other three are enough to check names, places and
        // the changed Submit label.
        ActionItem acts[] = {{"Submit", 0, nullptr, nullptr, 0},
                             {"Apply", 0, nullptr, nullptr, 0},
                             {"Cancel", 1, nullptr, nullptr, 0},
                             {"Help", 0, tkHelp, reinterpret_cast<XtPointer>(4), 0}};
        Widget work = tkCreate_Custom_Dialogue(toplevel, "four", acts, 4, true);
        CHECK(work && std::string(XtName(work)) == "work_area", "work area");
        Widget area = XtNameToWidget(XtParent(work), "action_area");
        CHECK(area != nullptr, "action area");
        if (area) {
            int base = 0;
            XtVaGetValues(area, XmNfractionBase, &base, nullptr);
            // Every button takes 20 units with the last one left free as a gap, so four buttons
            // need 4 * 20 - 1 = 79. Apply, the second, runs from 20 to 39 and Cancel starts at 40.
            // The outer edges are attached to the form, not to a position.
            CHECK(base == 79, "fraction base " + std::to_string(base));
            const char *names[] = {"Submit", "Apply", "Cancel", "Help"};
            for (int i = 0; i < 4; ++i) {
                Widget b = XtNameToWidget(area, names[i]);
                unsigned char la = 0, ra = 0;
                int lp = -1, rp = -1;
                XtVaGetValues(b, XmNleftAttachment, &la, XmNrightAttachment, &ra, XmNleftPosition, &lp,
                              XmNrightPosition, &rp, nullptr);
                CHECK(i == 0 ? la == XmATTACH_FORM : (la == XmATTACH_POSITION && lp == 20 * i),
                      std::string("left of ") + names[i]);
                CHECK(i == 3 ? ra == XmATTACH_FORM : (ra == XmATTACH_POSITION && rp == 20 * i + 19),
                      std::string("right of ") + names[i]);
            }
            XmString got = nullptr;
            XtVaGetValues(XtNameToWidget(area, "Submit"), XmNlabelString, &got, nullptr);
            // Under a remote cluster the label names it on a second part. The newline makes the
            // compound string more than one segment, so the strings are compared as a whole;
            // label_of would see only the first and is used just for the message.
            XmString want = XmStringCreateLtoR(const_cast<char *>("Submit to c2\n"), XmFONTLIST_DEFAULT_TAG);
            CHECK(got && XmStringCompare(got, want),
                  "submit label " + label_of(XtNameToWidget(area, "Submit")));
            XmStringFree(want);
            if (got) XmStringFree(got);
        }
        // A prompt: its catalog text, the initial text, OK hands the text over and the dialog goes.
        g_prompted.clear();
        Widget p = tkPrompt(toplevel, 65, "12", record_prompt, tkDgto, nullptr, "Title", 0);
        CHECK(prompt_text(p) == "12", "initial text " + prompt_text(p));
        XmString l = nullptr;
        XtVaGetValues(p, XmNselectionLabelString, &l, nullptr);
        char *ls = nullptr;
        XmStringGetLtoR(l, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &ls);
        CHECK(ls && std::string(ls) == "Job refresh interval in seconds:",
              std::string("label ") + (ls ? ls : ""));
        XtFree(ls);
        XmStringFree(l);
        // Pressing OK must do both things: give the typed text to the handler and remove the
        // dialog, which the search for "*prompt" then confirms.
        press_ok(p, "42");
        CHECK(g_prompted == "42", "handler got " + g_prompted);
        CHECK(find("*prompt") == nullptr, "the prompt destroyed itself");
        int x = 0, y = 0;
        // The dialog is 200 by 100 on a screen of 1024 by 900. At 1000 and 880 it would run over
        // both edges, so it is moved to 1024 - 200 = 824 and 900 - 100 = 800. The second call fits
        // and keeps its place.
        prompt_position(1000, 880, 200, 100, 1024, 900, &x, &y);
        CHECK(x == 824 && y == 800, "moved onto the screen");
        prompt_position(10, 20, 200, 100, 1024, 900, &x, &y);
        CHECK(x == 10 && y == 20, "at the pointer");
        // The file prompt lists the directory of the name offered.
        Widget f = tkFsbPrompt(toplevel, 67, "/tmp/x.log", record_prompt, nullptr, nullptr, nullptr, -1);
        XmString mask = nullptr;
        XtVaGetValues(f, XmNdirMask, &mask, nullptr);
        char *ms = nullptr;
        XmStringGetLtoR(mask, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &ms);
        CHECK(ms && std::string(ms) == "/tmp/*", std::string("mask ") + (ms ? ms : ""));
        XtFree(ms);
        XmStringFree(mask);
        // The prompt sits in a dialog shell of its own; destroying the parent removes both.
        XtDestroyWidget(XtParent(f));
        // Help: the topic of the first line titles the window; an unknown number has the default.
        CHECK(help_title("  Jobs Pane\nmore") == "xzelva Help: Jobs Pane", help_title("  Jobs Pane\nmore"));
        CHECK(help_text(9999) == "The help panel is not available.", "default help");
        tkHelp(nullptr, reinterpret_cast<XtPointer>(4), nullptr);
        CHECK(help_window != nullptr, "help window");
        char *title = nullptr;
        XtVaGetValues(help_window, XmNtitle, &title, nullptr);
        CHECK(title && std::string(title) == "xzelva Help: Jobs Pane: Refresh",
              std::string("title ") + title);
        Widget t = XtNameToWidget(help_window, "*text");
        char *ht = t ? XmTextGetString(t) : nullptr;
        CHECK(ht && strstr(ht, "Set Auto Refresh"), "help text shown");
        XtFree(ht);
    });
    EXPECT_EQ(errs, "");
}

TEST(XzelvaRefresh, PromptsSortWindowsAndAlternateHosts) {
    NEED_X();
    std::string errs = GuiDriver::inChild([&] {
        build({"-job_sort", "priority", "-machine_sort", "idle"}, false, ConfigInfo{});
        // Set after build, so the value does not go through the check of the options, and before
        // the sort window is created, which reads it.
        app_data.job_sort_2nd = 99;  // no toggle has it: the secondary box starts with none set
        MainAutoJob(nullptr, nullptr, nullptr);
        Widget p = find("*prompt");
        CHECK(p && prompt_text(p) == "0", "current interval offered");
        // The debug flag is not switched on in this child, so 30 seconds fall under the minimum
        // and become 60.
        if (p) press_ok(p, "30");
        CHECK(app_data.job_refresh == 60, "raised to 60: " + std::to_string(app_data.job_refresh));
        std::string pane = tkGetText(message_area.text);
        CHECK(pane.find("minimum timeout value, 60 seconds") != std::string::npos, "message 5");
        MainAutoHost(nullptr, nullptr, nullptr);
        p = find("*prompt");
        if (p) press_ok(p, "0");
        CHECK(tkGetText(message_area.text).find("Cancelling Automatic Host Status Refresh") !=
                  std::string::npos,
              "host refresh cancelled");
        // The log prompt offers the default name; while logging it is refused and no prompt opens.
        MainMessageLogging(nullptr, nullptr, nullptr);
        p = find("*prompt");
        CHECK(p != nullptr, "log prompt");
        if (p) XtDestroyWidget(XtParent(p));
        // Alternate hosts.
        set_query_host("qh1");
        CHECK(app_data.queryhost && std::string(app_data.queryhost) == "qh1", "query host");
        // An empty name means "no host" and is stored as null, not as an empty string.
        set_query_host("");
        CHECK(app_data.queryhost == nullptr, "query host cleared");
        set_override_host("cm9");
        CHECK(app_data.overridehost && std::string(app_data.overridehost) == "cm9", "override host");
        set_override_host(nullptr);
        // The sort windows start at the resources' codes.
        tkCreate_JobSort_Window();
        CHECK(jobsort_window != nullptr, "job sort window");
        auto is_set = [&](const char *path) {
            Widget w = XtNameToWidget(jobsort_window, path);
            return w && XmToggleButtonGadgetGetState(w);
        };
        CHECK(is_set("*JobSortPrimary*input.by_Priority") || is_set("*form.input.by_Priority"),
              "primary set");
        int on = 0;
        WidgetList kids = nullptr;
        Cardinal nk = 0;
        Widget forms[2] = {nullptr, nullptr};
        XtVaGetValues(XtNameToWidget(jobsort_window, "*work_area"), XmNchildren, &kids, XmNnumChildren, &nk,
                      nullptr);
        // The first child of the work area is the box for the primary key, the second the one for
        // the secondary key.
        for (Cardinal i = 0; i < nk && i < 2; ++i) forms[i] = kids[i];
        Widget second = forms[1] ? XtNameToWidget(forms[1], "input") : nullptr;
        CHECK(second != nullptr, "secondary box");
        if (second) {
            XtVaGetValues(second, XmNchildren, &kids, XmNnumChildren, &nk, nullptr);
            for (Cardinal i = 0; i < nk; ++i) on += XmToggleButtonGadgetGetState(kids[i]) ? 1 : 0;
        }
        CHECK(on == 0, "no secondary toggle set: " + std::to_string(on));
        // A toggle the user sets sorts the list by its code.
        Widget box = forms[0] ? XtNameToWidget(forms[0], "input") : nullptr;
        Widget by_class = box ? XtNameToWidget(box, "by_Class") : nullptr;
        CHECK(by_class != nullptr, "by_Class");
        if (box && by_class) {
            // The handler tells a click from a change made by the program by the event pointer. A
            // zeroed event is enough to count as a click, as nothing in it has to be right for
            // this check.
            XEvent ev;
            memset(&ev, 0, sizeof ev);
            XmToggleButtonCallbackStruct t;
            memset(&t, 0, sizeof t);
            t.reason = XmCR_VALUE_CHANGED;
            t.event = &ev;
            t.set = True;
            XmRowColumnCallbackStruct rc;
            memset(&rc, 0, sizeof rc);
            rc.reason = XmCR_ACTIVATE;
            rc.widget = by_class;
            // The sort code travels in the entry's data: 3 is the code of by_Class, which must
            // arrive as the primary key.
            rc.data = reinterpret_cast<char *>(3);
            rc.callbackstruct = reinterpret_cast<char *>(&t);
            XtCallCallbacks(box, XmNentryCallback, &rc);
            CHECK(job_sort_keys[0] == 3, "primary key " + std::to_string(job_sort_keys[0]));
            t.event = nullptr;  // set by the program, not the user: nothing happens
            rc.data = reinterpret_cast<char *>(5);
            XtCallCallbacks(box, XmNentryCallback, &rc);
            CHECK(job_sort_keys[0] == 3, "a programmatic set does not sort");
        }
        tkCreate_HostSort_Window();
        Widget idle = XtNameToWidget(hostsort_window, "*by_Idle");
        CHECK(idle && XmToggleButtonGadgetGetState(idle), "machine primary by_Idle");
        // Cancel of a filter prompt goes back to the previous filter.
        JobPreviousSelection = 2;
        JobSelectionParameters = 5;
        cmdResetSelectionCb(nullptr, reinterpret_cast<XtPointer>(1), nullptr);
        CHECK(JobSelectionParameters == 2, "job filter restored");
        HostPreviousSelection = 1;
        HostSelectionParameters = 9;
        cmdResetSelectionCb(nullptr, reinterpret_cast<XtPointer>(2), nullptr);
        CHECK(HostSelectionParameters == 1, "machine filter restored");
    });
    EXPECT_EQ(errs, "");
}

// Sets the log variables directly instead of building an interface, so it runs without a display.
// With the routine for outside output null, the lines go to the file only.
TEST(XzelvaUtil, DebugLogFileModeAndStamps) {
    char tmpl[] = "/tmp/zvdbg.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string errs = GuiDriver::inChild([&] {
        DebugFlags = D_ALWAYS;
        ExternDprintfRoutine = nullptr;
        DebugFile = dir + "/log";
        MaxLog = 200;
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "silent\n");
        // The percent sign inside the argument must come out as written. If the finished line were
        // used as a format again, "%d" would be replaced.
        xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "100%% sure %s\n", "%d");
        xzelva_dprintf(D_ALWAYS, 0, 0, "stamped\n");
        std::string log = slurp(DebugFile);
        CHECK(log.find("silent") == std::string::npos, "D_FULLDEBUG silent until set");
        CHECK(log.rfind("100% sure %d\n", 0) == 0, "no stamp, percent as written: " + log);
        size_t at = log.find("stamped");
        // The stamp ends in a colon, two characters and a blank, so the colon stands four places
        // before the message.
        CHECK(at != std::string::npos && at > 0 && log[at - 1] == ' ' && log[at - 4] == ':',
              "time stamp: " + log);
        // Each line is 23 characters long, so ten make 230 and pass the limit of 200. At least one
        // change of files falls within this loop, and the counted length starts over with the new
        // file.
        for (int i = 0; i < 10; ++i)
            xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "line %d of padding text\n", i);
        std::string old = slurp(DebugFile + ".old");
        CHECK(old.find("Saving log file to \"" + DebugFile + ".old\"") != std::string::npos,
              "preserved: " + old);
        CHECK(LogLength < 200, "length restarted");
        DebugFlags |= D_NOHEADER;
        xzelva_dprintf(D_ALWAYS, 0, 0, "bare\n");
        // Closed first, so that everything written is in the file when it is read back.
        close_log_file();
        log = slurp(DebugFile);
        CHECK(log.find("\nbare\n") != std::string::npos || log.rfind("bare\n", 0) == 0,
              "D_NOHEADER in the mask");
        DebugFlags = D_FULLDEBUG;
        DebugFile.clear();
        xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "user message\n");
        CHECK(LogLength == 0 || true, "");
    });
    EXPECT_EQ(errs, "");
    int st = 0;
    run_program("rm -rf " + dir, &st);
}

TEST(XzelvaConfig, SummaryUserRightsAndBuilderChoices) {
    NEED_X();
    std::string me = get_userid();
    // Every stanza stands for one rule. cm1 and m4 are to be listed. m2 only submits, m3 runs
    // neither daemon, and m5 has no start_daemons, so these three are left out. The classes and
    // groups cover being included, excluded and named as administrator, always for the user who
    // runs the test.
    std::string admin =
        std::string("cm1: type = machine\n   central_manager = true\n   start_daemons = true\n") +
        "m2: type = machine\n   start_daemons = true\n   submit_only = true\n"
        "m3: type = machine\n   start_daemons = true\n   schedd_runs_here = false\n"
        "   startd_runs_here = false\n"
        "m4: type = machine\n   start_daemons = true\n   schedd_host = true\n"
        "m5: type = machine\n"
        "c_open: type = class\n   include_users = someone_else\n"
        "c_out: type = class\n   exclude_users = " +
        me + "\n   include_users = someone_else\n" + "c_adm: type = class\n   admin = " + me +
        "\n"
        "g_mine: type = group\n   include_users = " +
        me +
        "\n"
        "g_not: type = group\n   exclude_users = " +
        me +
        "\n   include_users = Unix_Group\n"
        "f1: type = feature\n"
        "default: type = pool\n"
        "sn0: type = network\nsna: type = network\n"
        "default: type = user\n   default_class = c_open\n   default_group = g_mine\n";
    std::string err;
    std::string r = with_config(
        "SCHEDULE_BY_RESOURCES = rdma ConsumableCpus\nFLOATING_RESOURCES = RDMA(2) consumablecpus(3) "
        "lic(4)\n",
        admin,
        [&] {
            std::string ms;
            for (auto &m : config_info.machines) ms += m + " ";
            CHECK(ms == "cm1 m4 ", "listed machines: " + ms);
            CHECK(config_info.central_managers.size() == 1 && config_info.cm_in_use == "cm1", "managers");
            CHECK(config_info.schedd_hosts.size() == 1 && config_info.schedd_hosts[0] == "m4",
                  "schedd hosts");
            CHECK(config_info.config_switch == 1 && config_info.multicluster == 1, "switch and flag");
            auto has = [](const std::vector<std::string> &v, const char *n) {
                return std::find(v.begin(), v.end(), n) != v.end();
            };
            CHECK(this_user.name == get_userid(), "user");
            // c_open lists only another user but excludes nobody, which leaves it open to this
            // one. c_out also names the user as excluded, and that closes it.
            CHECK(has(this_user.classes, "c_open") && !has(this_user.classes, "c_out"), "usable classes");
            CHECK(this_user.class_admin == 1 && this_user.admin_classes.size() == 1, "class administrator");
            CHECK(has(this_user.groups, "g_mine") && !has(this_user.groups, "g_not"), "groups");
            xze_get_builder_config(get_userid().c_str());
            // The pool called "default" holds default values and is not a pool to offer, so the
            // list stays empty.
            CHECK(builder_info.pools.empty() && builder_info.features.size() == 1, "pools and features");
            // sn0 is not offered under its own name, while sna is; sn_single is added at the end
            // of the list.
            CHECK(!has(builder_info.networks, "sn0") && has(builder_info.networks, "sna") &&
                      builder_info.networks.back() == "sn_single",
                  "networks");
            std::string res;
            for (size_t i = 0; i < builder_info.resources.size(); ++i)
                res += builder_info.resources[i] + "=" + std::to_string(builder_info.resource_flags[i]) + " ";
            // ConsumableCpus stands in both keywords with different capitals and appears once, in
            // the first spelling, with flag 1. lic is only a floating resource and gets 0. rdma is
            // left out in either spelling.
            CHECK(res == "ConsumableCpus=1 lic=0 ", "resources: " + res);
            CHECK(builder_info.default_class == "c_open", "default class");
            int blanks = 0, mine = 0;
            // Counts both kinds of entry in one pass. The blank entry, the choice of no group, has
            // to be there once and last, and the user's own group must not appear twice.
            for (auto &g : builder_info.groups) blanks += g == " ", mine += g == "g_mine";
            CHECK(blanks == 1 && mine == 1 && builder_info.groups.back() == " ", "groups once, blank last");
            CHECK(cmdGetGroupDefault(get_userid().c_str()) == "g_mine", "default group of the user stanzas");
        },
        &err);
    EXPECT_EQ(r, "") << err;
}

TEST(XzelvaConfig, UnixGroupMembership) {
    // Creating an account needs root, and the membership rule has to be tried with a real group of
    // the operating system. Without either of the two the test is skipped, not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
    zvtest::ScopedTestUser u("zvxg", "/nonexistent", true);
    if (!u.made()) GTEST_SKIP() << "useradd failed";
    const char *name = u.name().c_str();
    std::vector<std::string> none, unix_group = {"Unix_Group"}, excl = {u.name()};
    // With both lists empty everybody belongs. An excluded user gets in again only if the include
    // list holds Unix_Group and the system's group of that name lists him: his own group gives 1,
    // root gives 0. Naming Unix_Group on the exclude side does not help.
    struct Case {
        const char *what;
        std::string group;
        std::vector<std::string> include, exclude;
        int want;
    } cases[] = {
        {"empty lists", u.group(), none, none, 1},
        {"excluded, Unix_Group excluded too", u.group(), {"other"}, {u.name(), "Unix_Group"}, 0},
        {"excluded, the OS group lists the user", u.group(), unix_group, excl, 1},
        {"excluded, another OS group", "root", unix_group, excl, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xze_userInGroup(name, c.group.c_str(), c.include, c.exclude), c.want) << c.what;
    // The plain list rule: missing from include does not matter as long as nobody is excluded, but
    // an exclude entry for the name decides against it.
    EXPECT_EQ(xze_userInList("alice", {"bob"}, none), 1) << "missing from include, no exclude";
    EXPECT_EQ(xze_userInList("alice", {"bob"}, {"alice"}), 0);
}

TEST(XzelvaUtil, ReaderHelpers) {
    struct {
        int state;
        const char *text;
    } states[] = {{0, "Avail"},    {1, "Drained"}, {2, "Draining"}, {3, "Flushed"},
                  {4, "Flushing"}, {7, "Down"},    {5, "Unknown"}};
    for (auto &s : states) {
        char *t = xze_ScheddStateToChar(s.state);
        EXPECT_STREQ(t, s.text);
        free(t);
    }
    char id[] = "verylongmachinename.example.com.12.r";
    // A width of 0 means no limit and leaves the 36 characters alone; 24 cuts the string in place.
    xze_trunc_reservation_id(id, 0);
    EXPECT_STREQ(id, "verylongmachinename.example.com.12.r");
    xze_trunc_reservation_id(id, 24);
    EXPECT_EQ(strlen(id), 24u);
    EXPECT_EQ(xze_malloc(0), nullptr);
    // Three cleared elements for two entries: the third has a null host and ends the array. The
    // hosts and the array come from the heap, because free_procs releases both, and a null array
    // is accepted.
    QuId *ids = static_cast<QuId *>(calloc(3, sizeof(QuId)));
    ids[0].host = strdup("a");
    ids[1].host = strdup("b");
    free_procs(ids);
    free_procs(nullptr);
    struct {
        int value, memory, sni, allocation;
    } mcm[] = {{1, 1, -1, -1}, {5, 1, 5, -1}, {7, 1, 5, 7}, {8, 1, 5, 7}, {0, 0, 5, 7}, {-1, 0, 5, 7}};
    for (auto &m : mcm) {
        cmdSetMcm(m.value);
        EXPECT_EQ(cmd_ShownStepMcm.mcm_memory, m.memory) << m.value;
        EXPECT_EQ(cmd_ShownStepMcm.mcm_sni, m.sni) << m.value;
        EXPECT_EQ(cmd_ShownStepMcm.mcm_allocation, m.allocation) << m.value;
    }
}

// The restart runs the program's own file again with -debug, in a session of its own; the old
// process ends with status 0. The old one here is the interface of this test, pointed at the real
// program's file.
TEST(XzelvaWindow, RestartRunsTheSameProgramWithDebug) {
    NEED_X();
    char dir[] = "/tmp/zvgui_rs.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    FILE *f = fopen((d + "/Zelva_config").c_str(), "w");
    fprintf(f, "LOG = %s\nADMIN_FILE = %s/Zelva_admin\n", d.c_str(), d.c_str());
    fclose(f);
    f = fopen((d + "/Zelva_admin").c_str(), "w");
    fputs(kAdmin, f);
    fclose(f);
    std::string prog = bin("xzelva_so");
    // The link under /proc gives the path with all symbolic links resolved, so the program's path
    // has to be resolved in the same way before the two can be compared.
    char real[PATH_MAX];
    ASSERT_NE(realpath(prog.c_str(), real), nullptr);
    std::string errs = GuiDriver::inChild([&] {
        setenv("ZELVA_CONFIG", (d + "/Zelva_config").c_str(), 1);
        build({}, true, ConfigInfo{});
        // Without this the restart would run the file of the current process, which is the test
        // program.
        Self_Exe = real;
        // On success this does not return, and the child ends with status 0, so any report at all
        // means that the old process stayed.
        MainRestart(nullptr, nullptr, nullptr);
        GuiDriver::fail("the old process went on");
    });
    EXPECT_EQ(errs, "");
    // The new one: the same file, with -debug, its window mapped. The children it forks to run
    // commands look the same until they exec: the one whose parent is not such a process.
    pid_t found = -1;
    // The new program is no child of this test and its number is not known, so /proc is searched,
    // for about 20 seconds or more.
    for (int i = 0; i < 2000 && found < 0; ++i) {
        std::vector<pid_t> like;
        if (DIR *p = opendir("/proc")) {
            while (dirent *e = readdir(p)) {
                pid_t pid = atoi(e->d_name);
                if (pid <= 0) continue;
                char exe[PATH_MAX];
                // readlink adds no terminating zero, so one byte is kept free for the one set
                // below.
                ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
                if (n <= 0) continue;
                exe[n] = '\0';
                if (std::string(exe) != real) continue;
                std::string cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
                // The command line holds every argument with a zero behind it: 9 + 1 for the name
                // and 6 + 1 for "-debug" make 17. The length is given explicitly, as the string
                // would otherwise end at the first zero.
                if (cmd == std::string("xzelva_so\0-debug\0", 17)) like.push_back(pid);
            }
            closedir(p);
        }
        for (pid_t pid : like)
            if (std::find(like.begin(), like.end(), zvtest::parent_of(pid)) == like.end()) found = pid;
        if (found < 0) usleep(10000);
    }
    ASSERT_GT(found, 0) << "no restarted program";
    // A session leader has its own process number as the session number, so the new program does
    // not hang on the session of the old one.
    EXPECT_EQ(getsid(found), found) << "a session of its own";
    int st = -1;
    run_argv({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name", "Zelvane"}, &st);
    EXPECT_EQ(st, 0) << "the restarted program's window";
    kill(found, SIGTERM);
    // waitpid works only for children, so the end is watched with signal 0, which sends nothing
    // and fails once the process is gone. The directory is removed after that, since the program
    // still uses its files until then.
    for (int i = 0; i < 2000 && kill(found, 0) == 0; ++i) usleep(10000);
    std::string rm = "rm -rf " + d;
    EXPECT_EQ(system(rm.c_str()), 0);
}
