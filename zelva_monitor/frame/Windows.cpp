// The sort windows, the main window's prompts (refresh intervals, alternate hosts, log and snapshot
// names), the selection reset of the filter prompts and the class collector of the machines pane.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include "Dialogs.h"
#include "Lists.h"
#include "Main.h"
#include "Report.h"
#include "api/ZvQuery.h"
#include "api/zvapi.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "xzelva.h"

// Builds the two sort windows once, on first request, and afterwards only pops them up again. Each
// window holds a primary and a secondary radio box made from a toggle table. A click passes
// through radio_entry to JobSort, JobSort2, HostSort or HostSort2, which hand the key to the list
// layer's resort calls and redraw the pane. The prompt callbacks work in the same way: each opens
// a prompt with the present value and names a setter that changes a timer or a field of app_data.
// The class collector asks for the selected machines one at a time and gathers class names from
// their run policies.
Widget jobsort_window = nullptr, hostsort_window = nullptr;
// Selection codes that cmdResetSelectionCb puts back. The job one is replaced by the job_filter
// resource on the first JobRefreshNow.
int JobPreviousSelection = 9, HostPreviousSelection = 8;

namespace {

XtPointer num(long n) { return reinterpret_cast<XtPointer>(n); }

std::string cat(int set, int number, const char *deflt) {
    return Catalog::process().text(set, number, deflt);
}

// One toggle of a sort box. The code serves as the toggle's client data and as the index into the
// list layer's comparator tables, so a new code needs a comparator there as well.
struct Toggle {
    const char *name;
    int code;
};
// by_Name orders by the step's owner (code 0) and by_Machine by the submitting host part of the
// step identifier (code 4).
const Toggle job_toggles[] = {
    {"by_Machine", 4}, {"by_Name", 0},   {"by_Submission_Time", 1}, {"by_State", 8},     {"by_Priority", 5},
    {"by_Class", 3},   {"by_Group", 17}, {"by_Run_Mach", 13},       {"by_Dispatch", 18}, {"NoSort", 16}};
const Toggle host_toggles[] = {{"by_Name", 0},   {"by_Schedd", 15}, {"by_Queue", 14}, {"by_Active", 7},
                               {"by_Startd", 8}, {"by_Run", 6},     {"by_LdAvg", 9},  {"by_Idle", 10},
                               {"by_Arch", 11},  {"by_OpSys", 12},  {"NoSort", 16}};

// Empty, yet it has to be registered: the toggle's code travels as the client data of this
// callback and comes out as rc->data in radio_entry.
void Build_Booger(Widget, XtPointer, XtPointer) {}

// The radio box hands the chosen toggle's code to the setter; only a toggle the user set counts.
void radio_entry(Widget, XtPointer setter, XtPointer call_data) {
    auto *rc = static_cast<XmRowColumnCallbackStruct *>(call_data);
    // A radio box reports the toggle that goes off as well as the one that goes on. Without this
    // test the setter would also run with the code just left.
    if (!rc || !tkToggleIsSet(rc->callbackstruct)) return;
    // The setter was stored as a plain pointer by sort_box, so every setter given there must have
    // exactly the signature void (int).
    reinterpret_cast<void (*)(int)>(setter)(static_cast<int>(reinterpret_cast<intptr_t>(rc->data)));
}

WidgetClass radio_class = xmRowColumnWidgetClass, toggle_class = xmToggleButtonGadgetClass;
// radioAlwaysOne keeps one toggle set, so a box cannot be clicked into having no key; NoSort is
// the choice for that.
const Arg SortRadio_Args[] = {{const_cast<char *>(XmNradioBehavior), True},
                              {const_cast<char *>(XmNradioAlwaysOne), True},
                              {const_cast<char *>(XmNpacking), XmPACK_TIGHT},
                              {const_cast<char *>(XmNorientation), XmVERTICAL}};

// A sort box's toggles: value changed does nothing of its own, its code reaches the box's entry callback.
std::vector<FieldEntry> sort_kids(const Toggle *toggles, size_t n, int help) {
    std::vector<FieldEntry> kids;
    for (size_t i = 0; i < n; ++i)
        kids.push_back({toggles[i].name, nullptr, nullptr, &toggle_class, XmNvalueChangedCallback,
                        Build_Booger, num(toggles[i].code), nullptr, 0, nullptr, nullptr, help});
    // The empty entry ends the list: loops over the toggles stop at a null name.
    kids.push_back({});
    return kids;
}

// The result keeps kids.data() and the owner's address. The vector must therefore be complete and
// must outlive the window, which is why the callers hold both vectors in statics.
FieldEntry sort_box(const char *name, void (*setter)(int), FieldEntry **owner, std::vector<FieldEntry> &kids,
                    int help) {
    return {name,
            nullptr,
            nullptr,
            &radio_class,
            XmNentryCallback,
            radio_entry,
            reinterpret_cast<XtPointer>(setter),
            SortRadio_Args,
            std::size(SortRadio_Args),
            owner,
            kids.data(),
            help};
}

const ActionItem JobSort_Actions[] = {{"Close", 1, nullptr, nullptr, 0}, {"Help", 0, tkHelp, num(242), 0}};
const ActionItem HostSort_Actions[] = {{"Close", 1, nullptr, nullptr, 0}, {"Help", 0, tkHelp, num(243), 0}};

// The window's two boxes from their table, one below the other; the toggles of the resources' codes set.
Widget sort_window(const char *name, const ActionItem *actions, FieldEntry *boxes, int p_code, int s_code) {
    Widget work = tkCreate_Custom_Dialogue(toplevel, name, actions, 2, true);
    // prev is the widget the next box is attached below. A box that could not be created leaves it
    // unchanged, so the next one takes its place.
    Widget prev = work;
    for (FieldEntry *r = boxes; r->name; ++r) {
        if (Widget in = bldCreate_Field(work, r, prev, 1, FIELD_FULL)) prev = in;
        // Publishes the table entry through the BuildJobSort and BuildHostSort pointers; the entry
        // must stay where it is from here on.
        if (r->owner) *r->owner = r;
    }
    // Runs after the boxes are created because it needs k->widget. Exactly two boxes are expected,
    // the primary first; a code without a toggle leaves its box with nothing set here.
    int codes[2] = {p_code, s_code};
    for (int b = 0; b < 2; ++b)
        for (FieldEntry *k = boxes[b].kids; k && k->name; ++k)
            tkToggleSet(k->widget, reinterpret_cast<intptr_t>(k->client_data) == codes[b], false);
    XtManageChild(work);
    return tkTopShell(work);
}

void show_sort_window(Widget shell) {
    Widget pane = XtNameToWidget(shell, "pane");
    if (pane) XtManageChild(pane);
    // XtGrabNone leaves the window modeless, so the main window stays usable while it is open.
    XtPopup(shell, XtGrabNone);
}

// The last key taken from each box. -1 means none chosen yet, which the resort calls read as "keep
// the present key", so a first click in one box does not disturb the other key.
int last_job_primary = -1, last_job_secondary = -1, last_host_primary = -1, last_host_secondary = -1;

// Text for the debug log, and at the same time the check on the key: null means that the job list
// has no such sort.
const char *job_key_trace(int key) {
    switch (key) {
        case 0:
            return "owner called\n";
        case 1:
            return "time called\n";
        case 2:
            return "usage called\n";
        case 3:
            return "class called\n";
        case 4:
            return "submitting host called\n";
        case 5:
            return "priority called\n";
        case 8:
            return "state called\n";
        case 13:
            return "running machine called\n";
        case 16:
            return "no sort called\n";
        case 17:
            return "group called\n";
        case 18:
            return "dispatch order called\n";
        default:
            return nullptr;
    }
}

// The machine sort's trace of its key; false for a key the machine list has no sort for.
bool host_key_traced(int key) {
    static const struct {
        int key;
        const char *name;
    } names[] = {{0, "NAME"},   {5, "PRIORITY"}, {6, "RUNNING"}, {7, "ACTIVE"},
                 {8, "STARTD"}, {9, "LDAVG"},    {10, "IDLE"},   {11, "ARCH"},
                 {12, "OPSYS"}, {14, "QUEUED"},  {15, "SCHEDD"}, {16, "NOSORT"}};
    for (const auto &n : names)
        if (n.key == key) {
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "%s called\n", n.name);
            return true;
        }
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "unknown called\n");
    return false;
}

