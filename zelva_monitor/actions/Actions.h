// What the panes' entries do: the system's commands on the selected steps and machines.
#ifndef ZV_XZELVA_ACTIONS_H
#define ZV_XZELVA_ACTIONS_H

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

#include "Runner.h"

struct Proc;

// A command as the interface runs it: the words and its redirections.
struct CmdLine {
    std::vector<std::string> argv;
    CmdOutput out;
};

// The program an entry runs (null: none or not one of the system's); an entry whose program is not
// installed is built insensitive.
const char *entry_program(const char *action, XtPointer client_data);

// Access and selection commands.
int cmdJobAccess(const Proc *record, int right);
bool check_status(int level, int position);
std::vector<std::string> cmdSendJobCommand(const std::vector<std::string> &command, bool use_selection,
                                           bool require_valid, bool capture, int level);
std::vector<std::string> cmdSendJob1by1Command(const std::vector<std::string> &command, bool use_selection,
                                               bool require_selection, bool capture, int level);
std::vector<std::string> cmdSendJob1by1(const std::vector<std::string> &command, bool use_selection,
                                        bool require_selection, bool capture, int level);
void cmdUserJobCommand(const char *command, bool with_ids, const char *output);
void cmdUserMachineCommand(const char *command, bool with_names, const char *output);
void cmdJobOrderUser(const char *users, int order);
void cmdJobOrderProc(int order);

std::vector<std::string> open_reservation_ids();

// Listings.
std::vector<std::string> cmdJobDetails();
std::vector<std::string> cmdJobResUse(const char *host);
std::vector<std::string> cmdFormatExStatus(int long_form);
std::vector<std::string> cmdJobStatusReport(const char *host);
std::vector<std::string> cmdHostStatusLong();
std::vector<std::string> cmdMachineAdapters();
std::vector<std::string> cmdMachineMCMs();
std::vector<std::string> cmdHostFloatingResources();
std::vector<std::string> cmdHostResources();
std::vector<std::string> cmdHostStatusX();
std::vector<std::string> cmdHostClusters();
std::vector<std::string> cmdHostVersion();
std::vector<std::string> cmdClassDetails(const char *class_name);

// Machine control.
void cmdHostControl(int operation, const std::vector<std::string> &keyword);
void cmdHostPurge(const char *host);
void hostReallyControl(Widget w, int code, const char *text);
std::vector<std::string> cmdCollectAcctMrg(const char *dir);
std::vector<std::string> cmdCollectAcctRes(const char *dir);

void tkSelectClass(Widget w, int operation);

// Finders.
void cmdFindCM();
void cmdFindSchedd();
void cmdFindScheduler();

// The accounting report's options and line.
void cmdSetReportStart(const char *t);
void cmdSetReportStartTo(const char *t);
void cmdSetReportEnd(const char *t);
void cmdSetReportEndTo(const char *t);
void cmdSetReportInput(const char *t);
void cmdSetReportOutput(const char *t);
void cmdSetReportUser(const char *t);
void cmdSetReportClass(const char *t);
void cmdSetReportZelvaGroup(const char *t);
void cmdSetReportUnixGroup(const char *t);
void cmdSetReportHost(const char *t);
void cmdSetReportType(const char *t);
void cmdSetReportSection(const char *t);
void cmdSetReportJobid(const char *t);
void cmdSetReportFormat(int code);
CmdLine cmdReport();

// Script readers (submissions and their completions are the builder's).
std::vector<std::string> cmdReadScriptFile(const char *file, const char *text, size_t length);
std::vector<std::string> cmdViewJob(const char *file);

// The question the last action opened (null when none), for the tests.
extern Widget action_question;

// Menu callbacks.
#define ZV_ACTION(fn) void fn(Widget, XtPointer, XtPointer);
ZV_ACTION(JobCancel)
ZV_ACTION(JobPriority)
ZV_ACTION(JobHold)
ZV_ACTION(JobModCpus)
ZV_ACTION(JobModMemory)
ZV_ACTION(JobModClass)
ZV_ACTION(JobModAccount)
ZV_ACTION(JobModExtWC)
ZV_ACTION(JobModQSysprio)
ZV_ACTION(JobCkpt)
ZV_ACTION(JobUnBind)
ZV_ACTION(JobBind)
ZV_ACTION(JobMove)
ZV_ACTION(HostControlClass)
ZV_ACTION(JobExStatus)
ZV_ACTION(JobDetails)
ZV_ACTION(JobExDetails)
ZV_ACTION(JobStatusReport)
ZV_ACTION(JobResUse)
ZV_ACTION(JobLineSelect)
ZV_ACTION(JobShowSort)
ZV_ACTION(JobOrderUser)
ZV_ACTION(JobOrderProc)
ZV_ACTION(JobModify)
ZV_ACTION(UserJobDefined)
ZV_ACTION(HostDetails)
ZV_ACTION(HostAdapter)
ZV_ACTION(HostMCMs)
ZV_ACTION(HostFloatingResources)
ZV_ACTION(HostResources)
ZV_ACTION(HostStatusX)
ZV_ACTION(HostClusters)
ZV_ACTION(HostFindCM)
ZV_ACTION(HostFindSchedd)
ZV_ACTION(HostFindScheduler)
ZV_ACTION(HostLineSelect)
ZV_ACTION(MachineShowSort)
ZV_ACTION(MachineShowQueryParms)
ZV_ACTION(HostStartAll)
ZV_ACTION(HostControl)
ZV_ACTION(HostStopAll)
ZV_ACTION(StartTG)
ZV_ACTION(HostPurge)
ZV_ACTION(HostCapture)
ZV_ACTION(HostCollectData)
ZV_ACTION(HostCollectResData)
ZV_ACTION(HostVersion)
ZV_ACTION(UserMachineDefined)
#undef ZV_ACTION

#endif
