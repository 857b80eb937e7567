// The builder's window: its fields made from tables, the way values travel between them and the
// step on show, the menus and buttons, the script, view and Submit windows, and the prompts.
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

Widget job_build_window = nullptr;

namespace {

constexpr unsigned long long LOG = D_ALWAYS | D_NOHEADER | D_NLS;

enum Kind { TEXT, COMBO, ECOMBO };

struct Field {
    const char *name, *label;
    Kind kind;
    void (*setter)(const char *);
    int help;
    std::initializer_list<const char *> choices;
    Widget widget = nullptr;
};

void large_page_text(const char *t) {
    std::string s = t ? t : "";
    cmdSetLargePage(s == "Yes" ? 1 : s == "Mandatory" ? 2 : s == "No" ? 3 : 0);
}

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

// The sub-windows made of text fields, each field a member of the step record.
struct SubField {
    Field f;
    std::string BldProc::*member;
};
struct SubWindow {
    const char *name, *title, *button;
    int help;
    std::vector<SubField> fields;
    Widget shell = nullptr;
};
#define SF(n, l, setter, help, m) \
    SubField { Field{n, l, TEXT, setter, help, {}}, &BldProc::m }
SubWindow sub_windows[] = {
    {"requirements",
     "Requirements",
     "Requirements",
     19,
     {SF("Architecture", "Architecture", cmdSetReqArchitecture, 32, req_arch),
      SF("OpSys", "OpSys", cmdSetReqOpSys, 33, req_opsys), SF("Disk", "Disk", cmdSetReqDisk, 34, req_disk),
      SF("Memory", "Memory", cmdSetReqMemory, 35, req_memory),
      SF("LargePageMemory", "LargePageMemory", cmdSetReqLargeMemory, 246, req_large_memory),
      SF("TotalMemory", "TotalMemory", cmdSetReqTotalMemory, 247, req_total_memory),
      SF("Machines", "Machines", cmdSetReqMachine, 36, req_machine),
      SF("Features", "Features", cmdSetReqFeature, 37, req_feature),
      SF("Pool", "Pool", cmdSetReqPool, 129, req_pool),
      SF("ZV_Version", "ZV_Version", cmdSetReqZV_Version, 203, req_version),
      SF("Connectivity", "Connectivity", cmdSetReqConnectivity, 256, req_connectivity),
      SF("Requirement", "Requirement", cmdSetRequirement, 131, req_other)}},
    {"preferences",
     "Preferences",
     "Preferences",
     17,
     {SF("Architecture", "Architecture", cmdSetPrfArchitecture, 32, prf_arch),
      SF("OpSys", "OpSys", cmdSetPrfOpSys, 33, prf_opsys), SF("Disk", "Disk", cmdSetPrfDisk, 34, prf_disk),
      SF("Memory", "Memory", cmdSetPrfMemory, 35, prf_memory),
      SF("LargePageMemory", "LargePageMemory", cmdSetPrfLargeMemory, 246, prf_large_memory),
      SF("TotalMemory", "TotalMemory", cmdSetPrfTotalMemory, 247, prf_total_memory),
      SF("Machines", "Machines", cmdSetPrfMachine, 36, prf_machine),
      SF("Features", "Features", cmdSetPrfFeature, 37, prf_feature),
      SF("Pool", "Pool", cmdSetPrfPool, 129, prf_pool),
      SF("ZV_Version", "ZV_Version", cmdSetPrfZV_Version, 203, prf_version),
      SF("Connectivity", "Connectivity", cmdSetPrfConnectivity, 256, prf_connectivity),
      SF("Preference", "Preference", cmdSetPreference, 132, prf_other)}},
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

struct Radio {
    const char *name, *label;
    void (*setter)(int);
    int help;
    std::vector<std::pair<const char *, const char *>> toggles;  // name, label
    Widget widget = nullptr;
};

void Build_JobType(int k);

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
void Build_Blocking(int choice);
Radio NodeModelRadio = {"node_model",
                        "Node Model",
                        [](int k) { Build_NodeModel(k + 1); },
                        204,
                        {{"NodeModel_TPN", "Tasks per Node"},
                         {"NodeModel_TT", "Total Tasks"},
                         {"NodeModel_Block", "Blocking"},
                         {"NodeModel_TaskGeom", "Task Geometry"}}};
Radio BlockingRadio = {"Blocking",
                       "Blocking",
                       [](int k) { Build_Blocking(k + 1); },
                       214,
                       {{"None", "None"}, {"Integer", "Integer"}, {"Unlimited", "Unlimited"}}};
Field NodeFields[] = {
    {"min_nodes", "min_nodes", TEXT, cmdSetMinNode, 183, {}},
    {"max_nodes", "max_nodes", TEXT, cmdSetMaxNode, 184, {}},
    {"tasks_per_node", "tasks_per_node", TEXT, cmdSetTasksPerNode, 186, {}},
    {"total_tasks", "total_tasks", TEXT, cmdSetTotalTasks, 185, {}},
    {"blocking_integer", "Blocking Integer", TEXT, cmdSetBlockingInteger, 214, {}},
    {"task_geometry", "task_geometry", TEXT, cmdSetTaskGeometry, 205, {}},
};
Widget nodes_shell = nullptr;

// The Resources window: one field per configured consumable resource, read when Save is pressed.
struct ResourceRow {
    std::string name;
    bool floating;
    Widget widget;
};
std::vector<ResourceRow> Resources_array;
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
Widget mcm_shell = nullptr, mcm_button = nullptr;

struct Button {
    const char *name, *label;
    int help;
    Widget widget = nullptr;
};
Button Other_Job_Information[] = {
    {"Nodes", "Nodes", 179},         {"Network", "Network", 180},        {"Requirements", "Requirements", 18},
    {"Resources", "Resources", 216}, {"Preferences", "Preferences", 16}, {"Limits", "Limits", 20},
    {"Parallel", "Parallel", 178},   {"Ckpt", "Checkpoint Fields", 229},
};

Widget script_shell = nullptr, script_window = nullptr;
Widget submit_shell = nullptr, job_submit = nullptr;
std::string submit_cluster;

bool multicluster() { return !config_info.local_cluster.empty(); }
bool skipped(const Field &f) { return !strncmp(f.name, "Cluster", 7) && !multicluster(); }

void set_label(Widget w, const char *text) {
    XmString s = XmStringCreateLocalized(const_cast<char *>(text));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// A row's label shows its resource text; the table's text only stands in when no resource gave one,
// that is when the label still shows its own name.
void default_label(Widget w, const char *text) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char *t = nullptr;
    if (s) XmStringGetLtoR(s, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    bool own = !t || !strcmp(t, XtName(w));
    XtFree(t);
    XmStringFree(s);
    if (own) set_label(w, text);
}

Widget text_of(const Field &f) {
    if (f.kind == TEXT) return f.widget;
    return XtNameToWidget(f.widget, "*Text");
}

std::string field_text(const Field &f) {
    if (!f.widget) return "";
    if (f.kind == COMBO) {
        int pos = 0;
        XtVaGetValues(f.widget, XmNselectedPosition, &pos, nullptr);
        auto it = f.choices.begin();
        if (pos < 0 || pos >= static_cast<int>(f.choices.size())) return "";
        std::string v = it[pos];
        return v == " " ? "" : v;
    }
    Widget t = text_of(f);
    if (!t) return "";
    char *s = f.kind == TEXT ? XmTextGetString(t) : XmTextFieldGetString(t);
    std::string v = s ? s : "";
    XtFree(s);
    if (f.kind == ECOMBO && v == " ") v.clear();
    return v;
}

void set_field(Field &f, const std::string &v) {
    if (!f.widget) return;
    if (f.kind == TEXT) {
        XmTextSetString(f.widget, const_cast<char *>(v.c_str()));
        return;
    }
    int pos = 0, k = 0;
    for (const char *c : f.choices) {
        if (v == c) pos = k;
        ++k;
    }
    if (f.kind == COMBO || v.empty() || pos > 0) {
        XtVaSetValues(f.widget, XmNselectedPosition, v.empty() ? 0 : pos, nullptr);
        if (f.kind == COMBO) return;
    }
    if (Widget t = text_of(f)) XmTextFieldSetString(t, const_cast<char *>(v.empty() ? " " : v.c_str()));
}

Field *field(const char *name) {
    for (auto &f : Basic_Job_Information)
        if (!strcmp(f.name, name)) return &f;
    return nullptr;
}

void Build_Get_Radio(Widget, XtPointer client, XtPointer call) {
    auto *cbs = static_cast<XmRowColumnCallbackStruct *>(call);
    if (!cbs || !cbs->event) return;  // set by the program, not the user
    auto *tb = reinterpret_cast<XmToggleButtonCallbackStruct *>(cbs->callbackstruct);
    if (tb && !tb->set) return;
    auto setter = reinterpret_cast<void (*)(int)>(client);
    setter(static_cast<int>(reinterpret_cast<intptr_t>(cbs->data)));
}

void nodes_button(bool on);

void Build_JobType(int k) {
    if (k == 0 || k == 1) nodes_button(k == 1);  // the Network window is not built yet
    cmdSetJobType(k);
    bldManageCkpt();
}

void set_radio(Radio &r, int value) {
    if (!r.widget) return;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(r.widget, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; ++i)
        XmToggleButtonGadgetSetState(kids[i], static_cast<int>(i) == value, False);
}

Widget form_below(Widget parent, Widget above, const char *name) {
    Widget f = XtVaCreateWidget(name, xmFormWidgetClass, parent, XmNleftAttachment, XmATTACH_FORM,
                                XmNrightAttachment, XmATTACH_FORM, nullptr);
    if (above)
        XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, nullptr);
    else
        XtVaSetValues(f, XmNtopAttachment, XmATTACH_FORM, nullptr);
    return f;
}

void help_cb(Widget w, int help) {
    XtAddCallback(w, XmNhelpCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(help)));
}

// A text typed into a fixed list that matches none of its items sets nothing.
void combo_no_match(Widget, XtPointer client, XtPointer call) {
    auto *cb = static_cast<XmComboBoxCallbackStruct *>(call);
    if (!cb || cb->reason != XmCR_NO_MATCH || !cb->item_or_text) return;
    char *t = nullptr;
    XmStringGetLtoR(cb->item_or_text, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    bool empty = !t || !*t;
    XtFree(t);
    if (empty) return;
    bld_dialog(1, "error", bld_catalog(33, 123, "2539-007 Not a valid selection.  Field is not set."),
               static_cast<Field *>(client)->help);
}

WidgetClass text_class = xmTextWidgetClass, combo_class = xmComboBoxWidgetClass;
const Arg Text_Args[] = {{const_cast<char *>(XmNcolumns), 40}};
const Arg List_Args[] = {{const_cast<char *>(XmNcomboBoxType), XmDROP_DOWN_LIST}};
const Arg Combo_Args[] = {{const_cast<char *>(XmNcomboBoxType), XmDROP_DOWN_COMBO_BOX}};

// A row as the field record of the common field builder, in the label column; its label text is its
// resource's or the row's own, and a combo box gets its items. Returns the field's form, the next row's
// anchor.
Widget bld_field(Widget parent, Field &f, Widget anchor) {
    if (skipped(f)) return nullptr;
    FieldEntry rec = {f.name,
                      nullptr,
                      nullptr,
                      f.kind == TEXT ? &text_class : &combo_class,
                      f.kind == COMBO ? XmNselectionCallback : nullptr,
                      f.kind == COMBO ? combo_no_match : nullptr,
                      &f,
                      f.kind == TEXT    ? Text_Args
                      : f.kind == COMBO ? List_Args
                                        : Combo_Args,
                      1,
                      nullptr,
                      nullptr,
                      f.help};
    f.widget = bldCreate_Field(parent, &rec, anchor, 1, FIELD_COLUMN);
    Widget form = XtParent(f.widget);
    WidgetList kids = nullptr;
    XtVaGetValues(form, XmNchildren, &kids, nullptr);
    default_label(kids[0], f.label);
    if (f.kind != TEXT) {
        for (const char *c : f.choices) {
            XmString s = XmStringCreateLocalized(const_cast<char *>(c));
            XmComboBoxAddItem(f.widget, s, 0, False);
            XmStringFree(s);
        }
        XtVaSetValues(f.widget, XmNselectedPosition, 0, nullptr);
    }
    return form;
}

void no_callback(Widget, XtPointer, XtPointer) {}

WidgetClass radio_class = xmRowColumnWidgetClass, toggle_class = xmToggleButtonGadgetClass;
// What a radio box is made with, laid out side by side.
const Arg Radio_Args[] = {
    {const_cast<char *>(XmNpacking), XmPACK_COLUMN},
    {const_cast<char *>(XmNradioBehavior), True},
    {const_cast<char *>(XmNisHomogeneous), True},
    {const_cast<char *>(XmNentryClass), reinterpret_cast<XtArgVal>(xmToggleButtonGadgetClass)},
    {const_cast<char *>(XmNorientation), XmHORIZONTAL}};

// One row per choice, made by the common field builder: the label, then its toggles side by side. Each
// toggle's value changed hands its number on to the box's entry callback, which gives it to the setter.
Widget bld_radio(Widget parent, Radio &r, Widget anchor) {
    size_t n = r.toggles.size();
    // Kept for good: the toggles' records point at their arguments.
    static std::deque<std::vector<Arg>> kept;
    std::vector<Arg> *args = &kept.emplace_back(n);
    std::vector<FieldEntry> kids;
    for (size_t k = 0; k < n; ++k) {
        (*args)[k] = {const_cast<char *>(XmNuserData), static_cast<XtArgVal>(k)};
        kids.push_back({r.toggles[k].first, nullptr, nullptr, &toggle_class, XmNvalueChangedCallback,
                        no_callback, reinterpret_cast<XtPointer>(static_cast<intptr_t>(k)), &(*args)[k], 1,
                        nullptr, nullptr, r.help});
    }
    kids.push_back({});
    FieldEntry rec = {r.name,
                      nullptr,
                      nullptr,
                      &radio_class,
                      XmNentryCallback,
                      Build_Get_Radio,
                      reinterpret_cast<XtPointer>(r.setter),
                      Radio_Args,
                      XtNumber(Radio_Args),
                      nullptr,
                      kids.data(),
                      r.help};
    r.widget = bldCreate_Field(parent, &rec, anchor, 1, FIELD_COLUMN);
    Widget form = XtParent(r.widget);
    WidgetList children = nullptr;
    XtVaGetValues(form, XmNchildren, &children, nullptr);
    default_label(children[0], r.label);
    for (size_t k = 0; k < n; ++k) default_label(kids[k].widget, r.toggles[k].second);
    return form;
}

void set_default_toggles() {
    for (auto *set : {&RadioButtons[0], &RadioButtons[1], &RadioButtons[2], &RadioButtons[3],
                      &RadioButtonsB[0], &RadioButtonsB[1]})
        set_radio(*set, -1);
    set_radio(RadioButtons[1], 1);
    set_radio(RadioButtons[2], 0);
    set_radio(RadioButtonsB[0], 0);
    set_radio(NodeModelRadio, -1);
    set_radio(BlockingRadio, -1);
}

// ---- prompts of the builder's own (a text prompt and a file prompt) ----

struct PromptData {
    void (*action)(const char *);
};

void prompt_ok(Widget w, XtPointer client, XtPointer call) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call);
    char *text = nullptr;
    if (cbs && cbs->value) XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string t = text ? text : "";
    XtFree(text);
    auto *d = static_cast<PromptData *>(client);
    XtDestroyWidget(XtParent(w));
    d->action(t.c_str());
    delete d;
}