// The pane may not exist yet; in that case the new lines simply wait in cmd_ProcStrings.
void job_list_shown() {
    if (job_status) tkListRefresh(job_status, cmd_ProcStrings);
}
void machine_list_shown() {
    if (machine_status) tkListRefresh(machine_status, cmd_StatusStrings);
}

}  // namespace

FieldEntry *BuildJobSortPrimary, *BuildJobSortSecondary, *BuildHostSortPrimary, *BuildHostSortSecondary;

void tkCreate_JobSort_Window() {
    if (!jobsort_window) {
        // The statics are filled on the first opening and never rebuilt, because the widgets and
        // the published pointers refer to them. Each box needs its own copy, as every entry holds
        // its own widget.
        static std::vector<FieldEntry> kids = sort_kids(job_toggles, std::size(job_toggles), 242),
                                       kids2 = sort_kids(job_toggles, std::size(job_toggles), 242);
        static FieldEntry JobSortRadioButtons[] = {
            sort_box("JobSortPrimary", JobSort, &BuildJobSortPrimary, kids, 242),
            sort_box("JobSortSecondary", JobSort2, &BuildJobSortSecondary, kids2, 242),
            {}};
        // The resources decide the toggles at creation only. Later openings show what the user
        // last chose.
        jobsort_window = sort_window("jobsort", JobSort_Actions, JobSortRadioButtons, app_data.job_sort,
                                     app_data.job_sort_2nd);
    }
    show_sort_window(jobsort_window);
}

