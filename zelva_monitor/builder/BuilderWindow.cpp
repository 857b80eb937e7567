// The builder's window: its fields made from tables, the way values travel between them and the
// step on show, the menus and buttons, the sub-windows of text fields, the Nodes, Resources, MCM,
// geometry, script, view and Submit windows.
#include "BuilderWindow.h"

#include <Xm/ComboBox.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "Builder.h"
#include "Dialogs.h"
#include "Runner.h"
#include "log/dprintf.h"
#include "xzelva.h"

// Builds the window in which a job step is edited and carries values between its widgets and the
// step record that BuilderProcs points at. Tables of fields and toggles drive it: create_builder
// makes the rows and stores their widgets back in the tables, press_enter hands the text of the
// made fields to their setters, and Set_Fields clears the widgets, fills them from the record and
// commits them again. Toggles do not wait for press_enter; a click calls their setter at once.
// BuildJob creates the window on first use and BuilderCloseAll only hides it, so widgets and
// values outlive a closing. A null shell or widget pointer means that window or row has not been
// made.
Widget job_build_window = nullptr;

namespace bldwin {

// Turns the Large Page choice into its code: "Yes" gives 1, "Mandatory" 2, "No" 3, and anything
// else, null and empty included, 0. The lp table in Set_Fields is the reverse, so the two must
// change together: code 2 is shown as "Mandatory" and read back here as 2. The comparison is
// case-sensitive.
void large_page_text(const char *t) {
    std::string s = t ? t : "";
    cmdSetLargePage(s == "Yes" ? 1 : s == "Mandatory" ? 2 : s == "No" ? 3 : 0);
}

// Each row gives a name, a label, a kind, a setter, a help number and the fixed choices. The name
// is the key that field() and Set_Fields look up, and a name beginning with "Cluster" drops the
// row when no local cluster is configured, so renaming a row changes behaviour. Table order is
// both the order on screen and the order in which press_enter runs the setters. A choice of " " is
// the blank item, which field_text reads back as empty text.
Field Basic_Job_Information[] = {
    {"Executable", "Executable", TEXT, cmdSetExecutable, 22, {}},
    {"Arguments", "Arguments", TEXT, cmdSetParameters, 23, {}},
    {"Stdin", "Stdin", TEXT, cmdSetStdin, 24, {}},
    {"Stdout", "Stdout", TEXT, cmdSetStdout, 25, {}},
    {"Stderr", "Stderr", TEXT, cmdSetStderr, 26, {}},
    {"ClusterInput", "Cluster Input File", TEXT, cmdSetClusterIn, 269, {}},
    {"ClusterOutput", "Cluster Output File", TEXT, cmdSetClusterOut, 268, {}},
    {"Workdir", "Initialdir", TEXT, cmdSetWorkdir, 27, {}},
    {"NotifyUser", "Notify User", TEXT, cmdSetNotifyUser, 28, {}},
    {"StartDate", "Start Date mm/dd/yyyy", TEXT, cmdSetStartDate, 30, {}},
    {"StartTime", "Start Time hh:mm:ss", TEXT, cmdSetStartTime, 31, {}},
    {"Priority", "Priority", TEXT, cmdSetPriority, 47, {}},
    {"ImageSize", "Image Size", TEXT, cmdSetImageSize, 39, {}},
    {"Class", "Class", TEXT, cmdSetClass, 38, {}},
    {"Hold", "Hold", COMBO, cmdSetHold, 82, {" ", "user", "system", "usersys"}},
    {"AccountNo", "Account Number", TEXT, cmdSetAccountNo, 91, {}},
    {"Environment", "Environment", TEXT, cmdSetEnvironment, 94, {}},
    {"CopyEnvironment", "Copy Environment", COMBO, cmdSetCopyEnv, 262, {" ", "all", "master"}},
    {"Shell", "Shell", TEXT, cmdSetShell, 108, {}},
    {"Group", "Group", ECOMBO, cmdSetGroup, 123, {" "}},
    {"StepName", "Step Name", TEXT, cmdSetStepName, 124, {}},
    {"NodeUsage",
     "Node Usage",
     COMBO,
     cmdSetNodeUsage,
     175,
     {" ", "shared", "not_shared", "slice_not_shared"}},
    {"Depend", "Dependency", TEXT, cmdSetDependency, 125, {}},
    {"LargePage", "Large Page", COMBO, large_page_text, 245, {" ", "Yes", "Mandatory", "No"}},
    {"BulkXfer", "Bulk Transfer", COMBO, cmdSetBulkXfer, 259, {" ", "yes", "no"}},
    {"Rset", "Rset", ECOMBO, cmdSetRset, 271, {" ", "rset_mcm_affinity", "rset_consumable_cpus"}},
    {"Comment", "Comments", TEXT, cmdSetComment, 92, {}},
};
constexpr int N_BASIC = sizeof Basic_Job_Information / sizeof Basic_Job_Information[0];

// Ties a text field to the BldProc member holding its value. press_enter writes through the setter
// and Set_Fields reads through the member pointer, so the two arguments must concern the same
// value or a field would show one thing and store another.
#define SF(n, l, setter, help, m) \
    SubField { Field{n, l, TEXT, setter, help, {}}, &BldProc::m }

// The Requirements and Preferences windows ask for the same machine properties, each into its own
// setter and member, and end in a row of their own.
struct MachineRow {
    // Serves as the widget's name, its label and the key by which any_field and the length limits
    // in create_sub_window find the row.
    const char *name;
    int help;
    // The first setter and member pair belongs to the Requirements window, the second to
    // Preferences; machine_fields picks one pair for a whole window and never mixes them.
    void (*req)(const char *);
    std::string BldProc::*req_member;
    void (*prf)(const char *);
    std::string BldProc::*prf_member;
};
// Pastes the setter and member names together from two stems: MR("Disk", 34, Disk, disk) yields
// cmdSetReqDisk with req_disk and cmdSetPrfDisk with prf_disk. A new row therefore needs both
// setters and both members to exist under those spellings.
#define MR(n, help, setter, m) \
    { n, help, cmdSetReq##setter, &BldProc::req_##m, cmdSetPrf##setter, &BldProc::prf_##m }
const MachineRow machine_rows[] = {
    MR("Architecture", 32, Architecture, arch),
    MR("OpSys", 33, OpSys, opsys),
    MR("Disk", 34, Disk, disk),
    MR("Memory", 35, Memory, memory),
    MR("LargePageMemory", 246, LargeMemory, large_memory),
    MR("TotalMemory", 247, TotalMemory, total_memory),
    MR("Machines", 36, Machine, machine),
    MR("Features", 37, Feature, feature),
    MR("Pool", 129, Pool, pool),
    MR("ZV_Version", 203, ZV_Version, version),
    MR("Connectivity", 256, Connectivity, connectivity),
};
#undef MR

// Makes the rows of one of the two windows from machine_rows, taking the setter and the member
// from the same side, and adds the window's own free-text row. It runs while sub_windows is being
// initialised, so it must not touch widgets or the display.
std::vector<SubField> machine_fields(bool requirements, SubField last) {
    std::vector<SubField> fields;
    for (const auto &r : machine_rows)
        fields.push_back(SubField{Field{r.name, r.name, TEXT, requirements ? r.req : r.prf, r.help, {}},
                                  requirements ? r.req_member : r.prf_member});
    // Added after the shared rows, so it becomes the lowest field in the window and its setter is
    // the last of that window to run in press_enter.
    fields.push_back(last);
    return fields;
}

// The first string names the shell, the second is its title and the third must equal the name of a
// button in Other_Job_Information, because sub_window() matches on it: the Ckpt button finds the
// entry named "ckpt" through its third string. The buttons keep pointers to these entries as
// callback data, so the array must stay in place while the window exists.
SubWindow sub_windows[] = {
    {"requirements", "Requirements", "Requirements", 19,
     machine_fields(true, SF("Requirement", "Requirement", cmdSetRequirement, 131, req_other))},
    {"preferences", "Preferences", "Preferences", 17,
     machine_fields(false, SF("Preference", "Preference", cmdSetPreference, 132, prf_other))},
    {"limits",
     "Limits",
     "Limits",
     21,
     {SF("cpu_limit", "cpu_limit", cmdSetCpuLimit, 41, cpu_limit),
      SF("data_limit", "data_limit", cmdSetDataLimit, 42, data_limit),
      SF("core_limit", "core_limit", cmdSetCoreLimit, 43, core_limit),
      SF("rss_limit", "rss_limit", cmdSetRssLimit, 46, rss_limit),
      SF("file_limit", "file_limit", cmdSetFileLimit, 44, file_limit),
      SF("stack_limit", "stack_limit", cmdSetStackLimit, 45, stack_limit),
      SF("job_cpu_limit", "job_cpu_limit", cmdSetJobCPULimit, 148, job_cpu_limit),
      SF("wall_clock_limit", "wall_clock_limit", cmdSetWallClockLimit, 169, wall_clock_limit)}},
    {"ckpt",
     "Checkpoint Fields",
     "Ckpt",
     230,
     {SF("ckpt_file", "ckpt_file", cmdSetCkptFile, 225, ckpt_file),
      SF("ckpt_dir", "ckpt_dir", cmdSetCkptDir, 226, ckpt_dir),
      SF("ckpt_exec_dir", "ckpt_exec_dir", cmdSetCkptExecDir, 266, ckpt_execute_dir),
      SF("ckpt_time_limit", "ckpt_time_limit", cmdSetCkptLimit, 227, ckpt_time_limit)}},
};
#undef SF

void Build_JobType(int k);

// A toggle's position in its list is the value passed to the setter: Serial is 0 and Parallel 1,
// Always is 0 and Complete 1. Other functions address the rows by index, for example
// RadioButtons[0] for the job type and RadioButtons[2] for Restart, so reordering rows or toggles
// changes what is stored and shown.
Radio RadioButtons[] = {
    {"JobType",
     "Job Type",
     Build_JobType,
     121,
     {{"JobType_Serial", "Serial"}, {"JobType_Parallel", "Parallel"}}},
    {"Notification",
     "Notification",
     cmdSetNotification,
     29,
     {{"Notify_Always", "Always"},
      {"Notify_Complete", "Complete"},
      {"Notify_Error", "Error"},
      {"Notify_Never", "Never"},
      {"Notify_Start", "Start"}}},
    {"Restart", "Restart", cmdSetRestart, 126, {{"Restart_no", "No"}, {"Restart_yes", "Yes"}}},
    {"SameNodes", "Same Nodes", cmdSetSameNodes, 224, {{"SameNodes_no", "No"}, {"SameNodes_yes", "Yes"}}},
};
// Follows the same position rule as RadioButtons, so Checkpoint stores 0 for No, 1 for Yes and 2
// for Interval. The rows are kept in a table of their own because create_builder lays them out in
// a second frame.
Radio RadioButtonsB[] = {
    {"Checkpoint",
     "Checkpoint",
     cmdSetCheckpoint,
     222,
     {{"Checkpoint_no", "No"}, {"Checkpoint_yes", "Yes"}, {"Checkpoint_interval", "Interval"}}},
    {"RestartCkpt",
     "Start From Ckpt",
     cmdSetRestartCkpt,
     223,
     {{"RestartCkpt_no", "No"}, {"RestartCkpt_yes", "Yes"}}},
};

// The Nodes window: the node model, the node and task fields, blocking with its integer, the geometry.
void Build_NodeModel(int model);
// Declared ahead because the setter of BlockingRadio calls it, while its body needs NodeFields,
// which is defined further down.
void Build_Blocking(int choice);
// Toggles count from 0 but node models from 1, with 0 left to mean that no model is chosen. The
// setter therefore adds one, so a click on Blocking, position 2, stores model 3; set_toggles
// subtracts one on the way back.
Radio NodeModelRadio = {"node_model",
                        "Node Model",
                        [](int k) { Build_NodeModel(k + 1); },
                        204,
                        {{"NodeModel_TPN", "Tasks per Node"},
                         {"NodeModel_TT", "Total Tasks"},
                         {"NodeModel_Block", "Blocking"},
                         {"NodeModel_TaskGeom", "Task Geometry"}}};
// Shifted by one like the node model: None is choice 1, Integer 2 and Unlimited 3, while 0 means
// nothing has been chosen.
Radio BlockingRadio = {"Blocking",
                       "Blocking",
                       [](int k) { Build_Blocking(k + 1); },
                       214,
                       {{"None", "None"}, {"Integer", "Integer"}, {"Unlimited", "Unlimited"}}};
// These fields are used by position throughout, so the order is fixed. Build_NodeModel,
// create_nodes_window, scheduler_adaptations and the node_values list in Set_Fields all rely on
// index 4 being the blocking integer and index 5 the geometry.
Field NodeFields[] = {
    {"min_nodes", "min_nodes", TEXT, cmdSetMinNode, 183, {}},
    {"max_nodes", "max_nodes", TEXT, cmdSetMaxNode, 184, {}},
    {"tasks_per_node", "tasks_per_node", TEXT, cmdSetTasksPerNode, 186, {}},
    {"total_tasks", "total_tasks", TEXT, cmdSetTotalTasks, 185, {}},
    {"blocking_integer", "Blocking Integer", TEXT, cmdSetBlockingInteger, 214, {}},
    {"task_geometry", "task_geometry", TEXT, cmdSetTaskGeometry, 205, {}},
};
// Also tells whether the node widgets exist: Build_NodeModel leaves sensitivity alone while this
// is null but still stores the model.
Widget nodes_shell = nullptr;

// The Resources window: one field per configured consumable resource, read when Save is pressed.
struct ResourceRow {
    std::string name;
    bool floating;
    Widget widget;
};
// One entry per configured resource, in the order of builder_info.resources. It is filled once,
// when the Resources window is made, and stays empty when there are no resources, so the loops
// over it then do nothing.
std::vector<ResourceRow> Resources_array;
// Stays null when no consumable resource is configured. The Resources button relies on that to
// choose between opening the window and telling the user that there is nothing to set.
Widget resources_shell = nullptr;

// The MCM options window: three rows, each storing its chosen option's code.
Radio MCMOptsRadioButtons[] = {
    {"MCM_MEM",
     "MCM_MEM",
     [](int k) { bld_set_mcm(k); },
     274,
     {{"MCM_MEM_REQ", "MCM_MEM_REQ"}, {"MCM_MEM_PREF", "MCM_MEM_PREF"}, {"MCM_MEM_NONE", "MCM_MEM_NONE"}}},
    {"MCM_SNI",
     "MCM_SNI",
     [](int k) { bld_set_mcm(3 + k); },
     275,
     {{"MCM_SNI_REQ", "MCM_SNI_REQ"}, {"MCM_SNI_PREF", "MCM_SNI_PREF"}, {"MCM_SNI_NONE", "MCM_SNI_NONE"}}},
    {"MCM_ALLOC",
     "MCM_ALLOC",
     [](int k) { bld_set_mcm(6 + k); },
     276,
     {{"MCM_DISTRIBUTE", "MCM_DISTRIBUTE"}, {"MCM_ACCUMULATE", "MCM_ACCUMULATE"}}},
};
// The options window is made at the first press of the button, so mcm_shell can be null long after
// the builder exists; set_mcm_toggles checks for this. The button is null if the Rset row was not
// made.
Widget mcm_shell = nullptr, mcm_button = nullptr;

struct Button {
    const char *name, *label;
    int help;
    Widget widget = nullptr;
};
// The name decides what a button does: create_builder first looks for a sub-window of that name
// and then compares it with the names it handles itself, and a name matching neither gives a
// button that stays off. The order sets the place on screen, the first four in the upper row and
// the rest below.
Button Other_Job_Information[] = {
    {"Nodes", "Nodes", 179},         {"Network", "Network", 180},        {"Requirements", "Requirements", 18},
    {"Resources", "Resources", 216}, {"Preferences", "Preferences", 16}, {"Limits", "Limits", 20},
    {"Parallel", "Parallel", 178},   {"Ckpt", "Checkpoint Fields", 229},
};

Widget script_shell = nullptr, script_window = nullptr;
Widget submit_shell = nullptr, job_submit = nullptr;
// The cluster a job is submitted to. Empty means none was named, and build_submit then passes a
// null pointer rather than an empty string.
std::string submit_cluster;
Widget tfs_box = nullptr;  // the question about an Adapter "tfs_user", while it is open

// Searches the main window's table alone; sub-window and node fields are reached through
// any_field. The result is null for an unknown name, and a row that was skipped is still returned
// with a null widget, so a caller that touches the widget has to check both.
Field *field(const char *name) {
    for (auto &f : Basic_Job_Information)
        if (!strcmp(f.name, name)) return &f;
    return nullptr;
}

Widget job_button(const char *name) {
    for (auto &b : Other_Job_Information)
        if (!strcmp(b.name, name)) return b.widget;
    return nullptr;
}

void nodes_button(bool on);

void Build_JobType(int k) {
    // Only the two known types, 0 serial and 1 parallel, switch the Nodes and Network buttons. Any
    // other number leaves the buttons as they are but still goes on to cmdSetJobType.
    if (k == 0 || k == 1) nodes_button(k == 1);  // the Network window is not built yet
    cmdSetJobType(k);
    bldManageCkpt();
}

void set_default_toggles() {
    // No toggle has position -1, so set_radio switches off all toggles of these rows. The calls
    // below then turn on the defaults, which leaves the job type, Same Nodes and Start From Ckpt
    // with nothing chosen.
    for (auto *set : {&RadioButtons[0], &RadioButtons[1], &RadioButtons[2], &RadioButtons[3],
                      &RadioButtonsB[0], &RadioButtonsB[1]})
        set_radio(*set, -1);
    // Position 1 is Complete; the next two calls choose No for Restart and No for Checkpoint.
    // set_radio changes toggles without notification, so these calls alter the display and leave
    // the step record untouched.
    set_radio(RadioButtons[1], 1);
    set_radio(RadioButtons[2], 0);
    set_radio(RadioButtonsB[0], 0);
    set_radio(NodeModelRadio, -1);
    set_radio(BlockingRadio, -1);
}

// ---- menus and buttons ----

void BuildName(Widget, XtPointer, XtPointer) {
    // Must come before the prompt, whose default text is read through First_Proc. The job name is
    // taken from the first step, whichever step is on show.
    bld_ensure_first();
    bldPrompt("prompt", bld_catalog(34, 48, "Set Job Name").c_str(), bld_catalog(35, 133, "Job Name").c_str(),
              First_Proc->job_name, cmdSetJobName, 134, false);
}

// The prompt returns at once; the step is looked for later, when OK hands the typed text to
// check_step_num.
void BuildGet(Widget, XtPointer, XtPointer) {
    bldPrompt("prompt", bld_catalog(34, 49, "Get Step").c_str(), bld_catalog(35, 143, "Step Number").c_str(),
              "", check_step_num, 144, false);
}

// Offers keep_fileid as the file to start from and opens a file selection box instead of a plain
// text prompt. Nothing is read until OK passes the chosen name to read_input_file.
void Build_Dialogue_Restore(Widget, XtPointer, XtPointer) {
    bldPrompt("restore", bld_catalog(34, 47, "Restore from File").c_str(),
              bld_catalog(35, 79, "File to restore from").c_str(), keep_fileid, read_input_file, 244, true);
}

void Build_Dialogue_Save(Widget, XtPointer, XtPointer) {
    Field *ex = field("Executable");
    // The suggested file name is derived from the Executable text as it stands on the screen, so
    // it follows typing that has not been committed yet.
    std::string d = bld_save_default_name(ex ? field_text(*ex).c_str() : "");
    // The record takes over what is typed before the prompt opens. Without this, text entered
    // since the last commit would be missing from the step when the file is written.
    press_enter();
    bldPrompt(
        "save", bld_catalog(34, 46, "Save").c_str(), bld_catalog(35, 78, "File to save to").c_str(), d,
        [](const char *n) { check_for_file(n); }, 90, true);
}

void Build_Dialogue_Submit(Widget, XtPointer, XtPointer) {
    // cmdBuildJob takes no argument and so works from stored state; the fields have to be
    // committed first or the job would be built from their earlier values.
    press_enter();
    cmdBuildJob();
}

void Build_Dialogue_Defaults(Widget, XtPointer, XtPointer) {
    // A configured skeleton file comes first, and a nonzero result from build_restore ends the
    // work here. If the file cannot be read, the failure is logged and control falls through to
    // the built-in defaults, so the user still gets a filled window.
    if (app_data.skelfile && *app_data.skelfile) {
        if (build_restore(app_data.skelfile, 1)) return;
        xzelva_dprintf(LOG, 33, 223, "2539-144 Cannot read the default file, %1$s.\n", app_data.skelfile);
    }
    // The record is given its defaults before Set_Fields runs, because Set_Fields copies from the
    // record to the widgets. The reverse order would show the old values.
    Build_Defaults_Record();
    Set_Fields();
}

void Build_Save_Script(Widget, XtPointer, XtPointer) {
    std::string all = tkGetText(script_window);
    // An empty text window changes nothing: the script already stored in the first step stays.
    if (all.empty()) return;
    std::vector<std::string> lines;
    size_t b = 0;
    while (b < all.size()) {
        size_t e = all.find('\n', b);
        // Puts e just past the newline, so the newline stays with its line. For "a\nb" the first
        // pass cuts "a\n" and moves to 2; the second finds no newline, takes "b" and has one
        // added. With each stored line ending in a newline, BuildScript can join them without
        // separators.
        e = e == std::string::npos ? all.size() : e + 1;
        std::string l = all.substr(b, e - b);
        if (l.back() != '\n') l += '\n';
        lines.push_back(l);
        b = e;
    }
    bld_ensure_first();
    // Looks at the old script before it is replaced, since the message depends on whether there
    // was one.
    if (!First_Proc->script.empty())
        xzelva_dprintf(LOG, 33, 111, "Current job script has been changed.\n");
    else
        xzelva_dprintf(LOG, 33, 112, "Job script has been created.\n");
    First_Proc->script = lines;
}

// Loads a file into the script window, replacing the text there. The stored script does not change
// until Ok is pressed. It is the action of the window's Get prompt, so script_window already
// exists when it runs.
void read_script_file(const char *name) {
    FILE *f = fopen(name, "r");
    std::string all;
    if (f) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) all.append(b, n);
        fclose(f);
    }
    // Covers both a file that could not be opened and one with nothing in it; in either case the
    // text on show is kept.
    if (all.empty()) {
        xzelva_dprintf(LOG, 33, 227, "2539-148 No input to append from script file %1$s.\n", name);
        return;
    }
    XmTextSetString(script_window, const_cast<char *>(all.c_str()));
}

