// Start-up of the interface: catalogs, options, application resources, the shell and the main window.
#include <X11/StringDefs.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "Builder.h"
#include "Launch.h"
#include "Lists.h"
#include "Main.h"
#include "api/GuiCalls.h"
#include "api/ZvQuery.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "util/zvversion.h"
#include "xzelva.h"

// Brings the interface up from the command line to the event loop. Setup builds fallback resource
// lines, opens the display with them, then reads the application resources into app_data through a
// table of names, types and offsets; two converters turn sort and filter words into codes on the
// way. Only then are the commands, the query limits and the main window set up from app_data. The
// steps share globals, so their order matters: MyName precedes the fallback lines, MyUserName and
// the converters precede the resource read. Child processes are noticed in a signal handler and
// reaped from the toolkit's loop.
const char *MyName = "xzelva";
// Its address serves as the default of job_select_name, so the name must be filled in before the
// application resources are read.
char MyUserName[64];
std::string Startup_Dir;
std::vector<std::string> launch_args;
XtAppContext AppContext;
Widget toplevel, main_window;
AppData app_data;
// Either empty or the option with a blank on both sides, so that it can be put between other words
// of a command: a cluster named east gives " -X east ".
std::string X_option;
bool ReducedBuild = false;

std::vector<std::string> menu_label_lines();
std::vector<std::string> window_resource_lines();

