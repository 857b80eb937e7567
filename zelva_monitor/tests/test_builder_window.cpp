// The builder's window under a private X server: a job typed into its fields and submitted to a
// recording zvsubmit, the Submit window, a write that fails, and a picture of the window.
#include <gtest/gtest.h>
// clang-format off
#include <Xm/Xm.h>
// clang-format on
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleBG.h>
#include <dirent.h>
#include <sys/resource.h>

#include <cmath>
#include <functional>

#include "../builder/Builder.h"
#include "../frame/xzelva.h"
#include "../lists/Runner.h"
#include "Click.h"
#include "GuiDriver.h"

namespace {

// Puts back the display of the cases around this one when the own server goes.
struct DisplayKept {
    // Copies are kept, not getenv's pointers, because a later setenv or unsetenv may change or
    // free the storage those pointers refer to.
    std::string display, auth;
    bool had_display, had_auth;
    DisplayKept() {
        // The had_ flags tell an unset variable from one set to an empty text: both give an empty
        // string here, yet the destructor must unset the first and set the second.
        const char *d = getenv("DISPLAY"), *a = getenv("XAUTHORITY");
        had_display = d != nullptr;
        had_auth = a != nullptr;
        display = d ? d : "";
        auth = a ? a : "";
    }
    // A case declares its DisplayKept before its GuiDriver. Locals are destroyed in reverse order,
    // so this runs after the driver's destructor and has the last word on both variables.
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

// A failed check hands its text to GuiDriver::fail and execution goes on, so code that needs the
// checked pointer must still test it and return or continue. The text is evaluated on failure
// alone and may be costly to build. Commas inside braces split macro arguments, as in a two-item
// vector, so such a condition needs a pair of parentheses of its own.
#define CHECK(cond, what)                   \
    do {                                    \
        if (!(cond)) GuiDriver::fail(what); \
    } while (0)

// A file that cannot be opened gives an empty text, the same as an empty file. A recording that
// never happened therefore shows up as a failed comparison in the caller and needs no error path
// here.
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

// Leaves out "." and "..", so an empty directory gives an empty list; one that cannot be opened
// gives the same. The order is whatever readdir returns, so callers look at the size or at
// emptiness and not at positions.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Reads the label the user sees, which may differ from the widget's name. A null widget, or a
// label without text in the default tag, gives an empty string.
std::string label_text(Widget w) {
    if (!w) return "";
    XmString x = nullptr;
    // Motif hands out a copy of a label string read this way, so it is freed below together with
    // the plain text extracted from it.
    XtVaGetValues(w, XmNlabelString, &x, nullptr);
    char *t = nullptr;
    if (x) XmStringGetLtoR(x, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    std::string v = t ? t : "";
    XtFree(t);
    XmStringFree(x);
    return v;
}

// Runs the event loop until done() holds or 10000 passes are used up. An idle pass sleeps one
// millisecond, so with nothing happening it gives up after about ten seconds. It does not say
// which of the two ended it: the caller checks the result itself.
void pump_until(const std::function<bool()> &done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
        // XtAppProcessEvent blocks when nothing is waiting, which would keep done() from being
        // asked again, so it is called after XtAppPending has found something.
        if (XtAppPending(AppContext))
            XtAppProcessEvent(AppContext, XtIMAll);
        else
            usleep(1000);
    }
    // What the awaited change set off, such as redisplays, is handled too before the caller looks.
    // The bound of 200 ends it even if a handler keeps producing new events.
    for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
}

// Handles what is already waiting and returns at once when nothing is. The bound keeps a timer or
// work that renews itself from holding the test here for good.
void settle() {
    for (int i = 0; i < 200 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
}

// A picture of a window for people to look at, where the tests' other pictures go: popped up,
// waited for until the server shows it, raised, its drawing done.
void picture(Widget shell, const std::string &name) {
    CHECK(shell != nullptr, "a window for the picture " + name);
    if (!shell) return;
    // The main window is left as the program put it up. A widget that is no shell, such as the box
    // of buttons, is not popped up either: it has to be on the screen already.
    if (XtIsShell(shell) && shell != job_build_window) XtPopup(shell, XtGrabNone);
    Display *d = XtDisplay(shell);
    // Zeroed so that map_state begins as IsUnmapped, which is 0. If the window is never realized,
    // the check after the loop then reads a defined value and fails.
    XWindowAttributes a{};
    // Up to 2000 passes with a millisecond's sleep in each, so about two seconds or a little more.
    // XSync brings the server's answers in and settle acts on them; both are needed before the map
    // state can change.
    for (int i = 0; i < 2000; ++i) {
        XSync(d, False);
        settle();
        if (XtIsRealized(shell) && XGetWindowAttributes(d, XtWindow(shell), &a) && a.map_state == IsViewable)
            break;
        usleep(1000);
    }
    CHECK(a.map_state == IsViewable, name + " shown");
    // Above the dialogs the cases left open; the exposures answered, the drawing at the server.
    XRaiseWindow(d, XtWindow(shell));
    // Drawing done in answer to an exposure may cause further events, so the exchange is repeated;
    // the XSync after the loop carries the last round's drawing to the server.
    for (int i = 0; i < 3; ++i) {
        XSync(d, False);
        settle();
    }
    XSync(d, False);
    // Without xwd no file is made, but the checks above have run by then, so a call still proves
    // that the window can be shown.
    if (access("/usr/bin/xwd", X_OK) != 0) return;
    // The main window passes an empty name and gives xzelva_builder.png; "Nodes" gives
    // xzelva_builder_Nodes.png.
    std::string png =
        GuiDriver::picture_dir() + "/xzelva_builder" + (name.empty() ? "" : "_") + name + ".png";
    // The status of a shell pipeline is that of its last command, so the check below sees whether
    // convert produced the picture; a failed xwd shows through the input convert then lacks.
    std::string c =
        "xwd -silent -id " + std::to_string(XtWindow(shell)) + " | convert xwd:- png:" + png + " 2>/dev/null";
    CHECK(system(c.c_str()) == 0, "screenshot " + name);
}

// Starts the interface as a command line would. The first name in clusters becomes the local
// cluster; an empty list leaves the cluster fields of the configuration untouched. The scheduler's
// name decides which node fields the builder offers.
void setup(std::vector<std::string> args, const std::vector<std::string> &clusters = {},
           const char *scheduler = "BACKFILL") {
    // Static, like argv below, so that the pointers passed to xzelva_setup stay valid after this
    // function returns. A second call in the same process replaces both.
    static std::vector<std::string> keep;
    keep = std::move(args);
    // The program's name goes in before any pointer is taken: an insertion moves the strings and
    // would leave earlier c_str() pointers dangling.
    keep.insert(keep.begin(), "xzelva");
    static std::vector<char *> argv;
    argv.clear();
    for (auto &a : keep) argv.push_back(const_cast<char *>(a.c_str()));
    // The closing null is what main's argv has as well. The count passed below comes from keep and
    // so leaves it out: {"-XCluster", "c1"} gives a count of 3 and four pointers.
    argv.push_back(nullptr);
    ConfigInfo ci;
    ci.scheduler_type = scheduler;
    if (!clusters.empty()) {
        ci.local_cluster = clusters[0];
        ci.clusters = clusters;
    }
    xzelva_setup(static_cast<int>(keep.size()), argv.data(), false, &ci);
    settle();
}

}  // namespace

TEST(BuilderWindow, BuiltJobSubmittedTheSubmitWindowAndAFailedWrite) {
    DisplayKept kept;  // the other cases' server stays theirs
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    char tmpl[] = "/tmp/zvbw.XXXXXX";
    // Temporary files and recordings get separate directories, because the case later demands that
    // TMPDIR be empty while the recordings are still there.
    std::string dir = mkdtemp(tmpl), tmp = dir + "/tmp", rec = dir + "/rec";
    mkdir(tmp.c_str(), 0700);
    mkdir(rec.c_str(), 0700);
    // A zvsubmit that keeps its argument, the file it names and its environment.
    {
        FILE *f = fopen((dir + "/zvsubmit").c_str(), "w");
        // The script numbers its calls by counting the .args files already recorded: 0 at the
        // first call, 1 at the second. The count is taken before the call's own .args file is
        // created, and the three files of one call share the number. In the format text %% stands
        // for one percent sign, since fprintf reads it first.
        fprintf(f,
                "#!/bin/sh\nn=$(ls %s | grep -c args)\nprintf '%%s\\n' \"$@\" > %s/$n.args\ncp \"$1\" "
                "%s/$n.file\n"
                "env > %s/$n.env\necho 'submitted'\n",
                rec.c_str(), rec.c_str(), rec.c_str(), rec.c_str());
        fclose(f);
        chmod((dir + "/zvsubmit").c_str(), 0755);
    }
    // The interface runs inside this call, and the failed checks come back as one text, which is
    // compared with an empty one at the end.
    std::string errs = GuiDriver::inChild([&] {
        setenv("TMPDIR", tmp.c_str(), 1);
        // Removed first, so that the later checks for its absence prove something about the
        // submission and not about the environment the tests were started from.
        unsetenv("ZV_CLUSTER_LIST");
        setup({"-XCluster", "c1"});
        // Makes the program find the recording zvsubmit written above instead of an installed one.
        runner_bin_dir = dir;
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        CHECK(job_build_window && XtIsRealized(job_build_window), "the builder window");
        CHECK(bld_test_field("Stdin") == "/dev/null", "default stdin: " + bld_test_field("Stdin"));
        CHECK(bld_test_field("ClusterInput").empty(), "no cluster rows without a multicluster");
        // The sub-windows built so far: their buttons act, the rest wait.
        CHECK(bld_test_sensitive("Requirements") && bld_test_sensitive("Preferences") &&
                  bld_test_sensitive("Limits"),
              "requirements, preferences and limits buttons");
        // Job type 0 is serial, the state the builder opens in. Nodes and Network belong to a
        // parallel step, chosen further down with 1.
        CHECK(!bld_test_sensitive("Nodes") && !bld_test_sensitive("Network"),
              "a serial step: no nodes, no network");
        CHECK(!bld_test_sensitive("Ckpt"), "no checkpointing, no Ckpt button");
        CHECK(!bld_test_field("Requirements.Architecture").empty(), "the default architecture shown");
        // Changes the step's value by the command and not by the button, to see that the button's
        // sensitivity follows the stored value both ways.
        cmdSetCheckpoint(1);
        CHECK(bld_test_sensitive("Ckpt"), "checkpointing: the Ckpt button");
        cmdSetCheckpoint(0);
        CHECK(!bld_test_sensitive("Ckpt"), "and off again");
        // The Nodes window: the job type decides its button, the node model its fields.
        bld_test_choose("JobType", 1);
        CHECK(bld_test_sensitive("Nodes"), "parallel: the Nodes button");
        // One character for each name in the array below, in that order, 1 for sensitive. Model 2,
        // "100100", opens min_nodes and total_tasks; model 3, "000101", opens total_tasks and
        // Blocking. Model 0 comes last, to show that going back to no model closes what the others
        // opened.
        struct {
            int model;
            const char *on;  // of min_nodes max_nodes tasks_per_node total_tasks task_geometry Blocking
        } models[] = {{1, "111000"}, {2, "100100"}, {3, "000101"}, {4, "000010"}, {0, "000000"}};
        const char *names[] = {"min_nodes",   "max_nodes",     "tasks_per_node",
                               "total_tasks", "task_geometry", "Blocking"};
        for (const auto &m : models) {
            bld_test_choose("node_model", m.model);
            std::string got;
            for (const char *n : names) got += bld_test_node_sensitive(n) ? '1' : '0';
            CHECK(got == m.on, "model " + std::to_string(m.model) + ": " + got);
        }
        // The integer field depends on two choices: the model that opens Blocking, and the kind of
        // blocking picked in it.
        bld_test_choose("node_model", 3);
        bld_test_choose("Blocking", 3);
        CHECK(!bld_test_node_sensitive("blocking_integer"), "Unlimited: no integer");
        bld_test_choose("Blocking", 2);
        CHECK(bld_test_node_sensitive("blocking_integer"), "Integer: the integer field");
        picture(bld_test_shell("nodes"), "Nodes");
        XtPopdown(bld_test_shell("nodes"));
        bld_test_choose("node_model", 1);
        bld_test_set_field("Nodes.min_nodes", "2");
        bld_test_set_field("Nodes.max_nodes", "3");
        // Typed text stays in the field until it is committed; press_enter does that, which is why
        // the step's numbers are compared after it.
        press_enter();
        CHECK(BuilderProcs->min_nodes == 2 && BuilderProcs->max_nodes == 3, "node fields reach the step");
        // The way back: Set_Fields fills the windows from the step. The step is compared again
        // because a redisplay must not alter what it shows.
        Set_Fields();
        CHECK(bld_test_field("Nodes.max_nodes") == "3" && BuilderProcs->max_nodes == 3,
              "and are shown again");
        bld_test_choose("JobType", 0);
        CHECK(!bld_test_sensitive("Nodes"), "serial: no Nodes button");
        // The model and both counts are put back, so that the steps built further down start
        // without node settings.
        bld_test_choose("node_model", 0);
        bld_test_set_field("Nodes.min_nodes", "");
        bld_test_set_field("Nodes.max_nodes", "");
        // Without consumable resources the button only explains; with them the window composes.
        bld_dialogs.clear();
        CHECK(bld_test_sensitive("Resources"), "the Resources button");
        builder_info.resources = {"ConsumableCpus", "ConsumableMemory", "Licence"};
        builder_info.resource_flags = {1, 1, 0};
        bld_test_resources("create", nullptr, nullptr);
        bld_test_resources("set", "ConsumableCpus", "2");
        // One bad unit refuses the whole window: the valid ConsumableCpus(2) set beside it is not
        // stored either, as the empty text in the step shows.
        bld_test_resources("set", "ConsumableMemory", "512 xb");
        bld_test_resources("Save", nullptr, nullptr);
        CHECK(!bld_dialogs.empty() && bld_dialogs.back().rfind("2539-189", 0) == 0, "512 xb refused");
        CHECK(BuilderProcs->consumable_resources.empty(), "nothing stored");
        bld_test_resources("set", "ConsumableMemory", "512 mb");
        bld_test_resources("set", "Licence", "1");
        bld_test_resources("Save", nullptr, nullptr);
        // The stored form has a blank after every entry, the last one too, and joins number and
        // unit: "512 mb" typed becomes 512mb.
        CHECK(BuilderProcs->consumable_resources == "ConsumableCpus(2) ConsumableMemory(512mb) Licence(1) ",
              "resources stored: " + BuilderProcs->consumable_resources);
        // An unsaved 7 has to give way to the stored 2. Memory then reads 512mb, the stored form,
        // not the "512 mb" that was typed, so the window is filled from the step.
        bld_test_resources("set", "ConsumableCpus", "7");
        bld_test_resources("Cancel", nullptr, nullptr);
        CHECK(bld_test_resource("ConsumableCpus") == "2" && bld_test_resource("ConsumableMemory") == "512mb",
              "Cancel shows the stored resources: " + bld_test_resource("ConsumableCpus"));
        picture(bld_test_shell("resources"), "Resources");
        XtPopdown(bld_test_shell("resources"));
        // Clearing the step does not by itself prove anything about the window; Set_Fields
        // redisplays it, and the field must then be empty.
        cmdSetResources("");
        Set_Fields();
        CHECK(bld_test_resource("ConsumableCpus").empty(), "cleared with the step");
        // The MCM options: their button follows the Rset value, their window shows the stored codes.
        CHECK(!bld_test_mcm_sensitive(), "no MCM options without rset_mcm_affinity");
        cmdSetRset("RSET_MCM_AFFINITY");
        CHECK(bld_test_mcm_sensitive(), "the MCM options button");
        // Three codes from three separate groups: memory, SNI and allocation. The text expected
        // below holds one name for each of them.
        bld_set_mcm(1);
        bld_set_mcm(5);
        bld_set_mcm(6);
        CHECK(bld_test_mcm() == "MCM_MEM_PREF MCM_SNI_NONE MCM_DISTRIBUTE ",
              "MCM codes shown: " + bld_test_mcm());
        picture(bld_test_shell("mcmopts"), "MCM");
        XtPopdown(bld_test_shell("mcmopts"));
        cmdSetRset("");
        CHECK(!bld_test_mcm_sensitive(), "and off again");
        // The three codes are set back directly in the step, before the job that is submitted
        // below is put together.
        BuilderProcs->mcm_memory = BuilderProcs->mcm_sni = BuilderProcs->mcm_allocation = -1;
        // Two values typed into sub-windows whose fields are not committed one by one here; both
        // are looked for in the submitted file.
        bld_test_set_field("Limits.wall_clock_limit", "1:00:00");
        bld_test_set_field("Requirements.Memory", "1");
        // Two steps typed into the fields, the second depending on the first.
        bld_test_set_field("Executable", "/bin/true");
        bld_test_set_field("StepName", "one");
        // Closes step "one" and begins the next. The fields must come up empty, or the second step
        // would silently take over the first one's command.
        BuildAdd(nullptr, nullptr, nullptr);
        CHECK(bld_test_field("Executable").empty(), "a new step starts empty");
        bld_test_set_field("Executable", "/bin/date");
        bld_test_set_field("StepName", "two");
        // Refers to the first step by the name it was given above, so the names and the dependency
        // must be changed together.
        bld_test_set_field("Depend", "(one == 0)");
        // Differs from the c1 given on the command line, so the check of the file can tell which
        // of the two clusters was written.
        cmdSetCluster("c2");  // the job's own list: zvsubmit runs without the variable
        bld_test_action("Submit");
        // The submission runs beside the event loop; the counter is back at zero when it has been
        // dealt with, and the recorded files are read after that.
        pump_until([] { return cmd_Pending_Submits == 0; });
        std::string args = slurp(rec + "/0.args"), file = slurp(rec + "/0.file"), env = slurp(rec + "/0.env");
        // The argument must begin with the path in the TMPDIR set above; the rest of the name
        // varies from run to run, so a prefix is compared.
        CHECK(args.rfind(tmp + "/xzelva_job.", 0) == 0, "a temporary file of TMPDIR: " + args);
        // The two lines of the second step are searched as one text, which proves that the name
        // "two" stands with /bin/date and not with the first step's command.
        CHECK(file.find("# @ step_name = one\n") != std::string::npos &&
                  file.find("# @ executable = /bin/date\n# @ step_name = two\n") != std::string::npos &&
                  file.find("# @ dependency = (one == 0)\n") != std::string::npos &&
                  file.find("# @ cluster_list = c2\n") != std::string::npos,
              "the job written: " + file);
        // The leading && shows that the typed memory was added to another requirement rather than
        // replacing it.
        CHECK(file.find("&&  (Memory >= 1)\n") != std::string::npos &&
                  file.find("# @ wall_clock_limit = 1:00:00\n") != std::string::npos,
              "the sub-windows' fields written: " + file);
        CHECK(env.find("ZV_CLUSTER_LIST") == std::string::npos, "zvsubmit without the variable");
        // Removing the temporary file is the program's task; the script copied it to the
        // recordings first, so the text could still be read above.
        CHECK(entries(tmp).empty(), "TMPDIR empty after the submission");
        // The variable is wanted in zvsubmit's environment in some cases, never in the interface's
        // own, where it would leak into the next command.
        CHECK(getenv("ZV_CLUSTER_LIST") == nullptr, "the interface's environment unchanged");
        // Going back shows the first step's fields again.
        check_step_num("1");
        CHECK(bld_test_field("Executable") == "/bin/true", "step 1 shown: " + bld_test_field("Executable"));
        // Pictures for people to look at.
        picture(job_build_window, "");
        // Without checkpointing the Ckpt button is insensitive, so it is switched on for the round
        // of pictures and off again after it.
        cmdSetCheckpoint(1);
        for (const char *b : {"Requirements", "Preferences", "Limits", "Ckpt"}) {
            Widget sh = bld_test_show(b);
            picture(sh, b);
            if (sh && !strcmp(b, "Limits")) {
                // The row's label shows its resource text, not its widget name.
                std::string l = label_text(XtNameToWidget(sh, "*cpu_limit"));
                CHECK(l == "Cpu Limit", "the cpu_limit row's label: " + l);
            }
            if (sh) XtPopdown(sh);
        }
        cmdSetCheckpoint(0);
        // The Submit window sends an existing file to the chosen cluster.
        std::string mine = dir + "/mine.cmd";
        FILE *f = fopen(mine.c_str(), "w");
        fputs("# @ executable = /bin/true\n# @ queue\n", f);
        fclose(f);
        BuildSubmit(nullptr, nullptr, nullptr);
        bld_test_submit_file(mine.c_str());
        pump_until([] { return cmd_Pending_Submits == 0; });
        // The path arrives exactly as chosen, with no temporary copy in between. The number 1
        // relies on one earlier submission having been recorded.
        CHECK(slurp(rec + "/1.args") == mine + "\n", "the chosen file: " + slurp(rec + "/1.args"));
        // This time the variable is set, to the c1 of the command line. The line end in the
        // searched text rules out a longer value that merely starts with c1.
        CHECK(slurp(rec + "/1.env").find("ZV_CLUSTER_LIST=c1\n") != std::string::npos,
              "to the chosen cluster");
        CHECK(access(mine.c_str(), F_OK) == 0, "the user's file stays");
        CHECK(getenv("ZV_CLUSTER_LIST") == nullptr, "still unchanged");
        // Edit and Shell: the command's words, the selected file's name, in the file's directory.
        {
            std::string ed = dir + "/ed", out = dir + "/edout";
            FILE *e = fopen(ed.c_str(), "w");
            // The output is written under another name and then renamed. The wait below looks for
            // the file's existence, and a rename makes it appear complete; written directly, it
            // could be read half done.
            fprintf(e, "#!/bin/sh\n{ printf '%%s\\n' \"$@\"; pwd; } > %s.tmp && mv %s.tmp %s\n", out.c_str(),
                    out.c_str(), out.c_str());
            fclose(e);
            chmod(ed.c_str(), 0755);
            // Two blanks and a quoted $(x), to show how the command is taken apart: the words are
            // split at blanks with none empty, the quotes stay, and nothing is expanded by a
            // shell. The script must see three arguments: -w, '$(x)' with its quotes, and
            // mine.cmd.
            app_data.editCommand = strdup((ed + " -w  '$(x)'").c_str());
            bld_test_action("Edit");
            pump_until([&] { return access(out.c_str(), F_OK) == 0; });
            CHECK(slurp(out) == "-w\n'$(x)'\nmine.cmd\n" + dir + "\n", "edit: " + slurp(out));
            // The old output has to go, or the next wait would end at once on it and compare the
            // editor's result.
            unlink(out.c_str());
            app_data.shellCommand = strdup(ed.c_str());
            bld_test_action("Shell");
            pump_until([&] { return access(out.c_str(), F_OK) == 0; });
            // The shell's printf with no arguments still prints one line end, so an empty first
            // line means that no argument was passed; the directory follows.
            CHECK(slurp(out) == "\n" + dir + "\n", "shell (no arguments): " + slurp(out));
        }
        // A restored file fills the window; a group the configuration does not list is named.
        {
            std::string r = dir + "/restore.cmd";
            FILE *rf = fopen(r.c_str(), "w");
            fputs("# @ executable = /bin/hostname\n# @ group = nosuchgroup\n# @ queue\n", rf);
            fclose(rf);
            read_input_file(r.c_str());
            settle();
            CHECK(bld_test_field("Executable") == "/bin/hostname",
                  "restored: " + bld_test_field("Executable"));
            // The unknown name is kept in the field while the message area names it, so the user
            // can correct it without losing what the file said.
            CHECK(bld_test_field("Group") == "nosuchgroup", "restored group: " + bld_test_field("Group"));
            CHECK(tkGetText(message_area.text).find("2539-109 nosuchgroup is not a configured group name.") !=
                      std::string::npos,
                  "2539-109");
        }
        // A write that fails part way (a file size limit, as a full disk): nothing submitted, no file.
        bld_test_set_field("Comment", std::string(6000, 'c').c_str());
        struct rlimit rl = {2048, 2048};
        setrlimit(RLIMIT_FSIZE, &rl);
        bld_dialogs.clear();
        bld_test_action("Submit");
        pump_until([] { return cmd_Pending_Submits == 0; });
        rl = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &rl);
        CHECK(!bld_dialogs.empty() && bld_dialogs.back().rfind("2539-102 Unable to write to file", 0) == 0,
              "2539-102");
        // Three files for each of the two submissions made so far. A third call of the script
        // would raise the count, even with a truncated job.
        CHECK(entries(rec).size() == 6, "nothing more submitted");
        CHECK(entries(tmp).empty(), "no file left");
    });
    EXPECT_EQ(errs, "");
    // Runs after the call that held the interface, and also when checks failed in it, so that no
    // directory is left behind by a failing run.
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(BuilderWindow, NetworkWindowChoiceListsAndClasses) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    char tmpl[] = "/tmp/zvbn.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // A zvclass of three classes: its short listing, its long one, and one class's block.
    {
        FILE *f = fopen((dir + "/zvclass").c_str(), "w");
        // With -l the script prints one class's block when a name follows and all three blocks
        // when none does. The short listing sends gamma to standard error, so a reader of that
        // listing who takes standard output alone would miss it.
        fputs(
            "#!/bin/sh\n"
            "block() { echo '=============== Class '$1' ==============='; echo \"                Name: $1\";"
            " echo \"            Priority: 0\"; echo; }\n"
            "if [ \"$1\" = -l ]; then\n"
            "  if [ -n \"$2\" ]; then block \"$2\"; else block alpha; block beta; block gamma; fi\n"
            "  exit 0\nfi\n"
            "echo 'Name   MaxJobCPU'; echo '-----'; echo 'alpha'; echo 'beta'; echo 'gamma' >&2\n",
            f);
        fclose(f);
        chmod((dir + "/zvclass").c_str(), 0755);
    }
    std::string errs = GuiDriver::inChild([&] {
        setup({});
        runner_bin_dir = dir;
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        CHECK(!bld_test_sensitive("Network"), "serial: no Network button");
        bld_test_choose("JobType", 1);
        CHECK(bld_test_sensitive("Network"), "parallel: the Network button");
        Widget net = bld_test_show("Network");
        CHECK(net != nullptr, "the Network window");
        // The whole description of the section is remembered. Opening the window a second time
        // must give the same text, which would differ if the list were filled again on top of its
        // old names.
        std::string first = bld_test_net("MPI");
        bld_test_show("Network");
        CHECK(bld_test_net("MPI") == first, "opened twice, no name twice: " + bld_test_net("MPI"));
        CHECK(first.find("on=0 live=0") == 0, "off at first: " + first);
        bld_test_net_switch("MPI", true);
        CHECK(bld_test_net("MPI").find("on=1 live=1 level=0") == 0, "switched on: " + bld_test_net("MPI"));
        // An empty list at commit is refused; a name is stored.
        bld_dialogs.clear();
        // Switched on without a network name, the section cannot be committed: the user is told,
        // and the step's network stays empty instead of holding half a statement.
        press_enter();
        CHECK(!bld_dialogs.empty() && bld_dialogs.back().find("You must select or enter a value") == 0,
              "empty adapter/network");
        CHECK(BuilderProcs->net_mpi.network_type.empty(), "no adapter stored");
        bld_test_net_text("MPI", "sn_all");
        press_enter();
        // Protocol and name are both compared, because the written statement needs the two
        // together.
        CHECK(BuilderProcs->net_mpi.protocol == "MPI" && BuilderProcs->net_mpi.network_type == "sn_all",
              "MPI over sn_all stored");
        // Sharing windows: KOMI off and the MPI switch relabelled, then both back.
        bld_test_net_switch("mpi_komi", true);
        CHECK(bld_test_net("MPI").find("label=MPI_KOMI ") != std::string::npos, "MPI_KOMI label");
        CHECK(bld_test_net("KOMI").find("form=0") != std::string::npos, "KOMI insensitive");
        CHECK(BuilderProcs->mpi_komi == 1, "stored");
        bld_test_net_switch("mpi_komi", false);
        // The six blanks count: MPI and five blanks are as long as the eight characters of
        // MPI_KOMI, and one more separates the label from the next entry.
        CHECK(bld_test_net("MPI").find("label=MPI      list") != std::string::npos, "MPI label again");
        CHECK(bld_test_net("KOMI").find("form=1") != std::string::npos, "KOMI sensitive again");
        // Off clears the protocol; an Adapter requirement refuses the switch.
        bld_test_net_switch("MPI", false);
        CHECK(BuilderProcs->net_mpi.protocol.empty(), "switched off: no protocol");
        // Sets by hand what decides the refusal, so no file has to be read for it. The switch must
        // stay off, not merely bring up a message.
        found_adapter = 1;
        conv_tfs_user = 0;
        bld_dialogs.clear();
        bld_test_net_switch("MPI", true);
        CHECK(bld_test_net("MPI").find("on=0") == 0, "refused while an adapter requirement stands");
        CHECK(!bld_dialogs.empty() && bld_dialogs.back().find("2539-154") == 0, "2539-154");
        // Put back before the file below is read, since its MPI statement has to switch the
        // section on.
        found_adapter = 0;
        // A restored statement fills its section.
        std::string r = dir + "/net.cmd";
        FILE *rf = fopen(r.c_str(), "w");
        // The statement's parts come out in different places: sn_all in the list, not_shared, us
        // and high as set toggles, high also as level=1 where the fresh section had level=0, and
        // the instance count in its own field.
        fputs(
            "# @ job_type = parallel\n# @ node = 1\n"
            "# @ network.MPI = sn_all,not_shared,us,high,instances=max\n# @ queue\n",
            rf);
        fclose(rf);
        read_input_file(r.c_str());
        settle();
        std::string m = bld_test_net("MPI");
        CHECK(m.find("on=1 live=1 level=1") == 0 && m.find("list=sn_all") != std::string::npos &&
                  m.find("set=MPI_Not_Shared,MPI_US,MPI_High,") != std::string::npos &&
                  m.find("instances=max") != std::string::npos,
              "restored MPI section: " + m);
        picture(net, "Network");
        bld_test_choose("JobType", 0);
        CHECK(!bld_test_sensitive("Network"), "serial again: no Network button");

        // Pools and features from the configuration.
        bld_dialogs.clear();
        // "default" is never offered as a choice, so a configuration with nothing else leaves no
        // list to show and brings up a message instead.
        builder_info.pools = {"default"};
        CHECK(bld_test_choices("Requirements.Pool").empty(), "only default: no list");
        CHECK(!bld_dialogs.empty() && bld_dialogs.back() == "There are no configured Pool choices available.",
              "the information dialog");
        builder_info.pools = {"default", "p1"};
        CHECK(bld_test_choices("Requirements.Pool") == std::vector<std::string>{"p1"}, "the pool listed");
        picture(bld_test_shell("choices"), "pools");
        // Remembered to show that a pick fills the field alone. The step changes when the field is
        // committed, just as with typed text.
        std::string before = BuilderProcs->req_pool;
        bld_test_pick("p1");
        CHECK(bld_test_field("Requirements.Pool") == "p1", "the field takes it");
        CHECK(BuilderProcs->req_pool == before, "the step only when committed");
        // Features are taken as configured, and the same list window serves them as it served the
        // pools.
        builder_info.features = {"gpu", "ssd"};
        CHECK((bld_test_choices("Preferences.Features") == std::vector<std::string>{"gpu", "ssd"}),
              "features");
        picture(bld_test_shell("choices"), "features");
        XtPopdown(bld_test_shell("choices"));

        // Classes through zvclass: three names, the choice into the field, a class's block.
        std::vector<std::string> classes = bld_test_choices("Class");
        CHECK((classes == std::vector<std::string>{"alpha", "beta", "gamma"}),
              "three classes: " + std::to_string(classes.size()));
        picture(bld_test_shell("class_select"), "classes");
        bld_test_pick("beta");
        CHECK(bld_test_field("Class") == "beta", "class chosen: " + bld_test_field("Class"));
        bld_dialogs.clear();
        // A class's name after the dot asks for that class's block instead of the list. The
        // searched line carries the script's own indentation, so the details are shown as the
        // command printed them.
        bld_test_choices("Class.gamma");
        CHECK(!bld_dialogs.empty() &&
                  bld_dialogs.back().find("                Name: gamma") != std::string::npos,
              "the class's details");
        picture(bld_test_shell("details"), "class_details");
        XtPopdown(bld_test_shell("details"));

        // " " clears each combo; LargePage No is 3 and "N" in the file.
        struct {
            // The pointer to member lets one loop check five text members of the step, each beside
            // the field that sets it.
            const char *field, *value;
            std::string BldProc::*member;
        } combos[] = {{"NodeUsage", "shared", &BldProc::node_usage},
                      {"BulkXfer", "yes", &BldProc::bulkxfer},
                      {"Rset", "rset_consumable_cpus", &BldProc::rset},
                      {"CopyEnvironment", "all", &BldProc::env_copy},
                      {"Hold", "user", &BldProc::hold}};
        for (const auto &k : combos) {
            // Set first and cleared after, so the empty member at the end is the work of the blank
            // and not the state the step began in.
            bld_test_set_field(k.field, k.value);
            press_enter();
            CHECK(BuilderProcs->*k.member == k.value, std::string(k.field) + " set");
            bld_test_set_field(k.field, " ");
            press_enter();
            CHECK((BuilderProcs->*k.member).empty(), std::string(k.field) + " cleared");
        }
        bld_test_set_field("LargePage", "No");
        press_enter();
        CHECK(BuilderProcs->large_page == 3, "LargePage No: 3");
        // Checked in the text of the job as well: the number held in the step and the letter
        // written differ, and either one alone could be right.
        CHECK(bld_job_text(nullptr).find("# @ large_page = N\n") != std::string::npos, "large_page = N");
    });
    EXPECT_EQ(errs, "");
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(BuilderWindow, GeometryWindowClusterFilesAndClusterSelection) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    std::string errs = GuiDriver::inChild([&] {
        // c1 is the local cluster; having several clusters also makes the rows for input and
        // output files available, which are absent without a multicluster.
        setup({}, {"c1", "a", "b"});
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        // The geometry window composes the node fields, or names what is missing.
        bld_test_choose("JobType", 1);
        bld_test_choose("node_model", 4);
        bld_dialogs.clear();
        // One text for each node, its tasks separated by blanks. "1 3" becomes (1,3), and the
        // nodes keep their order although the task numbers do not rise.
        CHECK(bld_test_geometry({"0", "2", "1 3"}) == "{(0)(2)(1,3)}", "three nodes");
        CHECK(BuilderProcs->task_geometry == "{(0)(2)(1,3)}", "stored: " + BuilderProcs->task_geometry);
        // The task numbers must run from 0 without a gap. With 0 and 2 given, 1 is the one named;
        // the empty list below lacks 0 already.
        bld_test_geometry({"0", "2"});
        CHECK(!bld_dialogs.empty() && bld_dialogs.back().find("2539-165") == 0 &&
                  bld_dialogs.back().find(": 1 ") != std::string::npos,
              "missing 1: " + (bld_dialogs.empty() ? "" : bld_dialogs.back()));
        bld_test_geometry({});
        CHECK(
            bld_dialogs.back().find("2539-165") == 0 && bld_dialogs.back().find(": 0 ") != std::string::npos,
            "no node: 0 missing: " + bld_dialogs.back());
        // Two refused attempts lie between this and the accepted one, and neither may touch the
        // stored text.
        CHECK(BuilderProcs->task_geometry == "{(0)(2)(1,3)}", "kept after refusals");

        // Cluster files: rows 1 and 3 give two entries, shown again in rows 1 and 2.
        std::string o = bld_test_cluster_files("ClusterOutput", "open");
        CHECK(o.rfind("10 slots=10", 0) == 0, "ten rows: " + o);
        // Row 2 is left empty on purpose: an empty row is passed over, not stored as an empty
        // entry, and reopening closes the gap.
        bld_test_cluster_files("ClusterOutput", "row 1 /l1 /r1");
        bld_test_cluster_files("ClusterOutput", "row 3 /l3 /r3");
        bld_test_cluster_files("ClusterOutput", "Close");
        CHECK((BuilderProcs->cluster_output_files == std::vector<std::string>{"/l1,/r1", "/l3,/r3"}),
              "two entries");
        CHECK(bld_test_field("ClusterOutput") == "/l1,/r1", "the first in the main window");
        o = bld_test_cluster_files("ClusterOutput", "open");
        CHECK(o == "10 slots=10 1:/l1,/r1 2:/l3,/r3", "rows 1 and 2: " + o);
        // An incomplete row after a complete one: 2539-128, the complete one taken.
        bld_test_cluster_files("ClusterOutput", "row 2 - -");
        bld_test_cluster_files("ClusterOutput", "row 2 /only -");
        bld_dialogs.clear();
        o = bld_test_cluster_files("ClusterOutput", "Close");
        CHECK(!bld_dialogs.empty() && bld_dialogs.back().find("2539-128") == 0, "2539-128");
        // A refused Close is not without effect: the complete row has been taken into the step and
        // cleared from the window, and the incomplete one stays to be finished.
        CHECK((BuilderProcs->cluster_output_files == std::vector<std::string>{"/l1,/r1"}), "one entry taken");
        CHECK(o == "10 slots=10 2:/only,", "the complete row emptied, the window open: " + o);
        // Twelve entries when the input window is first opened: twelve rows, room thirteen.
        BuilderProcs->cluster_input_files.clear();
        for (int i = 1; i <= 12; ++i)
            BuilderProcs->cluster_input_files.push_back("/in" + std::to_string(i) + ",/rin" +
                                                        std::to_string(i));
        Set_Fields();
        o = bld_test_cluster_files("ClusterInput", "open");
        CHECK(o.rfind("12 slots=13 1:/in1,/rin1", 0) == 0 && o.find("12:/in12,/rin12") != std::string::npos,
              "twelve rows: " + o);
        bld_test_cluster_files("ClusterInput", "Add_Row");
        bld_test_cluster_files("ClusterInput", "row 13 /in13 /rin13");
        // Close takes the rows over; the thirteenth entry is looked for in the step by number and
        // in the job's text by content.
        bld_test_cluster_files("ClusterInput", "Close");
        CHECK(BuilderProcs->cluster_input_files.size() == 13, "a filled row past the room grows the list");
        CHECK(bld_job_text(nullptr).find("# @ cluster_input_file = /in13,/rin13\n") != std::string::npos,
              "written");

        // Target clusters: a and b; a, b and any gives any; none gives the plain Submit.
        bld_test_clusters(true, {"a", "b"});
        // Each name is followed by a blank, the last one too. The button's label adds one more,
        // hence the two blanks at its end.
        CHECK(First_Proc->cluster_list == "a b ", "a b: " + First_Proc->cluster_list);
        CHECK(bld_test_submit_label() == "Submit to\na b  ", "label: " + bld_test_submit_label());
        // "any" takes the place of the single names chosen with it, and the label then changes its
        // wording as well.
        bld_test_clusters(true, {"a", "b", "any"});
        CHECK(First_Proc->cluster_list == "any", "any");
        CHECK(bld_test_submit_label() == "Submit to any cluster", "any label");
        bld_test_clusters(true, {});
        CHECK(First_Proc->cluster_list.empty() && bld_test_submit_label() == "Submit", "none");
        // The Submit window shows its clusters in its title, which goes back to the plain text
        // when none is chosen.
        bld_test_clusters(false, {"b"});
        CHECK(bld_test_submit_title() == "Submit a job to b  ", "submit title: " + bld_test_submit_title());
        bld_test_clusters(false, {});
        CHECK(bld_test_submit_title() == "Submit a job", "plain title: " + bld_test_submit_title());

        // Pictures of the geometry and cluster file windows.
        bld_test_geometry({"0 1", "2", "3"});
        bld_test_cluster_files("ClusterOutput", "open");
        for (const char *n : {"tgeometry", "cloutfile", "clinfile"}) {
            Widget sh = bld_test_shell(n);
            picture(sh, n);
            if (sh) XtPopdown(sh);
        }
    });
    EXPECT_EQ(errs, "");
}

// The Parallel window is made at once; a restored network.PVM statement fills its PVM section,
// opens the window to its button and is written back. An Adapter "tfs_user" requirement is asked about
// once the file is read, unless a network statement of the file already says how to talk. The
// checks of typed texts.
TEST(BuilderWindow, ParallelWindowTfsUserQuestionAndTypedTexts) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    char tmpl[] = "/tmp/zvbp.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // Each call overwrites the same file and reads it back through the program, then lets the
    // events it caused run, so a question asked after the reading is already up when this returns.
    auto restore = [&](const char *text) {
        std::string r = dir + "/r.cmd";
        FILE *f = fopen(r.c_str(), "w");
        fputs(text, f);
        fclose(f);
        read_input_file(r.c_str());
        settle();
    };
    std::string errs = GuiDriver::inChild([&] {
        setup({});
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        CHECK(bld_test_shell("parallel") != nullptr, "the Parallel window is made");
        CHECK(!bld_test_sensitive("Parallel"), "and its button stays insensitive");
        CHECK(bld_test_net("PVM").find("on=0 live=0") == 0, "PVM off at first: " + bld_test_net("PVM"));

        restore("# @ network.PVM = sn_all,not_shared,us\n# @ queue\n");
        // Bound to the current step after the reading and used before the next one, which may
        // replace the steps.
        const BldProc &p = *BuilderProcs;
        // The file's "us" is not taken into the step for PVM: the mode stays empty while network
        // and usage are kept.
        CHECK(p.net_pvm.protocol == "PVM" && p.net_pvm.network_type == "sn_all" &&
                  p.net_pvm.adapter_usage == "not_shared" && p.net_pvm.comm_mode.empty(),
              "the statement in the step: " + p.net_pvm.network_type + "," + p.net_pvm.adapter_usage + "," +
                  p.net_pvm.comm_mode);
        std::string pvm = bld_test_net("PVM");
        CHECK(pvm.find("on=1 live=1") == 0 && pvm.find("list=sn_all") != std::string::npos &&
                  pvm.find("set=PVM_Not_Shared,") != std::string::npos,
              "the PVM section shows it: " + pvm);
        // The statement belongs to the job's text once the step is of a parallel kind. It is
        // written with two parts, the dropped mode not among them.
        cmdSetJobType(2);
        press_enter();
        CHECK(bld_job_text(nullptr).find("# @ network.PVM = sn_all,not_shared\n") != std::string::npos,
              "written back for a pvm3 step: " + bld_job_text(nullptr));

        // A PVM step restored, its section changed in its window and saved keeps the section.
        restore("# @ job_type = parallel\n# @ node = 1\n# @ network.PVM = sn_all,shared,ip\n# @ queue\n");
        CHECK(bld_test_sensitive("Parallel"), "the Parallel button is live for a step with a PVM section");
        Widget par = XtNameToWidget(job_build_window, "*fr3.Parallel");
        // Runs what the button does when pressed, but does not look at its sensitivity; that was
        // checked separately just before.
        if (par) XtCallCallbacks(par, XmNactivateCallback, nullptr);
        settle();
        Widget shell = bld_test_shell("parallel");
        XWindowAttributes a{};
        // The request to show the window has to reach the server before its map state is asked
        // for.
        XSync(XtDisplay(job_build_window), False);
        CHECK(shell && XtIsRealized(shell) && XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
                  a.map_state == IsViewable,
              "and opens the window");
        if (shell) picture(shell, "parallel");
        Widget ns = shell ? XtNameToWidget(shell, "*PVM_Not_Shared") : nullptr;
        CHECK(ns && XtIsSensitive(ns), "its usage can be chosen");
        if (ns) {
            // A real click on the toggle where xdotool is at hand, else as the box hands it on.
            Position gx = 0, gy = 0;
            Dimension gh = 0;
            // A gadget has no window of its own. Its position is relative to the parent, so the
            // click goes to the parent at a point inside the toggle, six pixels in and halfway
            // down.
            XtVaGetValues(ns, XmNx, &gx, XmNy, &gy, XmNheight, &gh, nullptr);
            if (access("/usr/bin/xdotool", X_OK) != 0 || !xdotool_click(XtParent(ns), gx + 6, gy + gh / 2, 1))
                click_radio_toggle(ns, 1);
            // Waits on the step itself, since a real click arrives as events from outside. The
            // changed usage is then proved by the saved file below.
            pump_until([&] { return BuilderProcs->net_pvm.adapter_usage == "not_shared"; }, 10);
        }
        bld_test_net_text("PVM", "sn_single");
        press_enter();
        std::string saved = dir + "/saved.cmd";
        // Saved to a file of its own; restore writes to another, so the text read back is the one
        // that was saved.
        cmdSaveJob(saved.c_str(), 0);
        std::string text;
        if (FILE *f = fopen(saved.c_str(), "r")) {
            char b[4096];
            size_t n;
            while ((n = fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
            fclose(f);
        }
        // Network and usage were changed in the window. The mode was not, and comes back as IP
        // where the restored file had ip.
        CHECK(text.find("# @ network.PVM = sn_single,not_shared,IP\n") != std::string::npos,
              "the saved file keeps the changed section: " + text);
        // The round trip: what the program writes must be readable by the program and give the
        // same section.
        restore(text.c_str());
        pvm = bld_test_net("PVM");
        CHECK(pvm.find("on=1 live=1") == 0 && pvm.find("list=sn_single") != std::string::npos &&
                  pvm.find("set=PVM_Not_Shared,PVM_IP") != std::string::npos,
              "and restores into it: " + pvm);
        // Switched off in its window, the section leaves the step and the next save.
        if (Widget t = shell ? XtNameToWidget(shell, "*PVMCK.button_0") : nullptr)
            XmToggleButtonGadgetSetState(t, False, True);
        press_enter();
        CHECK(bld_job_text(nullptr).find("network.PVM") == std::string::npos,
              "switched off, not written: " + bld_job_text(nullptr));
        CHECK(!bld_test_sensitive("Parallel"), "and the button goes insensitive again");
        if (shell) XtPopdown(shell);

        // tfs_user for a parallel step: the question, and KOMI over kcs0 in US mode chosen.
        restore(
            "# @ job_type = parallel\n# @ node = 1\n# @ requirements = (Adapter == \"tfs_user\")\n"
            "# @ queue\n");
        // The message lists the three protocols, since a section already switched on would explain
        // why no question came.
        CHECK(conv_tfs_user == 1 && bld_test_shell("adapt2net") != nullptr,
              "the question is asked: " + std::to_string(conv_tfs_user) +
                  " mpi=" + BuilderProcs->net_mpi.protocol + " komi=" + BuilderProcs->net_komi.protocol +
                  " pvm=" + BuilderProcs->net_pvm.protocol);
        // The name leads to the box within the window, so its parent is what the picture is taken
        // of.
        if (Widget q = bld_test_shell("adapt2net")) picture(XtParent(q), "adapt2net");
        bld_test_pick("network.KOMI");
        settle();
        CHECK(bld_test_shell("adapt2net") == nullptr, "and closed");
        // The answer sets three members at once: protocol KOMI, network kcs0 and mode US.
        CHECK(BuilderProcs->net_komi.protocol == "KOMI" && BuilderProcs->net_komi.network_type == "kcs0" &&
                  BuilderProcs->net_komi.comm_mode == "US",
              "KOMI over kcs0 in US mode: " + BuilderProcs->net_komi.network_type);
        // One answer, one section: MPI stays empty, and the flag is cleared so that the question
        // does not come up again.
        CHECK(BuilderProcs->net_mpi.protocol.empty() && conv_tfs_user == 0, "nothing else");
        CHECK(bld_test_net("KOMI").find("on=1") == 0, "the KOMI section on: " + bld_test_net("KOMI"));

        // Ignoring it leaves the step without a network.
        restore(
            "# @ job_type = parallel\n# @ node = 1\n# @ requirements = (Adapter == \"tfs_user\")\n"
            "# @ queue\n");
        CHECK(bld_test_shell("adapt2net") != nullptr, "asked again");
        bld_test_pick("Nothing; Ignore it");
        settle();
        CHECK(BuilderProcs->net_komi.protocol.empty() && BuilderProcs->net_mpi.protocol.empty(),
              "nothing chosen, no network");

        // A network statement after the requirement wins: no question.
        restore(
            "# @ job_type = parallel\n# @ node = 1\n# @ requirements = (Adapter == \"tfs_user\")\n"
            "# @ network.KOMI = sn_all,ip\n# @ queue\n");
        CHECK(bld_test_shell("adapt2net") == nullptr, "no question when a network statement stands");
        CHECK(BuilderProcs->net_komi.network_type == "sn_all" && conv_tfs_user == 0,
              "the file's KOMI statement kept: " + BuilderProcs->net_komi.network_type);

        // Typed texts: an adapter name of letters, digits and underscores, an instance count of
        // digits or "max"; a fixed list refuses a text none of its items matches.
        CHECK(bld_test_typed("MPI", "list", "sn_all") == "sn_all", "a name typed");
        CHECK(bld_test_typed("MPI", "list", "sn-all;") == "", "not a name: refused");
        CHECK(bld_test_typed("KOMI", "instances", "12") == "12", "digits typed");
        // Taken in either case and kept as typed, not turned into lower case.
        CHECK(bld_test_typed("KOMI", "instances", "MAX") == "MAX", "max typed");
        CHECK(bld_test_typed("KOMI", "instances", "1 2") == "", "a blank refused");
        // The value before the attempt is the measure: a refused text must leave the step as it
        // was, whatever it held.
        std::string hold = BuilderProcs->hold;
        bld_dialogs.clear();
        bld_test_combo_text("Hold", "forever");
        CHECK(!bld_dialogs.empty() &&
                  bld_dialogs.back() == "2539-007 Not a valid selection.  Field is not set.",
              "2539-007");
        CHECK(BuilderProcs->hold == hold, "the field not set");
        bld_dialogs.clear();
        // Empty is what a field holds while the user is clearing it, so no message may come up for
        // it.
        bld_test_combo_text("Hold", "");
        CHECK(bld_dialogs.empty(), "an empty text is let be");
    });
    EXPECT_EQ(errs, "");
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

namespace {

// Asks the server and not the toolkit. A null widget or one that was never realized counts as not
// viewable, so callers can pass the result of a failed lookup.
bool viewable(Widget shell) {
    if (!shell || !XtIsRealized(shell)) return false;
    // Sent first, so that an earlier popup or popdown has reached the server and its events are
    // handled before the state is read.
    XSync(XtDisplay(shell), False);
    settle();
    XWindowAttributes a{};
    return XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) && a.map_state == IsViewable;
}

// The names of the interface's windows now viewable, the main window left out.
std::string viewable_windows() {
    std::string v;
    // Each name is followed by a blank, so one open window gives "builder " and none gives an
    // empty text. Callers compare the whole text to prove that nothing else is open.
    for (Widget s : tkAllShells())
        if (viewable(s)) v += std::string(XtName(s)) + " ";
    return v;
}

void press(Widget w, const std::string &what) {
    CHECK(w != nullptr, "no button " + what);
    if (!w) return;
    // Calling the callbacks directly works on an insensitive button too, which a user could not
    // press, so sensitivity is checked first.
    CHECK(XtIsSensitive(w), "insensitive " + what);
    XtCallCallbacks(w, XmNactivateCallback, nullptr);
    settle();
}

// The button is a direct child of fr3, while fr3 may lie at any depth below the main window. An
// unknown name gives null, which press reports.
Widget builder_button(const char *name) {
    return XtNameToWidget(job_build_window, (std::string("*fr3.") + name).c_str());
}

}  // namespace

// The builder opens alone; each window appears from its button and goes with its Close, and the
// builder's Close takes every one of them along.
TEST(BuilderWindow, WindowsOpenFromTheirButtonsAndCloseWithTheirClose) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    std::string errs = GuiDriver::inChild([&] {
        setup({});
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        CHECK(viewable(job_build_window), "the builder shown");
        CHECK(viewable_windows() == "builder ", "only the builder: " + viewable_windows());
        // The buttons' labels whole at the window's own size.
        for (const char *b :
             {"Nodes", "Network", "Requirements", "Resources", "Preferences", "Limits", "Parallel", "Ckpt"}) {
            Widget w = builder_button(b);
            CHECK(w != nullptr, std::string("no button ") + b);
            if (!w) continue;
            XtWidgetGeometry want{};
            // Asks the button for the size it would like, with nothing proposed. The width counts
            // if CWWidth is set in the answer; without it the button has no wish that could be
            // clipped.
            XtQueryGeometry(w, nullptr, &want);
            Dimension have = 0;
            XtVaGetValues(w, XmNwidth, &have, nullptr);
            CHECK(!(want.request_mode & CWWidth) || want.width <= have, std::string(b) + " clipped: wants " +
                                                                            std::to_string(want.width) +
                                                                            ", has " + std::to_string(have));
        }
        picture(XtNameToWidget(job_build_window, "*fr3"), "buttons");
        // A set toggle shows: its fill is not the colour of the box around it.
        if (Widget t = XtNameToWidget(job_build_window, "*Notify_Complete")) {
            Pixel fill = 0, around = 0;
            XtVaGetValues(t, XmNselectColor, &fill, nullptr);
            XtVaGetValues(XtParent(t), XmNbackground, &around, nullptr);
            // Far apart in brightness, not a shade of the box's own colour.
            XColor c[2];
            // Only the pixel numbers are known at this point; XQueryColors fills in red, green and
            // blue for them.
            c[0].pixel = fill;
            c[1].pixel = around;
            Colormap cm = DefaultColormapOfScreen(XtScreen(job_build_window));
            XQueryColors(XtDisplay(job_build_window), cm, c, 2);
            // Brightness as a weighted sum. The weights add up to 1, so the result lies between 0
            // and 65535, and the check asks for a difference above 0.3 of that, about 19660.
            auto light = [](const XColor &x) { return 0.3 * x.red + 0.59 * x.green + 0.11 * x.blue; };
            CHECK(XmToggleButtonGadgetGetState(t) && std::abs(light(c[0]) - light(c[1])) > 0.3 * 65535,
                  "the set toggle shows: fill " + std::to_string(light(c[0])) + ", box " +
                      std::to_string(light(c[1])));
        } else {
            CHECK(false, "no Notify_Complete toggle");
        }
        // The button's name and the name of the window's shell differ in case, so both are listed.
        struct {
            const char *button, *shell;
        } subs[] = {{"Requirements", "requirements"},
                    {"Preferences", "preferences"},
                    {"Limits", "limits"},
                    {"Ckpt", "ckpt"},
                    {"Nodes", "nodes"},
                    {"Network", "network"}};
        // Ckpt needs checkpointing, and Nodes and Network need a parallel step; without these two
        // lines press would report the buttons as insensitive.
        cmdSetCheckpoint(1);
        bld_test_choose("JobType", 1);
        for (const auto &c : subs) {
            press(builder_button(c.button), c.button);
            // Searched after the press and again for each button, because a window may be made
            // when it is first opened. It stays null if none has the name, and the checks below
            // then fail instead of crashing.
            Widget shell = nullptr;
            for (Widget s : tkAllShells())
                if (!strcmp(XtName(s), c.shell)) shell = s;
            CHECK(viewable(shell), std::string(c.button) + " opens its window");
            press(shell ? XtNameToWidget(shell, "*actions.Close") : nullptr, std::string(c.shell) + " Close");
            CHECK(!viewable(shell), std::string(c.shell) + " closed by its Close");
            // Opened a second time and left open, so that a window that works just once is noticed
            // and all six are up for what follows.
            press(builder_button(c.button), c.button);
        }
        for (const auto &c : subs)
            CHECK(viewable_windows().find(std::string(c.shell) + " ") != std::string::npos,
                  std::string(c.shell) + " open again: " + viewable_windows());
        // A serial step has no nodes and no network: their windows go.
        bld_test_choose("JobType", 0);
        CHECK(viewable_windows().find("nodes") == std::string::npos &&
                  viewable_windows().find("network") == std::string::npos,
              "serial hides Nodes and Network: " + viewable_windows());
        press(XtNameToWidget(job_build_window, "*actions.Close"), "the builder's Close");
        CHECK(viewable_windows().empty(), "the builder's Close leaves none: " + viewable_windows());
        // Opened again, the builder comes alone.
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        CHECK(viewable_windows() == "builder ", "reopened alone: " + viewable_windows());
    });
    EXPECT_EQ(errs, "");
}

// The node fields under each scheduler: the default one takes only a number of nodes, the outside
// one has no blocking and no task geometry, backfill every model; no model picked, the fields wait.
TEST(BuilderWindow, NodeFieldsFollowTheScheduler) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    struct {
        const char *scheduler;
        // node_model min_nodes max_nodes tasks_per_node total_tasks task_geometry Blocking
        const char *opened;
        bool block_toggles;  // the Blocking and Task Geometry models offered
    } cases[] = {{"ZV_DEFAULT", "0110000", true}, {"API", "1000000", false}, {"BACKFILL", "1000000", true}};
    // In the order of the characters in opened: "0110000" means that node_model is closed and both
    // counts are open.
    const char *names[] = {"node_model",  "min_nodes",     "max_nodes", "tasks_per_node",
                           "total_tasks", "task_geometry", "Blocking"};
    for (const auto &c : cases) {
        // Each scheduler gets a call of its own with a fresh setup, so one scheduler's
        // sensitivities cannot carry over into the next.
        std::string errs = GuiDriver::inChild([&] {
            setup({}, {}, c.scheduler);
            BuildJob(nullptr, nullptr, nullptr);
            settle();
            bld_test_choose("JobType", 1);
            std::string got;
            for (const char *n : names) got += bld_test_node_sensitive(n) ? '1' : '0';
            // Read right after the step turns parallel, with no model chosen: the counts are open
            // under ZV_DEFAULT alone, and the other two wait for a model.
            CHECK(got == c.opened, std::string(c.scheduler) + ": " + got);
            CHECK(bld_test_node_sensitive("NodeModel_Block") == c.block_toggles &&
                      bld_test_node_sensitive("NodeModel_TaskGeom") == c.block_toggles,
                  std::string(c.scheduler) + ": the blocking and geometry models");
            CHECK(!bld_test_mcm_sensitive(), std::string(c.scheduler) + ": no MCM options yet");
            // A restored step keeps the default scheduler's node fields open.
            Set_Fields();
            got.clear();
            for (const char *n : names) got += bld_test_node_sensitive(n) ? '1' : '0';
            CHECK(got == c.opened, std::string(c.scheduler) + " after a redisplay: " + got);
        });
        EXPECT_EQ(errs, "") << c.scheduler;
    }
}