void tkCreate_HostSort_Window() {
    if (!hostsort_window) {
        static std::vector<FieldEntry> kids = sort_kids(host_toggles, std::size(host_toggles), 243),
                                       kids2 = sort_kids(host_toggles, std::size(host_toggles), 243);
        static FieldEntry HostSortRadioButtons[] = {
            sort_box("HostSortPrimary", HostSort, &BuildHostSortPrimary, kids, 243),
            sort_box("HostSortSecondary", HostSort2, &BuildHostSortSecondary, kids2, 243),
            {}};
        hostsort_window = sort_window("hostsort", HostSort_Actions, HostSortRadioButtons,
                                      app_data.machine_sort, app_data.machine_sort_2nd);
    }
    show_sort_window(hostsort_window);
}

void JobSort(int key) {
    // A repeated key does nothing, so choosing the same sort twice costs neither a sort nor a
    // query.
    if (key == last_job_primary) return;
    last_job_primary = key;
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "JobSort by (%d)\n", key);
    const char *t = job_key_trace(key);
    if (!t || key == 2) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "unknown called\n");
        return;
    }
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "%s", t);
    // Stores both keys in the list layer before anything is fetched; cmdJobList below sorts with
    // the stored keys.
    cmdResortJobList(key, last_job_secondary);
    // Key 16 leaves the list in its present order, so the order of the daemon's answer comes back
    // only with a new query. Key 18 fetches afresh too.
    if (key == 16 || key == 18) cmdJobList();
    job_list_shown();
}

void JobSort2(int key) {
    if (key == last_job_secondary) return;
    last_job_secondary = key;
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "Secondary JobSort by (%d)\n", key);
    const char *t = job_key_trace(key);
    if (!t || key == 2) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "unknown called\n");
        return;
    }
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "%s", t);
    cmdResortJobList(last_job_primary, key);
    // Unlike JobSort, a secondary key of 16 needs no query: it just switches the second sort off.
    if (key == 18) cmdJobList();
    job_list_shown();
}

void HostSort(int key) {
    if (key == last_host_primary) return;
    last_host_primary = key;
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "HostSort by (%d)\n", key);
    if (!host_key_traced(key)) return;
    cmdResortMachineList(key, last_host_secondary);
    // With no sorting the names' order has to be rebuilt, which cmdStatusList does while it merges
    // the answer with the configured machines.
    if (key == 16) cmdStatusList();
    machine_list_shown();
}

void HostSort2(int key) {
    if (key == last_host_secondary) return;
    last_host_secondary = key;
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "Secondary HostSort by (%d)\n", key);
    if (!host_key_traced(key)) return;
    // last_host_primary may still be -1 here, and then the primary key from the resources stays in
    // force.
    cmdResortMachineList(last_host_primary, key);
    machine_list_shown();
}

// ---------------------------------------------------------------- refresh intervals, alternate hosts