namespace {

struct NameCode {
    const char *name;
    int code;
};

// One table serves the job and the machine sorts, so the converter accepts a machine word for a
// job sort too. The code is not an index: startd and state both mean 8, and from there on position
// and code differ.
const NameCode sort_names[] = {
    {"name", 0},     {"time", 1},    {"usage", 2},   {"class", 3},  {"machine", 4},
    {"priority", 5}, {"running", 6}, {"active", 7},  {"startd", 8}, {"state", 8},
    {"ldavg", 9},    {"idle", 10},   {"arch", 11},   {"opsys", 12}, {"runmach", 13},
    {"queued", 14},  {"schedd", 15}, {"nosort", 16}, {"group", 17}, {"dispatch", 18},
};

// The codes skip 6, so a code must not be used as an index into this table.
const NameCode filter_names[] = {
    {"running_by_user", 0}, {"idle_by_user", 1},      {"all_by_user", 2},    {"running_by_host", 3},
    {"idle_by_host", 4},    {"all_by_host", 5},       {"all_running", 7},    {"all_idle", 8},
    {"all_jobs", 9},        {"running_by_group", 10}, {"idle_by_group", 11}, {"all_by_group", 12},
};

// Follows the toolkit's rules for a converter. With a buffer from the caller, the code is stored
// there; if the buffer is too small, the needed size is reported and False returned. Without one,
// the address of a static is handed back, which has to outlive the call and holds its value until
// the next conversion.
Boolean cvt_common(Display *, XrmValue *from, XrmValue *to, int code) {
    static int result;
    result = code;
    if (to->addr) {
        if (to->size < sizeof(int)) {
            to->size = sizeof(int);
            return False;
        }
        *reinterpret_cast<int *>(to->addr) = result;
    } else {
        to->addr = reinterpret_cast<XPointer>(&result);
    }
    to->size = sizeof(int);
    (void)from;
    return True;
}

// An unknown word is not a failed conversion: main_cvt_sort logs it and returns the default code,
// so the toolkit still gets True and a usable value.
Boolean cvt_sort(Display *d, XrmValue *, Cardinal *, XrmValue *from, XrmValue *to, XtPointer *) {
    return cvt_common(d, from, to, main_cvt_sort(reinterpret_cast<const char *>(from->addr)));
}

Boolean cvt_filter(Display *d, XrmValue *, Cardinal *, XrmValue *from, XrmValue *to, XtPointer *) {
    return cvt_common(d, from, to, main_cvt_filter(reinterpret_cast<const char *>(from->addr)));
}

// The option's presence alone sets the resource: -logging becomes the entry *logging with the
// value True.
#define OPT_NOARG(o) \
    { const_cast<char *>("-" o), const_cast<char *>("*" o), XrmoptionNoArg, const_cast<char *>("True") }
// The value is the next argument, so the entry itself carries none: -job_sort time sets *job_sort
// to time.
#define OPT_ARG(o) \
    { const_cast<char *>("-" o), const_cast<char *>("*" o), XrmoptionSepArg, nullptr }
// The toolkit takes these and its own standard options out of argv. Whatever it leaves there sends
// setup to usage(), so a new option needs a line here, a resource of the same name in
// build_resource_table and a line in the usage text.
XrmOptionDescRec options[] = {
    OPT_NOARG("debug"),          OPT_NOARG("prompt"),           OPT_ARG("queryhost"),
    OPT_ARG("holdhost"),         OPT_ARG("removehost"),         OPT_ARG("overridehost"),
    OPT_ARG("job_sort"),         OPT_ARG("job_sort_2nd"),       OPT_ARG("job_filter"),
    OPT_ARG("job_refresh"),      OPT_ARG("job_select_machine"), OPT_ARG("job_select_name"),
    OPT_ARG("job_select_group"), OPT_ARG("machine_sort"),       OPT_ARG("machine_sort_2nd"),
    OPT_ARG("machine_refresh"),  OPT_NOARG("logging"),          OPT_ARG("messageWindowMax"),
    OPT_ARG("logfile"),          OPT_ARG("snapfile"),           OPT_ARG("skelfile"),
    OPT_ARG("editCommand"),      OPT_ARG("shellCommand"),       OPT_ARG("XCluster"),
};
#undef OPT_NOARG
#undef OPT_ARG

// job_columns, job_widths and job_labels run in parallel, and the same index selects the element
// of job_len and job_label in app_data. An entry added or moved in one array has to be added or
// moved in the others, and the loop bound of 27 kept in step.
const char *job_columns[27] = {"jobid",
                               "job_name",
                               "job_owner",
                               "job_stime",
                               "job_dh",
                               "job_dd",
                               "job_ds",
                               "job_stat",
                               "job_prio",
                               "job_class",
                               "job_group",
                               "job_jt",
                               "job_host",
                               "job_nh",
                               "job_nw",
                               "job_dc",
                               "job_cc",
                               "job_a",
                               "job_gu",
                               "job_is",
                               "job_rid",
                               "job_scheduling_cluster",
                               "job_submitting_cluster",
                               "job_requested_cluster",
                               "job_scheddhosts",
                               "job_outbound_schedds",
                               "job_submitting_user"};
// Default for the column's _len resource; entry 0 gives jobid_len the value 24.
const int job_widths[27] = {24, 0, 10, 11, 0, 0, 0, 2, 3, 12, 0, 0, 11, 0,
                            0,  0, 0,  0,  0, 0, 0, 0, 0, 0,  0, 0, 0};
const char *job_labels[27] = {"Id | Name",
                              "Job Name",
                              "Owner",
                              "Submitted",
                              "Hold Until",
                              "Dispatched",
                              "Started",
                              "ST",
                              "PRI",
                              "Class",
                              "Group",
                              "Type",
                              "Running On",
                              "#H",
                              "#W",
                              "Completed",
                              "RC",
                              "Acct#",
                              "UnixGrp",
                              "SZ",
                              "Reservation ID",
                              "Scheduling Cluster",
                              "Submitting Cluster",
                              "Requested Cluster",
                              "Schedd Hosts",
                              "Outbound Schedds",
                              "Submitting User"};
// Parallel to mach_widths and mach_labels in the same way as the job arrays, with 20 entries:
// index 11 joins mach_arch, width 9 and the label Arch.
const char *mach_columns[20] = {"mach_name",  "mach_cpu",   "mach_schedstate",  "mach_sca",
                                "mach_inq",   "mach_act",   "mach_startdstate", "mach_sta",
                                "mach_run",   "mach_ldavg", "mach_idle",        "mach_arch",
                                "mach_opsys", "mach_mt",    "mach_nfw",         "mach_d",
                                "mach_m",     "mach_v",     "mach_cm",          "mach_local_cluster"};
const int mach_widths[20] = {25, 0, 6, 0, 4, 3, 6, 0, 3, 5, 4, 9, 9, 0, 0, 0, 0, 0, 0, 0};
const char *mach_labels[20] = {"Name", "CPUs",     "Schedd", "ScA",  "InQ",    "Act",          "Startd",
                               "StA",  "Run",      "LdAvg",  "Idle", "Arch",   "OpSys",        "Max",
                               "#W",   "FreeDisk", "Memory", "Swap", "Custom", "Local Cluster"};

// Names and classes live as long as the program: the toolkit keeps pointers to them.
std::deque<std::string> res_names;
// A deque leaves its elements in place when one is added at the end. In a vector, growth would
// move the strings, and a short one keeps its characters inside the object, so pointers given out
// earlier would dangle.
char *keep(const std::string &s) {
    res_names.push_back(s);
    return const_cast<char *>(res_names.back().c_str());
}
// The class is the name with its first letter raised, by the toolkit's custom: job_sort has the
// class Job_sort. A resource file can set the value by either.
char *class_of(const std::string &name) {
    std::string c = name;
    c[0] = static_cast<char>(toupper(static_cast<unsigned char>(c[0])));
    return keep(c);
}

std::vector<XtResource> resources;

// Size and offset tell the toolkit where in AppData to write the value. The default is read
// according to deftype: XtRImmediate takes deflt itself as the value, while XtRString takes it as
// text and converts it to the resource's type if that differs.
void add_res(const std::string &name, const char *type, Cardinal size, Cardinal offset, const char *deftype,
             XtPointer deflt) {
    XtResource r;
    r.resource_name = keep(name);
    r.resource_class = class_of(name);
    r.resource_type = const_cast<char *>(type);
    r.resource_size = size;
    r.resource_offset = offset;
    r.default_type = const_cast<char *>(deftype);
    r.default_addr = deflt;
    resources.push_back(r);
}

#define OFF(f) static_cast<Cardinal>(offsetof(AppData, f))
// The default travels inside the pointer argument, 1 or 0, and is not an address.
void add_bool(const std::string &n, Cardinal off, bool v) {
    add_res(n, XtRBoolean, sizeof(Boolean), off, XtRImmediate, reinterpret_cast<XtPointer>(v ? 1L : 0L));
}
void add_int(const std::string &n, Cardinal off, long v) {
    add_res(n, XtRInt, sizeof(int), off, XtRImmediate, reinterpret_cast<XtPointer>(v));
}
// A null default leaves the field null when nobody sets the resource, which is how setup tells
// that no XCluster was given.
void add_str(const std::string &n, Cardinal off, const char *v) {
    add_res(n, XtRString, sizeof(String), off, XtRString, const_cast<char *>(v));
}
// The default is a word, not a code, so it goes through cvt_sort like a user's value: nosort
// arrives in the field as 16. The converter has to be registered before the table is used.
void add_sort(const std::string &n, Cardinal off, const char *v) {
    add_res(n, "Sort_type", sizeof(int), off, XtRString, const_cast<char *>(v));
}

// Starts from an empty table, so a second call does not double the entries. Each type must agree
// with the field's type in AppData, since the toolkit writes by offset and size without knowing
// the structure.
void build_resource_table() {
    resources.clear();
    add_bool("prompt", OFF(prompt), true);
    add_bool("debug", OFF(debug), false);
    add_sort("job_sort", OFF(job_sort), "name");
    add_sort("job_sort_2nd", OFF(job_sort_2nd), "nosort");
    // The default word is converted by cvt_filter, and all_jobs becomes 9.
    add_res("job_filter", "Filter_type", sizeof(int), OFF(job_filter), XtRString,
            const_cast<char *>("all_jobs"));
    add_int("job_refresh", OFF(job_refresh), 0);
    add_str("job_select_machine", OFF(job_select_machine), "yourmachine");
    add_str("job_select_name", OFF(job_select_name), MyUserName);
    add_str("job_select_group", OFF(job_select_group), "yourgroup");
    add_sort("machine_sort", OFF(machine_sort), "name");
    add_sort("machine_sort_2nd", OFF(machine_sort_2nd), "nosort");
    add_int("machine_refresh", OFF(machine_refresh), 0);
    add_bool("logging", OFF(logging), false);
    add_str("snapfile", OFF(snapfile), "xzelva.snapshot");
    add_str("logfile", OFF(logfile), "xzelva.log");
    add_int("messageWindowMax", OFF(messageWindowMax), 16384);
    add_int("queryTimeout", OFF(queryTimeout), 20);
    add_str("queryhost", OFF(queryhost), nullptr);
    add_str("removehost", OFF(removehost), nullptr);
    add_str("holdhost", OFF(holdhost), nullptr);
    add_str("overridehost", OFF(overridehost), nullptr);
    add_str("skelfile", OFF(skelfile), nullptr);
    add_str("editCommand", OFF(editCommand), nullptr);
    add_str("shellCommand", OFF(shellCommand), nullptr);
    add_str("XCluster", OFF(XCluster), nullptr);
    add_bool("userJobPulldown", OFF(userJobPulldown), false);
    for (int i = 0; i < 10; ++i) {
        // Names count from 1 and array elements from 0: i = 2 gives userJob_Option3, with
        // userJob_Option3_command, _parameter and _output stored in element 2 of their arrays.
        std::string b = "userJob_Option" + std::to_string(i + 1);
        add_bool(b, OFF(userJob_Option) + i * sizeof(Boolean), false);
        add_str(b + "_command", OFF(userJob_command) + i * sizeof(String), nullptr);
        add_bool(b + "_parameter", OFF(userJob_parameter) + i * sizeof(Boolean), false);
        add_str(b + "_output", OFF(userJob_output) + i * sizeof(String), nullptr);
    }
    add_bool("userMachinePulldown", OFF(userMachinePulldown), false);
    for (int i = 0; i < 10; ++i) {
        // Same numbering as for the jobs: i = 9 gives userMachine_Option10 in element 9.
        std::string b = "userMachine_Option" + std::to_string(i + 1);
        add_bool(b, OFF(userMachine_Option) + i * sizeof(Boolean), false);
        add_str(b + "_command", OFF(userMachine_command) + i * sizeof(String), nullptr);
        add_bool(b + "_parameter", OFF(userMachine_parameter) + i * sizeof(Boolean), false);
        add_str(b + "_output", OFF(userMachine_output) + i * sizeof(String), nullptr);
    }
    for (int i = 0; i < 27; ++i) {
        // For i = 9 this adds job_class_len with default 12, and the next line adds
        // job_class_label with default Class.
        add_int(std::string(job_columns[i]) + "_len", OFF(job_len) + i * sizeof(int), job_widths[i]);
        add_str(std::string(job_columns[i]) + "_label", OFF(job_label) + i * sizeof(String), job_labels[i]);
    }
    for (int i = 0; i < 20; ++i) {
        add_int(std::string(mach_columns[i]) + "_len", OFF(mach_len) + i * sizeof(int), mach_widths[i]);
        add_str(std::string(mach_columns[i]) + "_label", OFF(mach_label) + i * sizeof(String),
                mach_labels[i]);
    }
}
#undef OFF

// Fallbacks in resource file syntax, which the toolkit uses when it finds no application defaults
// file for the class. The geometry line is matched letter for letter in fallback_resource_lines,
// so the two texts must change together.
const char *const pane_lines[] = {
    "*keyboardFocusPolicy: pointer",
    "*.geometry: 740x800",
    "*title: Zelvane",
    "*job_status*title*labelString: Jobs",
    "*job_status*background: steelblue",
    "*job_status*foreground: white",
    "*job_status.height: 250",
    "*job_status.scrheadings.height: 28",
    "*machine_status*title*labelString: Machines",
    "*machine_status*background: cadetblue",
    "*machine_status*foreground: white",
    "*machine_status.height: 250",
    "*machine_status.scrheadings.height: 28",
    "*message_area*title*labelString: Messages",
    "*message_area*background: dodgerblue",
    "*message_area*foreground: white",
};

// Owns the text that fallback_ptrs points into. The store has to be complete before the pointers
// are taken, and must not be changed while they are in use.
std::vector<std::string> fallback_store;
std::vector<char *> fallback_ptrs;

// The built-in icon: a turtle's shell in a frame, 55 by 75.
enum { ICON_W = 55, ICON_H = 75 };
// Produces the X bitmap layout: rows padded to whole bytes, the leftmost pixel in the lowest bit.
// A row of 55 pixels takes (55 + 7) / 8 = 7 bytes, so the icon has 7 * 75 = 525.
std::vector<unsigned char> icon_bits() {
    int stride = (ICON_W + 7) / 8;
    std::vector<unsigned char> bits(static_cast<size_t>(stride * ICON_H), 0);
    // Pixel x = 10, y = 1 lands in byte 1 * 7 + 1 = 8, bit 2.
    auto set = [&](int x, int y) { bits[static_cast<size_t>(y * stride + x / 8)] |= 1u << (x % 8); };
    for (int y = 0; y < ICON_H; ++y)
        for (int x = 0; x < ICON_W; ++x) {
            // Distances from the centre, which integer division puts at 27, 37.
            int dx = x - ICON_W / 2, dy = y - ICON_H / 2;
            bool frame = x == 0 || y == 0 || x == ICON_W - 1 || y == ICON_H - 1;
            // The outer limit, 24 * 24 * 16 = 9216, is an ellipse reaching 16 pixels sideways (16
            // * 16 * 36) and 24 up and down. Points between it and the inner limit of 6400 form a
            // solid rim; further in, only the two sets of diagonals nine pixels apart are drawn.
            // Adding 90, a multiple of 9, keeps the remainder's operand positive, as x - y goes
            // down to -74, without shifting the lines.
            bool shell =
                dx * dx * 36 + dy * dy * 16 <= 24 * 24 * 16 &&
                (dx * dx * 36 + dy * dy * 16 >= 20 * 20 * 16 || (x + y) % 9 == 0 || (x - y + 90) % 9 == 0);
            if (frame || shell) set(x, y);
        }
    return bits;
}

// A child's end is noticed in the handler; the reaping happens in the loop.
XtSignalId sigchld_id;
// Runs at an arbitrary point of the program, so it does no more than mark the signal for the
// toolkit. The saved errno keeps the interrupted code from seeing a value set here.
void on_sigchld(int) {
    int saved = errno;
    XtNoticeSignal(sigchld_id);
    errno = saved;
}
// Several children ending close together can arrive as one signal, hence the loop. WNOHANG stops
// it with 0 when the remaining children still run, and -1 means there are none left. The -1
// argument takes any child, so its status is used up here whichever part of the program started
// it.
void reap_children(XtPointer, XtSignalId *) {
    int st;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0)
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "Child %d ended, status %d.\n", static_cast<int>(pid), st);
}