// Texts typed by the keyboard (xdotool) into the builder's fields: a count takes digits only, a
// text field ASCII only, the comment anything.
TEST(BuilderWindow, FieldsRefuseWhatTheirChecksRefuse) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    // A refused key is dropped and the rest go on: of 15x0 the x is lost and 150 remains. The
    // second Priority line leaves 7, which the last check of this case expects in the step.
    struct {
        const char *field, *typed, *kept;
    } cases[] = {
        {"Priority", "15x0", "150"},
        {"Priority", "x7", "7"},
        {"Executable", "/bin/true", "/bin/true"},
    };
    std::string errs = GuiDriver::inChild([&] {
        setup({});
        BuildJob(nullptr, nullptr, nullptr);
        // Nodes.min_nodes is among the pasted fields below and is closed in a serial step or
        // without a model.
        bld_test_choose("JobType", 1);
        bld_test_choose("node_model", 1);  // the node counts open
        settle();
        for (const auto &c : cases) {
            Widget w = bld_test_widget(c.field);
            CHECK(w != nullptr, std::string("no field ") + c.field);
            if (!w) continue;
            // Climbs to the window that holds the field, which may be a sub-window; that one has
            // to be shown and raised before the pointer can reach the field.
            Widget shell = w;
            while (shell && !XtIsShell(shell)) shell = XtParent(shell);
            if (shell != job_build_window) XtPopup(shell, XtGrabNone);
            XRaiseWindow(XtDisplay(shell), XtWindow(shell));
            // A field below the fold is scrolled into view, as the user would.
            for (Widget p = XtParent(w); p && p != shell; p = XtParent(p))
                if (XmIsScrolledWindow(p)) XmScrollVisible(p, XtParent(w), 0, 0);
            // Each case starts from an empty field, since the two Priority lines use the same one.
            bld_test_set_field(c.field, "");
            XSync(XtDisplay(shell), False);
            settle();
            CHECK(viewable(shell), std::string("the window of ") + c.field);
            // The pointer over the field gives it the keyboard; the keys typed one by one.
            if (!xdotool_type(w, c.typed)) {
                CHECK(false, std::string("xdotool could not type into ") + c.field);
                continue;
            }
            CHECK(bld_test_field(c.field) == c.kept,
                  std::string(c.field) + " typed " + c.typed + ": " + bld_test_field(c.field));
        }
        // Letters outside ASCII, as a paste brings them (the test's locale has no keys for them):
        // refused by a text field, taken by the comment.
        struct {
            const char *field, *pasted, *kept;
        } pastes[] = {{"Executable", "/bin/d\u00e9j", ""},
                      {"Comment", "d\u00e9j\u00e0 vu", "d\u00e9j\u00e0 vu"},
                      {"Nodes.min_nodes", "2a", ""}};
        for (const auto &p : pastes) {
            Widget w = bld_test_widget(p.field);
            if (!w) continue;
            bld_test_set_field(p.field, "");
            // The two kinds of text widget have separate insert calls, and which kind a field is
            // depends on the field.
            if (XmIsTextField(w))
                XmTextFieldInsert(w, 0, const_cast<char *>(p.pasted));
            else
                XmTextInsert(w, 0, const_cast<char *>(p.pasted));
            CHECK(bld_test_field(p.field) == p.kept,
                  std::string(p.field) + " pasted " + p.pasted + ": " + bld_test_field(p.field));
        }
        // The text values of a requirement hold 1023 characters: typing past them is refused.
        for (const char *f : {"Requirements.Architecture", "Preferences.Features"}) {
            Widget w = bld_test_widget(f);
            CHECK(w != nullptr, std::string("no field ") + f);
            if (!w) continue;
            Widget shell = w;
            while (shell && !XtIsShell(shell)) shell = XtParent(shell);
            XtPopup(shell, XtGrabNone);
            XRaiseWindow(XtDisplay(shell), XtWindow(shell));
            XSync(XtDisplay(shell), False);
            settle();
            // 1020 characters leave room for three: b, c and d fit and make 1023, e and f are
            // refused. Looking for "bcd" and for no e proves that the limit stops at the right
            // key.
            bld_test_set_field(f, std::string(1020, 'a').c_str());
            CHECK(xdotool_type(w, "bcdef"), std::string("xdotool could not type into ") + f);
            std::string v = bld_test_field(f);
            CHECK(v.size() == 1023 && v.find("bcd") != std::string::npos && v.find('e') == std::string::npos,
                  std::string(f) + " typed past its length: " + std::to_string(v.size()) + " characters");
            bld_test_set_field(f, "");
            XtPopdown(shell);
        }
        // Commits the fields. The priority typed in the first loop has survived the pastes and the
        // long texts, and reaches the step as a number.
        press_enter();
        CHECK(BuilderProcs->user_priority == 7,
              "the priority kept: " + std::to_string(BuilderProcs->user_priority));
    });
    EXPECT_EQ(errs, "");
}