void BuildScript(Widget, XtPointer, XtPointer) {
    // The window is made at the first opening and reused afterwards. The label and the button row
    // are created before the text because the text is attached between them, and a form attachment
    // needs its neighbour to exist.
    if (!script_shell) {
        script_shell = tkBuildShell("script", tkClose);
        Widget form = XtVaCreateWidget("script", xmFormWidgetClass, script_shell, nullptr);
        Widget label = XtVaCreateManagedWidget("label", xmLabelWidgetClass, form, XmNtopAttachment,
                                               XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
        set_label(label, "Script lines of the job");
        Widget row = XtVaCreateManagedWidget("work_area", xmRowColumnWidgetClass, form, XmNorientation,
                                             XmHORIZONTAL, XmNbottomAttachment, XmATTACH_FORM,
                                             XmNleftAttachment, XmATTACH_FORM, nullptr);
        struct {
            const char *n;
            XtCallbackProc cb;
        } acts[] = {{"Ok", Build_Save_Script},
                    {"Close", [](Widget, XtPointer, XtPointer) { XtPopdown(script_shell); }},
                    {"Get",
                     [](Widget, XtPointer, XtPointer) {
                         bldPrompt("prompt", bld_catalog(34, 50, "Get Script File").c_str(),
                                   bld_catalog(35, 138, "Script file").c_str(), "", read_script_file, 0,
                                   false);
                     }},
                    {"Help", [](Widget, XtPointer, XtPointer) {
                         tkHelp(nullptr, reinterpret_cast<XtPointer>(137), nullptr);
                     }}};
        for (auto &a : acts) {
            Widget b = XtVaCreateManagedWidget(a.n, xmPushButtonWidgetClass, row, nullptr);
            XtAddCallback(b, XmNactivateCallback, a.cb, nullptr);
        }
        Arg args[8];
        int n = 0;
        XtSetArg(args[n], XmNrows, 20), ++n;
        XtSetArg(args[n], XmNcolumns, 80), ++n;
        XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
        script_window = XmCreateScrolledText(form, const_cast<char *>("text_w"), args, n);
        // XmCreateScrolledText returns the text widget, but the child of the form is the scrolled
        // window around it. The attachments must therefore go on the parent; set on the text
        // itself they would not place anything in this form.
        XtVaSetValues(XtParent(script_window), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, label,
                      XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                      XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, row, nullptr);
        XtManageChild(script_window);
        XtManageChild(form);
        XtRealizeWidget(script_shell);
    }
    // Done at each opening, not just the first: the text is loaded again from the first step's
    // script, so edits left without Ok are gone after the window is reopened. The first step must
    // exist before its script is read.
    bld_ensure_first();
    std::string all;
    for (const auto &l : First_Proc->script) all += l;
    XmTextSetString(script_window, const_cast<char *>(all.c_str()));
    XtPopup(script_shell, XtGrabNone);
}

void BuildView(Widget, XtPointer, XtPointer) {
    int fd = -1;
    // The job is shown by saving it to a temporary file and reading that back, so the view has the
    // same text a saved file would have. A negative descriptor means there is no file, and the
    // function ends before anything is committed.
    std::string name = bld_temp_file(&fd);
    if (fd < 0) {
        xzelva_dprintf(LOG, 33, 306, "2539-123 Unable to create a temporary file.\n");
        xzelva_dprintf(LOG, 33, 226, "2539-147 Cannot View this job.\n");
        return;
    }
    // cmdSaveJob is given the file's name and not the descriptor, so the descriptor has no further
    // use.
    close(fd);
    press_enter();
    std::vector<std::string> lines;
    // The file is read back only after a result of 0. In the other cases lines stays empty and the
    // check further down reports the failure.
    if (cmdSaveJob(name.c_str(), 1) == 0) {
        FILE *f = fopen(name.c_str(), "r");
        char *b = nullptr;
        size_t cap = 0;
        ssize_t n;
        while (f && (n = getline(&b, &cap, f)) > 0) lines.emplace_back(b, static_cast<size_t>(n));
        // getline allocates and enlarges this buffer itself, and the caller has to free it
        // whatever the outcome. If the file did not open, b is still null and free does nothing.
        free(b);
        if (f) fclose(f);
    }
    unlink(name.c_str());
    // One check serves three cases: the save failed, the file could not be reopened, or it was
    // empty. The temporary file has been removed by then in all of them.
    if (lines.empty()) {
        xzelva_dprintf(LOG, 33, 226, "2539-147 Cannot View this job.\n");
        return;
    }
    tkStringsPopup(lines, bld_catalog(34, 93, "View the Entire Job").c_str(), 139);
}

// Carries a small integer in a callback's pointer argument, widening it through intptr_t so that
// the conversion is between types of the same size.
#define CD(n) reinterpret_cast<XtPointer>(static_cast<intptr_t>(n))
#define PB &xmPushButtonGadgetClass
// Fills a menu entry that needs no client data and no submenu. #fn stores the callback's name as
// text beside its address, so both come from one argument and cannot differ.
#define E(fl, nm, mn, lab, fn) \
    { fl, nm, PB, mn, lab, #fn, fn, nullptr, nullptr }
// The entry with a null name that closes a menu table; label_menu walks the items until it meets
// it, so a table without it would be read past its end.
#define END \
    { 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr }
void help_item(Widget w, XtPointer n, XtPointer c) { tkHelp(w, n, c); }
void BuildCluster(Widget, XtPointer, XtPointer);
// The item names take part in widget names: label_menu looks for "Tools_Script" for the item
// "Script". The flag on Set_Cluster marks it as an item for multicluster setups. Mnemonics have to
// differ within one menu, as they do here.
const MenuItem ToolsMenu[] = {
    E(0, "Set_Name", 'N', "Set Job Name", BuildName),
    E(ITEM_MULTICLUSTER, "Set_Cluster", 'C', "Set Cluster", BuildCluster),
    E(0, "Script", 'S', "Append Script", BuildScript),
    E(0, "Restore", 'R', "Restore from File", Build_Dialogue_Restore),
    E(0, "View_Job", 'V', "View Entire Job", BuildView),
    E(0, "What_Num", 'W', "What is Step # ", BuildNum),
    E(0, "Start_New", 'J', "Start a New Job", BuildNewJob),
    END,
};
// Clear and Defaults act on the step on show, while the other entries add, remove or change steps.
// N and P serve Next and Previous here, so a new entry needs another letter.
const MenuItem EditMenu[] = {
    E(0, "Add", 'A', "Add a Step", BuildAdd),
    E(0, "AddFirst", 'F', "Add a First Step", BuildAddFirst),
    E(0, "Delete", 'D', "Delete a Step", BuildDelete),
    E(0, "Clear", 'C', "Clear Fields", Build_Dialogue_Clear),
    E(0, "Defaults", 'S', "Set Field Defaults", Build_Dialogue_Defaults),
    E(0, "Next", 'N', "Go to Next Step", BuildNext),
    E(0, "Previous", 'P', "Go to Previous Step", BuildPrevious),
    E(0, "Get", 'G', "Go to Step ...", BuildGet),
    E(0, "Last", 'L', "Go to Last Step", BuildLast),
    END,
};
const MenuItem HelpMenu[] = {
    {0, "Builder", PB, 'W', "Window", "tkHelp", help_item, CD(15), nullptr},
    {0, "Tools", PB, 'T', "Tools", "tkHelp", help_item, CD(115), nullptr},
    {0, "Edit", PB, 'E', "Edit", "tkHelp", help_item, CD(116), nullptr},
    END,
};
// The top-level names are repeated in create_builder's calls of label_menu; a menu renamed here
// but not there would keep the label its widget was made with.
const MenuBarItem builder_menu_items[] = {
    {0, "Tools", 'T', ToolsMenu, nullptr},
    {0, "Edit", 'E', EditMenu, nullptr},
    {MENUBAR_HELP, "Help", 'H', HelpMenu, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
#undef E
#undef END
#undef PB

// Puts the table's texts on menu widgets that were made under internal names. The item "Add" of
// the menu "Edit" is searched as "*Edit_Add", where the star lets it lie at any depth below the
// bar. A name that finds no widget is passed over, so an item left out of the menu does no harm.
void label_menu(Widget mb, const char *menu, const MenuItem *items) {
    Widget c = XtNameToWidget(mb, menu);
    if (c) set_label(c, menu);
    for (const MenuItem *it = items; it->name; ++it) {
        std::string n = std::string("*") + menu + "_" + it->name;
        if (Widget w = XtNameToWidget(mb, n.c_str())) set_label(w, it->label);
    }
}

// Returns null for a button without a table-made window, such as Nodes or Network; create_builder
// uses that to tell the two sorts apart.
SubWindow *sub_window(const char *button) {
    for (auto &w : sub_windows)
        if (!strcmp(w.button, button)) return &w;
    return nullptr;
}

void create_sub_window(SubWindow &w) {
    // Stores the new shell in the table entry through the reference argument. From then on
    // show_sub_window, BuilderCloseAll and bld_ckpt_controls can find it.
    Widget form = work_area_window(w.shell, w.name, w.title);
    Widget prev = nullptr;
    // Each row returns its form as the anchor of the next, which stacks them downwards. bld_field
    // returns null for skipped rows, but no sub-window field has a name beginning with "Cluster",
    // so the chain is not broken here.
    for (auto &sf : w.fields) prev = bld_field(form, sf.f, prev);
    // The requirement's and preference's text values are read into buffers of 1023 characters.
    static const char *const buffered[] = {"Architecture", "OpSys", "Machines",
                                           "Features",     "Pool",  "ZV_Version"};
    // Only these two windows contain the buffered rows. The names are compared with those in
    // machine_rows, so a row renamed there would silently lose its limit; Disk, Memory and the
    // others not listed get none.
    if (!strcmp(w.name, "requirements") || !strcmp(w.name, "preferences"))
        for (auto &sf : w.fields)
            for (const char *b : buffered)
                if (!strcmp(sf.f.name, b) && sf.f.widget)
                    XtVaSetValues(sf.f.widget, XmNmaxLength, 1023, nullptr);
    close_help_row(form, prev, w.shell, w.help);
    XtManageChild(form);
    XtRealizeWidget(w.shell);
}

void show_sub_window(Widget, XtPointer client, XtPointer) {
    auto *w = static_cast<SubWindow *>(client);
    // XtGrabNone leaves the other windows usable while this one is open. Its Close button stores
    // nothing: the fields keep their text and are read at the next press_enter.
    if (w->shell) XtPopup(w->shell, XtGrabNone);
}

// On or off per node model: min, max, tasks per node, total tasks, geometry, the Blocking row;
// the blocking integer follows the Blocking choice under model 3 and goes off for no model.
void Build_NodeModel(int model) {
    static const bool table[5][6] = {{false, false, false, false, false, false},
                                     {true, true, true, false, false, false},
                                     {true, false, false, true, false, false},
                                     {false, false, false, true, false, true},
                                     {false, false, false, false, true, false}};
    // The default scheduler has no node models: its steps name only a number of nodes.
    static const bool nodes_only[6] = {true, true, false, false, false, false};
    // Under this scheduler the model no longer matters for the display, and min_nodes and
    // max_nodes are on whatever model is passed.
    bool by_nodes = config_info.scheduler_type == "ZV_DEFAULT";
    // A model outside 1 to 4 selects row 0, which turns all six columns off. Model 2, for example,
    // gives min_nodes and total_tasks, while model 3 gives total_tasks and the Blocking row.
    const bool *row = by_nodes ? nodes_only : table[model >= 1 && model <= 4 ? model : 0];
    // The widgets are listed in the column order of the tables. The geometry, NodeFields[5],
    // stands in the fifth column and the Blocking row in the sixth, so this list must not be put
    // into field order.
    if (nodes_shell) {
        Widget w[] = {NodeFields[0].widget, NodeFields[1].widget, NodeFields[2].widget,
                      NodeFields[3].widget, NodeFields[5].widget, BlockingRadio.widget};
        for (int i = 0; i < 6; ++i)
            if (w[i]) XtSetSensitive(w[i], row[i]);
        // The blocking integer is handled apart because it depends on the Blocking choice too.
        // Model 3 turns it on, a missing model or the default scheduler turns it off, and models
        // 1, 2 and 4 leave it as it was. set_toggles afterwards narrows model 3 to the case where
        // Integer is the stored choice.
        if (model == 3 && !by_nodes)
            XtSetSensitive(NodeFields[4].widget, True);
        else if (by_nodes || model < 1 || model > 4)
            XtSetSensitive(NodeFields[4].widget, False);
    }
    // Runs whether or not the Nodes window exists, so a model arriving before the window is made
    // is still passed on.
    cmdSetNodeModel(model);
}

void Build_Blocking(int choice) {
    // Choice 2 is Integer, the one choice that needs a number; None and Unlimited turn the field
    // off.
    if (NodeFields[4].widget) XtSetSensitive(NodeFields[4].widget, choice == 2);
    cmdSetBlocking(choice);
}

Widget network_window();

// Switches the Nodes and Network buttons together, since both concern parallel steps alone.
void nodes_button(bool on) {
    for (auto &b : Other_Job_Information)
        if ((!strcmp(b.name, "Nodes") || !strcmp(b.name, "Network")) && b.widget)
            XtSetSensitive(b.widget, on);
    // Turning a button off does not close a window that is already open, so the windows are popped
    // down as well. Otherwise a serial step could still be edited through them.
    if (!on && nodes_shell) XtPopdown(nodes_shell);
    if (!on && network_window()) XtPopdown(network_window());
}

void create_nodes_window() {
    Widget form = work_area_window(nodes_shell, "nodes", "Nodes");
    // The rows are made from top to bottom: model, the four node counts, Blocking, its integer and
    // the geometry. The order follows the indexes of NodeFields, with the Blocking row placed
    // between 3 and 4.
    Widget prev = bld_radio(form, NodeModelRadio, nullptr);
    for (int i = 0; i < 4; ++i) prev = bld_field(form, NodeFields[i], prev);
    Widget blk = bld_radio(form, BlockingRadio, nullptr);
    // The radio row was made without an anchor, so it is hung below total_tasks here. The blocking
    // integer then takes this row as its own anchor.
    XtVaSetValues(blk, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, prev, nullptr);
    prev = bld_field(form, NodeFields[4], blk);
    prev = bld_field(form, NodeFields[5], prev);
    close_help_row(form, prev, nodes_shell, 181);
    XtManageChild(form);
    XtRealizeWidget(nodes_shell);
    Build_NodeModel(0);  // every field off until a model is chosen
    XtSetSensitive(NodeFields[4].widget, False);
}

// Empties the text fields only; the resources stored in the step are not changed, which lets
// Cancel bring them back.
void clear_Resources_array() {
    for (auto &r : Resources_array) XmTextSetString(r.widget, const_cast<char *>(""));
}

// Fills the fields from a resources text; 0, or -1 at a malformed entry.
int build_restore_resources(const char *text) {
    std::vector<std::string> names;
    for (auto &r : Resources_array) names.push_back(r.name);
    std::vector<std::pair<std::string, std::string>> shown;
    // The known names go in so that the parser can match entries against them, and the pairs to
    // display come back in shown. These are written to the fields even when the result is -1, so a
    // malformed text can leave the window partly filled. Fields the text does not mention keep
    // their content, which is why the callers clear the window beforehand.
    int rc = build_parse_resources(text, names, config_info.consumable_cpus_check, &shown);
    for (auto &v : shown)
        for (auto &r : Resources_array)
            if (r.name == v.first) XmTextSetString(r.widget, const_cast<char *>(v.second.c_str()));
    return rc;
}

void Build_Save_Resources(Widget, XtPointer, XtPointer) {
    // Reads each row, empty ones included, and leaves it to build_compose_resources to judge them
    // and join them into one text. An error is reported through err and not through the returned
    // text.
    std::vector<ResourceField> fields;
    for (auto &r : Resources_array) {
        char *t = XmTextGetString(r.widget);
        fields.push_back({r.name, t ? t : ""});
        XtFree(t);
    }
    std::string err, text = build_compose_resources(fields, config_info.consumable_cpus_check, &err);
    if (!err.empty()) {
        tkErrorDialogue(resources_shell, "error", bld_catalog(34, 103, "Error").c_str(), err.c_str(), nullptr,
                        nullptr, nullptr, nullptr, 217);
        // The message is also recorded in bld_dialogs and found_errors is set. The function then
        // returns without storing anything, and the window stays open with the typed values for
        // the user to correct.
        bld_dialogs.push_back(err);
        found_errors = 1;
        return;
    }
    // Stored only once the whole set has been accepted, so the step keeps its earlier resources
    // after a failed Save. press_enter does not read this window; Save is its one way into the
    // record.
    cmdSetResources(text.c_str());
    XtPopdown(resources_shell);
}

void Build_Cancel_Resources(Widget, XtPointer, XtPointer) {
    // Cancel returns the window to what the step holds. Clearing first matters because restoring
    // fills just the resources named in the stored text; a value typed for another one would
    // otherwise remain.
    clear_Resources_array();
    bld_ensure_first();
    if (!BuilderProcs->consumable_resources.empty())
        build_restore_resources(BuilderProcs->consumable_resources.c_str());
    XtPopdown(resources_shell);
}

void Build_Resource_Requirements(Widget b, XtPointer, XtPointer) {
    // With nothing configured no window is made, and the button, if one was passed, says so on its
    // label. resources_shell stays null for the button's callback to test.
    if (builder_info.resources.empty()) {
        if (b) set_label(b, bld_catalog(34, 111, "No Resources").c_str());
        return;
    }
    // The first call builds the window without showing it, and a later call shows it.
    // create_builder makes the first call itself, before the user can press the button.
    if (resources_shell) {
        XtPopup(resources_shell, XtGrabNone);
        return;
    }
    Widget form = work_area_window(resources_shell, "resources", "Resources");
    Widget prev = nullptr;
    for (size_t i = 0; i < builder_info.resources.size(); ++i) {
        // A flag of 0 marks a floating resource, shown with a star after its name. Where the list
        // of flags is shorter than the list of names, the missing ones count as not floating.
        bool floating = i < builder_info.resource_flags.size() && builder_info.resource_flags[i] == 0;
        std::string label = builder_info.resources[i] + (floating ? "*" : "");
        Widget f = form_below(form, prev, "form");
        help_cb(f, 217);
        // A fixed width with recomputing turned off keeps the labels equally wide whatever their
        // text, so the input fields beside them line up in a column.
        Widget l = XtVaCreateManagedWidget(builder_info.resources[i].c_str(), xmLabelWidgetClass, f,
                                           XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                                           XmNwidth, 190, XmNrecomputeSize, False, XmNalignment,
                                           XmALIGNMENT_BEGINNING, nullptr);
        set_label(l, label.c_str());
        Widget t = XtVaCreateManagedWidget("input", xmTextWidgetClass, f, XmNleftAttachment, XmATTACH_WIDGET,
                                           XmNleftWidget, l, XmNrightAttachment, XmATTACH_FORM,
                                           XmNtopAttachment, XmATTACH_FORM, XmNcolumns, 20, nullptr);
        XtManageChild(f);
        Resources_array.push_back({builder_info.resources[i], floating, t});
        prev = f;
    }
    Widget row = actions_row(form, prev ? XmATTACH_WIDGET : XmATTACH_FORM, prev);
    row_button(row, "Save", Build_Save_Resources, nullptr);
    row_button(row, "Cancel", Build_Cancel_Resources, nullptr);
    help_button(row, 217);
    XtManageChild(form);
    XtRealizeWidget(resources_shell);
}

void set_mcm_toggles() {
    if (!mcm_shell) return;
    const BldProc &p = *BuilderProcs;
    // One set of codes covers all three rows: 0 to 2 for memory, 3 to 5 for SNI, 6 and 7 for
    // allocation. The row's first code is subtracted to get the toggle's position, so an mcm_sni
    // of 4 sets position 1, MCM_SNI_PREF. A code outside the row's range becomes -1 and leaves all
    // its toggles off.
    set_radio(MCMOptsRadioButtons[0], p.mcm_memory >= 0 && p.mcm_memory <= 2 ? p.mcm_memory : -1);
    set_radio(MCMOptsRadioButtons[1], p.mcm_sni >= 3 && p.mcm_sni <= 5 ? p.mcm_sni - 3 : -1);
    set_radio(MCMOptsRadioButtons[2],
              p.mcm_allocation >= 6 && p.mcm_allocation <= 7 ? p.mcm_allocation - 6 : -1);
}

void Build_MCMopts(Widget, XtPointer, XtPointer) {
    if (!mcm_shell) {
        Widget form = work_area_window(mcm_shell, "mcmopts", "MCM Options");
        Widget prev = nullptr;
        for (auto &r : MCMOptsRadioButtons) {
            // Made without an anchor and hung below the previous row afterwards, in the same way
            // as the Blocking row of the Nodes window.
            Widget f = bld_radio(form, r, nullptr);
            if (prev) XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, prev, nullptr);
            prev = f;
        }
        close_help_row(form, prev, mcm_shell, 273);
        XtManageChild(form);
        XtRealizeWidget(mcm_shell);
    }
    // Repeated at each opening, so the toggles follow the step that is now on show and not the one
    // for which the window was made.
    set_mcm_toggles();
    XtPopup(mcm_shell, XtGrabNone);
}

// The MCM options button at the right of the Rset field.
void add_mcm_button() {
    // Needs the Rset row to exist already, since the button goes into that row's form;
    // create_builder calls this after the loop over the main fields.
    Field *r = field("Rset");
    if (!r || !r->widget) return;
    Widget form = XtParent(r->widget);
    mcm_button = XtVaCreateManagedWidget("MCMopts_Choice", xmPushButtonWidgetClass, form, XmNrightAttachment,
                                         XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, nullptr);
    set_label(mcm_button, "MCM Options");
    help_cb(mcm_button, 272);
    XtAddCallback(mcm_button, XmNactivateCallback, Build_MCMopts, nullptr);
    // The field's right edge is moved from its former place to the button's left side. Without
    // this the field and the button could overlap at the right of the row.
    XtVaSetValues(r->widget, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, mcm_button, nullptr);
    // Off to begin with; bld_sensitize_mcm turns it on and off from then on.
    XtSetSensitive(mcm_button, False);
}

// ---- the geometry window: one field of task IDs per node ----

Widget geometry_shell = nullptr;
// The text fields of the newest geometry window, node 1 at index 0. Fields of earlier, hidden
// windows are not in it, so Save reads one window only.
std::vector<Widget> NodeTidInput;

void Build_Save_Geometry(Widget, XtPointer, XtPointer) {
    std::vector<std::string> nodes;
    for (Widget w : NodeTidInput) {
        char *t = XmTextGetString(w);
        nodes.emplace_back(t ? t : "");
        XtFree(t);
    }
    // Each string holds the task IDs of one node, and build_save_geometry checks and joins them.
    // When it reports an error the window stays open and neither the field nor the step is
    // changed.
    std::string err, text = build_save_geometry(nodes, &err);
    if (!err.empty()) {
        bld_dialogs.push_back(err);
        tkErrorDialogue(geometry_shell, "error", bld_catalog(34, 103, "Error").c_str(), err.c_str(), nullptr,
                        nullptr, nullptr, nullptr, 208);
        return;
    }
    // Both the field and the record are set. If only the record were, the next press_enter would
    // read the old text from the field and write it back over the new geometry.
    set_field(NodeFields[5], text);
    cmdSetTaskGeometry(text.c_str());
    XtPopdown(geometry_shell);
}

void set_geometry_nodes(const char *answer) {
    int n = bld_atoix(answer);
    // A negative answer counts as 0, which still opens a window, with its buttons but no node
    // fields.
    if (n < 0) n = 0;
    // Each answer makes a fresh window; the one before stays hidden.
    if (geometry_shell) XtPopdown(geometry_shell);
    Widget form = work_area_window(geometry_shell, "tgeometry", "Task Geometry");
    // Up to six nodes the height follows the count, 40 for each and 20 over, so 3 nodes give 140.
    // From seven on it stays at 240 and the automatic scroll bars reach the rest.
    Widget sw = XtVaCreateManagedWidget("sw_geometry", xmScrolledWindowWidgetClass, form, XmNscrollingPolicy,
                                        XmAUTOMATIC, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                                        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNwidth, 360,
                                        XmNheight, n > 6 ? 240 : 40 * n + 20, nullptr);
    Widget inner = XtVaCreateWidget("form_geometry", xmFormWidgetClass, sw, nullptr);
    // The list still points at the fields of the previous window. Left in place, they would be
    // read along with the new ones and add nodes nobody asked for.
    NodeTidInput.clear();
    Widget prev = nullptr;
    for (int k = 1; k <= n; ++k) {
        Widget f = form_below(inner, prev, "form");
        help_cb(f, 208);
        Widget l = XtVaCreateManagedWidget("node", xmLabelWidgetClass, f, XmNleftAttachment, XmATTACH_FORM,
                                           XmNtopAttachment, XmATTACH_FORM, XmNwidth, 80, XmNrecomputeSize,
                                           False, nullptr);
        set_label(l, ("Node " + std::to_string(k)).c_str());
        Widget t = XtVaCreateManagedWidget("input", xmTextWidgetClass, f, XmNleftAttachment, XmATTACH_WIDGET,
                                           XmNleftWidget, l, XmNrightAttachment, XmATTACH_FORM,
                                           XmNtopAttachment, XmATTACH_FORM, XmNcolumns, 24, nullptr);
        NodeTidInput.push_back(t);
        XtManageChild(f);
        prev = f;
    }
    XtManageChild(inner);
    Widget row = actions_row(form, XmATTACH_WIDGET, sw);
    row_button(row, "Save", Build_Save_Geometry, nullptr);
    // The current shell is handed over as the button's own data, so the button closes the window
    // it sits in even after geometry_shell has moved on to a later one.
    row_button(row, "Cancel", tkClose, geometry_shell);
    help_button(row, 208);
    XtManageChild(form);
    XtRealizeWidget(geometry_shell);
    XtPopup(geometry_shell, XtGrabNone);
}

void Build_Size_Geometry(Widget, XtPointer, XtPointer) {
    bldPrompt("prompt", bld_catalog(34, 105, "Nodes for Custom Geometry").c_str(), "Number of nodes", "",
              set_geometry_nodes, 207, false);
}

// A set choice must show on the windows' dark backgrounds, where the computed fill is only a shade
// of the background itself.
void show_set_toggles(Widget w) {
    // The colour is allocated once and shared by all toggles. If the allocation fails, have stays
    // false, the toggles keep their own colour and the next call tries again.
    static Pixel fill = 0;
    static bool have = false;
    if (!have) {
        XColor exact, shown;
        Colormap cm = DefaultColormapOfScreen(XtScreen(w));
        if (!XAllocNamedColor(XtDisplay(w), cm, "gold", &shown, &exact)) return;
        fill = shown.pixel;
        have = true;
    }
    // Toggles come as widgets and as gadgets, and both kinds must be tested. They end the
    // recursion; everything else goes on to the check for children.
    if (XmIsToggleButtonGadget(w) || XmIsToggleButton(w)) {
        XtVaSetValues(w, XmNselectColor, fill, nullptr);
        return;
    }
    // Only composites have the children resource, so n and kids are asked for after this check. A
    // plain label or text ends its branch here.
    if (!XtIsComposite(w)) return;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; ++i) show_set_toggles(kids[i]);
}

void create_builder() {
    // Comes before any row is made, because the Resources rows and the Group list are built from
    // builder_info.
    xze_get_builder_config(MyUserName);
    signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write, not the interface
    // Sets job_build_window at the start, and the rest relies on it: dialogs raised on the way
    // have a parent, and Set_Fields, which does nothing while it is null, can fill the fields
    // before this function ends.
    Widget main = work_area_window(job_build_window, "builder", "Build a Job");
    Widget mb = tkBuildMenubar(main, builder_menu_items, 117);
    XtVaSetValues(mb, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_FORM, nullptr);
    XtManageChild(mb);
    label_menu(mb, "Tools", ToolsMenu);
    label_menu(mb, "Edit", EditMenu);
    label_menu(mb, "Help", HelpMenu);

    // Bottom up: the actions, the button row, the two radio rows, then the scrolled fields above.
    Widget acts = XtVaCreateManagedWidget("actions", xmFormWidgetClass, main, XmNfractionBase, 8,
                                          XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment,
                                          XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    struct {
        const char *n;
        XtCallbackProc cb;
        int help;
    } actions[] = {{"Submit", Build_Dialogue_Submit, 58},
                   {"Save", Build_Dialogue_Save, 59},
                   {"Close", BuilderCloseAll, 105}};
    // The row is divided into eighths and each button takes two of them with one left free
    // between: 0 to 2, 3 to 5 and 6 to 8.
    for (int i = 0; i < 3; ++i) {
        Widget b = XtVaCreateManagedWidget(actions[i].n, xmPushButtonWidgetClass, acts, XmNleftAttachment,
                                           XmATTACH_POSITION, XmNleftPosition, 3 * i, XmNrightAttachment,
                                           XmATTACH_POSITION, XmNrightPosition, 3 * i + 2, nullptr);
        XtAddCallback(b, XmNactivateCallback, actions[i].cb, nullptr);
        help_cb(b, actions[i].help);
        if (i == 0) builder_submit_button = b;
    }
    // Two rows of four: eight buttons in one row clip their labels at the window's width.
    const int per_row = 4;
    // Four columns of nine units with one unit between them make 39, which is 10 * 4 - 1. The
    // buttons run from 0 to 9, 10 to 19, 20 to 29 and 30 to 39.
    Widget fr3 =
        XtVaCreateManagedWidget("fr3", xmFormWidgetClass, main, XmNfractionBase, 10 * per_row - 1,
                                XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, acts,
                                XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    int i = 0;
    Widget above = nullptr;
    for (auto &b : Other_Job_Information) {
        int col = i % per_row;
        // At the start of a further row, the last button of the row before becomes the upper
        // neighbour. For i = 4 this is entry 3, Resources, whose widget exists because the table
        // is worked through in order.
        if (col == 0 && i > 0) above = Other_Job_Information[i - 1].widget;
        b.widget = XtVaCreateManagedWidget(
            b.name, xmPushButtonWidgetClass, fr3, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition,
            10 * col, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 10 * col + 9, XmNtopAttachment,
            above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above, nullptr);
        set_label(b.widget, b.label);
        help_cb(b.widget, b.help);
        // A button with an entry in sub_windows gets its window now and shows it when pressed; the
        // rest are told apart by name. The windows are built here and not at the first press, so
        // that press_enter and Set_Fields reach their fields from the start.
        if (SubWindow *w = sub_window(b.name)) {
            create_sub_window(*w);
            XtAddCallback(b.widget, XmNactivateCallback, show_sub_window, w);
        } else if (!strcmp(b.name, "Resources")) {
            Build_Resource_Requirements(b.widget, nullptr, nullptr);  // made at once, shown on demand
            XtAddCallback(
                b.widget, XmNactivateCallback,
                [](Widget, XtPointer, XtPointer) {
                    if (resources_shell) {
                        XtPopup(resources_shell, XtGrabNone);
                        return;
                    }
                    std::string t = bld_catalog(
                        34, 112, "There are no consumable machine or floating resources defined.");
                    bld_dialogs.push_back(t);
                    tkInformationDialogue(job_build_window, "No Resources defined",
                                          bld_catalog(34, 102, "Information").c_str(), t.c_str(), nullptr,
                                          nullptr, 218);
                },
                nullptr);
        } else if (!strcmp(b.name, "Nodes")) {
            create_nodes_window();
            XtAddCallback(
                b.widget, XmNactivateCallback,
                [](Widget, XtPointer, XtPointer) { XtPopup(nodes_shell, XtGrabNone); }, nullptr);
            XtSetSensitive(b.widget, False);  // a serial step has no nodes
        } else if (!strcmp(b.name, "Network")) {
            Build_Network(nullptr, nullptr, nullptr);  // made at once, shown on demand
            XtAddCallback(b.widget, XmNactivateCallback, Build_Network, nullptr);
            XtSetSensitive(b.widget, False);  // a serial step has no network
        } else if (!strcmp(b.name, "Parallel")) {
            Build_Parallel(b.widget);  // made at once, never shown
        } else {
            XtSetSensitive(b.widget, False);
        }
        ++i;
    }
    // This frame lies directly above the buttons and fr2 above it, so the Checkpoint rows appear
    // below the Job Type rows although they are created first.
    Widget fr2b =
        XtVaCreateManagedWidget("fr2b", xmFormWidgetClass, main, XmNbottomAttachment, XmATTACH_WIDGET,
                                XmNbottomWidget, fr3, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget fr2 = XtVaCreateManagedWidget("fr2", xmFormWidgetClass, main, XmNbottomAttachment, XmATTACH_WIDGET,
                                         XmNbottomWidget, fr2b, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget prev = nullptr;
    for (auto &r : RadioButtons) prev = bld_radio(fr2, r, prev);
    prev = nullptr;
    for (auto &r : RadioButtonsB) prev = bld_radio(fr2b, r, prev);
    // Attached to the menu bar above and to the radio frame below, so this area takes up the
    // height the others leave free. Both neighbours have to exist by now.
    Widget sw =
        XtVaCreateManagedWidget("sw1", xmScrolledWindowWidgetClass, main, XmNscrollingPolicy, XmAUTOMATIC,
                                XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, mb, XmNbottomAttachment,
                                XmATTACH_WIDGET, XmNbottomWidget, fr2, XmNleftAttachment, XmATTACH_FORM,
                                XmNrightAttachment, XmATTACH_FORM, XmNwidth, 760, XmNheight, 420, nullptr);
    // Created unmanaged and managed once all rows and side buttons are in it, which spares a new
    // layout for each child added.
    Widget fr1 = XtVaCreateWidget("fr1", xmFormWidgetClass, sw, nullptr);
    prev = nullptr;
    // A skipped row returns null and prev is then left alone, so the next row hangs below the last
    // one really made and no gap or overlap appears.
    for (auto &f : Basic_Job_Information)
        if (Widget w = bld_field(fr1, f, prev)) prev = w;
    add_mcm_button();
    // choice_button works on a field that already has its widget and returns without one, so these
    // calls must follow the loop over the fields. The geometry field was made earlier, with the
    // Nodes window.
    if (Field *c = field("Class"))
        choice_button(*c, "Class_Choice", "Choices", Build_Class_Choices, nullptr, 127);
    add_list_buttons();
    choice_button(NodeFields[5], "Create_Geometry", "Create", Build_Size_Geometry, nullptr, 205);
    for (auto &c : cluster_windows)
        if (Field *f = field(c.field)) choice_button(*f, "More", "More", Build_Cluster_Files, &c, c.help);
    XtManageChild(fr1);
    XtManageChild(main);
    // The configured groups are appended after the blank item; position 0 means the end of the
    // list. They are not added to the field's choices, and need not be: Group is an editable combo
    // box whose value is read from its text and not from a position.
    if (Field *g = field("Group"))
        for (const auto &name : builder_info.groups) {
            XmString x = XmStringCreateLocalized(const_cast<char *>(name.c_str()));
            XmComboBoxAddItem(g->widget, x, 0, False);
            XmStringFree(x);
        }

    // Counts take digits only.
    std::vector<Widget> counts = {NodeFields[0].widget, NodeFields[1].widget, NodeFields[2].widget,
                                  NodeFields[3].widget, NodeFields[4].widget, Parallel[0].widget,
                                  Parallel[1].widget};
    // By this point the node widgets and those filled in by Build_Parallel exist; the loop passes
    // over any that are still null.
    if (Field *p = field("Priority")) counts.push_back(p->widget);
    for (Widget w : counts)
        if (w) XtAddCallback(w, XmNmodifyVerifyCallback, tkDgto, nullptr);

    // The step record has to exist before the defaults are put into it and copied to the widgets.
    bld_ensure_first();
    Build_Dialogue_Defaults(nullptr, nullptr, nullptr);
    XtRealizeWidget(job_build_window);
    // Done last, when all the windows made along with the builder exist. Shells are not among
    // another widget's ordinary children, so show_set_toggles cannot reach them from the main
    // window and each is visited on its own.
    for (Widget s : tkAllShells()) show_set_toggles(s);
}

void scheduler_note() {
    const std::string &s = config_info.scheduler_type;
    // Lists what the configured scheduler cannot use, in line with the rows Build_NodeModel and
    // scheduler_adaptations turn off. For any other scheduler list is null and nothing is logged.
    const char *list = s == "ZV_DEFAULT" ? "\ttasks_per_node\n\ttotal_tasks\n\tblocking\n\ttask_geometry"
                       : s == "API"      ? "\tblocking\n\ttask_geometry"
                                         : nullptr;
    if (list)
        xzelva_dprintf(
            LOG, 33, 115,
            "The %1$s scheduler is in use, so the following job cmd file keywords are not supported:\n"
            "%2$s.\n",
            s.c_str(), list);
}

// ---- the Submit window ----

std::string submit_selection() {
    // Before the Submit window has been made there is no selection, and the result is the empty
    // text that the callers take as nothing chosen.
    Widget t = job_submit ? XmFileSelectionBoxGetChild(job_submit, XmDIALOG_TEXT) : nullptr;
    if (!t) return "";
    // The text part may be a text field or a full text widget, and each has its own function for
    // reading it, so its class is tested first.
    char *s = XmIsTextField(t) ? XmTextFieldGetString(t) : XmTextGetString(t);
    std::string v = s ? s : "";
    XtFree(s);
    return v;
}

void build_submit(Widget, XtPointer, XtPointer) {
    std::string f = submit_selection();
    if (f.empty()) return;
    // Called before the submission, so cmdSubmit runs after the change of directory made for the
    // chosen file.
    build_chdir(f.c_str());
    cmdSubmit(f.c_str(), 0, 0, submit_cluster.empty() ? nullptr : submit_cluster.c_str());
}

void run_in_file_dir(const char *command, const char *deflt, bool with_file) {
    std::string f = submit_selection();
    // Edit needs a file and does nothing without one, while Shell goes on with an empty path.
    if (f.empty() && with_file) return;
    build_chdir(f.c_str());
    // The configured command is used when there is one, otherwise the default. It is split into
    // words first and the file is added as a word of its own: "xterm -e vi" with a.cmd gives the
    // four arguments xterm, -e, vi and a.cmd.
    std::vector<std::string> argv = split_words(command && *command ? command : deflt);
    if (with_file) {
        // Only the part after the last slash is passed on, so /tmp/run/a.cmd becomes a.cmd. That
        // name is found only because build_chdir was called before.
        size_t s = f.rfind('/');
        argv.push_back(s == std::string::npos ? f : f.substr(s + 1));
    }
    TkEnvChange none;
    tkSystemEnv(argv, nullptr, none);
}

}  // namespace bldwin

using namespace bldwin;

// ---- what the record and the window exchange ----

void press_enter() {
    // Commits the typed fields to the step. Toggles are not read, as their setters ran when they
    // were clicked, and neither are the Resources fields, which have a Save of their own. Without
    // a window there is nothing to read, and the record is left as it is.
    if (!job_build_window) return;
    found_errors = 0;
    // These marks are cleared before and after the setters run, so what one commit leaves in them
    // does not reach the next. found_errors is cleared just at the start, which lets the caller
    // see whether this commit failed.
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
    for (auto &f : Basic_Job_Information) {
        // A field without a widget must not be committed: field_text would give empty text and the
        // setter would wipe a value the user cannot see.
        if (skipped(f) || !f.widget) continue;
        std::string v = field_text(f);
        f.setter(v.c_str());
    }
    for (auto &w : sub_windows)
        for (auto &sf : w.fields)
            if (sf.f.widget) sf.f.setter(field_text(sf.f).c_str());
    // Fields that are turned off are committed too; the node model does not decide what is read
    // here.
    for (auto &f : NodeFields)
        if (f.widget) f.setter(field_text(f).c_str());
    // Comes after the fields, and inside the span in which the message marks are in force, so they
    // are also cleared after the network values have been taken.
    set_get_networks();
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
}

// Empties what the windows show. It runs no field setter itself, so typed fields reach the step as
// empty only with a later press_enter.
void Builder_Clear() {
    if (!job_build_window) return;
    for (auto &f : Basic_Job_Information)
        if (!skipped(f)) set_field(f, "");
    for (auto &w : sub_windows)
        for (auto &sf : w.fields) set_field(sf.f, "");
    for (auto &f : NodeFields) set_field(f, "");
    clear_Resources_array();
    clear_networks();
    for (auto &c : cluster_windows) clear_cluster_files(c, c.rows.size());
    if (script_window) XmTextSetString(script_window, const_cast<char *>(""));
    // Marks of a network conversion belong to the values just cleared and must not carry over to
    // the step shown next.
    found_adapter = conv_adapter = conv_tfs_user = 0;
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
    set_default_toggles();
}

void set_toggles() {
    if (!job_build_window) return;
    const BldProc &p = *BuilderProcs;
    // Any case of "yes" gives position 1, the Yes toggle. An empty or different word gives 0, so a
    // setting never made is shown as No.
    auto yes = [](const std::string &w) { return strcasecmp(w.c_str(), "yes") == 0 ? 1 : 0; };
    set_radio(RadioButtons[0], p.job_type_code);
    set_radio(RadioButtons[1], p.notification);
    set_radio(RadioButtons[2], yes(p.restart));
    set_radio(RadioButtons[3], yes(p.restart_on_same_nodes));
    set_radio(RadioButtonsB[0], p.checkpoint);
    set_radio(RadioButtonsB[1], yes(p.restart_from_ckpt));
    // Follows the job type just shown; for a serial step this also closes the Nodes and Network
    // windows.
    nodes_button(p.job_type_code == 1);
    set_mcm_toggles();
    // The stored model counts from 1, so 0 becomes -1 and clears the row, and 4 becomes 3, Task
    // Geometry.
    set_radio(NodeModelRadio, p.node_model - 1);
    set_radio(BlockingRadio, p.blocking_kind == 0 ? -1 : p.blocking_kind - 1);
    if (nodes_shell) {
        int model = p.node_model;
        Build_NodeModel(model);
        // Build_NodeModel turns the blocking integer on for model 3 whatever the Blocking choice
        // is. This corrects it for None and Unlimited and must therefore come after that call.
        if (model == 3) XtSetSensitive(NodeFields[4].widget, p.blocking_kind == 2);
    }
}

void Set_Fields() {
    if (!job_build_window) return;
    // Clearing first is essential: most values are written only when they are not empty, so text
    // of the step shown before would otherwise remain in the fields this step leaves open.
    Builder_Clear();
    const BldProc &p = *BuilderProcs;
    // Skips empty values, since the field has been cleared, and rows left out for lack of a
    // cluster, so the calls below need no checks of their own.
    auto put = [](const char *name, const std::string &v) {
        if (Field *f = field(name))
            if (!skipped(*f) && !v.empty()) set_field(*f, v);
    };
    put("Executable", p.executable);
    put("Arguments", p.arguments);
    put("Stdin", p.input);
    put("Stdout", p.output);
    put("Stderr", p.error);
    // The record can hold several cluster files, but the field shows the first one alone.
    put("ClusterInput", p.cluster_input_files.empty() ? "" : p.cluster_input_files[0]);
    put("ClusterOutput", p.cluster_output_files.empty() ? "" : p.cluster_output_files[0]);
    put("Workdir", p.initialdir);
    put("NotifyUser", p.notify_user);
    put("StartDate", p.start_date);
    put("StartTime", p.start_time);
    // A negative priority means none was given, and the field then stays blank.
    if (p.user_priority >= 0) put("Priority", std::to_string(p.user_priority));
    put("ImageSize", p.image_size);
    put("Class", p.class_name);
    put("Hold", p.hold);
    put("AccountNo", p.account_no);
    put("Environment", p.environment);
    put("CopyEnvironment", p.env_copy);
    put("Shell", p.shell);
    put("Group", p.group);
    put("StepName", p.step_name);
    put("NodeUsage", p.node_usage);
    put("Depend", p.dependency);
    static const char *lp[] = {"", "Yes", "Mandatory", "No"};
    // Code 0 leaves the field as cleared; 1 to 3 take their word from lp. Another code shows the
    // blank item, which keeps the index inside the table.
    if (p.large_page != 0) put("LargePage", p.large_page >= 1 && p.large_page <= 3 ? lp[p.large_page] : " ");
    put("BulkXfer", p.bulkxfer);
    put("Rset", p.rset);
    put("Comment", p.comment);
    // Must come after Builder_Clear, which puts the toggles back to their defaults.
    set_toggles();
    for (auto &w : sub_windows)
        for (auto &sf : w.fields)
            if (!(p.*sf.member).empty()) set_field(sf.f, p.*sf.member);
    // Turns an unset, negative count into empty text, so that -1 is not displayed.
    auto num = [](int v) { return v >= 0 ? std::to_string(v) : std::string(); };
    // Listed in the order of NodeFields, because the loop below pairs them by index. Empty values
    // are written as well here.
    const std::string node_values[] = {num(p.min_nodes), num(p.max_nodes), p.tasks_per_node,
                                       p.total_tasks,    p.blocking,       p.task_geometry};
    for (int i = 0; i < 6; ++i) set_field(NodeFields[i], node_values[i]);
    if (!p.consumable_resources.empty()) build_restore_resources(p.consumable_resources.c_str());
    show_networks();
    relabel_submit(First_Proc ? First_Proc->cluster_list : "");
    // The list fields of the step record keep their further entries; committing rewrites the first.
    std::vector<std::string> in = p.cluster_input_files, out = p.cluster_output_files;
    // Sends the displayed text back through the setters, so their checks and effects apply to a
    // loaded step as they do to typed input. The cluster lists are copied beforehand and put back
    // afterwards for the reason given above them.
    press_enter();
    BuilderProcs->cluster_input_files = in;
    BuilderProcs->cluster_output_files = out;
}

// State 0 turns the checkpoint button off and closes its window. State 1 allows checkpoint fields
// but turns off the No toggle of Restart. Other states leave both on.
void bld_ckpt_controls(int state) {
    if (!job_build_window) return;
    for (auto &b : Other_Job_Information)
        if (!strcmp(b.name, "Ckpt") && b.widget) XtSetSensitive(b.widget, state != 0);
    if (state == 0)
        if (SubWindow *w = sub_window("Ckpt"))
            if (w->shell) XtPopdown(w->shell);
    if (Widget no = RadioButtons[2].widget ? XtNameToWidget(RadioButtons[2].widget, "Restart_no") : nullptr)
        XtSetSensitive(no, state != 1);
}

void bld_sensitize_mcm(bool on) {
    if (mcm_button) XtSetSensitive(mcm_button, on);
}

// The text is recorded in bld_dialogs in all cases. Without a builder window there is no parent
// for a dialog, so it is logged instead and the caller need not care which happened. Kind 1 is an
// error; any other kind is shown as information.
void bld_dialog(int kind, const char *name, const std::string &text, int help) {
    bld_dialogs.push_back(text);
    if (!job_build_window) {
        xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "%s\n", text.c_str());
        return;
    }
    if (kind == 1)
        tkErrorDialogue(job_build_window, name, bld_catalog(34, 103, "Error").c_str(), text.c_str(), nullptr,
                        nullptr, nullptr, nullptr, help);
    else
        tkInformationDialogue(job_build_window, name, bld_catalog(34, 102, "Information").c_str(),
                              text.c_str(), nullptr, nullptr, help);
}

// Every window of the builder goes with it; the steps and fields stay for the next opening.
void BuilderCloseAll(Widget, XtPointer, XtPointer) {
    // Several of these are made on demand, so null entries are expected and passed over. Popping
    // down a shell that is not up has no effect. The Submit window is not in the list and stays
    // open.
    std::vector<Widget> shells = {script_shell,    nodes_shell, network_shell,  parallel_shell,
                                  resources_shell, mcm_shell,   geometry_shell, cluster_select_window};
    for (auto &w : sub_windows) shells.push_back(w.shell);
    for (auto &c : cluster_windows) shells.push_back(c.shell);
    for (Widget s : shells)
        if (s) XtPopdown(s);
    if (job_build_window) XtPopdown(job_build_window);
}

namespace {
// What the configured scheduler cannot do is off: the default one takes only a number of nodes, the
// outside one no blocking and no task geometry.
void scheduler_adaptations() {
    const std::string &s = config_info.scheduler_type;
    if (NodeModelRadio.widget) {
        // The row's form is switched rather than the radio box, so that the label is dimmed along
        // with the toggles.
        XtSetSensitive(XtParent(NodeModelRadio.widget), s != "ZV_DEFAULT");
        // The two models are hidden under "API" and shown again under any other scheduler, so the
        // window follows a change of configuration between two openings.
        for (const char *n : {"NodeModel_Block", "NodeModel_TaskGeom"})
            if (Widget t = XtNameToWidget(NodeModelRadio.widget, n)) {
                if (s == "API")
                    XtUnmanageChild(t);
                else
                    XtManageChild(t);
            }
    }
    scheduler_note();
    // Everything that depends on the model is turned off here, and Build_NodeModel at the end
    // turns on what the step's model allows. That call must stay last or these lines would undo
    // it.
    for (int i : {2, 3, 4, 5})
        if (NodeFields[i].widget) XtSetSensitive(NodeFields[i].widget, False);
    if (BlockingRadio.widget) XtSetSensitive(BlockingRadio.widget, False);
    bld_sensitize_mcm(false);
    Build_NodeModel(BuilderProcs ? BuilderProcs->node_model : 0);
}
}  // namespace

void BuildJob(Widget, XtPointer job_type, XtPointer) {
    if (!job_build_window) create_builder();
    // The menu passes the job type as a number inside the pointer: 0 for serial, 1 for parallel.
    int type = static_cast<int>(reinterpret_cast<intptr_t>(job_type));
    // set_radio does not notify, so it only moves the toggle. Build_JobType has to be called as
    // well to store the type and to switch the Nodes and Network buttons.
    set_radio(RadioButtons[0], type);
    Build_JobType(type);
    scheduler_adaptations();
    XtPopup(job_build_window, XtGrabNone);
}

void BuildSubmit(Widget, XtPointer, XtPointer) {
    // The window is made once; later openings just show it again, with the selection and directory
    // it had.
    if (!submit_shell) {
        submit_shell = tkBuildShell("submit", tkClose);
        XtVaSetValues(submit_shell, XmNtitle, "Submit a Job", nullptr);
        Widget main = XtVaCreateWidget("submit_form", xmFormWidgetClass, submit_shell, nullptr);
        // With a null buffer getcwd allocates the result, which is freed here. If it fails, "." is
        // passed on instead.
        char *cwd = getcwd(nullptr, 0);
        std::string real = get_real_cwd(cwd ? cwd : ".");
        free(cwd);
        std::string mask = real.empty() ? "*.cmd" : real + "/*.cmd";
        XmString m = XmStringCreateLocalized(const_cast<char *>(mask.c_str()));
        Arg a[1];
        // Given at creation, so the box's first search already uses this mask.
        XtSetArg(a[0], XmNdirMask, m);
        job_submit = XmCreateFileSelectionBox(main, const_cast<char *>("submit"), a, 1);
        XmStringFree(m);
        XtVaSetValues(job_submit, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                      XmNrightAttachment, XmATTACH_FORM, nullptr);
        XtAddCallback(job_submit, XmNokCallback, build_submit, nullptr);
        XtAddCallback(
            job_submit, XmNcancelCallback, [](Widget, XtPointer, XtPointer) { XtPopdown(submit_shell); },
            nullptr);
        help_cb(job_submit, 7);
        XtManageChild(job_submit);
        Widget row = XtVaCreateManagedWidget("form", xmRowColumnWidgetClass, main, XmNorientation,
                                             XmHORIZONTAL, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                                             job_submit, XmNleftAttachment, XmATTACH_FORM,
                                             XmNbottomAttachment, XmATTACH_FORM, nullptr);
        Widget edit = XtVaCreateManagedWidget("Edit", xmPushButtonWidgetClass, row, nullptr);
        XtAddCallback(
            edit, XmNactivateCallback,
            [](Widget, XtPointer, XtPointer) { run_in_file_dir(app_data.editCommand, "xterm -e vi", true); },
            nullptr);
        help_cb(edit, 64);
        Widget shell = XtVaCreateManagedWidget("Shell", xmPushButtonWidgetClass, row, nullptr);
        XtAddCallback(
            shell, XmNactivateCallback,
            [](Widget, XtPointer, XtPointer) { run_in_file_dir(app_data.shellCommand, "xterm", false); },
            nullptr);
        help_cb(shell, 81);
        Widget change = XtVaCreateManagedWidget("Change_Cluster", xmPushButtonWidgetClass, row, nullptr);
        set_label(change, "Change Cluster");
        XtAddCallback(
            change, XmNactivateCallback,
            [](Widget, XtPointer, XtPointer) { bldClusterSelect(submit_shell, false); }, nullptr);
        // The button is made in any case and merely hidden when no local cluster is configured.
        if (!multicluster()) XtUnmanageChild(change);
        XtManageChild(main);
        // A configured cluster becomes the target from the start and is named in the title, so the
        // user sees where the job will go.
        if (app_data.XCluster && *app_data.XCluster) {
            submit_cluster = app_data.XCluster;
            std::string t = bld_catalog(34, 151, "Submit a job to %1$s ", app_data.XCluster);
            XtVaSetValues(submit_shell, XmNtitle, t.c_str(), nullptr);
        }
        XtRealizeWidget(submit_shell);
    }
    XtPopup(submit_shell, XtGrabNone);
}

namespace {
void adapt2net_cb(Widget w, XtPointer, XtPointer call) {
    // The choice is read before the dialog is destroyed, since it comes from the dialog's callback
    // data.
    std::string t = tkChoiceText(call);
    XtDestroyWidget(XtParent(w));
    // The pointers are dropped only if they refer to this box; a newer question that has taken its
    // place stays registered.
    if (w == tfs_box) tfs_box = last_choices_box = nullptr;
    // The third choice, or any other text, ends here and changes neither the network nor the
    // conversion marks.
    if (t != "network.MPI" && t != "network.KOMI") return;
    xzelva_dprintf(LOG, 33, 113,
                   "The information in the Network window is generated from the Adapter %1$s in the "
                   "\"Requirements\" line.\n",
                   "tfs_user");
    // 1 stands for network.KOMI and 0 for network.MPI; the marks are then cleared because the
    // question has been answered, and the Network window is refreshed to show the new entry.
    build_set_network(t == "network.KOMI" ? 1 : 0, "kcs0,us", "file", 1);
    conv_tfs_user = 0;
    found_adapter = 0;
    show_networks();
}
}  // namespace

void build_confirm_tfs_user() {
    if (!job_build_window) return;
    // The first two texts are compared literally in adapt2net_cb, so they must be changed in both
    // places. They are not translated for that reason, unlike the title and prompt around them.
    const char *names[] = {"network.MPI", "network.KOMI", "Nothing; Ignore it"};
    XmString items[3];
    for (int i = 0; i < 3; ++i) items[i] = XmStringCreateLocalized(const_cast<char *>(names[i]));
    Widget d = tkCreateChoicesBox(job_build_window, bld_catalog(34, 69, "Conversion Instructions").c_str(),
                                  "adapt2net", bld_catalog(34, 70, "Convert Adapter=='tfs_user' to:").c_str(),
                                  3, items, adapt2net_cb, nullptr, 202, true, nullptr, false, nullptr);
    for (auto &x : items) XmStringFree(x);
    XmString sel = XmStringCreateLocalized(const_cast<char *>(bld_catalog(34, 85, "Select one.").c_str()));
    XtVaSetValues(d, XmNselectionLabelString, sel, nullptr);
    XmStringFree(sel);
    // The first choice is selected with notification, so the box reacts as if the user had picked
    // it and OK has a choice to deliver.
    if (Widget l = XmSelectionBoxGetChild(d, XmDIALOG_LIST)) XmListSelectPos(l, 1, True);
    // Without the text field and the Cancel button the user can answer only by picking from the
    // list, and ignoring the adapter is one of its entries.
    for (auto c : {XmDIALOG_TEXT, XmDIALOG_CANCEL_BUTTON})
        if (Widget w = XmSelectionBoxGetChild(d, c)) XtUnmanageChild(w);
    tfs_box = last_choices_box = d;
}

// The geometry window: opened for n nodes, its fields filled, Save pressed; the task_geometry field.
std::string bld_test_geometry(const std::vector<std::string> &nodes) {
    // Opens exactly as many fields as there are strings, which keeps the index in the loop below
    // within NodeTidInput. If Save rejects the input, the result is the geometry field's earlier
    // text.
    set_geometry_nodes(std::to_string(nodes.size()).c_str());
    for (size_t i = 0; i < nodes.size(); ++i)
        XmTextSetString(NodeTidInput[i], const_cast<char *>(nodes[i].c_str()));
    Build_Save_Geometry(nullptr, nullptr, nullptr);
    return field_text(NodeFields[5]);
}
// Returns null both for an unknown name and for a window that has not been made yet. Choice boxes
// are kept as the box itself, so for those the parent, their shell, is returned.
Widget bld_test_shell(const char *name) {
    std::string n = name;
    if (n == "tgeometry") return geometry_shell;
    if (n == "cloutfile") return cluster_windows[0].shell;
    if (n == "clinfile") return cluster_windows[1].shell;
    if (n == "network") return network_shell;
    if (n == "parallel") return parallel_shell;
    if (n == "adapt2net") return tfs_box;
    if (n == "nodes") return nodes_shell;
    if (n == "resources") return resources_shell;
    if (n == "mcmopts") return mcm_shell;
    if (n == "choices") return last_choices_box ? XtParent(last_choices_box) : nullptr;
    if (n == "class_select") return class_box ? XtParent(class_box) : nullptr;
    if (n == "details") return details_shell;
    return nullptr;
}
std::string bld_test_submit_title() {
    char *t = nullptr;
    // The title is a pointer into the shell's own data and must not be freed, unlike the strings
    // read from text widgets.
    if (submit_shell) XtVaGetValues(submit_shell, XmNtitle, &t, nullptr);
    return t ? t : "";
}

static Field *any_field(const char *name);
void bld_test_combo_text(const char *name, const char *text) {
    Field *f = any_field(name);
    if (!f || !f->widget) return;
    // Imitates what a combo box reports when typed text matches no item. Only fields of kind COMBO
    // have a callback on this list from bld_field; for an editable one the call finds none from
    // there.
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_NO_MATCH;
    cb.item_or_text = XmStringCreateLocalized(const_cast<char *>(text));
    XtCallCallbacks(f->widget, XmNselectionCallback, &cb);
    XmStringFree(cb.item_or_text);
}
// What the tests drive: a field's text by its name, and the Submit window's selection.
static Field *any_field(const char *name) {
    // A name without a dot belongs to the main window. With one, the part before it selects the
    // window: "Nodes.min_nodes" is looked up in NodeFields and "Limits.cpu_limit" in the
    // sub-window whose button is Limits. Comparing the length as well keeps a mere beginning such
    // as "Lim" from matching.
    const char *dot = strchr(name, '.');
    if (!dot) return field(name);
    if (!strncmp(name, "Nodes.", 6))
        for (auto &f : NodeFields)
            if (!strcmp(f.name, dot + 1)) return &f;
    for (auto &w : sub_windows)
        if (!strncmp(w.button, name, static_cast<size_t>(dot - name)) &&
            strlen(w.button) == static_cast<size_t>(dot - name))
            for (auto &sf : w.fields)
                if (!strcmp(sf.f.name, dot + 1)) return &sf.f;
    return nullptr;
}
// Changes the widget alone; the step follows at the next press_enter, as it does for typed text.
void bld_test_set_field(const char *name, const char *text) {
    if (Field *f = any_field(name)) set_field(*f, text ? text : "");
}
Widget bld_test_widget(const char *name) {
    Field *f = any_field(name);
    return f ? f->widget : nullptr;
}
std::string bld_test_field(const char *name) {
    Field *f = any_field(name);
    return f ? field_text(*f) : std::string();
}
// The words are matched exactly, with "create" and "set" in lower case and "Save" and "Cancel" as
// the buttons are labelled. A second "create" shows the window that the first one made.
void bld_test_resources(const char *which, const char *name, const char *value) {
    std::string w = which;
    if (w == "create") Build_Resource_Requirements(nullptr, nullptr, nullptr);
    if (w == "set")
        for (auto &r : Resources_array)
            if (r.name == name) XmTextSetString(r.widget, const_cast<char *>(value));
    if (w == "Save") Build_Save_Resources(nullptr, nullptr, nullptr);
    if (w == "Cancel") Build_Cancel_Resources(nullptr, nullptr, nullptr);
}
// Empty text means either an empty field or a resource that has no row.
std::string bld_test_resource(const char *name) {
    for (auto &r : Resources_array)
        if (r.name == name) {
            char *t = XmTextGetString(r.widget);
            std::string v = t ? t : "";
            XtFree(t);
            return v;
        }
    return "";
}
std::string bld_test_mcm() {
    // Opens the window as a side effect, which also makes it on first use and brings its toggles
    // in line with the step before they are read.
    Build_MCMopts(nullptr, nullptr, nullptr);
    std::string on;
    for (auto &r : MCMOptsRadioButtons) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(r.widget, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        // Each name that is on is followed by a space, so MCM_MEM_REQ with MCM_SNI_NONE gives
        // "MCM_MEM_REQ MCM_SNI_NONE " with the last space kept.
        for (Cardinal i = 0; i < n; ++i)
            if (XmToggleButtonGadgetGetState(kids[i])) on += std::string(XtName(kids[i])) + " ";
    }
    return on;
}
bool bld_test_mcm_sensitive() { return mcm_button && XtIsSensitive(mcm_button); }
// Does what a click would do: moves the toggle silently, then calls the handler. Values follow the
// handlers, so node_model and Blocking count from 1 and JobType from 0; Integer blocking is 2, a
// parallel job 1.
void bld_test_choose(const char *row, int value) {
    std::string r = row;
    if (r == "node_model") {
        set_radio(NodeModelRadio, value - 1);
        Build_NodeModel(value);
    } else if (r == "Blocking") {
        set_radio(BlockingRadio, value - 1);
        Build_Blocking(value);
    } else if (r == "JobType") {
        set_radio(RadioButtons[0], value);
        Build_JobType(value);
    }
}
bool bld_test_node_sensitive(const char *name) {
    // XtIsSensitive also takes the ancestors into account, so a field counts as off when its row
    // or window is.
    for (auto &f : NodeFields)
        if (!strcmp(f.name, name) && f.widget) return XtIsSensitive(f.widget);
    if (!strcmp(name, "Blocking")) return BlockingRadio.widget && XtIsSensitive(BlockingRadio.widget);
    if (!strcmp(name, "node_model"))
        return NodeModelRadio.widget && XtIsSensitive(XtParent(NodeModelRadio.widget));
    // These two toggles are hidden rather than dimmed by scheduler_adaptations, so the answer here
    // is whether they are managed.
    for (const char *t : {"NodeModel_Block", "NodeModel_TaskGeom"})
        if (!strcmp(name, t)) {
            Widget w = NodeModelRadio.widget ? XtNameToWidget(NodeModelRadio.widget, t) : nullptr;
            return w && XtIsManaged(w);
        }
    return false;
}
bool bld_test_sensitive(const char *button) {
    for (auto &b : Other_Job_Information)
        if (!strcmp(b.name, button) && b.widget) return XtIsSensitive(b.widget);
    return false;
}
void bld_test_submit_file(const char *file) {
    Widget t = job_submit ? XmFileSelectionBoxGetChild(job_submit, XmDIALOG_TEXT) : nullptr;
    // Setting, like reading, needs the function that fits the widget's class. build_submit is then
    // called as if OK had been pressed, and reads the text back from this widget.
    if (t && XmIsTextField(t))
        XmTextFieldSetString(t, const_cast<char *>(file));
    else if (t)
        XmTextSetString(t, const_cast<char *>(file));
    build_submit(nullptr, nullptr, nullptr);
}
Widget bld_test_show(const char *button) {
    if (!strcmp(button, "Network")) {
        Build_Network(nullptr, nullptr, nullptr);
        return network_shell;
    }
    SubWindow *w = sub_window(button);
    if (!w || !w->shell) return nullptr;
    // Goes through the button's own callback with the table entry as its data, so the test opens
    // the window in the way a press does.
    show_sub_window(nullptr, w, nullptr);
    return w->shell;
}
void bld_test_action(const char *which) {
    std::string w = which;
    if (w == "Submit") Build_Dialogue_Submit(nullptr, nullptr, nullptr);
    if (w == "Defaults") Build_Dialogue_Defaults(nullptr, nullptr, nullptr);
    // The button row of the Submit window is named "form", hence the path "*form.Edit". Calling
    // the button's callbacks runs the same lambda as a click; before the window is made nothing
    // happens.
    if ((w == "Edit" || w == "Shell") && submit_shell)
        if (Widget b = XtNameToWidget(submit_shell, ("*form." + w).c_str()))
            XtCallCallbacks(b, XmNactivateCallback, nullptr);
}
