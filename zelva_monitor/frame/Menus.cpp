// Menu bars built from tables: which entries exist and which are sensitive follow the cluster.
#include <Xm/CascadeB.h>
#include <Xm/CascadeBG.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/SeparatoG.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Actions.h"
#include "Builder.h"
#include "Dialogs.h"
#include "Lists.h"
#include "Main.h"
#include "Report.h"
#include "Windows.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "xzelva.h"

Widget admin_menu_array[2];

static void JobRefresh(Widget, XtPointer, XtPointer) { JobRefreshNow(); }
static void HostRefresh(Widget, XtPointer, XtPointer) { HostRefreshNow(); }
void MainRefresh(Widget, XtPointer, XtPointer) { RefreshAllNow(); }
static void JobShowQueryParms(Widget, XtPointer, XtPointer) { cmdShowQueryParms(); }
// The filters that need no text take effect at once; the others ask for their text first.
namespace {

void job_filter_ok(const char *text, std::string &target, int empty_number, const char *empty_text,
                   bool regex) {
    if (!text || !*text) {
        JobSelectionParameters = JobPreviousSelection;
        xzelva_dprintf(0x83, 33, empty_number, empty_text);
        return;
    }
    if (regex && text[0] == '(' && regcheck(text) != 0) {
        // The previous filter code comes back with the previous text.
        JobSelectionParameters = JobPreviousSelection;
        xzelva_dprintf(0x83, 33, 130, "2539-014 The selection parameter was not changed.\n");
        return;
    }
    if (!cmdParseQueryParms(text)) {
        JobSelectionParameters = JobPreviousSelection;
        return;
    }
    target = text;
    JobRefreshNow();
}
void JobUserSelectCb(const char *t) {
    job_filter_ok(t, JobUserSelectionString, 131, "2539-015 No user specified. No selection performed.\n",
                  true);
}
void JobHostSelectCb(const char *t) {
    job_filter_ok(t, JobHostSelectionString, 129, "2539-013 No host specified. No selection performed.\n",
                  true);
}
void JobSelectCb(const char *t) {
    job_filter_ok(t, JobIdSelectionString, 133, "2539-017 No job specified. No selection performed.\n",
                  false);
}
void JobGroupSelectCb(const char *t) {
    job_filter_ok(t, JobGroupSelectionString, 132, "2539-016 No group specified. No selection performed.\n",
                  true);
}

void host_filter_ok(const char *text, std::string &target, int empty_number, const char *empty_text) {
    if (!text || !*text) {
        HostSelectionParameters = HostPreviousSelection;
        xzelva_dprintf(0x83, 33, empty_number, empty_text);
        return;
    }
    target = text;
    HostRefreshNow();
}
void HostOpSysSelectCb(const char *t) {
    host_filter_ok(t, HostOpsysString, 148,
                   "2539-034 No Operating System specified. No selection performed.\n");
}
void HostArchSelectCb(const char *t) {
    host_filter_ok(t, HostArchString, 149, "2539-035 No Architecture specified. No selection performed.\n");
}

std::string title_of(int number, const char *deflt) { return Catalog::process().text(34, number, deflt); }

}  // namespace

static void JobSelect(Widget, XtPointer which, XtPointer) {
    int f = static_cast<int>(reinterpret_cast<long>(which));
    JobPreviousSelection = JobSelectionParameters;
    JobSelectionParameters = f;
    if (f >= 7 && f <= 9) {
        if (cmdParseQueryParms(nullptr)) JobRefreshNow();
        return;
    }
    // A Cancel of the prompt restores the previous filter (check data 1: the job filter).
    XtPointer reset = reinterpret_cast<XtPointer>(1L);
    if (f <= 2)
        tkPrompt(toplevel, 74, JobUserSelectionString.c_str(), JobUserSelectCb, nullptr, reset,
                 title_of(52, "Select by User").c_str(), 86);
    else if (f <= 5)
        tkPrompt(toplevel, 75, JobHostSelectionString.c_str(), JobHostSelectCb, nullptr, reset,
                 title_of(53, "Select by Machine").c_str(), 87);
    else if (f == 6)
        tkPrompt(toplevel, 76, JobIdSelectionString.c_str(), JobSelectCb, nullptr, reset,
                 title_of(55, "By Job ID").c_str(), 88);
    else if (f <= 12)
        tkPrompt(toplevel, 173, JobGroupSelectionString.c_str(), JobGroupSelectCb, nullptr, reset,
                 title_of(54, "Select by Group").c_str(), 174);
    else
        xzelva_dprintf(0x83, 33, 134, "2539-018 Internal error: %1$ld is not a valid filter.\n",
                       static_cast<long>(f));
}
static void MachineSelect(Widget, XtPointer which, XtPointer) {
    int f = static_cast<int>(reinterpret_cast<long>(which));
    HostPreviousSelection = HostSelectionParameters;
    HostSelectionParameters = f;
    XtPointer reset = reinterpret_cast<XtPointer>(2L);
    if (f == 9)
        tkPrompt(toplevel, 110, HostOpsysString.c_str(), HostOpSysSelectCb, nullptr, reset,
                 title_of(59, "Select by Operating System").c_str(), 111);
    else if (f == 10)
        tkPrompt(toplevel, 112, HostArchString.c_str(), HostArchSelectCb, nullptr, reset,
                 title_of(60, "Select by Architecture").c_str(), 113);
    else
        HostRefreshNow();
}