// Gathers the whole text first and sends it as one message, then ends the program with status 1.
// The lists of valid words are written out by hand, so a change to sort_names or filter_names has
// to be repeated here.
[[noreturn]] void usage() {
    const char *p = " \t        ";
    std::string u = "\nUsage: xzelva [options]\n\n";
    auto l = [&](const std::string &s) { u += p + s + "\n"; };
    auto lv = [&](const std::string &s) { u += std::string(p) + "\t" + s + "\n"; };
    l("Where [options] are any standard X options plus");
    l("-prompt");
    l("-job_sort              job-sort-parm");
    l("-job_sort_2nd          job-sort-parm");
    l("-job_filter            job-filter-parm");
    l("-job_refresh           job-refresh-interval-in-seconds");
    l("-job_select_machine    machine-id-for job-display");
    l("-job_select_name       user-id-for-job-display");
    l("-job_select_group      group-id-for-job-display");
    l("-machine_sort          machine-sort-parm");
    l("-machine_sort_2nd      machine-sort-parm");
    l("-machine_refresh       machine-refresh-interval-in-seconds");
    l("-logging");
    l("-messageWindowMax      max chars in message window");
    l("-logfile               fileid ");
    l("-snapfile              fileid");
    l("-skelfile              fileid");
    l("");
    l("-editCommand         command to use for editor");
    l("-shellCommand        command to use for shell");
    l("");
    l("Valid job-sort-parms: any one of");
    lv("machine name time state priority class group runmach dispatch nosort");
    l("Valid job-filter-parms: any one of");
    lv("running_by_user idle_by_user all_by_user ");
    lv("running_by_host idle_by_host all_by_host ");
    lv("running_by_group idle_by_group all_by_group");
    lv("all_running all_idle all_jobs");
    l("");
    l("Valid machine-sort-parms: any one of");
    lv("name schedd queued active startd running ldavg idle arch opsys nosort");
    l("");
    u += "\n";
    xzelva_dprintf(0x83, 33, 1, u.c_str());
    exit(1);
}

}  // namespace