namespace {

// Keys by xdotool where the pointer now is: the keyboard is not led anywhere by the pointer.
bool xdotool_keys(const std::vector<std::string> &args) {
    // Requests still waiting in this process, such as a raise, reach the server before another
    // program sends it keys.
    XSync(XtDisplay(toplevel), False);
    // Built before the fork, so the new process has nothing left to do but start the program. The
    // pointers lead into args, which outlives the call.
    std::vector<const char *> argv = {"xdotool"};
    for (auto &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp("xdotool", const_cast<char *const *>(argv.data()));
        // Reached if xdotool could not be started. _exit skips the exit handlers and buffers
        // inherited from the interface, whose connection to the server the copy shares.
        _exit(127);
    }
    if (pid < 0) return false;
    int st = 0;
    // Events go on being handled while xdotool runs, since its keys are meant for this very
    // process. The leading colons pick the two-argument function of that name; inside this
    // namespace the local one would hide it.
    bool done = ::pump_until([&] { return xdotool_ended(pid, &st); }, 30);
    for (int i = 0; i < 100 && XtAppPending(AppContext); ++i) XtAppProcessEvent(AppContext, XtIMAll);
    // True for a normal end with status 0 alone, so a timeout, a signal or the 127 from above
    // counts as a failure.
    return done && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

// Return moves on to the next field, Up and Down to the field above and below, as the user types
// with the built-in keyboard focus policy.
TEST(BuilderWindow, EnterAndTheArrowsMoveBetweenFields) {
    DisplayKept kept;
    GuiDriver x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    std::string errs = GuiDriver::inChild([&] {
        setup({});
        BuildJob(nullptr, nullptr, nullptr);
        settle();
        Widget exe = bld_test_widget("Executable");
        CHECK(exe != nullptr, "no Executable field");
        if (!exe) return;
        XRaiseWindow(XtDisplay(job_build_window), XtWindow(job_build_window));
        bld_test_set_field("Executable", "");
        bld_test_set_field("Arguments", "");
        // This first text is typed with the pointer on the field, which gives it the keyboard.
        // From here on the pointer stays where it is and the keys alone have to move the focus.
        CHECK(xdotool_type(exe, "/bin/a"), "xdotool could not type");
        // Traced from Executable holding /bin/a: Return leads to Arguments, which takes b; Up
        // leads back, and c makes /bin/ac; Down leads to Arguments again, and d makes bd. A step
        // relies on the text the earlier ones left.
        struct {
            const char *key, *typed, *field, *holds;
        } steps[] = {
            {"Return", "b", "Arguments", "b"},
            {"Up", "c", "Executable", "/bin/ac"},
            {"Down", "d", "Arguments", "bd"},
        };
        for (const auto &s : steps) {
            // The key handled, the keyboard in its new field, before the next is typed.
            CHECK(xdotool_keys({"key", s.key}), std::string("xdotool could not press ") + s.key);
            Widget to = bld_test_widget(s.field);
            ::pump_until([&] { return XmGetFocusWidget(job_build_window) == to; }, 10);
            CHECK(xdotool_keys({"type", s.typed}), std::string("xdotool could not type after ") + s.key);
            // The typed key may still be on its way when xdotool has ended, so the field is waited
            // for before it is compared.
            pump_until([&] { return bld_test_field(s.field) == s.holds; }, 10);
            CHECK(bld_test_field(s.field) == s.holds, std::string(s.key) + " then " + s.typed + ": " +
                                                          s.field + " holds " + bld_test_field(s.field) +
                                                          ", Executable " + bld_test_field("Executable"));
        }
    });
    EXPECT_EQ(errs, "");
}