void prompt_cancel(Widget w, XtPointer client, XtPointer) {
    delete static_cast<PromptData *>(client);
    XtDestroyWidget(XtParent(w));
}

// A dialog asking for one text (files=true: a file selection box), whose OK hands it to action.
Widget bldPrompt(const char *name, const char *title, const char *text, const std::string &deflt,
                 void (*action)(const char *), int help, bool files) {
    Widget parent = job_build_window ? job_build_window : toplevel;
    Widget d = files ? XmCreateFileSelectionDialog(parent, const_cast<char *>(name), nullptr, 0)
                     : XmCreatePromptDialog(parent, const_cast<char *>(name), nullptr, 0);
    XtVaSetValues(XtParent(d), XmNtitle, title, nullptr);
    XmString s = XmStringCreateLocalized(const_cast<char *>(text));
    XmString v = XmStringCreateLocalized(const_cast<char *>(deflt.c_str()));
    XtVaSetValues(d, XmNselectionLabelString, s, XmNtextString, v, nullptr);
    XmStringFree(s);
    XmStringFree(v);
    if (files && !deflt.empty()) {
        Widget t = XmFileSelectionBoxGetChild(d, XmDIALOG_TEXT);
        if (t) XmTextSetString(t, const_cast<char *>(deflt.c_str()));
    }
    auto *pd = new PromptData{action};
    XtAddCallback(d, XmNokCallback, prompt_ok, pd);
    XtAddCallback(d, XmNcancelCallback, prompt_cancel, pd);
    help_cb(d, help);
    XtManageChild(d);
    return d;
}

// ---- menus and buttons ----

void BuildName(Widget, XtPointer, XtPointer) {
    bld_ensure_first();
    bldPrompt("prompt", bld_catalog(34, 48, "Set Job Name").c_str(), bld_catalog(35, 133, "Job Name").c_str(),
              First_Proc->job_name, cmdSetJobName, 134, false);
}

void BuildGet(Widget, XtPointer, XtPointer) {
    bldPrompt("prompt", bld_catalog(34, 49, "Get Step").c_str(), bld_catalog(35, 143, "Step Number").c_str(),
              "", check_step_num, 144, false);
}

void Build_Dialogue_Restore(Widget, XtPointer, XtPointer) {
    bldPrompt("restore", bld_catalog(34, 47, "Restore from File").c_str(),
              bld_catalog(35, 79, "File to restore from").c_str(), keep_fileid, read_input_file, 244, true);
}

void Build_Dialogue_Save(Widget, XtPointer, XtPointer) {
    Field *ex = field("Executable");
    std::string d = bld_save_default_name(ex ? field_text(*ex).c_str() : "");
    press_enter();
    bldPrompt(
        "save", bld_catalog(34, 46, "Save").c_str(), bld_catalog(35, 78, "File to save to").c_str(), d,
        [](const char *n) { check_for_file(n); }, 90, true);
}

void Build_Dialogue_Submit(Widget, XtPointer, XtPointer) {
    press_enter();
    cmdBuildJob();
}

void Build_Dialogue_Defaults(Widget, XtPointer, XtPointer) {
    if (app_data.skelfile && *app_data.skelfile) {
        if (build_restore(app_data.skelfile, 1)) return;
        xzelva_dprintf(LOG, 33, 223, "2539-144 Cannot read the default file, %1$s.\n", app_data.skelfile);
    }
    Build_Defaults_Record();
    Set_Fields();
}

void Build_Save_Script(Widget, XtPointer, XtPointer) {
    std::string all = tkGetText(script_window);
    if (all.empty()) return;
    std::vector<std::string> lines;
    size_t b = 0;
    while (b < all.size()) {
        size_t e = all.find('\n', b);
        e = e == std::string::npos ? all.size() : e + 1;
        std::string l = all.substr(b, e - b);
        if (l.back() != '\n') l += '\n';
        lines.push_back(l);
        b = e;
    }
    bld_ensure_first();
    if (!First_Proc->script.empty())
        xzelva_dprintf(LOG, 33, 111, "Current job script has been changed.\n");
    else
        xzelva_dprintf(LOG, 33, 112, "Job script has been created.\n");
    First_Proc->script = lines;
}

void read_script_file(const char *name) {
    FILE *f = fopen(name, "r");
    std::string all;
    if (f) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) all.append(b, n);
        fclose(f);
    }
    if (all.empty()) {
        xzelva_dprintf(LOG, 33, 227, "2539-148 No input to append from script file %1$s.\n", name);
        return;
    }
    XmTextSetString(script_window, const_cast<char *>(all.c_str()));
}

void BuildScript(Widget, XtPointer, XtPointer) {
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
        XtVaSetValues(XtParent(script_window), XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, label,
                      XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                      XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, row, nullptr);
        XtManageChild(script_window);
        XtManageChild(form);
        XtRealizeWidget(script_shell);
    }
    bld_ensure_first();
    std::string all;
    for (const auto &l : First_Proc->script) all += l;
    XmTextSetString(script_window, const_cast<char *>(all.c_str()));
    XtPopup(script_shell, XtGrabNone);
}

void BuildView(Widget, XtPointer, XtPointer) {
    int fd = -1;
    std::string name = bld_temp_file(&fd);
    if (fd < 0) {
        xzelva_dprintf(LOG, 33, 306, "2539-123 Unable to create a temporary file.\n");
        xzelva_dprintf(LOG, 33, 226, "2539-147 Cannot View this job.\n");
        return;
    }
    close(fd);
    press_enter();
    std::vector<std::string> lines;
    if (cmdSaveJob(name.c_str(), 1) == 0) {
        FILE *f = fopen(name.c_str(), "r");
        char *b = nullptr;
        size_t cap = 0;
        ssize_t n;
        while (f && (n = getline(&b, &cap, f)) > 0) lines.emplace_back(b, static_cast<size_t>(n));
        free(b);
        if (f) fclose(f);
    }
    unlink(name.c_str());
    if (lines.empty()) {
        xzelva_dprintf(LOG, 33, 226, "2539-147 Cannot View this job.\n");
        return;
    }
    tkStringsPopup(lines, bld_catalog(34, 93, "View the Entire Job").c_str(), 139);
}