#ifdef ZV_SANITIZE_BUILD
// The toolkit and Motif keep their memory to the end; our own leaks are still reported.
extern "C" const char *__lsan_default_suppressions() {
    // The leak checker's runtime calls this function by name and expects one pattern to a line. A
    // leak is left out of the report when a frame of its allocation stack matches a pattern.
    return "leak:libXm.so\nleak:libXt.so\nleak:libX11.so\nleak:libxcb.so\nleak:libXft.so\nleak:libfontconfig."
           "so\n"
           "leak:libXrender.so\nleak:libXext.so\nleak:libXmu.so\nleak:libICE.so\nleak:libSM.so\n";
}
#endif

// The match is exact, case included: time gives 1, while Time is reported and gives 0, the code
// for name. A null text takes the same path and is shown as empty.
int main_cvt_sort(const char *text) {
    for (auto &s : sort_names)
        if (text && !strcmp(text, s.name)) return s.code;
    xzelva_dprintf(0x83, 33, 2,
                   "%1$s: The sort specification %2$s is not valid so the default, name, is used.\n", MyName,
                   text ? text : "");
    return 0;
}

// Works like main_cvt_sort, but falls back to 9, the code of all_jobs, so a mistyped filter shows
// too much instead of hiding jobs.
int main_cvt_filter(const char *text) {
    for (auto &s : filter_names)
        if (text && !strcmp(text, s.name)) return s.code;
    xzelva_dprintf(0x83, 33, 3, "%1$s: The job filter %2$s is not valid so the default, all jobs, is used.\n",
                   MyName, text ? text : "");
    return 9;
}