namespace {
// Reads up to the first character that is no digit, so "120\n" gives 120. Text without a number
// gives 0, which cancels the timer.
int leading_int(const char *text) { return text ? atoi(text) : 0; }
// A deque, because appending to it does not move the strings already there: app_data holds bare
// pointers into them. Nothing is removed, so an earlier pointer stays valid.
std::deque<std::string> host_store;
String keep_host(const char *text) {
    // An empty entry becomes null, which the list queries treat as "no alternate host".
    if (!text || !*text) return nullptr;
    host_store.emplace_back(text);
    return const_cast<char *>(host_store.back().c_str());
}
}  // namespace

void set_job_refresh(const char *text) { set_job_timer(leading_int(text)); }
void set_host_refresh(const char *text) { set_machine_timer(leading_int(text)); }

void set_query_host(const char *text) {
    app_data.queryhost = keep_host(text);
    // The job list is fetched from the new host at once. The other three setters store the name
    // and leave the panes alone.
    JobRefreshNow();
}
void set_remove_host(const char *text) { app_data.removehost = keep_host(text); }
void set_hold_host(const char *text) { app_data.holdhost = keep_host(text); }
void set_override_host(const char *text) { app_data.overridehost = keep_host(text); }

void Main_Init_Refresh_Times(int job_refresh, int machine_refresh) {
    // Goes through the prompt's setters so that the same minimum and messages apply. An interval
    // of zero or less starts no timer and prints no cancelling message.
    if (job_refresh > 0) set_job_refresh((std::to_string(job_refresh) + "\n").c_str());
    if (machine_refresh > 0) set_host_refresh((std::to_string(machine_refresh) + "\n").c_str());
}

void MainAutoJob(Widget, XtPointer, XtPointer) {
    std::string now = std::to_string(app_data.job_refresh);
    std::string title = cat(34, 41, "Set Auto Refresh: Jobs");
    tkPrompt(toplevel, 65, now.c_str(), set_job_refresh, tkDgto, nullptr, title.c_str(), 83);
}

void MainAutoHost(Widget, XtPointer, XtPointer) {
    std::string now = std::to_string(app_data.machine_refresh);
    std::string title = cat(34, 42, "Set Auto Refresh: Machines");
    tkPrompt(toplevel, 66, now.c_str(), set_host_refresh, tkDgto, nullptr, title.c_str(), 84);
}

void MainDebugQueryHost(Widget, XtPointer, XtPointer) {
    tkPrompt(toplevel, 68, app_data.queryhost, set_query_host, nullptr, nullptr, nullptr, 0);
}
void MainDebugRemoveHost(Widget, XtPointer, XtPointer) {
    tkPrompt(toplevel, 69, app_data.removehost, set_remove_host, nullptr, nullptr, nullptr, 0);
}
void MainDebugHoldHost(Widget, XtPointer, XtPointer) {
    tkPrompt(toplevel, 70, app_data.holdhost, set_hold_host, nullptr, nullptr, nullptr, 0);
}
void MainDebugOverrideHost(Widget, XtPointer, XtPointer) {
    tkPrompt(toplevel, 71, app_data.overridehost, set_override_host, nullptr, nullptr, nullptr, 0);
}

void MainMessageLogging(Widget, XtPointer, XtPointer) {
    // A second log is refused while one is open; the message names the file in use.
    if (message_area.logging) {
        xzelva_dprintf(0x83, 33, 124, "2539-008 Logging has already been started to file %s.\n",
                       message_area.log_name.c_str());
        return;
    }
    // Offers the name used last, or the default when no log has been started yet.
    std::string initial = message_area.log_name.empty() ? Default_Log_File : message_area.log_name;
    std::string title = cat(34, 43, "Start Logging to File");
    tkFsbPrompt(toplevel, 67, initial.c_str(), message_logger, nullptr, nullptr, title.c_str(), 107);
}

void MainMessageScreenSave(Widget, XtPointer, XtPointer) {
    std::string title = cat(34, 44, "Create Snapshot of Messages");
    tkFsbPrompt(toplevel, 72, Default_Snapshot_File.c_str(), snapshot_log, nullptr, nullptr, title.c_str(),
                106);
}

void JobSetSort(Widget, XtPointer, XtPointer) { tkCreate_JobSort_Window(); }
void MachineSetSort(Widget, XtPointer, XtPointer) { tkCreate_HostSort_Window(); }

// ---------------------------------------------------------------- selections