#define CD(n) reinterpret_cast<XtPointer>(static_cast<intptr_t>(n))
#define PB &xmPushButtonGadgetClass
#define PW &xmPushButtonWidgetClass
#define CB &xmCascadeButtonWidgetClass
#define SEP &xmSeparatorGadgetClass
#define E(fl, nm, cls, mn, lab, fn, cd) \
    { fl, nm, cls, mn, lab, #fn, fn, CD(cd), nullptr }
#define SUB(fl, nm, mn, lab, sub) \
    { fl, nm, CB, mn, lab, nullptr, nullptr, nullptr, sub }
#define SEPARATOR \
    { 0, "Sep", SEP, 0, nullptr, nullptr, nullptr, nullptr, nullptr }
#define END \
    { 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr }

static void clear_cb(Widget w, XtPointer, XtPointer d) { tkClearText(w, &message_area, d); }

static const unsigned LC = ITEM_LOCAL_CLUSTER, FO = ITEM_FULL_ONLY, RO = ITEM_REDUCED_ONLY;
static const unsigned long long ALL_DEBUG_FLAGS = D_ALWAYS | D_TERMLOG | D_XDR | D_MALLOC | D_NOHEADER |
                                                  D_LOAD | D_PROC | D_FULLDEBUG | D_STANZAS | D_FILES |
                                                  D_GUI_DEBUG;

static const MenuItem JobModifyMenu[] = {
    E(0, "ConsCpus", PW, 'C', "Consumable Cpus", JobModCpus, 0),
    E(0, "ConsMemory", PB, 'M', "Consumable Memory", JobModMemory, 0),
    E(0, "Class", PW, 'L', "Class", JobModClass, 0),
    E(0, "Account", PB, 'A', "Account Number", JobModAccount, 0),
    END,
};

static const MenuItem JobCkptMenu[] = {
    E(0, "Continue", PW, 't', "Continue Step", JobCkpt, 1),
    E(0, "Terminate", PB, 's', "Terminate Step", JobCkpt, 2),
    E(0, "Hold", PB, 'u', "Hold Step", JobCkpt, 3),
    END,
};

static const MenuItem JobActionMenu[] = {
    E(0, "Cancel", PB, 'C', "Cancel", JobCancel, 0),
    E(FO, "Priority", PB, 'P', "Priority", JobPriority, 0),
    E(FO, "Hold", PB, 'o', "Hold", JobHold, 0),
    E(FO, "Release", PB, 'R', "Release From Hold", JobHold, 2),
    SUB(FO, "Modify", 'M', "Modify ...", JobModifyMenu),
    SUB(FO | ITEM_JAVA, "Checkpoint", 'K', "Take Ckpt", JobCkptMenu),
    E(FO | LC, "Bind", PB, 'B', "Bind to Reservation", JobBind, 0),
    E(FO | LC, "Unbind", PB, 'n', "Unbind from Reservation", JobUnBind, 0),
    E(LC, "ExStatus", PB, 'E', "Extended Status", JobExStatus, 0),
    E(0, "Details", PB, 'D', "Details", JobDetails, 0),
    E(LC, "ExDetails", PB, 'x', "Extended Details", JobExDetails, 0),
    E(LC, "Status", PB, 'S', "Job Status Report", JobStatusReport, 0),
    E(ITEM_CONFIG_SWITCH | LC, "ResUse", PB, 'U', "Resource Use", JobResUse, 0),
    SEPARATOR,
    E(0, "Select_All", PB, 'A', "Select All", JobLineSelect, 0),
    E(0, "Deselect_All", PB, 'e', "Deselect All", JobLineSelect, 1),
    END,
};

static const MenuItem JobRefreshMenu[] = {
    E(0, "Jobs", PB, 'R', "Refresh Jobs", JobRefresh, 0),
    E(0, "Auto", PB, 'S', "Set Auto Refresh...", MainAutoJob, 0),
    SEPARATOR,
    E(0, "All", PB, 'A', "Refresh All", MainRefresh, 0),
    END,
};

static const MenuItem JobSortMenu[] = {
    E(0, "Set", PB, 'S', "Set Sort Parameters", JobSetSort, 0),
    E(0, "Show", PB, 'h', "Show Sort Parameters", JobShowSort, 0),
    END,
};

static const MenuItem JobAllMenu[] = {
    E(0, "Running", PB, 'R', "Jobs Running", JobSelect, 7),
    E(0, "Idle", PB, 'I', "Jobs Idle", JobSelect, 8),
    E(0, "Jobs", PB, 'J', "All Jobs", JobSelect, 9),
    END,
};
static const MenuItem JobUserMenu[] = {
    E(0, "Running", PB, 'R', "Running Jobs For...", JobSelect, 0),
    E(0, "Idle", PB, 'I', "Idle Jobs For...", JobSelect, 1),
    E(0, "Jobs", PB, 'J', "All Jobs For...", JobSelect, 2),
    END,
};
static const MenuItem JobMachineMenu[] = {
    E(0, "Running", PB, 'R', "Running Jobs Submitted To...", JobSelect, 3),
    E(0, "Idle", PB, 'I', "Idle Jobs Submitted To...", JobSelect, 4),
    E(0, "All", PB, 'A', "All Jobs Submitted To...", JobSelect, 5),
    END,
};
static const MenuItem JobGroupMenu[] = {
    E(0, "Running", PB, 'R', "Running Jobs In...", JobSelect, 10),
    E(0, "Idle", PB, 'I', "Idle Jobs In...", JobSelect, 11),
    E(0, "All", PB, 'A', "All Jobs In...", JobSelect, 12),
    END,
};
static const MenuItem JobSelectMenu[] = {
    SUB(0, "All", 'A', "All", JobAllMenu),
    SUB(0, "User", 'U', "By User", JobUserMenu),
    SUB(0, "Machines", 'M', "By Machine", JobMachineMenu),
    SUB(0, "Group", 'G', "By Group", JobGroupMenu),
    E(0, "Job_Id", PB, 'J', "By Job Id...", JobSelect, 6),
    E(0, "Show", PB, 'S', "Show Selection", JobShowQueryParms, 0),
    END,
};

static const MenuItem JobPreemptMenu[] = {
    E(0, "Suspend", PB, 'D', "Suspend", JobModify, 10),
    E(0, "Vacate", PB, 'c', "Vacate", JobModify, 11),
    E(0, "Remove", PB, 'S', "Remove", JobModify, 12),
    E(0, "SysHold", PB, 'C', "System Hold", JobModify, 13),
    E(0, "UserHold", PB, 'C', "User Hold", JobModify, 14),
    END,
};

static const MenuItem JobAdminMenu[] = {
    E(LC, "Favor_User", PB, 'U', "Favor User...", JobOrderUser, 0),
    E(LC, "End_Favor_User", PB, 'n', "UnFavor User...", JobOrderUser, 1),
    E(LC, "Favor_Job", PB, 'J', "Favor Job", JobOrderProc, 0),
    E(LC, "End_Favor_Job", PB, 'o', "UnFavor Job", JobOrderProc, 1),
    E(0, "Set_SysHold", PB, 'S', "Syshold", JobHold, 1),
    E(0, "Release", PB, 'R', "Release From Hold", JobHold, 2),
    E(ITEM_GANG | ITEM_API | LC, "Preempt", PB, 'R', "Preempt", JobModify, 1),
    SUB(ITEM_BACKFILL | LC, "Preempt", 'R', "Preempt", JobPreemptMenu),
    E(ITEM_GANG | ITEM_BACKFILL | ITEM_API | LC, "Unpreempt", PB, 'R', "Resume Preempted Job", JobModify, 2),
    E(ITEM_GANG | LC, "NoPreempt", PB, 'R', "Prevent Preempt", JobModify, 3),
    E(ITEM_BACKFILL | ITEM_API | LC, "NoPreempt", PB, 'R', "Prevent Preempt", JobModify, 5),
    E(ITEM_GANG | LC, "AllowPreempt", PB, 'R', "Allow Preempt", JobModify, 4),
    E(ITEM_BACKFILL | ITEM_API | LC, "AllowPreempt", PB, 'R', "Allow Preempt", JobModify, 6),
    E(LC, "ExtendWall", PB, 'X', "Extend Wall Clock limit ...", JobModExtWC, 0),
    E(LC, "ModifyQSysprio", PB, 'S', "Modify Job Priority ...", JobModQSysprio, 0),
    E(ITEM_MULTICLUSTER | LC, "MoveJob", PB, 'S', "Move to another cluster ...", JobMove, 0),
    END,
};

#define OPT(fn, n, mn) E(0, "Option" #n, PB, mn, nullptr, fn, n)
static const MenuItem JobUserOptionMenu[] = {
    OPT(UserJobDefined, 1, 'o'),
    OPT(UserJobDefined, 2, 'p'),
    OPT(UserJobDefined, 3, 't'),
    OPT(UserJobDefined, 4, 'o'),
    OPT(UserJobDefined, 5, 'o'),
    OPT(UserJobDefined, 6, 'o'),
    OPT(UserJobDefined, 7, 'o'),
    OPT(UserJobDefined, 8, 'o'),
    OPT(UserJobDefined, 9, 'o'),
    OPT(UserJobDefined, 10, 'o'),
    END,
};
static const MenuItem MachineUserOptionMenu[] = {
    OPT(UserMachineDefined, 1, 'o'),
    OPT(UserMachineDefined, 2, 'p'),
    OPT(UserMachineDefined, 3, 't'),
    OPT(UserMachineDefined, 4, 'i'),
    OPT(UserMachineDefined, 5, 'o'),
    OPT(UserMachineDefined, 6, 'n'),
    OPT(UserMachineDefined, 7, 'o'),
    OPT(UserMachineDefined, 8, 'o'),
    OPT(UserMachineDefined, 9, 'o'),
    OPT(UserMachineDefined, 10, 'o'),
    END,
};
#undef OPT

static const MenuItem JobHelpMenu[] = {
    E(0, "Overview", PB, 'O', "Overview", tkHelp, 1),
    E(0, "File", PB, 'F', "File", tkHelp, 2),
    E(FO, "Actions", PB, 'A', "Actions", tkHelp, 3),
    E(RO, "Actions", PB, 'A', "Actions", tkHelp, 153),
    E(0, "Refresh", PB, 'R', "Refresh", tkHelp, 4),
    E(0, "Sort", PB, 'S', "Sort", tkHelp, 5),
    E(0, "Select", PB, 'S', "Select", tkHelp, 6),
    E(FO, "Admin", PB, 'd', "Admin", tkHelp, 8),
    END,
};

static const MenuItem MachineActions[] = {
    E(0, "Details", PB, 'D', "Details", HostDetails, 0),
    E(0, "Adapter_Details", PB, 'A', "Adapter Details", HostAdapter, 0),
    E(0, "MCMs", PB, 'M', "MCMs", HostMCMs, 0),
    E(0, "Floating_Resources", PB, 'F', "Floating Resources", HostFloatingResources, 0),
    E(0, "Resources", PB, 'R', "Machine Resources", HostResources, 0),
    E(ITEM_MULTICLUSTER, "Cluster_Status", PB, 'R', "Cluster Status", HostStatusX, 0),
    E(ITEM_MULTICLUSTER, "Cluster_Config", PB, 'R', "Cluster Config", HostClusters, 0),
    E(LC, "Find_Central_Manager", PB, 'C', "Find Central Manager", HostFindCM, 0),
    E(LC, "Find_Zelva_Clients", PB, 'P', "Find Public Scheduler", HostFindSchedd, 0),
    E(LC, "Find_Scheduler", PB, 'E', "Find Scheduler Type", HostFindScheduler, 0),
    SEPARATOR,
    E(0, "SelectAll", PB, 'S', "Select All", HostLineSelect, 0),
    E(0, "DeselectAll", PB, 'e', "Deselect All", HostLineSelect, 1),
    END,
};

static const MenuItem MachineRefreshMenu[] = {
    E(0, "Machines", PB, 'M', "Refresh Machines", HostRefresh, 0),
    E(0, "Auto", PB, 'A', "Set Auto Refresh...", MainAutoHost, 0),
    SEPARATOR,
    E(0, "All", PB, 'e', "Refresh All", MainRefresh, 0),
    END,
};
static const MenuItem MachineSortMenu[] = {
    E(0, "Set", PB, 'S', "Set Sort Parameters", MachineSetSort, 0),
    E(0, "Show", PB, 'h', "Show Sort Parameters", MachineShowSort, 0),
    END,
};
static const MenuItem MachineStateMenu[] = {
    E(0, "Down", PB, 'D', "Down", MachineSelect, 1),
    E(0, "Not_Down", PB, 'N', "Not Down", MachineSelect, 2),
    E(0, "Flush", PB, 'F', "Flush", MachineSelect, 3),
    E(0, "Suspend", PB, 'S', "Suspend", MachineSelect, 4),
    E(0, "Drain", PB, 'R', "Drain", MachineSelect, 5),
    E(0, "Admin_State", PB, 'T', "Admin State", MachineSelect, 6),
    E(0, "Not_Admin", PB, 'M', "Not Admin State", MachineSelect, 7),
    END,
};
static const MenuItem MachineSelectMenu[] = {
    E(0, "All", PB, 'A', "All", MachineSelect, 8),
    E(0, "Op_Sys", PB, 'O', "By Op Sys", MachineSelect, 9),
    E(0, "Arch", PB, 'O', "By Arch", MachineSelect, 10),
    SUB(0, "State", 'T', "By State", MachineStateMenu),
    E(0, "Show", PB, 'S', "Show Selection", MachineShowQueryParms, 0),
    END,
};
static const MenuItem MachineDrainMenu[] = {
    E(0, "Daemons", PB, 'D', "Daemons", HostControl, 70),
    E(0, "Schedd", PB, 'c', "Schedd", HostControl, 16),
    E(0, "Startd", PB, 'S', "Startd", HostControl, 17),
    E(0, "StartdByClass", PB, 'C', "Startd By Class", HostControlClass, 115),
    END,
};
static const MenuItem MachineResumeMenu[] = {
    E(0, "Daemons", PB, 'D', "Daemons", HostControl, 82),
    E(0, "Schedd", PB, 'c', "Schedd", HostControl, 18),
    E(0, "Startd", PB, 'S', "Startd", HostControl, 19),
    E(0, "StartdByClass", PB, 'C', "Startd By Class", HostControlClass, 116),
    END,
};
static const MenuItem MachineAdmin[] = {
    E(LC, "StartAll", PB, 'A', "Start All", HostStartAll, 0),
    E(LC, "Start", PB, 'S', "Start Zelvane", HostControl, 69),
    E(LC, "StartDrained", PB, 'D', "Start Drained", HostControl, 119),
    E(LC, "Stop", PB, 't', "Stop Zelvane", HostControl, 76),
    E(LC, "StopAll", PB, 'A', "Stop All", HostStopAll, 0),
    SEPARATOR,
    E(LC, "reConfig", PB, 'C', "reConfig", HostControl, 74),
    E(LC, "Recycle", PB, 'R', "Recycle", HostControl, 75),
    E(ITEM_JAVA | LC, "ConfigTasks", PB, 'T', "Config Tasks", StartTG, 0),
    SEPARATOR,
    SUB(LC, "Drain", 'D', "Drain", MachineDrainMenu),
    E(LC, "Flush", PB, 'F', "Flush", HostControl, 72),
    E(LC, "Suspend", PB, 'u', "Suspend", HostControl, 85),
    SUB(LC, "Resume", 'm', "Resume", MachineResumeMenu),
    E(LC, "Purge", PB, 'r', "Purge", HostPurge, 0),
    E(LC, "Capture", PB, 'p', "Capture Data", HostCapture, 38),
    E(LC, "Collect", PB, 'l', "Collect Account Data ...", HostCollectData, 0),
    E(LC, "CollectRes", PB, 'R', "Collect Reservation Data ...", HostCollectResData, 0),
    E(LC, "Report", PB, 'p', "Create Account Report ...", HostReportData, 0),
    E(LC, "Version", PB, 'e', "Version", HostVersion, 0),
    END,
};
static const MenuItem MachineHelp[] = {
    E(0, "Overview", PB, 'O', "Overview", tkHelp, 1), E(0, "File", PB, 'F', "File", tkHelp, 9),
    E(FO, "Actions", PB, 'A', "Actions", tkHelp, 10), E(0, "Refresh", PB, 'R', "Refresh", tkHelp, 11),
    E(0, "Sort", PB, 'S', "Sort", tkHelp, 12),        E(0, "Select", PB, 'S', "Select", tkHelp, 154),
    E(FO, "Admin", PB, 'd', "Admin", tkHelp, 13),     END,
};

static const MenuItem MessageActions[] = {
    {0, "Clear", PB, 'C', "Clear Window", "tkClearText", clear_cb, nullptr, nullptr},
    E(0, "File", PB, 'L', "Start Logging to File...", MainMessageLogging, 0),
    E(0, "End", PB, 'E', "End Logging to File", MainMessageNoLogging, 0),
    E(0, "Snapshot", PB, 'S', "Snapshot Log...", MainMessageScreenSave, 0),
    END,
};
static const MenuItem MessageHelp[] = {
    E(0, "File", PB, 'F', "File", tkHelp, 57),
    E(0, "Actions", PB, 'A', "Actions", tkHelp, 14),
    END,
};

const MenuItem DebugMenu1[] = {
    E(0, "Override_Host", PW, 'O', nullptr, MainDebugOverrideHost, 0),
    E(0, "Remove_Host", PW, 'R', nullptr, MainDebugRemoveHost, 0),
    E(0, "Query_Host", PW, 'Q', nullptr, MainDebugQueryHost, 0),
    E(0, "Hold_Host", PW, 'H', nullptr, MainDebugHoldHost, 0),
    SEPARATOR,
    // The value of all debug flags.
    E(0, "Restart", PW, 'A', nullptr, MainRestart, ALL_DEBUG_FLAGS),
    END,
};
const MenuItem DebugMenu2[] = {
    E(0, "D_ALWAYS", PW, 'A', nullptr, MainDebugSet, D_ALWAYS),
    E(0, "D_TERMLOG", PW, 'T', nullptr, MainDebugSet, D_TERMLOG),
    E(0, "D_XDR", PW, 'X', nullptr, MainDebugSet, D_XDR),
    E(0, "D_MALLOC", PW, 'M', nullptr, MainDebugSet, D_MALLOC),
    E(0, "D_NOHEADER", PW, 'N', nullptr, MainDebugSet, D_NOHEADER),
    E(0, "D_LOAD", PW, 'L', nullptr, MainDebugSet, D_LOAD),
    E(0, "D_PROC", PW, 'P', nullptr, MainDebugSet, D_PROC),
    E(0, "D_FULLDEBUG", PW, 'F', nullptr, MainDebugSet, D_FULLDEBUG),
    E(0, "D_STANZAS", PW, 'F', nullptr, MainDebugSet, D_STANZAS),
    E(0, "D_FILES", PW, 'F', nullptr, MainDebugSet, D_FILES),
    E(0, "D_GUI_DEBUG", PW, 'F', nullptr, MainDebugSet, D_GUI_DEBUG),
    END,
};

static const MenuItem FileMenu[] = {
    E(0, "Build_Job", PB, 'B', "Build a Job", BuildJob, 0),
    E(0, "Submit_Job", PB, 'S', "Submit a Job...", BuildSubmit, 0),
    // Reservations is not offered: the reservation tool is not part of this system.
    SEPARATOR,
    E(0, "Exit", PB, 'x', "Exit", MainQuit, 0),
    END,
};

static const MenuBarItem job_bar[] = {
    {0, "File", 'F', FileMenu, nullptr},
    {0, "Actions", 'A', JobActionMenu, nullptr},
    {0, "Refresh", 'R', JobRefreshMenu, nullptr},
    {0, "Sort", 'o', JobSortMenu, nullptr},
    {0, "Select", 'S', JobSelectMenu, nullptr},
    {FO | MENUBAR_ADMIN, "Admin", 'd', JobAdminMenu, nullptr},
    {MENUBAR_USER_JOB, "userJob", 'u', JobUserOptionMenu, nullptr},
    {MENUBAR_HELP, "Help", 'H', JobHelpMenu, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
static const MenuBarItem machine_bar[] = {
    {0, "File", 'F', FileMenu, nullptr},
    {FO, "Actions", 'A', MachineActions, nullptr},
    {0, "Refresh", 'R', MachineRefreshMenu, nullptr},
    {0, "Sort", 'S', MachineSortMenu, nullptr},
    {0, "Select", 'l', MachineSelectMenu, nullptr},
    {FO | MENUBAR_ADMIN, "Admin", 'd', MachineAdmin, nullptr},
    {MENUBAR_USER_MACHINE, "userMachine", 'u', MachineUserOptionMenu, nullptr},
    {MENUBAR_HELP, "Help", 'H', MachineHelp, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};
static const MenuBarItem message_bar[] = {
    {0, "File", 'F', FileMenu, nullptr},
    {0, "Actions", 'A', MessageActions, nullptr},
    {MENUBAR_HELP, "Help", 'H', MessageHelp, nullptr},
    {0, nullptr, 0, nullptr, nullptr},
};

const MenuBarItem *job_menu_items = job_bar;
const MenuBarItem *machine_menu_items = machine_bar;
const MenuBarItem *message_menu_items = message_bar;

// The reduced build walks the same tables and leaves out what only the full build offers.
static bool reduced_tables = false;

void select_menu_tables(bool reduced) { reduced_tables = reduced; }

namespace {

bool in_this_build(unsigned flags) {
    return !(flags & (reduced_tables ? ITEM_FULL_ONLY : ITEM_REDUCED_ONLY));
}

bool sched_allows(unsigned flags) {
    unsigned bits = flags & (ITEM_GANG | ITEM_BACKFILL | ITEM_API);
    if (!bits) return true;
    const char *t = config_info.scheduler_type.c_str();
    if (bits == (ITEM_GANG | ITEM_BACKFILL | ITEM_API)) return strcasecmp(t, "ZV_DEFAULT") != 0;
    if ((bits & ITEM_GANG) && !strcasecmp(t, "GANG")) return true;
    if ((bits & ITEM_BACKFILL) && !strcasecmp(t, "BACKFILL")) return true;
    if ((bits & ITEM_API) && !strcasecmp(t, "API")) return true;
    return false;
}

bool is_toggle(WidgetClass *c) {
    return c && (*c == xmToggleButtonWidgetClass || *c == xmToggleButtonGadgetClass);
}

void bar_help(Widget w, XtPointer n, XtPointer d) { tkHelp(w, n, d); }

}  // namespace

Widget tkBuildMenubar(Widget parent, const MenuBarItem *bar, int help) {
    Widget mb = XmCreateMenuBar(parent, const_cast<char *>("menubar"), nullptr, 0);
    if (help >= 0) XtAddCallback(mb, XmNhelpCallback, bar_help, CD(help));
    if (!bar || !bar[0].name) return mb;
    for (const MenuBarItem *b = bar; b->name; ++b) {
        if (!in_this_build(b->flags)) continue;
        Widget c = tkBuildPulldownMenu(mb, b->name, b->mnemonic, b->items, help);
        if (b->flags & MENUBAR_HELP) XtVaSetValues(mb, XmNmenuHelpWidget, c, nullptr);
        if (b->flags & MENUBAR_ADMIN) {
            for (auto &slot : admin_menu_array)
                if (!slot) {
                    slot = c;
                    break;
                }
            if (!Is_Torvane_Administrator) XtSetSensitive(c, False);
        }
        if ((b->flags & MENUBAR_USER_JOB) && !app_data.userJobPulldown) XtSetSensitive(c, False);
        if ((b->flags & MENUBAR_USER_MACHINE) && !app_data.userMachinePulldown) XtSetSensitive(c, False);
        if (b->callback) XtAddCallback(c, XmNactivateCallback, b->callback, nullptr);
    }
    return mb;
}

Widget tkBuildPulldownMenu(Widget parent, const char *name, char mnemonic, const MenuItem *items, int help) {
    Arg args[2];
    int n = 0;
    if (items && items[0].name && is_toggle(items[0].wclass)) {
        XtSetArg(args[n], XmNradioBehavior, True);
        ++n;
    }
    Widget pane = XmCreatePulldownMenu(parent, const_cast<char *>("_pulldown"), args, n);
    Widget cascade = XtVaCreateManagedWidget(name, xmCascadeButtonWidgetClass, parent, nullptr);
    if (items && items[0].name) XtVaSetValues(cascade, XmNsubMenuId, pane, nullptr);
    if (mnemonic) XtVaSetValues(cascade, XmNmnemonic, static_cast<KeySym>(mnemonic), nullptr);
    static int tguides = -1;
    for (const MenuItem *it = items; it && it->name; ++it) {
        if (!strcmp(name, "Admin") && help == 54 && !strcmp(it->name, "ConfigTasks")) {
            if (tguides < 0) tguides = package_installed("zelvane-tguides") ? 1 : 0;
            if (!tguides) continue;
        }
        if (!in_this_build(it->flags) || !sched_allows(it->flags)) continue;
        if ((it->flags & ITEM_MULTICLUSTER) && config_info.local_cluster.empty()) continue;
        std::string wname = std::string(name) + "_" + it->name;
        Widget w;
        if (it->submenu) {
            w = tkBuildPulldownMenu(pane, wname.c_str(), it->mnemonic, it->submenu, 0);
        } else {
            w = XtVaCreateManagedWidget(wname.c_str(), *it->wclass, pane, nullptr);
            if (it->mnemonic && *it->wclass != xmSeparatorGadgetClass)
                XtVaSetValues(w, XmNmnemonic, static_cast<KeySym>(it->mnemonic), nullptr);
        }
        if (it->flags & ITEM_JAVA) XtSetSensitive(w, java_installed());
        if (it->flags & ITEM_CONFIG_SWITCH) XtSetSensitive(w, config_info.config_switch == 1);
        if (it->flags & ITEM_LOCAL_CLUSTER) XtSetSensitive(w, app_data.XCluster == nullptr);
        if (!strcmp(name, "userJob") && app_data.userJobPulldown && !check_site_active(true, wname.c_str()))
            XtSetSensitive(w, False);
        if (!strcmp(name, "userMachine") && app_data.userMachinePulldown &&
            !check_site_active(false, wname.c_str()))
            XtSetSensitive(w, False);
        // An entry whose program is not installed stays insensitive until it is.
        if (const char *prog = entry_program(it->action, it->client_data))
            if (!zv_program_installed(prog)) XtSetSensitive(w, False);
        if (it->callback)
            XtAddCallback(w, is_toggle(it->wclass) ? XmNvalueChangedCallback : XmNactivateCallback,
                          it->callback, it->client_data);
    }
    return cascade;
}

bool check_site_active(bool job_menu, const char *widget_name) {
    const char *p = strstr(widget_name, "Option");
    if (!p) return false;
    int n = atoi(p + 6);
    if (n < 1 || n > 10) return false;
    return job_menu ? app_data.userJob_Option[n - 1] : app_data.userMachine_Option[n - 1];
}

void tkSensitizeAdmin(int flag) {
    for (Widget w : admin_menu_array)
        if (w) XtSetSensitive(w, flag ? True : False);
}

// Label lines of the built-in resources, from the tables: "*<pane>*<widget>.labelString: <label>".
static void label_lines(std::vector<std::string> &out, const char *pane, const std::string &menu,
                        const MenuItem *items) {
    for (const MenuItem *it = items; it && it->name; ++it) {
        if (it->flags & ITEM_REDUCED_ONLY) continue;
        std::string w = menu + "_" + it->name;
        std::string line = it->label ? std::string(pane) + w + ".labelString: " + it->label : std::string();
        // An entry of several schedulers' tables gets one line.
        if (it->label && std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
        if (it->submenu) label_lines(out, pane, w, it->submenu);
    }
}

std::vector<std::string> menu_label_lines() {
    std::vector<std::string> out;
    struct {
        const char *pane;
        const MenuBarItem *bar;
    } bars[] = {
        {"*job_status*", job_bar}, {"*machine_status*", machine_bar}, {"*message_area*", message_bar}};
    for (auto &b : bars)
        for (const MenuBarItem *m = b.bar; m->name; ++m) {
            if (!strcmp(m->name, "File")) continue;  // the File entries are given unqualified
            label_lines(out, b.pane, m->name, m->items);
        }
    label_lines(out, "*", "File", FileMenu);
    out.push_back("*machine_status*menubar*Admin.labelString: Admin");
    return out;
}