// Needs MyName set beforehand, because the geometry line is rewritten to start with it: for a
// program called xzelva it becomes xzelva.geometry: 740x800. A binary started under another name
// gets a line to match.
std::vector<std::string> fallback_resource_lines() {
    std::vector<std::string> out(std::begin(pane_lines), std::end(pane_lines));
    // The size is the main window's alone: the other windows size themselves to what they hold.
    for (auto &l : out)
        if (l == "*.geometry: 740x800") l = std::string(MyName ? MyName : "xzelva") + ".geometry: 740x800";
    for (auto &l : menu_label_lines()) out.push_back(l);
    for (auto &l : window_resource_lines()) out.push_back(l);
    return out;
}

// Closes the message log if one is open, then ends with status 0. It does not ask and does not
// wait for submissions; quit_yes does the waiting before it calls this.
void reallyquit() {
    if (message_area.log) fclose(message_area.log);
    exit(0);
}

namespace {
void quit_yes(Widget, XtPointer, XtPointer) {
    bld_wait_submissions();  // a builder's temporary files go with their submissions
    reallyquit();
}
}  // namespace

// Asks first; only Yes ends the program.
void MainQuit(Widget, XtPointer, XtPointer) {
    std::string title = Catalog::process().text(34, 62, "Exit");
    std::string ask = Catalog::process().text(34, 3, "Exit xzelva.  Are you sure?");
    tkQuestionDialogue(toplevel, "exit", title.c_str(), ask.c_str(), quit_yes, nullptr, nullptr, nullptr);
}