void cmdResetSelectionCb(Widget, XtPointer which, XtPointer) {
    // 1 stands for the job prompt; any other value restores the machine selection.
    if (reinterpret_cast<intptr_t>(which) == 1)
        JobSelectionParameters = JobPreviousSelection;
    else
        HostSelectionParameters = HostPreviousSelection;
}

// Appends to list the class names of one machine: with kind 't' those whose flag bit 2 is set,
// with 's' the others. Returns 0, or 4 when the object is no machine, is null or has no current
// run policy.
int xze_GetClasses(void *machine, const char *name, char kind, std::vector<std::string> &list) {
    auto *m = dynamic_cast<ZvMachine *>(static_cast<Element *>(machine));
    ZvRunpolicy *p = m ? m->currentRunpolicy() : nullptr;
    if (!p) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0,
                       "ZvMachine object associated with %s does not contain ZvRunpolicy object.\n",
                       name ? name : "");
        return 4;
    }
    for (int i = 0; i < p->runclassCount(); ++i) {
        ZvRunclass *c = p->runclass(i);
        if (!c) continue;
        bool drained = (c->flags() & 2) != 0;
        if ((drained && kind == 't') || (!drained && kind == 's')) list.push_back(c->name().c_str());
    }
    return 0;
}

// Collects the classes of the selected machines, one query per machine. A failure does not end the
// loop; the last error code is returned along with the names found so far. Names are not made
// unique, so a class present on two machines appears twice.
int cmdClassSelection(char kind, std::vector<std::string> &list) {
    int last = 0;
    void *q = zv_query(1);
    if (!q) return -1;
    std::string cm = config_info.cm_in_use.empty() ? config_info.central_manager : config_info.cm_in_use;
    std::vector<char> hb(cm.begin(), cm.end());
    hb.push_back('\0');
    for (int k = 0; k < cmd_N_SelectedItems && static_cast<size_t>(k) < cmd_SelectedItems.size(); ++k) {
        int i = cmd_SelectedItems[static_cast<size_t>(k)];
        // The selection holds positions in the list shown, so one beyond its present end is
        // skipped.
        if (i < 0 || static_cast<size_t>(i) >= cmd_StatusList.size()) continue;
        const std::string &name = cmd_StatusList[static_cast<size_t>(i)]->name;
        // The request takes writable, null-terminated strings, hence the copies. They live until
        // the end of this pass.
        std::vector<char> nb(name.begin(), name.end());
        nb.push_back('\0');
        char *hosts[] = {nb.data(), nullptr};
        int rc = zv_set_request(q, 0x40, hosts, 0);
        if (rc != 0) {
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_set_request error is %1$ld.\n", static_cast<long>(rc));
            xzelva_dprintf(0x83, 33, 171, "2539-063 Could not get class information for %s.\n", name.c_str());
            last = rc;
            continue;
        }
        int count = 0, err = 0;
        void *m = nullptr;
        {
            // The inner block ends the wait as soon as the answer is in, before the records are
            // read.
            QueryWait wait;
            m = gui_get_objs(q, 2, cm.empty() ? nullptr : hb.data(), &count, &err);
        }
        if (err != 0 || !m) {
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_get_objs error is %1$ld.\n", static_cast<long>(err));
            xzelva_dprintf(0x83, 33, 171, "2539-063 Could not get class information for %s.\n", name.c_str());
            // No error but no object either still counts as a failure, reported as -1.
            last = err ? err : -1;
            continue;
        }
        int r = xze_GetClasses(m, name.c_str(), kind, list);
        if (r) last = r;
        // Drops this machine's answer so that the same query object can take the next request; the
        // names were copied before.
        zv_free_objs(q);
    }
    zv_free_objs(q);
    zv_deallocate(q);
    return last;
}

// ---------------------------------------------------------------- builder's processor-module options

McmOptions cmd_ShownStepMcm;

// One number carries three option groups: 0 to 2 set memory, 3 to 5 sni, 6 and 7 allocation. For
// example, 4 changes mcm_sni alone; a value outside 0 to 7 changes nothing.
void cmdSetMcm(int value) {
    if (value >= 0 && value <= 2)
        cmd_ShownStepMcm.mcm_memory = value;
    else if (value >= 3 && value <= 5)
        cmd_ShownStepMcm.mcm_sni = value;
    else if (value == 6 || value == 7)
        cmd_ShownStepMcm.mcm_allocation = value;
}