#define CD(n) reinterpret_cast<XtPointer>(static_cast<intptr_t>(n))
#define PB &xmPushButtonGadgetClass
#define E(fl, nm, mn, lab, fn) \
    { fl, nm, PB, mn, lab, #fn, fn, nullptr, nullptr }
#define END \
    { 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr }
void help_item(Widget w, XtPointer n, XtPointer c) { tkHelp(w, n, c); }
void BuildCluster(Widget, XtPointer, XtPointer);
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
const MenuBarItem builder_menu_items[] = {
    {0, "Tools", 'T', ToolsMenu, nullptr},
    {0, "Edit", 'E', EditMenu, nullptr},
    {MENUBAR_HELP, "Help", 'H', HelpMenu, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
#undef E
#undef END
#undef PB

void label_menu(Widget mb, const char *menu, const MenuItem *items) {
    Widget c = XtNameToWidget(mb, menu);
    if (c) set_label(c, menu);
    for (const MenuItem *it = items; it->name; ++it) {
        std::string n = std::string("*") + menu + "_" + it->name;
        if (Widget w = XtNameToWidget(mb, n.c_str())) set_label(w, it->label);
    }
}

SubWindow *sub_window(const char *button) {
    for (auto &w : sub_windows)
        if (!strcmp(w.button, button)) return &w;
    return nullptr;
}

// A window's last row under below: Close pops the shell down, Help shows its help text.
void close_help_row(Widget form, Widget below, Widget shell, int help_no) {
    Widget row = XtVaCreateManagedWidget("actions", xmRowColumnWidgetClass, form, XmNorientation,
                                         XmHORIZONTAL, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, below,
                                         XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget close = XtVaCreateManagedWidget("Close", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(close, XmNactivateCallback, tkClose, shell);
    Widget help = XtVaCreateManagedWidget("Help", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(help, XmNactivateCallback, tkHelp,
                  reinterpret_cast<XtPointer>(static_cast<intptr_t>(help_no)));
}

// A builder window's shell, titled, and its form: the form is "work_area", the name the built-in
// resources give the rows' texts and colours under.
Widget work_area_window(Widget &shell, const char *name, const char *title) {
    shell = tkBuildShell(name, tkClose);
    XtVaSetValues(shell, XmNtitle, title, nullptr);
    return XtVaCreateWidget("work_area", xmFormWidgetClass, shell, nullptr);
}

void create_sub_window(SubWindow &w) {
    Widget form = work_area_window(w.shell, w.name, w.title);
    Widget prev = nullptr;
    for (auto &sf : w.fields) prev = bld_field(form, sf.f, prev);
    // The requirement's and preference's text values are read into buffers of 1023 characters.
    static const char *const buffered[] = {"Architecture", "OpSys", "Machines",
                                           "Features",     "Pool",  "ZV_Version"};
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
    bool by_nodes = config_info.scheduler_type == "ZV_DEFAULT";
    const bool *row = by_nodes ? nodes_only : table[model >= 1 && model <= 4 ? model : 0];
    if (nodes_shell) {
        Widget w[] = {NodeFields[0].widget, NodeFields[1].widget, NodeFields[2].widget,
                      NodeFields[3].widget, NodeFields[5].widget, BlockingRadio.widget};
        for (int i = 0; i < 6; ++i)
            if (w[i]) XtSetSensitive(w[i], row[i]);
        if (model == 3 && !by_nodes)
            XtSetSensitive(NodeFields[4].widget, True);
        else if (by_nodes || model < 1 || model > 4)
            XtSetSensitive(NodeFields[4].widget, False);
    }
    cmdSetNodeModel(model);
}

void Build_Blocking(int choice) {
    if (NodeFields[4].widget) XtSetSensitive(NodeFields[4].widget, choice == 2);
    cmdSetBlocking(choice);
}

Widget network_window();

void nodes_button(bool on) {
    for (auto &b : Other_Job_Information)
        if ((!strcmp(b.name, "Nodes") || !strcmp(b.name, "Network")) && b.widget)
            XtSetSensitive(b.widget, on);
    if (!on && nodes_shell) XtPopdown(nodes_shell);
    if (!on && network_window()) XtPopdown(network_window());
}

void create_nodes_window() {
    Widget form = work_area_window(nodes_shell, "nodes", "Nodes");
    Widget prev = bld_radio(form, NodeModelRadio, nullptr);
    for (int i = 0; i < 4; ++i) prev = bld_field(form, NodeFields[i], prev);
    Widget blk = bld_radio(form, BlockingRadio, nullptr);
    XtVaSetValues(blk, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, prev, nullptr);
    prev = bld_field(form, NodeFields[4], blk);
    prev = bld_field(form, NodeFields[5], prev);
    close_help_row(form, prev, nodes_shell, 181);
    XtManageChild(form);
    XtRealizeWidget(nodes_shell);
    Build_NodeModel(0);  // every field off until a model is chosen
    XtSetSensitive(NodeFields[4].widget, False);
}

void clear_Resources_array() {
    for (auto &r : Resources_array) XmTextSetString(r.widget, const_cast<char *>(""));
}

// Fills the fields from a resources text; 0, or -1 at a malformed entry.
int build_restore_resources(const char *text) {
    std::vector<std::string> names;
    for (auto &r : Resources_array) names.push_back(r.name);
    std::vector<std::pair<std::string, std::string>> shown;
    int rc = build_parse_resources(text, names, config_info.consumable_cpus_check, &shown);
    for (auto &v : shown)
        for (auto &r : Resources_array)
            if (r.name == v.first) XmTextSetString(r.widget, const_cast<char *>(v.second.c_str()));
    return rc;
}

void Build_Save_Resources(Widget, XtPointer, XtPointer) {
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
        bld_dialogs.push_back(err);
        found_errors = 1;
        return;
    }
    cmdSetResources(text.c_str());
    XtPopdown(resources_shell);
}

void Build_Cancel_Resources(Widget, XtPointer, XtPointer) {
    clear_Resources_array();
    bld_ensure_first();
    if (!BuilderProcs->consumable_resources.empty())
        build_restore_resources(BuilderProcs->consumable_resources.c_str());
    XtPopdown(resources_shell);
}

void Build_Resource_Requirements(Widget b, XtPointer, XtPointer) {
    if (builder_info.resources.empty()) {
        if (b) set_label(b, bld_catalog(34, 111, "No Resources").c_str());
        return;
    }
    if (resources_shell) {
        XtPopup(resources_shell, XtGrabNone);
        return;
    }
    Widget form = work_area_window(resources_shell, "resources", "Resources");
    Widget prev = nullptr;
    for (size_t i = 0; i < builder_info.resources.size(); ++i) {
        bool floating = i < builder_info.resource_flags.size() && builder_info.resource_flags[i] == 0;
        std::string label = builder_info.resources[i] + (floating ? "*" : "");
        Widget f = form_below(form, prev, "form");
        help_cb(f, 217);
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
    Widget row =
        XtVaCreateManagedWidget("actions", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL,
                                XmNtopAttachment, prev ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, prev,
                                XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget save = XtVaCreateManagedWidget("Save", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(save, XmNactivateCallback, Build_Save_Resources, nullptr);
    Widget cancel = XtVaCreateManagedWidget("Cancel", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(cancel, XmNactivateCallback, Build_Cancel_Resources, nullptr);
    Widget help = XtVaCreateManagedWidget("Help", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(help, XmNactivateCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(217)));
    XtManageChild(form);
    XtRealizeWidget(resources_shell);
}

void set_mcm_toggles() {
    if (!mcm_shell) return;
    const BldProc &p = *BuilderProcs;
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
            Widget f = bld_radio(form, r, nullptr);
            if (prev) XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, prev, nullptr);
            prev = f;
        }
        close_help_row(form, prev, mcm_shell, 273);
        XtManageChild(form);
        XtRealizeWidget(mcm_shell);
    }
    set_mcm_toggles();
    XtPopup(mcm_shell, XtGrabNone);
}

// The MCM options button at the right of the Rset field.
void add_mcm_button() {
    Field *r = field("Rset");
    if (!r || !r->widget) return;
    Widget form = XtParent(r->widget);
    mcm_button = XtVaCreateManagedWidget("MCMopts_Choice", xmPushButtonWidgetClass, form, XmNrightAttachment,
                                         XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, nullptr);
    set_label(mcm_button, "MCM Options");
    help_cb(mcm_button, 272);
    XtAddCallback(mcm_button, XmNactivateCallback, Build_MCMopts, nullptr);
    XtVaSetValues(r->widget, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, mcm_button, nullptr);
    XtSetSensitive(mcm_button, False);
}

// ---- the Network window: a section per protocol, switched on or off ----

struct NetSection {
    const char *name;
    int code;  // 0 MPI, 1 KOMI
    std::vector<Radio> rows;
    Field instances;
    Widget form = nullptr, check = nullptr, toggle = nullptr, shared = nullptr, cblabel = nullptr,
           list = nullptr, radiolabel = nullptr, radio = nullptr, text = nullptr;
};
void mode_chosen(NetSection &s, int k);
NetSection net_sections[] = {
    {"MPI",
     0,
     {{"MPI_Usage",
       "Usage",
       [](int k) { cmdSetNetUsage1(k); },
       191,
       {{"MPI_Shared", "Shared"}, {"MPI_Not_Shared", "Not Shared"}}},
      {"MPI_Mode",
       "Mode",
       [](int k) { mode_chosen(net_sections[0], k); },
       192,
       {{"MPI_IP", "IP"}, {"MPI_US", "US"}}},
      {"MPI_Level",
       "Level",
       [](int k) { cmdSetNetSClass1(k); },
       215,
       {{"MPI_Low", "Low"}, {"MPI_Average", "Average"}, {"MPI_High", "High"}}}},
     {"MPI_Instances", "Instances", TEXT, cmdSetMpiInstances, 249, {}}},
    {"KOMI",
     1,
     {{"KOMI_Usage",
       "Usage",
       [](int k) { cmdSetNetUsage1(2 + k); },
       191,
       {{"KOMI_Shared", "Shared"}, {"KOMI_Not_Shared", "Not Shared"}}},
      {"KOMI_Mode",
       "Mode",
       [](int k) { mode_chosen(net_sections[1], k); },
       192,
       {{"KOMI_IP", "IP"}, {"KOMI_US", "US"}}},
      {"KOMI_Level",
       "Level",
       [](int k) { cmdSetNetSClass1(3 + k); },
       215,
       {{"KOMI_Low", "Low"}, {"KOMI_Average", "Average"}, {"KOMI_High", "High"}}}},
     {"KOMI_Instances", "Instances", TEXT, cmdSetKomiInstances, 249, {}}},
};
Widget network_shell = nullptr;

// The Parallel window's PVM section: usage and an IP mode, no level and no instances.
NetSection pvm_section = {"PVM",
                          3,
                          {{"PVM_Usage",
                            "Adapter Usage",
                            [](int k) { cmdSetNetUsage1(4 + k); },
                            191,
                            {{"PVM_Shared", "Shared"}, {"PVM_Not_Shared", "Not Shared"}}},
                           {"PVM_Mode", "Mode", [](int) { cmdSetNetMode1(4); }, 192, {{"PVM_IP", "IP"}}}},
                          {nullptr, nullptr, TEXT, nullptr, 0, {}}};
Widget parallel_shell = nullptr;

// The Level row is live only while the mode is US.
void level_follows_mode(NetSection &s) {
    if (s.rows.size() < 3 || !s.rows[2].widget) return;
    Widget us = XtNameToWidget(s.rows[1].widget, (std::string(s.name) + "_US").c_str());
    bool on = s.toggle && XmToggleButtonGadgetGetState(s.toggle) && us && XmToggleButtonGadgetGetState(us);
    XtSetSensitive(XtParent(s.rows[2].widget), on);
}

void mode_chosen(NetSection &s, int k) {
    cmdSetNetMode1(2 * s.code + k);
    level_follows_mode(s);
}

void sensitize_protocol(NetSection &s, bool on) {
    for (Widget w : {s.cblabel, s.list, s.radiolabel, s.radio, s.text})
        if (w) XtSetSensitive(w, on);
    level_follows_mode(s);
}

std::string net_list_text(NetSection &s) {
    Widget t = s.list ? XtNameToWidget(s.list, "*Text") : nullptr;
    if (!t) return "";
    char *c = XmTextFieldGetString(t);
    std::string v = c ? c : "";
    XtFree(c);
    size_t b = v.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = v.find_last_not_of(' ');
    return v.substr(b, e - b + 1);
}

void net_list_set(NetSection &s, const std::string &v) {
    if (!s.list) return;
    if (Widget t = XtNameToWidget(s.list, "*Text")) XmTextFieldSetString(t, const_cast<char *>(v.c_str()));
}

void raise_requirements() {
    if (SubWindow *w = sub_window("Requirements"))
        if (w->shell) XtPopup(w->shell, XtGrabNone);
}

// Refused while an Adapter requirement stands: the user is sent to the Requirements window.
bool adapter_refuses(Widget toggle) {
    if (found_adapter != 1 || conv_tfs_user != 0) return false;
    XmToggleButtonGadgetSetState(toggle, False, False);
    raise_requirements();
    bld_dialog(1, "error", bld_catalog(33, 233, "2539-154  Cannot set both Adapter Requirement and Network."),
               198);
    return true;
}

void parallel_button_follows();

void bldProtocol_cb(Widget w, XtPointer client, XtPointer) {
    auto &s = *static_cast<NetSection *>(client);
    bool on = XmToggleButtonGadgetGetState(w);
    if (on && adapter_refuses(w)) return;
    sensitize_protocol(s, on);
    if (!on) cmdClearNet(s.name);
    if (s.code == 3) parallel_button_follows();
}

void bldMPI_KOMI_cb(Widget w, XtPointer, XtPointer) {
    bool on = XmToggleButtonGadgetGetState(w);
    if (on && adapter_refuses(w)) return;
    cmdSetNetMPI_KOMI(on ? 1 : 0);
    NetSection &mpi = net_sections[0], &komi = net_sections[1];
    set_label(mpi.toggle, on ? "MPI_KOMI" : "MPI     ");
    XtSetSensitive(komi.form, !on);
    if (!on && komi.toggle && XmToggleButtonGadgetGetState(komi.toggle)) sensitize_protocol(komi, true);
}

void add_network_names(NetSection &s) {
    for (const auto &n : builder_info.networks) {
        XmString x = XmStringCreateLocalized(const_cast<char *>(n.c_str()));
        Widget l = XtNameToWidget(s.list, "*List");
        if (!l || !XmListItemExists(l, x)) XmComboBoxAddItem(s.list, x, 0, False);
        XmStringFree(x);
    }
}

void bldCreate_Protocol(Widget parent, NetSection &s, int help, Widget above) {
    Widget frame = form_below(parent, above, s.code == 0 ? "mpifrm" : s.code == 1 ? "komifrm" : "pvmfrm");
    s.form = XtVaCreateManagedWidget(s.name, xmFormWidgetClass, frame, XmNleftAttachment, XmATTACH_FORM,
                                     XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                                     XmNbottomAttachment, XmATTACH_FORM, nullptr);
    help_cb(s.form, help);
    std::string n = s.name;
    s.check = XtVaCreateManagedWidget((n + "CK").c_str(), xmRowColumnWidgetClass, s.form, XmNtopAttachment,
                                      XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    s.toggle = XtVaCreateManagedWidget("button_0", xmToggleButtonGadgetClass, s.check, nullptr);
    set_label(s.toggle, s.code == 0 ? "MPI     " : s.name);
    XtAddCallback(s.toggle, XmNvalueChangedCallback, bldProtocol_cb, &s);
    help_cb(s.check, 189);
    if (s.code == 0) {
        Widget ck = XtVaCreateManagedWidget("MPICKmpi_komi", xmRowColumnWidgetClass, s.form, XmNtopAttachment,
                                            XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget,
                                            s.check, nullptr);
        s.shared = XtVaCreateManagedWidget("button_0", xmToggleButtonGadgetClass, ck, nullptr);
        set_label(s.shared, bld_catalog(34, 126, "Share windows between MPI and KOMI").c_str());
        XtAddCallback(s.shared, XmNvalueChangedCallback, bldMPI_KOMI_cb, nullptr);
        help_cb(ck, 248);
    }
    s.cblabel = XtVaCreateManagedWidget((n + "CBlabel").c_str(), xmLabelWidgetClass, s.form, XmNtopAttachment,
                                        XmATTACH_WIDGET, XmNtopWidget, s.check, XmNleftAttachment,
                                        XmATTACH_FORM, nullptr);
    set_label(s.cblabel, bld_catalog(34, 89, "Adapter/Network").c_str());
    s.list = XtVaCreateManagedWidget((n + "CB").c_str(), xmComboBoxWidgetClass, s.form, XmNcomboBoxType,
                                     XmDROP_DOWN_COMBO_BOX, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                                     s.check, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, s.cblabel,
                                     nullptr);
    help_cb(s.list, 190);
    if (Widget t = XtNameToWidget(s.list, "*Text"))
        XtAddCallback(t, XmNmodifyVerifyCallback, tkName, nullptr);
    add_network_names(s);
    s.radiolabel = XtVaCreateManagedWidget((n + "radiolabel").c_str(), xmLabelWidgetClass, s.form,
                                           XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, s.list,
                                           XmNleftAttachment, XmATTACH_FORM, nullptr);
    set_label(s.radiolabel, bld_catalog(34, 90, "Optional Settings").c_str());
    s.radio = XtVaCreateManagedWidget((n + "radio").c_str(), xmFormWidgetClass, s.form, XmNtopAttachment,
                                      XmATTACH_WIDGET, XmNtopWidget, s.radiolabel, XmNleftAttachment,
                                      XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    Widget prev = nullptr;
    for (auto &r : s.rows) {
        Widget f = bld_radio(s.radio, r, nullptr);
        if (prev) XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, prev, nullptr);
        prev = f;
    }
    if (s.instances.name) {
        s.text = XtVaCreateManagedWidget((n + "text").c_str(), xmFormWidgetClass, s.form, XmNtopAttachment,
                                         XmATTACH_WIDGET, XmNtopWidget, s.radio, XmNleftAttachment,
                                         XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
        bld_field(s.text, s.instances, nullptr);
        XtAddCallback(s.instances.widget, XmNmodifyVerifyCallback, tkDgtMaxo, nullptr);
    }
    XtManageChild(frame);
    sensitize_protocol(s, false);
}

void clear_protocol(NetSection &s) {
    if (builder_info.networks.empty() || !s.toggle) return;
    XmToggleButtonGadgetSetState(s.toggle, False, False);
    sensitize_protocol(s, false);
    net_list_set(s, "");
    if (Widget l = XtNameToWidget(s.list, "*List")) XmListDeselectAllItems(l);
    set_field(s.instances, "");
    for (auto &r : s.rows) set_radio(r, -1);
}

void show_protocol(NetSection &s, const NetSetting &n) {
    if (!s.toggle || n.protocol.empty()) return;
    XmToggleButtonGadgetSetState(s.toggle, True, False);
    net_list_set(s, n.network_type);
    set_radio(s.rows[0], n.adapter_usage == "shared" ? 0 : n.adapter_usage == "not_shared" ? 1 : -1);
    set_radio(s.rows[1], strcasecmp(n.comm_mode.c_str(), "IP") == 0   ? 0
                         : strcasecmp(n.comm_mode.c_str(), "US") == 0 ? 1
                                                                      : -1);
    if (s.rows.size() > 2)
        set_radio(s.rows[2], n.comm_level == "low"       ? 0
                             : n.comm_level == "average" ? 1
                             : n.comm_level == "high"    ? 2
                                                         : -1);
    set_field(s.instances, n.instances);
    sensitize_protocol(s, true);
}

// One switched-on section into the step: 0, or 1 when its list is empty.
int set_get_net(NetSection &s) {
    cmdSetNet(s.name);
    std::string v = net_list_text(s);
    if (v.empty()) {
        Widget shell = s.code == 3 ? parallel_shell : network_shell;
        if (shell) XtPopup(shell, XtGrabNone);
        bld_dialog(
            1, "error",
            bld_catalog(33, 228, "You must select or enter a value for the Adapter/Network Selection Box."),
            190);
        found_errors = 1;
        return 1;
    }
    (s.code == 0 ? cmdSetMPINetType : s.code == 1 ? cmdSetKOMINetType : cmdSetPVMNetType)(v.c_str());
    if (s.instances.setter) s.instances.setter(field_text(s.instances).c_str());
    return 0;
}

void Build_Network(Widget, XtPointer, XtPointer) {
    if (network_shell) {
        xze_get_builder_config(MyUserName);
        for (auto &s : net_sections) add_network_names(s);
        XtPopup(network_shell, XtGrabNone);
        return;
    }
    Widget form = work_area_window(network_shell, "network", "Network");
    bldCreate_Protocol(form, net_sections[0], 187, nullptr);
    bldCreate_Protocol(form, net_sections[1], 188, XtParent(net_sections[0].form));
    close_help_row(form, XtParent(net_sections[1].form), network_shell, 182);
    XtManageChild(form);
    XtRealizeWidget(network_shell);
}

Widget network_window() { return network_shell; }

// The Parallel window's fields show the step. Its button is live only while the step holds a
// PVM section (a restored network.PVM statement), so that section can be seen and changed.
Field Parallel[] = {
    {"min_processors", "Min # of Nodes", TEXT, cmdSetMinProc, 119, {}},
    {"max_processors", "Max # of Nodes", TEXT, cmdSetMaxProc, 120, {}},
    {"parallel_path", "Parallel Path", TEXT, cmdSetParPath, 122, {}},
};

void Build_Parallel(Widget button) {
    if (!parallel_shell) {
        Widget form = work_area_window(parallel_shell, "parallel", "PVM");
        Widget fldfrm = form_below(form, nullptr, "fldfrm");
        Widget fldform = XtVaCreateManagedWidget("fldform", xmFormWidgetClass, fldfrm, XmNleftAttachment,
                                                 XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
        Widget prev = nullptr;
        for (auto &f : Parallel) prev = bld_field(fldform, f, prev);
        XtManageChild(fldfrm);
        Widget below = fldfrm;
        if (!builder_info.networks.empty()) {
            bldCreate_Protocol(form, pvm_section, 118, fldfrm);
            below = XtParent(pvm_section.form);
        } else {
            Widget frame = form_below(form, fldfrm, "pvmfrm");
            Widget ck = XtVaCreateManagedWidget("PVMCK", xmRowColumnWidgetClass, frame, nullptr);
            Widget t = XtVaCreateManagedWidget("button_0", xmToggleButtonGadgetClass, ck, nullptr);
            set_label(t, bld_catalog(34, 88, "No Configured Adapters").c_str());
            help_cb(ck, 197);
            XtManageChild(frame);
            below = frame;
        }
        close_help_row(form, below, parallel_shell, 118);
        XtManageChild(form);
    }
    if (button) {
        XtSetSensitive(button, False);
        XtAddCallback(
            button, XmNactivateCallback,
            [](Widget, XtPointer, XtPointer) {
                if (parallel_shell) XtPopup(parallel_shell, XtGrabNone);
            },
            nullptr);
    }
}

void parallel_button_follows() {
    bool on = pvm_section.toggle && BuilderProcs && BuilderProcs->net_pvm.protocol == "PVM";
    for (auto &b : Other_Job_Information)
        if (!strcmp(b.name, "Parallel") && b.widget) XtSetSensitive(b.widget, on);
}

void clear_networks() {
    for (auto &s : net_sections) clear_protocol(s);
    clear_protocol(pvm_section);
    NetSection &mpi = net_sections[0];
    if (mpi.shared) {
        XmToggleButtonGadgetSetState(mpi.shared, False, False);
        set_label(mpi.toggle, "MPI     ");
        XtSetSensitive(net_sections[1].form, True);
    }
}

void show_networks() {
    if (!network_shell) return;
    const BldProc &p = *BuilderProcs;
    show_protocol(net_sections[0], p.net_mpi);
    show_protocol(net_sections[1], p.net_komi);
    show_protocol(pvm_section, p.net_pvm);
    parallel_button_follows();
    for (auto &f : Parallel) {
        if (&f == &Parallel[2])
            set_field(f, p.parallel_path);
        else {
            int v = &f == &Parallel[0] ? p.min_processors : p.max_processors;
            set_field(f, v >= 0 ? std::to_string(v) : "");
        }
    }
    if (net_sections[0].shared) {
        XmToggleButtonGadgetSetState(net_sections[0].shared, p.mpi_komi == 1, False);
        set_label(net_sections[0].toggle, p.mpi_komi == 1 ? "MPI_KOMI" : "MPI     ");
        XtSetSensitive(net_sections[1].form, p.mpi_komi != 1);
    }
}

NetSection *net_section(const char *name) {
    for (auto &s : net_sections)
        if (!strcmp(s.name, name)) return &s;
    if (!strcmp(name, "PVM") && pvm_section.toggle) return &pvm_section;
    return nullptr;
}

// ---- choice lists: features, pools and classes ----

std::string chosen_text(XtPointer call) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call);
    char *text = nullptr;
    if (cbs && cbs->value) XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string t = text ? text : "";
    XtFree(text);
    return t;
}

void not_a_selection(Widget over, int help) {
    std::string t = bld_catalog(33, 123, "2539-007 Not a valid selection.  Field is not set.");
    bld_dialogs.push_back(t);
    tkErrorDialogue(over, "error", bld_catalog(34, 103, "Error").c_str(), t.c_str(), nullptr, nullptr,
                    nullptr, nullptr, help);
}

Field *sub_field(const char *window, const char *name) {
    if (SubWindow *w = sub_window(window))
        for (auto &sf : w->fields)
            if (!strcmp(sf.f.name, name)) return &sf.f;
    return nullptr;
}

// Which list window is open and the field its choice goes to.
struct ListChoice {
    const char *window, *field;
    int help;
};
const ListChoice list_choices[] = {{"Requirements", "Features", 177},
                                   {"Preferences", "Features", 177},
                                   {"Requirements", "Pool", 176},
                                   {"Preferences", "Pool", 176}};
Widget last_choices_box = nullptr;
Widget tfs_box = nullptr;  // the question about an Adapter "tfs_user", while it is open

void list_selected_cb(Widget w, XtPointer client, XtPointer call) {
    const auto *c = static_cast<const ListChoice *>(client);
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call);
    std::string t = chosen_text(call);
    if (cbs && cbs->reason == XmCR_NO_MATCH) {
        if (!t.empty()) not_a_selection(w, c->help);
        return;
    }
    if (Field *f = sub_field(c->window, c->field)) set_field(*f, t);
}

void Build_List_Choices(Widget, XtPointer client, XtPointer) {
    const auto *c = static_cast<const ListChoice *>(client);
    bool features = !strcmp(c->field, "Features");
    std::vector<std::string> names;
    for (const auto &n : features ? builder_info.features : builder_info.pools)
        if (n != "default") names.push_back(n);
    if (names.empty()) {
        std::string t = features ? bld_catalog(34, 34, "There are no configured Feature choices available.")
                                 : bld_catalog(34, 35, "There are no configured Pool choices available.");
        bld_dialogs.push_back(t);
        tkInformationDialogue(job_build_window, features ? "Configured Features" : "Configured Pools",
                              bld_catalog(34, 102, "Information").c_str(), t.c_str(), nullptr, nullptr,
                              features ? 195 : 196);
        return;
    }
    std::vector<XmString> items;
    for (const auto &n : names) items.push_back(XmStringCreateLocalized(const_cast<char *>(n.c_str())));
    SubWindow *w = sub_window(c->window);
    last_choices_box =
        tkCreateChoicesBox(w && w->shell ? w->shell : job_build_window,
                           features ? bld_catalog(34, 75, "List of Features").c_str()
                                    : bld_catalog(34, 77, "List of Pools").c_str(),
                           features ? "features" : "pools",
                           features ? bld_catalog(34, 76, "Configured Features").c_str()
                                    : bld_catalog(34, 78, "Configured Pools").c_str(),
                           static_cast<int>(items.size()), items.data(), list_selected_cb, nullptr, c->help,
                           true, nullptr, false, const_cast<ListChoice *>(c));
    XtAddCallback(last_choices_box, XmNnoMatchCallback, list_selected_cb, const_cast<ListChoice *>(c));
    for (auto x : items) XmStringFree(x);
}

// A choice button at the right of a field's row.
Widget choice_button(Field &f, const char *name, const char *label, XtCallbackProc action, XtPointer client,
                     int help) {
    if (!f.widget) return nullptr;
    Widget form = XtParent(f.widget);
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, form, XmNrightAttachment, XmATTACH_FORM,
                                       XmNtopAttachment, XmATTACH_FORM, nullptr);
    set_label(b, label);
    help_cb(b, help);
    XtAddCallback(b, XmNactivateCallback, action, client);
    XtVaSetValues(f.widget, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, b, nullptr);
    return b;
}

void add_list_buttons() {
    const char *names[] = {"Req_Feature_Choice", "Prf_Feature_Choice", "Req_Pool_Choice", "Prf_Pool_Choice"};
    for (int i = 0; i < 4; ++i)
        if (Field *f = sub_field(list_choices[i].window, list_choices[i].field))
            choice_button(*f, names[i], "Choices", Build_List_Choices,
                          const_cast<ListChoice *>(&list_choices[i]), list_choices[i].help);
}

// The classes: "zvclass" first (more than two lines: there are classes), then "zvclass -l", whose
// blocks each begin with a line of ten "=" and name the class after the next line's 22 characters.
struct ClassRun {
    TkCollected c;
    int stage = 0;
    std::string name;
};
Widget class_box = nullptr;
std::vector<std::string> class_items;
int class_runs_pending = 0;

std::vector<std::string> class_names(const std::vector<std::string> &lines) {
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].compare(0, 10, "==========") != 0 || lines[i + 1].size() <= 22) continue;
        std::string rest = lines[i + 1].substr(22);
        size_t b = rest.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        size_t e = rest.find_first_of(" \t\r\n", b);
        names.push_back(rest.substr(b, e == std::string::npos ? std::string::npos : e - b));
    }
    return names;
}

void class_detailed(XtPointer client, XtIntervalId *) {
    auto *r = static_cast<ClassRun *>(client);
    --class_runs_pending;
    std::vector<std::string> pieces;
    for (const auto &l : r->c.lines)
        for (size_t b = 0; b < l.size(); b += 80) pieces.push_back(l.substr(b, 80));
    if (pieces.empty())
        xzelva_dprintf(LOG, 33, 224, "2539-145 Could not get details for the selected class.\n");
    else
        tkStringsPopup(pieces, bld_catalog(34, 92, "Class Details").c_str(), 168);
    std::string all;
    for (const auto &l : pieces) all += l;
    if (!all.empty()) bld_dialogs.push_back(all);
    delete r;
}

// The lines of "zvclass -l" and the class's name.
void cmdClassDetails(const std::string &name) {
    auto *r = new ClassRun;
    r->c.done.procedure = class_detailed;
    ++class_runs_pending;
    tkCollect({"zvclass", "-l", name}, &r->c);
}

void class_selected_cb(Widget, XtPointer, XtPointer call) {
    std::string t = chosen_text(call);
    size_t b = t.find_first_not_of(' ');
    std::string word = b == std::string::npos ? "" : t.substr(b, t.find(' ', b) - b);
    if (Field *f = field("Class")) set_field(*f, word);
    class_box = nullptr;
}

void class_details_cb(Widget w, XtPointer, XtPointer) {
    Widget t = XmSelectionBoxGetChild(w, XmDIALOG_TEXT);
    char *c = t ? XmTextFieldGetString(t) : nullptr;
    std::string name = c ? c : "";
    XtFree(c);
    size_t b = name.find_first_not_of(' ');
    name = b == std::string::npos ? "" : name.substr(b, name.find(' ', b) - b);
    if (name.empty()) {
        xzelva_dprintf(LOG, 33, 224, "2539-145 Could not get details for the selected class.\n");
        return;
    }
    cmdClassDetails(name);
}

void class_listed(XtPointer client, XtIntervalId *) {
    auto *r = static_cast<ClassRun *>(client);
    if (r->stage == 0) {
        if (r->c.lines.size() <= 2) {
            xzelva_dprintf(LOG, 33, 225, "2539-146 No Class Choices are available\n");
            --class_runs_pending;
            delete r;
            return;
        }
        r->stage = 1;
        r->c.lines.clear();
        tkCollect({"zvclass", "-l"}, &r->c);
        return;
    }
    --class_runs_pending;
    class_items = class_names(r->c.lines);
    delete r;
    std::vector<XmString> items;
    for (const auto &n : class_items) items.push_back(XmStringCreateLocalized(const_cast<char *>(n.c_str())));
    class_box = tkCreateChoicesBox(job_build_window, bld_catalog(34, 71, "List of Classes").c_str(),
                                   "class_select", bld_catalog(34, 72, "Class Selections").c_str(),
                                   static_cast<int>(items.size()), items.data(), class_selected_cb, nullptr,
                                   127, false, class_details_cb, true, nullptr);
    if (Widget ap = XmSelectionBoxGetChild(class_box, XmDIALOG_APPLY_BUTTON))
        set_label(ap, bld_catalog(34, 92, "Details").c_str());
    for (auto x : items) XmStringFree(x);
}

void Build_Class_Choices(Widget, XtPointer, XtPointer) {
    auto *r = new ClassRun;
    r->c.done.procedure = class_listed;
    ++class_runs_pending;
    tkCollect({"zvclass"}, &r->c);
}

// ---- the geometry window: one field of task IDs per node ----

Widget geometry_shell = nullptr;
std::vector<Widget> NodeTidInput;

void Build_Save_Geometry(Widget, XtPointer, XtPointer) {
    std::vector<std::string> nodes;
    for (Widget w : NodeTidInput) {
        char *t = XmTextGetString(w);
        nodes.emplace_back(t ? t : "");
        XtFree(t);
    }
    std::string err, text = build_save_geometry(nodes, &err);
    if (!err.empty()) {
        bld_dialogs.push_back(err);
        tkErrorDialogue(geometry_shell, "error", bld_catalog(34, 103, "Error").c_str(), err.c_str(), nullptr,
                        nullptr, nullptr, nullptr, 208);
        return;
    }
    set_field(NodeFields[5], text);
    cmdSetTaskGeometry(text.c_str());
    XtPopdown(geometry_shell);
}

void set_geometry_nodes(const char *answer) {
    int n = bld_atoix(answer);
    if (n < 0) n = 0;
    // Each answer makes a fresh window; the one before stays hidden.
    if (geometry_shell) XtPopdown(geometry_shell);
    Widget form = work_area_window(geometry_shell, "tgeometry", "Task Geometry");
    Widget sw = XtVaCreateManagedWidget("sw_geometry", xmScrolledWindowWidgetClass, form, XmNscrollingPolicy,
                                        XmAUTOMATIC, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment,
                                        XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNwidth, 360,
                                        XmNheight, n > 6 ? 240 : 40 * n + 20, nullptr);
    Widget inner = XtVaCreateWidget("form_geometry", xmFormWidgetClass, sw, nullptr);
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
    Widget row = XtVaCreateManagedWidget("actions", xmRowColumnWidgetClass, form, XmNorientation,
                                         XmHORIZONTAL, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, sw,
                                         XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget save = XtVaCreateManagedWidget("Save", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(save, XmNactivateCallback, Build_Save_Geometry, nullptr);
    Widget cancel = XtVaCreateManagedWidget("Cancel", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(cancel, XmNactivateCallback, tkClose, geometry_shell);
    Widget help = XtVaCreateManagedWidget("Help", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(help, XmNactivateCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(208)));
    XtManageChild(form);
    XtRealizeWidget(geometry_shell);
    XtPopup(geometry_shell, XtGrabNone);
}

void Build_Size_Geometry(Widget, XtPointer, XtPointer) {
    bldPrompt("prompt", bld_catalog(34, 105, "Nodes for Custom Geometry").c_str(), "Number of nodes", "",
              set_geometry_nodes, 207, false);
}

// ---- cluster files: rows of a local and a remote file ----

struct ClusterFiles {
    const char *name, *title, *left, *right, *field;
    int help;
    std::vector<std::string> BldProc::*list;
    size_t slots = 10;
    Widget shell = nullptr, lcol = nullptr, rcol = nullptr;
    std::vector<std::pair<Widget, Widget>> rows = {};
};
ClusterFiles cluster_windows[] = {
    {"cloutfile", "Cluster Output Files", "Copy to local file", "... from remote file", "ClusterOutput", 268,
     &BldProc::cluster_output_files},
    {"clinfile", "Cluster Input Files", "Copy from local file", "... to remote file", "ClusterInput", 269,
     &BldProc::cluster_input_files},
};

std::string row_text(Widget w) {
    char *t = XmTextFieldGetString(w);
    std::string v = t ? t : "";
    XtFree(t);
    return v;
}

void build_add_cluster_row(ClusterFiles &c) {
    int k = static_cast<int>(c.rows.size()) + 1;
    Widget l = XtVaCreateManagedWidget(("l" + std::to_string(k)).c_str(), xmTextFieldWidgetClass, c.lcol,
                                       XmNcolumns, 30, nullptr);
    Widget r = XtVaCreateManagedWidget(("r" + std::to_string(k)).c_str(), xmTextFieldWidgetClass, c.rcol,
                                       XmNcolumns, 30, nullptr);
    help_cb(l, c.help);
    help_cb(r, c.help);
    c.rows.emplace_back(l, r);
}

// Row index + 1 shows the entry, cut at commas and blanks.
void build_set_cluster_file(ClusterFiles &c, size_t index, const std::string *entry) {
    while (c.rows.size() <= index) build_add_cluster_row(c);
    std::string local, remote;
    if (entry) {
        std::vector<std::string> parts;
        size_t b = 0;
        while (b < entry->size()) {
            size_t e = entry->find_first_of(", ", b);
            if (e == std::string::npos) e = entry->size();
            if (e > b) parts.push_back(entry->substr(b, e - b));
            b = e + 1;
        }
        if (!parts.empty()) local = parts[0];
        if (parts.size() > 1) remote = parts[1];
    }
    XmTextFieldSetString(c.rows[index].first, const_cast<char *>(local.c_str()));
    XmTextFieldSetString(c.rows[index].second, const_cast<char *>(remote.c_str()));
}

void clear_cluster_files(ClusterFiles &c, size_t count) {
    for (size_t i = 0; i < count && i < c.rows.size(); ++i) build_set_cluster_file(c, i, nullptr);
}

void Build_Save_Cluster(Widget, XtPointer client, XtPointer) {
    auto &c = *static_cast<ClusterFiles *>(client);
    if (c.rows.empty()) {
        XtPopdown(c.shell);
        return;
    }
    bld_ensure_first();
    std::vector<std::string> &list = BuilderProcs->*c.list;
    list.clear();
    for (auto &row : c.rows) {
        std::string l = row_text(row.first), r = row_text(row.second);
        if (l.empty() && r.empty()) continue;
        if (l.empty() || r.empty()) {
            std::string t = bld_catalog(33, 314,
                                        "2539-128 Full path names for both local and remote files must be "
                                        "specified for Cluster input file or Cluster output file.");
            bld_dialogs.push_back(t);
            tkErrorDialogue(c.shell, "error", bld_catalog(34, 103, "Error").c_str(), t.c_str(), nullptr,
                            nullptr, nullptr, nullptr, c.help);
            if (Field *f = field(c.field)) set_field(*f, list.empty() ? "" : list[0]);
            return;
        }
        list.push_back(l + "," + r);
        XmTextFieldSetString(row.first, const_cast<char *>(""));
        XmTextFieldSetString(row.second, const_cast<char *>(""));
    }
    if (Field *f = field(c.field)) set_field(*f, list.empty() ? "" : list[0]);
    XtPopdown(c.shell);
}

void Build_Cluster_Files(Widget, XtPointer client, XtPointer) {
    auto &c = *static_cast<ClusterFiles *>(client);
    bld_ensure_first();
    // A text typed in the main window's field becomes the first entry.
    if (Field *f = field(c.field))
        if (f->widget) f->setter(field_text(*f).c_str());
    const std::vector<std::string> &list = BuilderProcs->*c.list;
    if (!c.shell) {
        size_t n = c.slots;
        if (list.size() > c.slots) {
            n = list.size();
            c.slots = n + 1;
        }
        Widget form = work_area_window(c.shell, c.name, c.title);
        c.lcol = XtVaCreateManagedWidget("lrowcolumn", xmRowColumnWidgetClass, form, XmNtopAttachment,
                                         XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
        c.rcol = XtVaCreateManagedWidget("rrowcolumn", xmRowColumnWidgetClass, form, XmNtopAttachment,
                                         XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget,
                                         c.lcol, nullptr);
        Widget hl = XtVaCreateManagedWidget("lheader", xmLabelWidgetClass, c.lcol, nullptr);
        set_label(hl, c.left);
        Widget hr = XtVaCreateManagedWidget("rheader", xmLabelWidgetClass, c.rcol, nullptr);
        set_label(hr, c.right);
        for (size_t i = 0; i < n; ++i) build_add_cluster_row(c);
        Widget row = XtVaCreateManagedWidget("actions", xmRowColumnWidgetClass, form, XmNorientation,
                                             XmHORIZONTAL, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                                             c.lcol, XmNleftAttachment, XmATTACH_FORM, nullptr);
        Widget close = XtVaCreateManagedWidget("Close", xmPushButtonWidgetClass, row, nullptr);
        XtAddCallback(close, XmNactivateCallback, Build_Save_Cluster, &c);
        Widget add = XtVaCreateManagedWidget("Add_Row", xmPushButtonWidgetClass, row, nullptr);
        set_label(add, "Add Row");
        XtAddCallback(
            add, XmNactivateCallback,
            [](Widget, XtPointer cl, XtPointer) { build_add_cluster_row(*static_cast<ClusterFiles *>(cl)); },
            &c);
        Widget cancel = XtVaCreateManagedWidget("Cancel", xmPushButtonWidgetClass, row, nullptr);
        XtAddCallback(cancel, XmNactivateCallback, tkClose, c.shell);
        Widget help = XtVaCreateManagedWidget("Help", xmPushButtonWidgetClass, row, nullptr);
        XtAddCallback(help, XmNactivateCallback, tkHelp,
                      reinterpret_cast<XtPointer>(static_cast<intptr_t>(c.help)));
        XtManageChild(form);
        XtRealizeWidget(c.shell);
    }
    for (size_t i = 0; i < list.size(); ++i) build_set_cluster_file(c, i, &list[i]);
    // The window serves every step: rows past this step's entries are emptied.
    for (size_t i = list.size(); i < c.rows.size(); ++i) build_set_cluster_file(c, i, nullptr);
    XtPopup(c.shell, XtGrabNone);
}

// ---- target clusters ----

Widget cluster_select_window = nullptr;
Widget builder_submit_button = nullptr;
std::string submit_label = "Submit";  // the label's text (a label shows only its first line back)

void relabel_submit(const std::string &list) {
    if (!builder_submit_button) return;
    // These labels have no catalog entry of their own.
    std::string t = strcasecmp(list.c_str(), "any") == 0 ? std::string("Submit to any cluster")
                    : list.empty()                       ? std::string("Submit")
                                                         : "Submit to\n" + list + " ";
    set_label(builder_submit_button, t.c_str());
    submit_label = t;
}

std::string chosen_clusters() {
    std::string list;
    Widget box = XtNameToWidget(cluster_select_window, "*cluster_select_box");
    if (!box) return list;
    if (Widget any = XtNameToWidget(box, "any"))
        if (XmToggleButtonGadgetGetState(any)) return "any";
    for (const auto &n : config_info.clusters)
        if (Widget t = XtNameToWidget(box, n.c_str()))
            if (XmToggleButtonGadgetGetState(t)) list += n + " ";
    return list;
}

void bldSubmitCluster(const std::string &list);

void cluster_ok(Widget, XtPointer for_builder, XtPointer) {
    std::string list = chosen_clusters();
    XtDestroyWidget(cluster_select_window);
    cluster_select_window = nullptr;
    if (for_builder) {
        cmdSetCluster(list.c_str());
        relabel_submit(list);
    } else {
        bldSubmitCluster(list);
    }
}

void bldClusterSelect(Widget parent, bool for_builder) {
    if (cluster_select_window) XtDestroyWidget(cluster_select_window);
    cluster_select_window = tkBuildShell("launch", tkClose);
    XtVaSetValues(cluster_select_window, XmNtitle, "Select cluster", XmNtransientFor, parent, nullptr);
    Widget form = XtVaCreateWidget("cluster_select", xmFormWidgetClass, cluster_select_window, nullptr);
    help_cb(form, 265);
    Widget frame =
        XtVaCreateManagedWidget("cluster_select_frame", xmRowColumnWidgetClass, form, XmNtopAttachment,
                                XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget label = XtVaCreateManagedWidget("cluster_select_label", xmLabelWidgetClass, frame, nullptr);
    set_label(label, "Select one or more clusters or any");
    Widget box = XtVaCreateManagedWidget("cluster_select_box", xmRowColumnWidgetClass, frame, nullptr);
    for (const auto &n : config_info.clusters)
        XtVaCreateManagedWidget(n.c_str(), xmToggleButtonGadgetClass, box, nullptr);
    XtVaCreateManagedWidget("any", xmToggleButtonGadgetClass, box, nullptr);
    Widget row = XtVaCreateManagedWidget("actions", xmRowColumnWidgetClass, form, XmNorientation,
                                         XmHORIZONTAL, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, frame,
                                         XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget ok = XtVaCreateManagedWidget("Ok", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(ok, XmNactivateCallback, cluster_ok, for_builder ? ok : nullptr);
    Widget cancel = XtVaCreateManagedWidget("Cancel", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(cancel, XmNactivateCallback, tkClose, cluster_select_window);
    Widget help = XtVaCreateManagedWidget("Help", xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(help, XmNactivateCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(265)));
    XtManageChild(form);
    XtRealizeWidget(cluster_select_window);
    XtPopup(cluster_select_window, XtGrabExclusive);
}

void BuildCluster(Widget, XtPointer, XtPointer) { bldClusterSelect(job_build_window, true); }

void bldSubmitCluster(const std::string &list) {
    submit_cluster = list;
    if (!submit_shell) return;
    std::string t = strcasecmp(list.c_str(), "any") == 0 ? bld_catalog(34, 152, "Submit a job to any cluster")
                    : list.empty()                       ? bld_catalog(34, 153, "Submit a job")
                                   : bld_catalog(34, 151, "Submit a job to %1$s ", list.c_str());
    XtVaSetValues(submit_shell, XmNtitle, t.c_str(), nullptr);
    XtPopdown(submit_shell);
    XtPopup(submit_shell, XtGrabNone);
}

// A set choice must show on the windows' dark backgrounds, where the computed fill is only a shade
// of the background itself.
void show_set_toggles(Widget w) {
    static Pixel fill = 0;
    static bool have = false;
    if (!have) {
        XColor exact, shown;
        Colormap cm = DefaultColormapOfScreen(XtScreen(w));
        if (!XAllocNamedColor(XtDisplay(w), cm, "gold", &shown, &exact)) return;
        fill = shown.pixel;
        have = true;
    }
    if (XmIsToggleButtonGadget(w) || XmIsToggleButton(w)) {
        XtVaSetValues(w, XmNselectColor, fill, nullptr);
        return;
    }
    if (!XtIsComposite(w)) return;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; ++i) show_set_toggles(kids[i]);
}

void create_builder() {
    xze_get_builder_config(MyUserName);
    signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write, not the interface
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
    Widget fr3 =
        XtVaCreateManagedWidget("fr3", xmFormWidgetClass, main, XmNfractionBase, 10 * per_row - 1,
                                XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, acts,
                                XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    int i = 0;
    Widget above = nullptr;
    for (auto &b : Other_Job_Information) {
        int col = i % per_row;
        if (col == 0 && i > 0) above = Other_Job_Information[i - 1].widget;
        b.widget = XtVaCreateManagedWidget(
            b.name, xmPushButtonWidgetClass, fr3, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition,
            10 * col, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 10 * col + 9, XmNtopAttachment,
            above ? XmATTACH_WIDGET : XmATTACH_FORM, XmNtopWidget, above, nullptr);
        set_label(b.widget, b.label);
        help_cb(b.widget, b.help);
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
    Widget fr2b =
        XtVaCreateManagedWidget("fr2b", xmFormWidgetClass, main, XmNbottomAttachment, XmATTACH_WIDGET,
                                XmNbottomWidget, fr3, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget fr2 = XtVaCreateManagedWidget("fr2", xmFormWidgetClass, main, XmNbottomAttachment, XmATTACH_WIDGET,
                                         XmNbottomWidget, fr2b, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget prev = nullptr;
    for (auto &r : RadioButtons) prev = bld_radio(fr2, r, prev);
    prev = nullptr;
    for (auto &r : RadioButtonsB) prev = bld_radio(fr2b, r, prev);
    Widget sw =
        XtVaCreateManagedWidget("sw1", xmScrolledWindowWidgetClass, main, XmNscrollingPolicy, XmAUTOMATIC,
                                XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, mb, XmNbottomAttachment,
                                XmATTACH_WIDGET, XmNbottomWidget, fr2, XmNleftAttachment, XmATTACH_FORM,
                                XmNrightAttachment, XmATTACH_FORM, XmNwidth, 760, XmNheight, 420, nullptr);
    Widget fr1 = XtVaCreateWidget("fr1", xmFormWidgetClass, sw, nullptr);
    prev = nullptr;
    for (auto &f : Basic_Job_Information)
        if (Widget w = bld_field(fr1, f, prev)) prev = w;
    add_mcm_button();
    if (Field *c = field("Class"))
        choice_button(*c, "Class_Choice", "Choices", Build_Class_Choices, nullptr, 127);
    add_list_buttons();
    choice_button(NodeFields[5], "Create_Geometry", "Create", Build_Size_Geometry, nullptr, 205);
    for (auto &c : cluster_windows)
        if (Field *f = field(c.field)) choice_button(*f, "More", "More", Build_Cluster_Files, &c, c.help);
    XtManageChild(fr1);
    XtManageChild(main);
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
    if (Field *p = field("Priority")) counts.push_back(p->widget);
    for (Widget w : counts)
        if (w) XtAddCallback(w, XmNmodifyVerifyCallback, tkDgto, nullptr);

    bld_ensure_first();
    Build_Dialogue_Defaults(nullptr, nullptr, nullptr);
    XtRealizeWidget(job_build_window);
    for (Widget s : tkAllShells()) show_set_toggles(s);
}

void scheduler_note() {
    const std::string &s = config_info.scheduler_type;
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
    Widget t = job_submit ? XmFileSelectionBoxGetChild(job_submit, XmDIALOG_TEXT) : nullptr;
    if (!t) return "";
    char *s = XmIsTextField(t) ? XmTextFieldGetString(t) : XmTextGetString(t);
    std::string v = s ? s : "";
    XtFree(s);
    return v;
}

void build_submit(Widget, XtPointer, XtPointer) {
    std::string f = submit_selection();
    if (f.empty()) return;
    build_chdir(f.c_str());
    cmdSubmit(f.c_str(), 0, 0, submit_cluster.empty() ? nullptr : submit_cluster.c_str());
}

void run_in_file_dir(const char *command, const char *deflt, bool with_file) {
    std::string f = submit_selection();
    if (f.empty() && with_file) return;
    build_chdir(f.c_str());
    std::vector<std::string> argv = split_words(command && *command ? command : deflt);
    if (with_file) {
        size_t s = f.rfind('/');
        argv.push_back(s == std::string::npos ? f : f.substr(s + 1));
    }
    TkEnvChange none;
    tkSystemEnv(argv, nullptr, none);
}

}  // namespace

// ---- what the record and the window exchange ----

void press_enter() {
    if (!job_build_window) return;
    found_errors = 0;
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
    for (auto &f : Basic_Job_Information) {
        if (skipped(f) || !f.widget) continue;
        std::string v = field_text(f);
        f.setter(v.c_str());
    }
    for (auto &w : sub_windows)
        for (auto &sf : w.fields)
            if (sf.f.widget) sf.f.setter(field_text(sf.f).c_str());
    for (auto &f : NodeFields)
        if (f.widget) f.setter(field_text(f).c_str());
    for (auto &n : net_sections)
        if (n.toggle && XmToggleButtonGadgetGetState(n.toggle)) set_get_net(n);
    // The PVM section is only ever switched on by a restored statement.
    if (pvm_section.toggle && XmToggleButtonGadgetGetState(pvm_section.toggle)) set_get_net(pvm_section);
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
}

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
    found_adapter = conv_adapter = conv_tfs_user = 0;
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
    set_default_toggles();
}

void set_toggles() {
    if (!job_build_window) return;
    const BldProc &p = *BuilderProcs;
    auto yes = [](const std::string &w) { return strcasecmp(w.c_str(), "yes") == 0 ? 1 : 0; };
    set_radio(RadioButtons[0], p.job_type_code);
    set_radio(RadioButtons[1], p.notification);
    set_radio(RadioButtons[2], yes(p.restart));
    set_radio(RadioButtons[3], yes(p.restart_on_same_nodes));
    set_radio(RadioButtonsB[0], p.checkpoint);
    set_radio(RadioButtonsB[1], yes(p.restart_from_ckpt));
    nodes_button(p.job_type_code == 1);
    set_mcm_toggles();
    set_radio(NodeModelRadio, p.node_model - 1);
    set_radio(BlockingRadio, p.blocking_kind == 0 ? -1 : p.blocking_kind - 1);
    if (nodes_shell) {
        int model = p.node_model;
        Build_NodeModel(model);
        if (model == 3) XtSetSensitive(NodeFields[4].widget, p.blocking_kind == 2);
    }
}

void Set_Fields() {
    if (!job_build_window) return;
    Builder_Clear();
    const BldProc &p = *BuilderProcs;
    auto put = [](const char *name, const std::string &v) {
        if (Field *f = field(name))
            if (!skipped(*f) && !v.empty()) set_field(*f, v);
    };
    put("Executable", p.executable);
    put("Arguments", p.arguments);
    put("Stdin", p.input);
    put("Stdout", p.output);
    put("Stderr", p.error);
    put("ClusterInput", p.cluster_input_files.empty() ? "" : p.cluster_input_files[0]);
    put("ClusterOutput", p.cluster_output_files.empty() ? "" : p.cluster_output_files[0]);
    put("Workdir", p.initialdir);
    put("NotifyUser", p.notify_user);
    put("StartDate", p.start_date);
    put("StartTime", p.start_time);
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
    if (p.large_page != 0) put("LargePage", p.large_page >= 1 && p.large_page <= 3 ? lp[p.large_page] : " ");
    put("BulkXfer", p.bulkxfer);
    put("Rset", p.rset);
    put("Comment", p.comment);
    set_toggles();
    for (auto &w : sub_windows)
        for (auto &sf : w.fields)
            if (!(p.*sf.member).empty()) set_field(sf.f, p.*sf.member);
    auto num = [](int v) { return v >= 0 ? std::to_string(v) : std::string(); };
    const std::string node_values[] = {num(p.min_nodes), num(p.max_nodes), p.tasks_per_node,
                                       p.total_tasks,    p.blocking,       p.task_geometry};
    for (int i = 0; i < 6; ++i) set_field(NodeFields[i], node_values[i]);
    if (!p.consumable_resources.empty()) build_restore_resources(p.consumable_resources.c_str());
    show_networks();
    relabel_submit(First_Proc ? First_Proc->cluster_list : "");
    // The list fields of the step record keep their further entries; committing rewrites the first.
    std::vector<std::string> in = p.cluster_input_files, out = p.cluster_output_files;
    press_enter();
    BuilderProcs->cluster_input_files = in;
    BuilderProcs->cluster_output_files = out;
}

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
        XtSetSensitive(XtParent(NodeModelRadio.widget), s != "ZV_DEFAULT");
        for (const char *n : {"NodeModel_Block", "NodeModel_TaskGeom"})
            if (Widget t = XtNameToWidget(NodeModelRadio.widget, n)) {
                if (s == "API")
                    XtUnmanageChild(t);
                else
                    XtManageChild(t);
            }
    }
    scheduler_note();
    for (int i : {2, 3, 4, 5})
        if (NodeFields[i].widget) XtSetSensitive(NodeFields[i].widget, False);
    if (BlockingRadio.widget) XtSetSensitive(BlockingRadio.widget, False);
    bld_sensitize_mcm(false);
    Build_NodeModel(BuilderProcs ? BuilderProcs->node_model : 0);
}
}  // namespace

void BuildJob(Widget, XtPointer job_type, XtPointer) {
    if (!job_build_window) create_builder();
    int type = static_cast<int>(reinterpret_cast<intptr_t>(job_type));
    set_radio(RadioButtons[0], type);
    Build_JobType(type);
    scheduler_adaptations();
    XtPopup(job_build_window, XtGrabNone);
}

void BuildSubmit(Widget, XtPointer, XtPointer) {
    if (!submit_shell) {
        submit_shell = tkBuildShell("submit", tkClose);
        XtVaSetValues(submit_shell, XmNtitle, "Submit a Job", nullptr);
        Widget main = XtVaCreateWidget("submit_form", xmFormWidgetClass, submit_shell, nullptr);
        char *cwd = getcwd(nullptr, 0);
        std::string real = get_real_cwd(cwd ? cwd : ".");
        free(cwd);
        std::string mask = real.empty() ? "*.cmd" : real + "/*.cmd";
        XmString m = XmStringCreateLocalized(const_cast<char *>(mask.c_str()));
        Arg a[1];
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
        if (!multicluster()) XtUnmanageChild(change);
        XtManageChild(main);
        if (app_data.XCluster && *app_data.XCluster) {
            submit_cluster = app_data.XCluster;
            std::string t = bld_catalog(34, 151, "Submit a job to %1$s ", app_data.XCluster);
            XtVaSetValues(submit_shell, XmNtitle, t.c_str(), nullptr);
        }
        XtRealizeWidget(submit_shell);
    }
    XtPopup(submit_shell, XtGrabNone);
}

bool bld_net_switch(const char *protocol) {
    NetSection *s = network_shell ? net_section(protocol) : nullptr;
    if (s) return XmToggleButtonGadgetGetState(s->toggle);
    if (!BuilderProcs) return false;
    const BldProc &p = *BuilderProcs;
    std::string n = protocol;
    return !(n == "MPI" ? p.net_mpi : n == "KOMI" ? p.net_komi : p.net_pvm).protocol.empty();
}

void bld_show_network() { show_networks(); }

namespace {
void adapt2net_cb(Widget w, XtPointer, XtPointer call) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call);
    char *text = nullptr;
    if (cbs && cbs->value) XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string t = text ? text : "";
    XtFree(text);
    XtDestroyWidget(XtParent(w));
    if (w == tfs_box) tfs_box = last_choices_box = nullptr;
    if (t != "network.MPI" && t != "network.KOMI") return;
    xzelva_dprintf(LOG, 33, 113,
                   "The information in the Network window is generated from the Adapter %1$s in the "
                   "\"Requirements\" line.\n",
                   "tfs_user");
    build_set_network(t == "network.KOMI" ? 1 : 0, "kcs0,us", "file", 1);
    conv_tfs_user = 0;
    found_adapter = 0;
    show_networks();
}
}  // namespace

void build_confirm_tfs_user() {
    if (!job_build_window) return;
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
    if (Widget l = XmSelectionBoxGetChild(d, XmDIALOG_LIST)) XmListSelectPos(l, 1, True);
    for (auto c : {XmDIALOG_TEXT, XmDIALOG_CANCEL_BUTTON})
        if (Widget w = XmSelectionBoxGetChild(d, c)) XtUnmanageChild(w);
    tfs_box = last_choices_box = d;
}

// The list windows as the tests drive them: "Class" (run; the names once listed), "Class.<name>"
// (its details), "Requirements.Pool" and the like (opened; the names offered, or empty).
std::vector<std::string> bld_test_choices(const char *which) {
    std::string w = which;
    if (w == "Class") {
        class_items.clear();
        Build_Class_Choices(nullptr, nullptr, nullptr);
        while (class_runs_pending > 0) XtAppProcessEvent(AppContext, XtIMAll);
        return class_items;
    }
    if (w.rfind("Class.", 0) == 0) {
        cmdClassDetails(w.substr(6));
        while (class_runs_pending > 0) XtAppProcessEvent(AppContext, XtIMAll);
        return {};
    }
    for (const auto &c : list_choices)
        if (w == std::string(c.window) + "." + c.field) {
            last_choices_box = nullptr;
            Build_List_Choices(nullptr, const_cast<ListChoice *>(&c), nullptr);
            std::vector<std::string> out;
            if (!last_choices_box) return out;
            Widget l = XmSelectionBoxGetChild(last_choices_box, XmDIALOG_LIST);
            XmStringTable items = nullptr;
            int n = 0;
            XtVaGetValues(l, XmNitems, &items, XmNitemCount, &n, nullptr);
            for (int i = 0; i < n; ++i) {
                char *t = nullptr;
                XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
                out.emplace_back(t ? t : "");
                XtFree(t);
            }
            return out;
        }
    return {};
}
// Chooses an item of the open class or list window as OK would.
void bld_test_pick(const char *item) {
    Widget box = class_box ? class_box : last_choices_box;
    if (!box) return;
    XmSelectionBoxCallbackStruct cbs{};
    cbs.reason = XmCR_OK;
    cbs.value = XmStringCreateLocalized(const_cast<char *>(item));
    XtCallCallbacks(box, XmNokCallback, &cbs);
    XmStringFree(cbs.value);
}

void bld_test_net_switch(const char *which, bool on) {
    std::string w = which;
    Widget t = w == "mpi_komi"      ? net_sections[0].shared
               : net_section(which) ? net_section(which)->toggle
                                    : nullptr;
    if (t) XmToggleButtonGadgetSetState(t, on, True);
}
void bld_test_net_text(const char *section, const char *text) {
    if (NetSection *s = net_section(section)) net_list_set(*s, text);
}
std::string bld_test_net(const char *section) {
    NetSection *s = net_section(section);
    if (!s || !s->toggle) return "";
    XmString x = nullptr;
    XtVaGetValues(s->toggle, XmNlabelString, &x, nullptr);
    char *label = nullptr;
    if (x) XmStringGetLtoR(x, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &label);
    std::string o = std::string("on=") + (XmToggleButtonGadgetGetState(s->toggle) ? "1" : "0") +
                    " live=" + (XtIsSensitive(s->list) ? "1" : "0") + " level=" +
                    (s->rows.size() > 2 && XtIsSensitive(XtParent(s->rows[2].widget)) ? "1" : "0") +
                    " form=" + (XtIsSensitive(s->form) ? "1" : "0") + " label=" + (label ? label : "") +
                    " list=" + net_list_text(*s) + " set=";
    XtFree(label);
    if (x) XmStringFree(x);
    for (auto &r : s->rows) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(r.widget, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i)
            if (XmToggleButtonGadgetGetState(kids[i])) o += std::string(XtName(kids[i])) + ",";
    }
    o += " instances=" + field_text(s->instances);
    if (Widget l = XtNameToWidget(s->list, "*List")) {
        int n = 0;
        XtVaGetValues(l, XmNitemCount, &n, nullptr);
        o += " items=" + std::to_string(n);
    }
    return o;
}

// The geometry window: opened for n nodes, its fields filled, Save pressed; the task_geometry field.
std::string bld_test_geometry(const std::vector<std::string> &nodes) {
    set_geometry_nodes(std::to_string(nodes.size()).c_str());
    for (size_t i = 0; i < nodes.size(); ++i)
        XmTextSetString(NodeTidInput[i], const_cast<char *>(nodes[i].c_str()));
    Build_Save_Geometry(nullptr, nullptr, nullptr);
    return field_text(NodeFields[5]);
}
// A cluster file window ("ClusterOutput" or "ClusterInput"): "open", "row N local remote", "Close",
// "Add_Row"; answers the number of rows and the texts of the filled ones.
std::string bld_test_cluster_files(const char *which, const char *action) {
    ClusterFiles *c = nullptr;
    for (auto &w : cluster_windows)
        if (!strcmp(w.field, which)) c = &w;
    if (!c) return "";
    std::string a = action;
    if (a == "open") Build_Cluster_Files(nullptr, c, nullptr);
    if (a == "Close") Build_Save_Cluster(nullptr, c, nullptr);
    if (a == "Add_Row") build_add_cluster_row(*c);
    if (a.rfind("row ", 0) == 0) {
        std::vector<std::string> w = split_words(a.c_str());
        size_t k = static_cast<size_t>(atoi(w[1].c_str()));
        if (k >= 1 && k <= c->rows.size()) {
            XmTextFieldSetString(c->rows[k - 1].first,
                                 const_cast<char *>(w.size() > 2 && w[2] != "-" ? w[2].c_str() : ""));
            XmTextFieldSetString(c->rows[k - 1].second,
                                 const_cast<char *>(w.size() > 3 && w[3] != "-" ? w[3].c_str() : ""));
        }
    }
    std::string o = std::to_string(c->rows.size()) + " slots=" + std::to_string(c->slots);
    for (size_t i = 0; i < c->rows.size(); ++i) {
        std::string l = row_text(c->rows[i].first), r = row_text(c->rows[i].second);
        if (!l.empty() || !r.empty()) o += " " + std::to_string(i + 1) + ":" + l + "," + r;
    }
    return o;
}
// The cluster selection: opened for the builder or the Submit window, the named toggles set, Ok.
void bld_test_clusters(bool for_builder, const std::vector<std::string> &chosen) {
    if (for_builder)
        BuildCluster(nullptr, nullptr, nullptr);
    else {
        BuildSubmit(nullptr, nullptr, nullptr);
        bldClusterSelect(submit_shell, false);
    }
    Widget box = XtNameToWidget(cluster_select_window, "*cluster_select_box");
    for (const auto &n : chosen)
        if (Widget t = XtNameToWidget(box, n.c_str())) XmToggleButtonGadgetSetState(t, True, False);
    if (Widget ok = XtNameToWidget(cluster_select_window, "*Ok"))
        XtCallCallbacks(ok, XmNactivateCallback, nullptr);
}
std::string bld_test_submit_label() { return submit_label; }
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
    if (submit_shell) XtVaGetValues(submit_shell, XmNtitle, &t, nullptr);
    return t ? t : "";
}

static Field *any_field(const char *name);
void bld_test_combo_text(const char *name, const char *text) {
    Field *f = any_field(name);
    if (!f || !f->widget) return;
    XmComboBoxCallbackStruct cb{};
    cb.reason = XmCR_NO_MATCH;
    cb.item_or_text = XmStringCreateLocalized(const_cast<char *>(text));
    XtCallCallbacks(f->widget, XmNselectionCallback, &cb);
    XmStringFree(cb.item_or_text);
}
std::string bld_test_typed(const char *section, const char *field, const char *text) {
    NetSection *s = net_section(section);
    if (!s) return "";
    Widget w = !strcmp(field, "list") ? XtNameToWidget(s->list, "*Text") : s->instances.widget;
    if (!w) return "";
    if (XmIsTextField(w)) {
        XmTextFieldSetString(w, const_cast<char *>(""));
        XmTextFieldInsert(w, 0, const_cast<char *>(text));
        char *c = XmTextFieldGetString(w);
        std::string v = c ? c : "";
        XtFree(c);
        return v;
    }
    XmTextSetString(w, const_cast<char *>(""));
    XmTextInsert(w, 0, const_cast<char *>(text));
    char *c = XmTextGetString(w);
    std::string v = c ? c : "";
    XtFree(c);
    return v;
}

// What the tests drive: a field's text by its name, and the Submit window's selection.
static Field *any_field(const char *name) {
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
void bld_test_resources(const char *which, const char *name, const char *value) {
    std::string w = which;
    if (w == "create") Build_Resource_Requirements(nullptr, nullptr, nullptr);
    if (w == "set")
        for (auto &r : Resources_array)
            if (r.name == name) XmTextSetString(r.widget, const_cast<char *>(value));
    if (w == "Save") Build_Save_Resources(nullptr, nullptr, nullptr);
    if (w == "Cancel") Build_Cancel_Resources(nullptr, nullptr, nullptr);
}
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
    Build_MCMopts(nullptr, nullptr, nullptr);
    std::string on;
    for (auto &r : MCMOptsRadioButtons) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        XtVaGetValues(r.widget, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i)
            if (XmToggleButtonGadgetGetState(kids[i])) on += std::string(XtName(kids[i])) + " ";
    }
    return on;
}
bool bld_test_mcm_sensitive() { return mcm_button && XtIsSensitive(mcm_button); }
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
    for (auto &f : NodeFields)
        if (!strcmp(f.name, name) && f.widget) return XtIsSensitive(f.widget);
    if (!strcmp(name, "Blocking")) return BlockingRadio.widget && XtIsSensitive(BlockingRadio.widget);
    if (!strcmp(name, "node_model"))
        return NodeModelRadio.widget && XtIsSensitive(XtParent(NodeModelRadio.widget));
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
    show_sub_window(nullptr, w, nullptr);
    return w->shell;
}
void bld_test_action(const char *which) {
    std::string w = which;
    if (w == "Submit") Build_Dialogue_Submit(nullptr, nullptr, nullptr);
    if (w == "Defaults") Build_Dialogue_Defaults(nullptr, nullptr, nullptr);
    if ((w == "Edit" || w == "Shell") && submit_shell)
        if (Widget b = XtNameToWidget(submit_shell, ("*form." + w).c_str()))
            XtCallCallbacks(b, XmNactivateCallback, nullptr);
}