// Does everything up to a realized main window but does not enter the event loop, so the caller
// decides what follows. It can end the program itself, after the version line or on an unknown
// option. The preset is passed on to cmd_init, and xzelva_main gives none.
Widget xzelva_setup(int argc, char **argv, bool reduced, const ConfigInfo *preset) {
    ReducedBuild = reduced;
    select_menu_tables(reduced);
    const char *slash = strrchr(argv[0], '/');
    // Points into argv[0] and is not a copy, so that string must stay alive and unchanged.
    // /usr/bin/xzelva gives xzelva.
    MyName = slash ? slash + 1 : argv[0];
    nls_init("zelva.cat", MyName, 0);
    // The version line comes before any display is needed.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-' && argv[i][1] == 'v') {
            // Just the first two characters are compared, so -v and -version both end here with
            // status 0.
            zv_print_version(MyName);
            exit(0);
        }
    start_package_probe();
    // Copied before the toolkit removes the options it knows from argv; afterwards the full
    // command line could no longer be had from there.
    launch_args.assign(argv + 1, argv + argc);
    // Installs the toolkit's default language procedure, which sets the locale. It has to come
    // before the display is opened, because that is when the procedure is called.
    XtSetLanguageProc(nullptr, nullptr, nullptr);
    fallback_store = fallback_resource_lines();
    fallback_ptrs.clear();
    for (auto &s : fallback_store) fallback_ptrs.push_back(const_cast<char *>(s.c_str()));
    // The toolkit finds the end of the list by this null.
    fallback_ptrs.push_back(nullptr);
    // The two forms of the program have different classes, so each reads its own class's
    // resources. On return argc and argv hold only what the toolkit did not recognise.
    toplevel = XtVaOpenApplication(&AppContext, reduced ? "Xzelva_so" : "Xzelva", options, XtNumber(options),
                                   &argc, argv, fallback_ptrs.data(), applicationShellWidgetClass, nullptr);
    // A count of 1 means that the program name alone is left.
    if (argc > 1) usage();
    // Both converters must be known before XtGetApplicationResources runs, as the table names
    // their types. Without caching, each conversion runs the function again, so no cached result
    // stands on the shared static.
    XtSetTypeConverter(XtRString, "Sort_type", cvt_sort, nullptr, 0, XtCacheNone, nullptr);
    XtSetTypeConverter(XtRString, "Filter_type", cvt_filter, nullptr, 0, XtCacheNone, nullptr);
    // Comes before sigaction because the handler uses sigchld_id; a child ending in between would
    // otherwise be noticed with an unset id.
    sigchld_id = XtAppAddSignal(AppContext, reap_children, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigchld;
    // Lets slow system calls that a child's end interrupts be restarted where the system allows
    // it, so that callers see fewer EINTR failures.
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0)
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "SIGCHLD handler not set: errno %d\n", errno);
    // Cuts a longer name to 63 characters and always ends it with a null byte.
    snprintf(MyUserName, sizeof MyUserName, "%s", get_userid().c_str());
    char cwd[PATH_MAX];
    Startup_Dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    {
        char exe[PATH_MAX];
        // readlink writes no ending null, so the string is built from the returned length. If the
        // link cannot be read, Self_Exe keeps the value it had.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) Self_Exe.assign(exe, static_cast<size_t>(n));
    }
    auto bits = icon_bits();
    Display *dpy = XtDisplay(toplevel);
    // The bitmap's data goes to the server, so the local vector may go out of scope afterwards.
    Pixmap icon = XCreateBitmapFromData(dpy, RootWindowOfScreen(XtScreen(toplevel)),
                                        reinterpret_cast<const char *>(bits.data()), ICON_W, ICON_H);
    XtVaSetValues(toplevel, XmNiconPixmap, icon, nullptr);
    build_resource_table();
    // Fills app_data at the offsets in the table. The code below reads its fields, so nothing that
    // depends on a resource may move above this call.
    XtGetApplicationResources(toplevel, &app_data, resources.data(), static_cast<Cardinal>(resources.size()),
                              nullptr, 0);
    cmd_init(app_data, preset);
    // A daemon that stops answering must not hold the window longer than this: the whole query,
    // its connection and opening included, not each read of it.
    ZvQuery::read_timeout = app_data.queryTimeout > 0 ? app_data.queryTimeout : 20;
    // Both limits get the same number of seconds: a queryTimeout of 5 gives 5, while 0 or a
    // negative value gives 20, so neither limit is ever zero.
    ZvQuery::bound_seconds = ZvQuery::read_timeout;
    if (app_data.XCluster) {
        // The commands' environment only: the interface itself does not read it.
        X_option = std::string(" -X ") + app_data.XCluster + " ";
        // Holds the option to 255 characters; a longer one loses its end, the closing blank
        // included.
        if (X_option.size() > 255) X_option.resize(255);
    } else {
        X_option.clear();
    }
    // Built after the resources are read and the commands initialised, then realized, which
    // creates the windows on the display.
    main_window = tkBuildMainWindow("main_window", toplevel);
    XtRealizeWidget(toplevel);
    // Called once the main window exists, with the file names and the logging switch from the
    // resources.
    Main_Init_Log(app_data.logfile, app_data.snapfile, app_data.logging);
    return toplevel;
}

// Does not return: the loop runs until the program exits, and the exit after it covers a loop that
// was told to stop. The first refresh comes before the timers start, so the panes need not wait
// for an interval to pass.
void xzelva_main(int argc, char **argv, bool reduced) {
    xzelva_setup(argc, argv, reduced, nullptr);
    RefreshAllNow();
    start_refresh_timers();
    // The local interface of a multicluster offers copies for the other clusters.
    if (!config_info.local_cluster.empty() && !app_data.XCluster) tkLaunchDialog(main_window);
    // Signals marked by on_sigchld are handled from this loop, so ended children are reaped once
    // control is here.
    XtAppMainLoop(AppContext);
    exit(0);
}
