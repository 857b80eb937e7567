// The panes' actions: every one ends in one of the system's commands, run by argument vector.
#include "Actions.h"

#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Dialogs.h"
#include "Lists.h"
#include "api/zvapi.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "util/zvids.h"
#include "util/zvversion.h"
#include "xzelva.h"

// Turns the monitor's menu callbacks into argument vectors for the system's commands, then runs
// them or shows their captured output. A callback first refreshes the selection with fetch_jobs()
// or fetch_machines(), then may ask through confirm() or tkPrompt(). The answer arrives in a later
// callback, so file-level variables such as pending_job, value_command and order_user carry the
// choice across. The cmd* functions build the words from the selection as it stands when they run,
// and a timer then refreshes the pane. This pointer holds the open question and is null once it is
// answered.
Widget action_question = nullptr;

namespace {

const unsigned long long MSG = 0x83;

std::string cat(int set, int number, const char *deflt) {
    return Catalog::process().text(set, number, deflt);
}

// Serves the trace line only: words that contain blanks are not quoted, so the text cannot be
// turned back into the same argument vector.
std::string joined(const std::vector<std::string> &argv) {
    std::string t;
    for (const auto &a : argv) t += (t.empty() ? "" : " ") + a;
    return t;
}

void trace_command(const std::vector<std::string> &argv) {
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "The command to be called is %s\n", joined(argv).c_str());
}

// Takes its left side by value and returns it extended, so chains such as command + ids + options
// leave their operands unchanged. A braced list cannot be an operand, which is why callers spell
// out std::vector<std::string>{...} on the left.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Goes through two indexes: position counts within the selection, and the entry found there is the
// row in cmd_ProcList. With cmd_SelectedItems {4, 7}, position 1 gives cmd_ProcList[7]. Null comes
// back when either index is out of range, for instance when the list has become shorter than the
// selected row.
const Proc *selected_proc(int position) {
    if (position < 0 || position >= cmd_N_SelectedItems) return nullptr;
    int i = cmd_SelectedItems[static_cast<size_t>(position)];
    if (i < 0 || i >= static_cast<int>(cmd_ProcList.size())) return nullptr;
    return cmd_ProcList[static_cast<size_t>(i)];
}

// Joins host, job and step with dots: host "nodeA", job 12, step 0 give "nodeA.12.0". p must not
// be null.
std::string step_id(const Proc *p) {
    return p->host + "." + std::to_string(p->job_number) + "." + std::to_string(p->step_number);
}

// Reads the same cmd_SelectedItems that the jobs pane uses, so fetch_machines() must have been the
// last fetch. Rows beyond the end of cmd_StatusList are left out, so the result can be shorter
// than cmd_N_SelectedItems.
std::vector<std::string> selected_machines() {
    std::vector<std::string> names;
    for (int k = 0; k < cmd_N_SelectedItems; ++k) {
        int i = cmd_SelectedItems[static_cast<size_t>(k)];
        if (i >= 0 && i < static_cast<int>(cmd_StatusList.size()))
            names.push_back(cmd_StatusList[static_cast<size_t>(i)]->name);
    }
    return names;
}

// Loads the jobs pane's selection into the shared cmd_SelectedItems and cmd_N_SelectedItems,
// replacing whatever the machines pane had there. False means that nothing is selected.
bool fetch_jobs() {
    tkGetSelectedItems(job_status, cmd_ProcStrings);
    return cmd_N_SelectedItems > 0;
}
bool fetch_machines() {
    tkGetSelectedItems(machine_status, cmd_StatusStrings);
    return cmd_N_SelectedItems > 0;
}
void no_jobs() { xzelva_dprintf(MSG, 33, 125, "2539-009 No jobs are selected.\n"); }

void run_background(const std::vector<std::string> &argv) {
    trace_command(argv);
    tkSystem(argv, nullptr);
}

void job_refresh_cb(XtPointer, XtIntervalId *) { JobRefreshNow(); }
void host_refresh_cb(XtPointer, XtIntervalId *) { HostRefreshNow(); }
// An Xt timeout fires once, so one call brings one refresh. The delay gives the command that was
// just started time to take effect before the list is read again.
void refresh_jobs_after(unsigned long ms) { XtAppAddTimeOut(AppContext, ms, job_refresh_cb, nullptr); }
void refresh_hosts_after(unsigned long ms) { XtAppAddTimeOut(AppContext, ms, host_refresh_cb, nullptr); }

// A confirmed action: what runs on the question's Yes (or at once without prompting).
typedef void (*Deed)(long);
// Allocated by confirm() and handed to both answers of the question; whichever answer comes frees
// it.
struct Pending {
    Deed deed;
    long arg;
};
// Everything is copied out, the question forgotten and the record freed before the deed runs. The
// deed may open a dialogue of its own, as priority_prompt() does, and must not find
// action_question still pointing at the old one.
void question_yes(Widget, XtPointer p, XtPointer) {
    auto *pd = static_cast<Pending *>(p);
    action_question = nullptr;
    Deed d = pd->deed;
    long a = pd->arg;
    delete pd;
    d(a);
}
void question_no(Widget, XtPointer p, XtPointer) {
    action_question = nullptr;
    delete static_cast<Pending *>(p);
}
// Without ask the deed runs before this returns. With ask this returns at once and the deed runs
// from question_yes(), so a caller must leave whatever the deed needs in arg or in file-level
// variables and not in its own locals.
void confirm(bool ask, const std::string &title, const std::string &question, Deed deed, long arg) {
    if (!ask) {
        deed(arg);
        return;
    }
    auto *pd = new Pending{deed, arg};
    action_question = tkQuestionDialogue(toplevel, "verify", title.c_str(), question.c_str(), question_yes,
                                         pd, question_no, pd);
}

void show_lines(const std::vector<std::string> &lines, const std::string &title, int help, int fail_number,
                const char *fail_text) {
    // An empty list counts as failure: a command that ran but printed nothing gets the failure
    // message too, because exit statuses do not reach this point.
    if (lines.empty()) {
        xzelva_dprintf(MSG, 33, fail_number, fail_text);
        return;
    }
    tkStringsPopup(lines, title.c_str(), help);
}

// ---------------------------------------------------------------- the jobs pane's commands

struct JobDeed {
    std::vector<std::string> command;
    bool one_by_one;
    // The access level that check_status() applies to each selected job when the command is sent.
    int level;
};
// Filled just before confirm() and read by send_pending_job(). It is file-level because a Deed
// receives a single long, which cannot carry a command.
JobDeed pending_job;
void send_pending_job(long) {
    if (pending_job.one_by_one)
        cmdSendJob1by1Command(pending_job.command, true, true, false, pending_job.level);
    else
        cmdSendJobCommand(pending_job.command, true, true, false, pending_job.level);
    refresh_jobs_after(1000);
}

void job_command(bool ask, const std::string &title, const std::string &question,
                 const std::vector<std::string> &command, bool one_by_one, int level) {
    // The selection is checked before the question opens, so the user is not asked to confirm a
    // command that has no jobs to act on.
    if (!fetch_jobs()) {
        no_jobs();
        return;
    }
    pending_job = {command, one_by_one, level};
    confirm(ask, title, question, send_pending_job, 0);
}

// A value prompt whose OK appends the typed text, as one word, to the command.
std::vector<std::string> value_command;
bool value_one_by_one = false;
int value_level = 1;
// Runs when the prompt's OK is pressed and works on a copy, so value_command keeps its base form.
// With the base {"zvmodify", "-c"} and the text "4", the words are zvmodify -c 4, followed by the
// cluster options and a step id. A text with blanks in it stays one word.
void value_ok(const char *text) {
    std::vector<std::string> c = value_command;
    if (text && *text) c.emplace_back(text);
    if (value_one_by_one)
        cmdSendJob1by1Command(c, true, true, false, value_level);
    else
        cmdSendJobCommand(c, true, true, false, value_level);
    refresh_jobs_after(1000);
}
// Checks the selection, stores the command for value_ok() and opens the prompt. digits chooses the
// tkDgto handler over tkAscio; sign matters only with digits and reaches tkDgto as client data 1
// or 0.
void value_prompt(const std::vector<std::string> &command, bool one_by_one, int level, int title_no,
                  const char *title, int prompt_no, int help, bool digits, bool sign) {
    if (!fetch_jobs()) {
        no_jobs();
        return;
    }
    value_command = command;
    value_one_by_one = one_by_one;
    value_level = level;
    std::string t = cat(34, title_no, title);
    if (digits)
        tkPrompt(toplevel, prompt_no, "", value_ok, tkDgto, reinterpret_cast<XtPointer>(sign ? 1L : 0L),
                 t.c_str(), help);
    else
        tkPrompt(toplevel, prompt_no, "", value_ok, tkAscio, nullptr, t.c_str(), help);
}

// A leading sign selects the other form of the command: "+5" sends zvprio +5, while "40" sends
// zvprio -p 40. Both go out as one command for all permitted jobs, at access level 1.
void priority_value(const char *text) {
    std::string v = text ? text : "";
    if (!v.empty() && (v[0] == '+' || v[0] == '-'))
        cmdSendJobCommand({"zvprio", v}, true, true, false, 1);
    else
        cmdSendJobCommand({"zvprio", "-p", v}, true, true, false, 1);
    refresh_jobs_after(1000);
}
// Has the signature of a Deed so that confirm() can run it; the argument is not used. It is the
// second dialogue of JobPriority(), opened after Yes or at once when prompting is off.
void priority_prompt(long) {
    std::string t = cat(34, 51, "Priority");
    tkPrompt(toplevel, 73, "", priority_value, tkDgto, reinterpret_cast<XtPointer>(1L), t.c_str(), 85);
}

// 0 favors users and 1 removes the favor. JobOrderUser() sets it before the prompt opens, and
// order_user_ok() reads it when the names come back.
int order_user = 0;
void order_user_ok(const char *text) {
    if (!text || !*text) {
        xzelva_dprintf(MSG, 33, 135, "No user specified.  Order user not performed\n");
        return;
    }
    cmdJobOrderUser(text, order_user);
    refresh_jobs_after(1000);
}

// ---------------------------------------------------------------- the machines pane's commands

int pending_host_code = 0;
// Adapts hostReallyControl() to the Deed signature, with the operation code travelling as the
// argument. The null text is fine for the codes that HostControl() offers, because the ones that
// read text (38, 115 and 116) are not among them.
void host_control_now(long code) { hostReallyControl(nullptr, static_cast<int>(code), nullptr); }

// Kept at file level so that the characters HostPurge() hands to tkPrompt() as the preset text
// outlive that callback.
std::string purge_default;
void purge_ok(const char *text) {
    if (!text || !*text) {
        xzelva_dprintf(MSG, 33, 140, "2539-026 No schedd machine specified.  No purge performed.\n");
        return;
    }
    cmdHostPurge(text);
}
// Code 38 splits the text into words, so null is turned into an empty string first.
void capture_ok(const char *text) { hostReallyControl(nullptr, 38, text ? text : ""); }
// Empty text is accepted here, unlike in purge_ok(): the directory is optional, and
// cmdCollectAcctMrg() then leaves out "-d".
void collect_ok(const char *text) {
    std::vector<std::string> l = cmdCollectAcctMrg(text);
    tkSystem(l, nullptr);
}
void collect_res_ok(const char *text) {
    std::vector<std::string> l = cmdCollectAcctRes(text);
    tkSystem(l, nullptr);
}
// "-g" stands where the other calls name a host with "-h", so the selection plays no part. The
// unused argument makes this a Deed for confirm().
void start_all(long) {
    run_background({"zvctl", "-g", "start"});
    xzelva_dprintf(MSG, 33, 78, "Restarting Zelvane on all Machines.\n");
}
void stop_all(long) {
    run_background({"zvctl", "-g", "stop"});
    xzelva_dprintf(MSG, 33, 39, "Stopping Zelvane on all Machines.\n");
}

// The output text of a user-defined entry as the interface's redirection.
CmdOutput user_output(const char *setting, bool *window) {
    CmdOutput o;
    o.err = CmdOutput::ERR_JOIN;
    *window = false;
    // An unset text or "stdout" leaves the output where it was, "window" only raises the flag,
    // "none" becomes /dev/null, and anything else is taken as a file name. The keywords are
    // matched without regard to case, so a file called "None" cannot be named that way. Standard
    // error is joined in all of these cases.
    std::string s = setting ? setting : "";
    if (s.empty() || !strcasecmp(s.c_str(), "stdout")) return o;
    if (!strcasecmp(s.c_str(), "window")) {
        *window = true;
    } else if (!strcasecmp(s.c_str(), "none")) {
        o.file = "/dev/null";
    } else {
        o.file = s;
    }
    return o;
}

// Splits the configured text into words and appends the selected names as whole words: "zvq -l"
// with the item "nodeA.12.0" runs as three words. resource is used for the message about an empty
// command and nothing else.
void user_command(const char *resource, const char *command, const std::vector<std::string> &items,
                  const char *output) {
    if (!command || !*command) {
        xzelva_dprintf(MSG, 0, 0, "%s is not set: nothing was run.\n", resource);
        return;
    }
    std::vector<std::string> argv = split_words(command) + items;
    bool window = false;
    CmdOutput o = user_output(output, &window);
    trace_command(argv);
    if (window)
        tkPopen(argv);
    else
        tkSystemTo(argv, o, nullptr);
}

// ---------------------------------------------------------------- the report's options
std::string Summary_Commands[16];
// Picks what cmdReport() puts in slot 0. Unlike the slots, it keeps its value from one report to
// the next.
int Summary_Format = 0;
// Keeps an option and its value as one string, such as "-u ann", which cmdReport() later splits
// into words. Null or empty text clears the slot, so emptying a field takes the option out of the
// report.
void set_slot(int slot, const char *prefix, const char *text) {
    Summary_Commands[slot] = text && *text ? std::string(prefix) + text : std::string();
}

}  // namespace

// ---------------------------------------------------------------- which program an entry runs

const char *entry_program(const char *action, XtPointer client_data) {
    // A null result means that no program is listed for the entry. client_data is read as a plain
    // number, and only JobModify and HostControl look at it.
    if (!action) return nullptr;
    long cd = reinterpret_cast<long>(client_data);
    struct {
        const char *action, *program;
    } table[] = {
        {"JobCancel", "zvcancel"},
        {"JobPriority", "zvprio"},
        {"JobHold", "zvhold"},
        {"JobModCpus", "zvmodify"},
        {"JobModMemory", "zvmodify"},
        {"JobModClass", "zvmodify"},
        {"JobModAccount", "zvmodify"},
        {"JobModExtWC", "zvmodify"},
        {"JobModQSysprio", "zvmodify"},
        {"JobBind", "zvbind"},
        {"JobUnBind", "zvbind"},
        {"JobExStatus", "zvq"},
        {"JobDetails", "zvq"},
        {"JobExDetails", "zvq"},
        {"JobStatusReport", "zvq"},
        {"JobResUse", "zvq"},
        {"JobOrderUser", "zvfavoruser"},
        {"JobOrderProc", "zvfavorjob"},
        {"JobMove", "zvmovejob"},
        {"HostDetails", "zvstatus"},
        {"HostAdapter", "zvstatus"},
        {"HostMCMs", "zvstatus"},
        {"HostFloatingResources", "zvstatus"},
        {"HostResources", "zvstatus"},
        {"HostStatusX", "zvstatus"},
        {"HostClusters", "zvstatus"},
        {"HostStartAll", "zvctl"},
        {"HostStopAll", "zvctl"},
        {"HostControlClass", "zvctl"},
        {"HostPurge", "zvctl"},
        {"HostCapture", "zvctl"},
        {"HostVersion", "zvctl"},
        {"HostCollectData", "zvacctmrg"},
        {"HostCollectResData", "zvacctmrg"},
        {"HostReportData", "zvsummary"},
    };
    // The split follows the table in JobModify(): codes 3 to 6 run zvmodify and the rest run
    // zvpreempt. A code added there that runs another program needs a change here too.
    if (!strcmp(action, "JobModify")) return cd >= 3 && cd <= 6 ? "zvmodify" : "zvpreempt";
    // Start runs the master program itself on this machine.
    if (!strcmp(action, "HostControl")) return cd == 69 ? nullptr : "zvctl";
    // Names are matched exactly. An entry that is missing from the table, such as JobCkpt, ends in
    // null.
    for (auto &e : table)
        if (!strcmp(action, e.action)) return e.program;
    return nullptr;
}

// ---------------------------------------------------------------- access

int cmdJobAccess(const Proc *p, int right) {
    if (!p) {
        xzelva_dprintf(MSG, 33, 161, "2539-051 Access to this job is denied.\n");
        return 0;
    }
    // An administrator passes before any right is looked at, so the ownership and System Hold
    // refusals below concern other users only.
    if (this_user.admin) return 1;
    switch (right) {
        case 1:
            if (this_user.name == p->owner) return 1;
            xzelva_dprintf(MSG, 33, 162,
                           "2539-052 You do not own Job %1$ld.%2$ld.  Access to this job denied.\n",
                           static_cast<long>(p->job_number), static_cast<long>(p->step_number));
            return 0;
        // Right 2 is refused when bit 0x08 of step_flags is set: flags 0x0A are refused, flags
        // 0x02 pass.
        case 2:
            if (!(p->step_flags & 0x08)) return 1;
            xzelva_dprintf(MSG, 33, 163,
                           "2539-053 Job %1$ld.%2$ld: in System Hold.  Access to this job denied.\n",
                           static_cast<long>(p->job_number), static_cast<long>(p->step_number));
            return 0;
        // Rights 4 and 8 refuse without a message, whereas 1 and 2 explain themselves.
        // check_status() relies on this to try several rights in a row. A class administrator with
        // the classes {"batch", "long"} gets 1 for a job of class "batch" and 0 for one of class
        // "short".
        case 4: {
            const auto &c = this_user.admin_classes;
            return this_user.class_admin && std::find(c.begin(), c.end(), p->class_name) != c.end();
        }
        case 8: {
            const auto &g = this_user.admin_groups;
            return this_user.group_admin && std::find(g.begin(), g.end(), p->group) != g.end();
        }
        default:
            return 1;
    }
}

// Decides whether the user may act on the job at one position of the selection. Level 1 takes the
// owner, 2 nobody but an administrator, 3 the class or group administrator or the owner, and 4 the
// class or group administrator; an administrator passes 1, 3 and 4 as well for a listed job. A
// refusal normally posts a message, so a call is not a silent test.
bool check_status(int level, int position) {
    const Proc *p = selected_proc(position);
    switch (level) {
        case 1:
            return cmdJobAccess(p, 1) != 0;
        case 2:
            if (this_user.admin) return true;
            if (p)
                xzelva_dprintf(
                    MSG, 33, 188,
                    "2539-080 You are not a Zelvane Administrator.\n\tYou cannot access Job %s.%d.%d.\n",
                    p->host.c_str(), p->job_number, p->step_number);
            return false;
        case 3:
            // Ownership is tried last because right 1 posts its own message on refusal. Asked
            // first, it would complain about jobs that the class or group right then allows.
            if (cmdJobAccess(p, 4) || cmdJobAccess(p, 8) || cmdJobAccess(p, 1)) return true;
            if (p)
                xzelva_dprintf(MSG, 33, 189,
                               "2539-081 You do not have the needed admin privileges and you do not own this "
                               "job.\n\tYou "
                               "cannot access Job %s.%d.%d.\n",
                               p->host.c_str(), p->job_number, p->step_number);
            return false;
        case 4:
            if (cmdJobAccess(p, 4) || cmdJobAccess(p, 8)) return true;
            if (p)
                xzelva_dprintf(
                    MSG, 33, 190,
                    "2539-082 You do not have the needed admin privileges.\n\tYou cannot access Job "
                    "%1$s.%2$ld.%3$ld.\n",
                    p->host.c_str(), static_cast<long>(p->job_number), static_cast<long>(p->step_number));
            return false;
        // An unknown level refuses the job, so a command sent with a mistyped level loses all its
        // jobs and does not go through unchecked.
        default:
            return false;
    }
}

// ---------------------------------------------------------------- sending

std::vector<std::string> cmdSendJobCommand(const std::vector<std::string> &command, bool use_selection,
                                           bool require_valid, bool capture, int level) {
    // The words go in this order: the command, the cluster options, then the step ids. For two
    // jobs that gives zvcancel, the options, nodeA.12.0 and nodeA.13.0 in a single process.
    std::vector<std::string> argv = command + x_option_args();
    int valid = 0;
    if (use_selection)
        for (int k = 0; k < cmd_N_SelectedItems; ++k) {
            // A refused job is dropped and the others still go: with three selected and one
            // refused, the command carries two ids.
            if (!check_status(level, k)) continue;
            argv.push_back(step_id(selected_proc(k)));
            ++valid;
        }
    // With require_valid false the command may go out without ids. JobResUse() uses this when
    // nothing is selected, and cmdJobOrderUser() because its operands are user names.
    if (require_valid && valid == 0) {
        xzelva_dprintf(MSG, 33, 191, "2539-083 No valid jobs selected.  Command not sent\n");
        return {};
    }
    trace_command(argv);
    if (!capture) {
        tkSystem(argv, nullptr);
        // The empty list here looks the same as the one for a command that was not sent; a caller
        // that does not capture cannot tell the two apart.
        return {};
    }
    return tkCapture(argv, 80);
}

// Starts one process per permitted job and, when capturing, joins the outputs in selection order.
// With job_ids the cluster options are left out and the id has no step part: {"zvmovejob", "-C",
// "east", "-j"} gains "nodeA.12". Otherwise the options and the full step id follow the command.
// Without use_selection nothing runs.
static std::vector<std::string> one_by_one(const std::vector<std::string> &command, bool use_selection,
                                           bool require_selection, bool capture, int level, bool job_ids) {
    std::vector<std::string> out;
    if (require_selection && cmd_N_SelectedItems <= 0) {
        xzelva_dprintf(MSG, 33, 191, "2539-083 No valid jobs selected.  Command not sent\n");
        return out;
    }
    if (!use_selection) return out;
    for (int k = 0; k < cmd_N_SelectedItems; ++k) {
        if (!check_status(level, k)) continue;
        const Proc *p = selected_proc(k);
        std::vector<std::string> argv = job_ids ? command : command + x_option_args();
        if (job_ids) {
            // The identifier joins the last word of the command ("-j" takes it).
            argv.push_back(p->host + "." + std::to_string(p->job_number));
        } else {
            argv.push_back(step_id(p));
        }
        // The words are rebuilt for each job, so the id of one job does not carry over into the
        // next command.
        trace_command(argv);
        if (capture) {
            std::vector<std::string> l = tkCapture(argv, 80);
            out.insert(out.end(), l.begin(), l.end());
        } else {
            tkSystem(argv, nullptr);
        }
    }
    return out;
}

std::vector<std::string> cmdSendJob1by1Command(const std::vector<std::string> &command, bool use_selection,
                                               bool require_selection, bool capture, int level) {
    return one_by_one(command, use_selection, require_selection, capture, level, false);
}

std::vector<std::string> cmdSendJob1by1(const std::vector<std::string> &command, bool use_selection,
                                        bool require_selection, bool capture, int level) {
    return one_by_one(command, use_selection, require_selection, capture, level, true);
}

// Fetches the selection itself because UserJobDefined() does not. Without with_ids an empty
// selection is no obstacle and the command runs as configured. No access check is made here, so
// the program that runs must do its own.
void cmdUserJobCommand(const char *command, bool with_ids, const char *output) {
    tkGetSelectedItems(job_status, cmd_ProcStrings);
    if (with_ids && cmd_N_SelectedItems <= 0) {
        xzelva_dprintf(MSG, 33, 108, "No job is selected.\n");
        return;
    }
    std::vector<std::string> ids;
    if (with_ids)
        for (int k = 0; k < cmd_N_SelectedItems; ++k) ids.push_back(step_id(selected_proc(k)));
    user_command("the command", command, ids, output);
}

// The machines' counterpart of cmdUserJobCommand(): it appends machine names where that one
// appends step ids, and it too fetches its own selection.
void cmdUserMachineCommand(const char *command, bool with_names, const char *output) {
    tkGetSelectedItems(machine_status, cmd_StatusStrings);
    if (with_names && cmd_N_SelectedItems <= 0) {
        xzelva_dprintf(MSG, 33, 109, "No machine is selected.\n");
        return;
    }
    std::vector<std::string> names;
    if (with_names) names = selected_machines();
    user_command("the command", command, names, output);
}

// Order 1 with the text "ann bob" sends zvfavoruser -q -u ann bob, followed by the cluster
// options; order 0 leaves out -u. The administrator test has to be made here, because the send
// below does not use the selection and so does not reach check_status().
void cmdJobOrderUser(const char *users, int order) {
    if (!Is_Torvane_Administrator) {
        xzelva_dprintf(MSG, 33, 166, "2539-057 Only the Zelvane administrator may order users.\n");
        return;
    }
    std::vector<std::string> c = {"zvfavoruser", "-q"};
    if (order == 0) {
        xzelva_dprintf(MSG, 33, 95, "Favoring users: %s\n", users);
    } else if (order == 1) {
        c.emplace_back("-u");
        xzelva_dprintf(MSG, 33, 96, "Removing favor from users: %s\n", users);
    } else {
        xzelva_dprintf(MSG, 33, 165, "2539-055 Unrecognized ORDER type %1$ld.  No action taken\n",
                       static_cast<long>(order));
        return;
    }
    // Names at blanks; nothing typed is ever read by a shell.
    cmdSendJobCommand(c + split_words(users), false, false, false, 2);
}

// Works on the selection that the caller has fetched and returns without a word when it is empty.
// Any order other than 0 or 1 is reported and nothing is sent.
void cmdJobOrderProc(int order) {
    if (cmd_N_SelectedItems <= 0) return;
    if (!Is_Torvane_Administrator) {
        xzelva_dprintf(MSG, 33, 164, "2539 -054 Only the Zelvane administrator may order jobs.\n");
        return;
    }
    std::vector<std::string> c = {"zvfavorjob", "-q"};
    if (order == 0) {
        xzelva_dprintf(MSG, 33, 92, "Favoring jobs:\n");
    } else if (order == 1) {
        c.emplace_back("-u");
        xzelva_dprintf(MSG, 33, 93, "Removing favor from jobs:\n");
    } else {
        xzelva_dprintf(MSG, 33, 165, "2539-055 Unrecognized ORDER type %1$ld.  No action taken\n",
                       static_cast<long>(order));
        return;
    }
    cmdSendJobCommand(c, true, true, false, 2);
    for (int k = 0; k < cmd_N_SelectedItems; ++k)
        if (const Proc *p = selected_proc(k))
            xzelva_dprintf(MSG, 33, 94, "   Job %1$s.%2$ld.%3$ld\n", p->host.c_str(),
                           static_cast<long>(p->job_number), static_cast<long>(p->step_number));
}

// ---------------------------------------------------------------- listings

static std::vector<std::string> selected_ids() {
    // No check_status() here, in contrast to the sending functions: listings ask about all
    // selected jobs that are still in the list. Positions without a job are skipped.
    std::vector<std::string> ids;
    for (int k = 0; k < cmd_N_SelectedItems; ++k)
        if (const Proc *p = selected_proc(k)) ids.push_back(step_id(p));
    return ids;
}

std::vector<std::string> cmdJobDetails() {
    return tkCapture(std::vector<std::string>{"zvq", "-l"} + selected_ids() + x_option_args(), 80);
}

std::vector<std::string> cmdJobResUse(const char *host) {
    // Without a host a single zvq covers all the ids. With one, zvq runs once per id, as "-w <id>
    // -h <host>", and the outputs are joined in selection order.
    if (!host || !*host) return tkCapture(std::vector<std::string>{"zvq", "-w"} + selected_ids(), 80);
    std::vector<std::string> out;
    for (const std::string &id : selected_ids()) {
        std::vector<std::string> l = tkCapture({"zvq", "-w", id, "-h", host}, 80);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

std::vector<std::string> cmdFormatExStatus(int long_form) {
    std::vector<std::string> c = {"zvq", "-x"};
    // The long form only adds "-l", which makes the words zvq -x -l followed by the ids.
    if (long_form) c.emplace_back("-l");
    return tkCapture(c + selected_ids(), 80);
}

std::vector<std::string> cmdJobStatusReport(const char *host) {
    std::vector<std::string> c = {"zvq"};
    if (host && *host) c = c + std::vector<std::string>{"-h", host};
    c.emplace_back("-s");
    return tkCapture(c + selected_ids(), 80, CmdOutput::ERR_NULL);
}

// The form depends on the cluster options: without them the names follow the option directly, as
// in zvstatus -a m1 m2; with them the names come after "-h", as in zvstatus -a, the options, -h m1
// m2. fetch_machines() must have run before.
static std::vector<std::string> machine_listing(const char *option, size_t size) {
    std::vector<std::string> c = {"zvstatus", option};
    std::vector<std::string> x = x_option_args();
    if (!x.empty()) c = c + x + std::vector<std::string>{"-h"};
    return tkCapture(c + selected_machines(), size);
}

std::vector<std::string> cmdHostStatusLong() {
    std::vector<std::string> out, x = x_option_args();
    // One zvstatus per machine, where machine_listing() names them all at once. The details
    // therefore appear in selection order, each machine's block complete before the next.
    for (const std::string &m : selected_machines()) {
        std::vector<std::string> c = {"zvstatus", "-l"};
        if (!x.empty()) c = c + x + std::vector<std::string>{"-h"};
        c.push_back(m);
        std::vector<std::string> l = tkCapture(c, 80);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}
std::vector<std::string> cmdMachineAdapters() { return machine_listing("-a", 80); }
std::vector<std::string> cmdMachineMCMs() { return machine_listing("-M", 80); }
std::vector<std::string> cmdHostResources() { return machine_listing("-R", 1023); }
std::vector<std::string> cmdHostFloatingResources() {
    return tkCapture(std::vector<std::string>{"zvstatus", "-F"} + x_option_args(), 80);
}
std::vector<std::string> cmdHostStatusX() { return tkCapture({"zvstatus", "-X", "all"}, 1023); }
std::vector<std::string> cmdHostClusters() {
    return tkCapture(std::vector<std::string>{"zvstatus", "-C"} + x_option_args(), 1023);
}

std::vector<std::string> cmdHostVersion() {
    std::vector<std::string> out;
    // zvctl is run once for each machine, with "-h" naming it. Standard error is joined to the
    // output, so the reason for a machine that fails can appear among the lines.
    for (const std::string &m : selected_machines()) {
        std::vector<std::string> l = tkCapture({"zvctl", "-h", m, "version"}, 80, CmdOutput::ERR_JOIN);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

std::vector<std::string> cmdClassDetails(const char *class_name) {
    return tkCapture({"zvclass", "-l", class_name ? class_name : ""}, 80, CmdOutput::ERR_JOIN);
}

// ---------------------------------------------------------------- machine control

void cmdHostControl(int operation, const std::vector<std::string> &keyword) {
    std::vector<std::string> machines = selected_machines();
    // Operation 74 may go on without a machine: the loop then does nothing and only the monitor's
    // own configuration is read again below.
    if (machines.empty() && operation != 74) return;
    std::string me = local_host_name().c_str();
    for (const std::string &m : machines) {
        // The break leaves the loop and not the function, so the refusal is posted once however
        // many machines are selected. The steps after the loop still run.
        if (!Is_Torvane_Administrator) {
            xzelva_dprintf(MSG, 33, 168,
                           "2539-059 Only the Zelvane administrator may issue Zelvane control commands\n");
            break;
        }
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "host = %s OfficialHostname = %s\n", m.c_str(), me.c_str());
        // Start builds its own words and ignores keyword, which hostReallyControl() leaves empty
        // for this code. The local machine runs the master program directly; the others go through
        // zvctl. The names are compared exactly, so a different spelling of the local name counts
        // as another machine.
        if (operation == 69) {
            if (config_info.master_program.empty()) {
                xzelva_dprintf(MSG, 33, 169,
                               "2539-060 Can not find name of executable for Zelva_master in config file.\n");
                continue;
            }
            // Another machine's master is started by its own control service, never by a remote shell.
            if (m == me)
                run_background({config_info.master_program});
            else if (zv_program_installed("zvctl"))
                run_background({"zvctl", "-h", m, "start"});
            else {
                xzelva_dprintf(MSG, 33, 118, "2539-002 %s was not executed.\n",
                               ("zvctl -h " + m + " start").c_str());
                // Continues with the next machine, so the line that announces a restart is posted
                // only for those where a command was issued.
                continue;
            }
            xzelva_dprintf(MSG, 33, 97, "Restarting Zelvane on %s\n", m.c_str());
        } else {
            run_background(std::vector<std::string>{"zvctl", "-h", m} + keyword);
        }
    }
    // Start, recycle and reconfig also refresh the monitor's own settings when these come from the
    // library. The user's configuration is fetched before init_params() works on it, and the
    // builder's configuration comes last.
    if (operation == 74 || operation == 69 || operation == 75) {
        if (Config_From_Library) {
            xze_get_config(this_user.name.c_str());
            init_params();
            xze_get_builder_config(this_user.name.c_str());
        }
    }
    refresh_hosts_after(5000);
}

// host and the selection play different parts: host is the Schedd machine that is told to purge,
// the selected machines are what it purges. Host "s1" with m1 and m2 selected runs zvctl -h s1
// purge m1 m2.
void cmdHostPurge(const char *host) {
    if (!Is_Torvane_Administrator) {
        xzelva_dprintf(MSG, 33, 168,
                       "2539-059 Only the Zelvane administrator may issue Zelvane control commands\n");
        return;
    }
    std::vector<std::string> machines = selected_machines();
    if (machines.empty()) {
        xzelva_dprintf(MSG, 33, 170, "2539-062 No machines selected.  No machines purged.\n");
        return;
    }
    run_background(std::vector<std::string>{"zvctl", "-h", host, "purge"} + machines);
}

// Translates a menu code into the words that follow "zvctl -h <machine>": 119 becomes start
// drained. Codes 38, 115 and 116 add the words of text, so 115 with "batch long" becomes drain
// startd batch long. The widget is not used, and callers here pass null.
void hostReallyControl(Widget, int code, const char *text) {
    std::vector<std::string> k;
    switch (code) {
        case 16:
            k = {"drain", "schedd"};
            break;
        case 17:
            k = {"drain", "startd"};
            break;
        case 18:
            k = {"resume", "schedd"};
            break;
        case 19:
            k = {"resume", "startd"};
            break;
        case 38:
            k = std::vector<std::string>{"capture"} + split_words(text);
            break;
        case 70:
            k = {"drain"};
            break;
        case 72:
            k = {"flush"};
            break;
        case 74:
            k = {"reconfig"};
            break;
        case 75:
            k = {"recycle"};
            break;
        case 76:
            k = {"stop"};
            break;
        case 82:
            k = {"resume"};
            break;
        case 85:
            k = {"suspend"};
            break;
        case 115:
            k = std::vector<std::string>{"drain", "startd"} + split_words(text);
            break;
        case 116:
            k = std::vector<std::string>{"resume", "startd"} + split_words(text);
            break;
        case 119:
            k = {"start", "drained"};
            break;
        // Code 69 lands here on purpose: cmdHostControl() builds the start command itself and
        // needs no keyword.
        default:
            break;
    }
    cmdHostControl(code, k);
}

std::vector<std::string> cmdCollectAcctMrg(const char *dir) {
    // "-d" comes after the machine names, so it also ends the list that "-h" opened. The words are
    // only returned; the caller runs them.
    std::vector<std::string> c = std::vector<std::string>{"zvacctmrg", "-h"} + selected_machines();
    if (dir && *dir) c = c + std::vector<std::string>{"-d", dir};
    return c;
}

std::vector<std::string> cmdCollectAcctRes(const char *dir) {
    std::vector<std::string> c = {"zvacctmrg", "-R"};
    std::vector<std::string> m = selected_machines();
    // "-h" is added only when a machine follows it, so the option is not left without operands.
    if (!m.empty()) c = c + std::vector<std::string>{"-h"} + m;
    if (dir && *dir) c = c + std::vector<std::string>{"-d", dir};
    trace_command(c);
    return c;
}

// ---------------------------------------------------------------- finders

void cmdFindCM() {
    // The first entry is the defined central manager and the rest are alternates. The messages
    // below depend on that order.
    const auto &cms = config_info.central_managers;
    if (cms.empty()) {
        xzelva_dprintf(MSG, 33, 185, "2539-077 Cannot find a central manager\n");
        return;
    }
    // The manager last known to be in use is tried first. If it does not answer, the whole list is
    // tried from the start, which can mean a second attempt at the same host.
    std::string in_use = config_info.cm_in_use.empty() ? cms[0] : config_info.cm_in_use;
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "status: Attempting to connect with Central Manager at %s\n",
                   in_use.c_str());
    int fd = do_connect(in_use.c_str(), config_info.cm_port);
    // cms.size() stands for "none found". It also remains when the manager in use answers but is
    // not in the list, and then no line about a running manager is posted.
    size_t pos = cms.size();
    if (fd > 0) {
        pos = static_cast<size_t>(std::find(cms.begin(), cms.end(), in_use) - cms.begin());
    } else {
        for (size_t i = 0; i < cms.size(); ++i) {
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "status: Attempting to connect with Central Manager at %s\n",
                           cms[i].c_str());
            fd = do_connect(cms[i].c_str(), config_info.cm_port);
            if (fd > 0) {
                pos = i;
                break;
            }
        }
    }
    // With managers {a, b}, an answer from a gives 0 and one line. An answer from b gives 1 and
    // two lines: that a is unusable and that b is serving.
    if (pos == 0) {
        xzelva_dprintf(MSG, 33, 103, "Central manager is running on %1$s.\n", cms[0].c_str());
    } else if (pos < cms.size()) {
        xzelva_dprintf(MSG, 33, 104, "The Central Manager is defined on %s, but is unusable\n",
                       cms[0].c_str());
        xzelva_dprintf(MSG, 33, 105, "Alternate Central Manager is serving from %s\n", cms[pos].c_str());
    }
    // The connection is only a probe: nothing is sent on it, and the descriptor is owned here, so
    // it is closed once the result is reported.
    if (fd <= 0)
        xzelva_dprintf(
            MSG, 33, 184,
            "XEMSG076 Central manager is defined on %s. Cannot connect to Zelvane Central Manager.\n",
            cms[0].c_str());
    else
        close(fd);
}

void cmdFindSchedd() {
    if (config_info.schedd_hosts.empty()) {
        xzelva_dprintf(MSG, 33, 107, "Cannot find any machines running a Schedd host.\n");
        return;
    }
    xzelva_dprintf(MSG, 33, 106, "Zelvane Schedd hosts are defined on\n");
    for (const auto &h : config_info.schedd_hosts)
        xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "\t%s\n", h.c_str());
}

void cmdFindScheduler() {
    if (!config_info.scheduler_type.empty())
        xzelva_dprintf(MSG, 33, 293, "The %1$s scheduler is in use.\n", config_info.scheduler_type.c_str());
    else
        xzelva_dprintf(MSG, 33, 294, "Cannot determine which scheduler is in use.\n");
}

// ---------------------------------------------------------------- report

void cmdSetReportStart(const char *t) { set_slot(1, "-s ", t); }
void cmdSetReportStartTo(const char *t) { set_slot(2, "to ", t); }
void cmdSetReportEnd(const char *t) { set_slot(3, "-e ", t); }
void cmdSetReportEndTo(const char *t) { set_slot(4, "to ", t); }
// Has no prefix because the input is a bare operand, which cmdReport() therefore places last.
void cmdSetReportInput(const char *t) { set_slot(5, "", t); }
// The "> " is two characters long, and cmdReport() cuts off exactly those two to get the file
// name. Change both together.
void cmdSetReportOutput(const char *t) { set_slot(6, "> ", t); }
void cmdSetReportUser(const char *t) { set_slot(7, "-u ", t); }
void cmdSetReportClass(const char *t) { set_slot(8, "-c ", t); }
void cmdSetReportZelvaGroup(const char *t) { set_slot(9, "-g ", t); }
void cmdSetReportUnixGroup(const char *t) { set_slot(10, "-G ", t); }
void cmdSetReportHost(const char *t) { set_slot(11, "-a ", t); }
void cmdSetReportType(const char *t) { set_slot(12, "-r ", t); }
void cmdSetReportSection(const char *t) { set_slot(13, "-d ", t); }
void cmdSetReportJobid(const char *t) { set_slot(14, "-j ", t); }
void cmdSetReportFormat(int code) { Summary_Format = code; }

CmdLine cmdReport() {
    // The blanks of format 0 yield no words, while "-l -x" yields two. Any other format leaves the
    // slot as it is.
    if (Summary_Format == 0) Summary_Commands[0] = "  ";
    if (Summary_Format == 1) Summary_Commands[0] = "-l";
    if (Summary_Format == 2) Summary_Commands[0] = "-l -x";
    CmdLine l;
    l.argv.emplace_back("zvsummary");
    // The order is that of the command line and not of the slot numbers: the job id (14) comes
    // before type and section, and the input (5) last. Slot 6 is missing because it is no word of
    // the command. Format 1, user "ann" and output "/tmp/r" give zvsummary -l -u ann, with
    // "/tmp/r" as the output file.
    for (int slot : {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 14, 12, 13, 5})
        for (const std::string &w : split_words(Summary_Commands[slot].c_str())) l.argv.push_back(w);
    // The output slot is a redirection of the interface, not a word of the command.
    if (!Summary_Commands[6].empty()) l.out.file = Summary_Commands[6].substr(2);
    // Calling this uses up the settings: the setters must be called again before the next report,
    // or it will run without their options.
    for (int i = 0; i < 15; ++i) Summary_Commands[i].clear();
    return l;
}

// ---------------------------------------------------------------- submissions and scripts

static std::vector<std::string> read_lines(const char *file) {
    // Every line comes back with a newline, even a last one that had none in the file. A file that
    // cannot be opened gives the same empty list as an empty file.
    std::vector<std::string> out;
    std::ifstream in(file);
    if (!in) return out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l + "\n");
    return out;
}

// Without text the named file is read. With text, the text is written to a temporary file and read
// back, so both ways split lines through read_lines(). The temporary file is removed before
// returning, after a failed write as well.
std::vector<std::string> cmdReadScriptFile(const char *file, const char *text, size_t length) {
    if (!text) return file ? read_lines(file) : std::vector<std::string>{};
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xzelva_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp() replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero byte; a string's c_str() would not do.
    name.push_back('\0');
    int fd = mkstemp(name.data());  // 0600
    if (fd < 0) {
        xzelva_dprintf(D_ALWAYS, 0, 0, "Unable to create a temporary file.\n");
        return {};
    }
    std::vector<std::string> out;
    // The length decides how much is taken, so text need not end in a zero byte.
    std::string body(text, length);
    if (body.empty() || body.back() != '\n') body += '\n';
    ssize_t w = write(fd, body.data(), body.size());
    close(fd);
    // A short write counts as failure along with an error: the message is posted and the list
    // stays empty, so a truncated script is not returned.
    if (w != static_cast<ssize_t>(body.size()))
        xzelva_dprintf(MSG, 33, 186, "2539-078 Entire Script may not have been saved.\n");
    else
        out = read_lines(name.data());
    unlink(name.data());
    return out;
}

std::vector<std::string> cmdViewJob(const char *file) { return read_lines(file); }

// ---------------------------------------------------------------- job menu callbacks

void JobCancel(Widget, XtPointer, XtPointer) {
    job_command(app_data.prompt, cat(34, 66, "Cancel Job"), cat(34, 7, "Cancel selected jobs. Are you sure?"),
                {"zvcancel"}, false, 3);
}

// Starts a chain of up to two dialogues: the confirmation, then the prompt of priority_prompt(),
// whose OK reaches priority_value(). Backing out of either one sends nothing.
void JobPriority(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) {
        no_jobs();
        return;
    }
    confirm(app_data.prompt, cat(34, 65, "Actions"), cat(34, 6, "Change priority on selected jobs?"),
            priority_prompt, 0);
}

void JobHold(Widget, XtPointer which, XtPointer) {
    // 1 asks for a system hold, which is open to administrators only (level 2). 2 releases, and
    // any other value is a plain hold; both of these are also open to the owner and to class or
    // group administrators (level 3).
    long w = reinterpret_cast<long>(which);
    std::string title = cat(34, 67, "Hold");
    if (w == 1)
        job_command(app_data.prompt, title, cat(34, 9, "Place selected jobs in System HOLD.  Are you sure?"),
                    {"zvhold", "-s"}, false, 2);
    else if (w == 2)
        job_command(app_data.prompt, title, cat(34, 10, "Release selected jobs from HOLD.  Are you sure?"),
                    {"zvhold", "-r"}, false, 3);
    else
        job_command(app_data.prompt, title, cat(34, 8, "Place selected jobs in HOLD.  Are you sure?"),
                    {"zvhold"}, false, 3);
}

// The JobMod entries differ in the option, the catalog numbers and the last two flags, digits and
// sign. All of them send one command per job (true) at level 1, so the owner may use them.
void JobModCpus(Widget, XtPointer, XtPointer) {
    value_prompt({"zvmodify", "-c"}, true, 1, 113, "Consumable Cpus", 231, 232, true, false);
}
void JobModMemory(Widget, XtPointer, XtPointer) {
    value_prompt({"zvmodify", "-m"}, true, 1, 114, "Consumable Memory", 233, 234, true, false);
}
void JobModClass(Widget, XtPointer, XtPointer) {
    value_prompt({"zvmodify", "-C"}, true, 1, 127, "Class Name", 250, 251, false, false);
}
void JobModAccount(Widget, XtPointer, XtPointer) {
    value_prompt({"zvmodify", "-a"}, true, 1, 128, "Account Number", 252, 253, false, false);
}
void JobModExtWC(Widget, XtPointer, XtPointer) {
    value_prompt({"zvmodify", "-W"}, true, 1, 129, "Extendd Wallclock limits", 254, 255, true, true);
}
void JobModQSysprio(Widget, XtPointer, XtPointer) {
    value_prompt({"zvmodify", "-s"}, true, 1, 140, "Modify Job Priority", 261, 260, true, true);
}

// Runs no command: with jobs selected it reports that checkpointing is not supported, with none
// that nothing is selected. The refresh is scheduled in both cases.
void JobCkpt(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs())
        no_jobs();
    else
        xzelva_dprintf(MSG, 1, 71,
                       "%1$s: 2512-049 Version %2$s of Zelvane for Linux does not support %3$s.\n", MyName,
                       zv_release(), "checkpointing jobs");
    refresh_jobs_after(7000);
}

// Passes false for ask, so the jobs are released from their reservation at once and the empty
// title and question are not shown.
void JobUnBind(Widget, XtPointer, XtPointer) { job_command(false, "", "", {"zvbind", "-r"}, false, 1); }

void JobDetails(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) return no_jobs();
    show_lines(cmdJobDetails(), cat(34, 94, "Job Details"), 61, 126,
               "2539-010 Could not get details for selected jobs.\n");
}
void JobExDetails(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) return no_jobs();
    show_lines(cmdFormatExStatus(1), cat(34, 95, "Job Extended Details"), 151, 126,
               "2539-010 Could not get details for selected jobs.\n");
}
void JobExStatus(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) return no_jobs();
    show_lines(cmdFormatExStatus(0), cat(34, 96, "Job Extended Status"), 152, 127,
               "2539-011 Could not get Status for selected jobs.\n");
}
void JobStatusReport(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) return no_jobs();
    show_lines(cmdJobStatusReport(nullptr), cat(34, 97, "Job Status Report"), 114, 128,
               "2539-012 Could not get Report for selected jobs.\n");
}

static void res_use_choice(Widget w, XtPointer, XtPointer call_data) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call_data);
    char *text = nullptr;
    // Motif allocates the text, which is copied into host and then freed. If nothing was chosen
    // text stays null, which XtFree() accepts.
    if (cbs && cbs->value) XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string host = text ? text : "";
    XtFree(text);
    // The choice is the machine line; its first word is the name.
    std::vector<std::string> words = split_words(host.c_str());
    show_lines(cmdJobResUse(words.empty() ? "" : words[0].c_str()), cat(34, 122, "Job Resource Use"), 235,
               128, "2539-012 Could not get Report for selected jobs.\n");
    // Destroys the whole shell that holds the choice box, so it has to be the last use of w.
    XtDestroyWidget(tkTopShell(w));
}

void JobResUse(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) {
        // With no job selected the listing is taken for all jobs: the selection is not used, none
        // is required, and the output is captured.
        show_lines(cmdSendJobCommand({"zvq", "-w"}, false, false, true, 1), cat(34, 122, "Job Resource Use"),
                   235, 128, "2539-012 Could not get Report for selected jobs.\n");
        return;
    }
    std::vector<XmString> items;
    for (const StatusLine *l : cmd_WholeStatusList)
        items.push_back(XmStringCreateLocalized(const_cast<char *>(l->name.c_str())));
    std::string title = cat(34, 124, "Resource Use Statistics on Host");
    std::string label = cat(34, 123, "Select a host or blank for no host");
    tkCreateChoicesBox(toplevel, label.c_str(), "mach_selection", title.c_str(),
                       static_cast<int>(items.size()), items.data(), res_use_choice, nullptr, 236, false,
                       nullptr, false, nullptr);
    // The strings are created here and freed here once the box has been made; the vector holds
    // bare pointers and would not free them.
    for (XmString s : items) XmStringFree(s);
}

namespace {
// A sort key's line in the messages pane: its primary or secondary text by catalog number.
struct SortLine {
    int key, n1;
    const char *p;
    int n2;
    const char *s;
};
// which chooses the column: 0 the primary text, 1 the secondary one. False tells the caller to
// report the key as unknown.
bool show_sort_line(const SortLine *t, size_t n, int which, int key) {
    bool found = false;
    for (size_t i = 0; i < n; ++i)
        if (t[i].key == key) {
            xzelva_dprintf(MSG, 33, which ? t[i].n2 : t[i].n1, which ? t[i].s : t[i].p);
            found = true;
        }
    return found;
}
}  // namespace

void JobLineSelect(Widget, XtPointer which, XtPointer) {
    // 0 selects all the lines, any other value clears the selection.
    if (reinterpret_cast<long>(which) == 0)
        tkListSelectAll(job_status);
    else
        tkListDeselectAll(job_status);
}

void JobShowSort(Widget, XtPointer, XtPointer) {
    const SortLine t[] = {
        {0, 13, "Job Sort - Primary:  job owner\n", 25, "Job Sort - Secondary:  job owner\n"},
        {1, 14, "Job Sort - Primary:  submission time\n", 26, "Job Sort - Secondary:  submission time\n"},
        {2, 15, "Job Sort - Primary:  usage\n", 27, "Job Sort - Secondary:  usage\n"},
        {5, 16, "Job Sort - Primary:  priority\n", 28, "Job Sort - Secondary:  priority\n"},
        {3, 17, "Job Sort - Primary:  class\n", 29, "Job Sort - Secondary:  class\n"},
        {17, 18, "Job Sort - Primary:  group\n", 30, "Job Sort - Secondary:  group\n"},
        {4, 19, "Job Sort - Primary:  submitting machine\n", 31,
         "Job Sort - Secondary:  submitting machine\n"},
        {8, 20, "Job Sort - Primary:  state\n", 32, "Job Sort - Secondary:  state\n"},
        {13, 21, "Job Sort - Primary:  running machine\n", 33, "Job Sort - Secondary:  running machine\n"},
        {18, 22, "Job Sort - Primary:  dispatch order\n", 34, "Job Sort - Secondary:  dispatch order\n"},
        {-1, 23, "Job Sort - Primary:  none\n", 35, "Job Sort - Secondary:  none\n"},
        {16, 12, "Job Sort - no sort\n", 36, "Job Sort - Secondary:  no sort\n"},
    };
    for (int which = 0; which < 2; ++which) {
        // Entry 0 is the primary key and entry 1 the secondary. The keys {3, -1} post "Job Sort -
        // Primary:  class" and then "Job Sort - Secondary:  none".
        int key = job_sort_keys[which];
        bool found = show_sort_line(t, sizeof t / sizeof t[0], which, key);
        if (!found) {
            if (which)
                xzelva_dprintf(MSG, 33, 37, "Job Sort - Secondary:  unknown %d\n", key);
            else
                xzelva_dprintf(MSG, 33, 24, "Job Sort - Primary:  unknown %1$ld\n", static_cast<long>(key));
        }
    }
}

// The administrator test stands before the prompt so that nobody types names in vain;
// cmdJobOrderUser() makes it again when the names arrive.
void JobOrderUser(Widget, XtPointer order, XtPointer) {
    if (!Is_Torvane_Administrator) {
        xzelva_dprintf(MSG, 33, 136, "2539-020 Only the Zelvane administrator may order users\n");
        return;
    }
    order_user = static_cast<int>(reinterpret_cast<long>(order));
    std::string t = cat(34, 56, "Order by User");
    tkPrompt(toplevel, 77, "", order_user_ok, tkAscio, nullptr, t.c_str(), 89);
}

void JobOrderProc(Widget, XtPointer order, XtPointer) {
    // The result is not needed: cmdJobOrderProc() checks the count itself and returns when nothing
    // is selected.
    fetch_jobs();
    cmdJobOrderProc(static_cast<int>(reinterpret_cast<long>(order)));
    refresh_jobs_after(1000);
}

void JobModify(Widget, XtPointer code_p, XtPointer) {
    long code = reinterpret_cast<long>(code_p);
    if (!fetch_jobs()) return no_jobs();
    struct {
        long code;
        int q;
        const char *question;
        std::vector<std::string> command;
        bool one_by_one;
    } t[] = {
        {1, 118, "Preempt selected jobs.  Are you sure?", {"zvpreempt"}, true},
        {2, 119, "Resume selected preempted jobs.  Are you sure?", {"zvpreempt", "-r"}, true},
        {3, 120, "Prevent preemption of selected job.  Are you sure?", {"zvmodify", "-x99"}, false},
        {4, 131, "Undo prevent preemption of selected job.  Are you sure?", {"zvmodify", "-x", "1"}, false},
        {5,
         120,
         "Prevent preemption of selected job.  Are you sure?",
         {"zvmodify", "-p", "nopreempt"},
         false},
        {6,
         131,
         "Undo prevent preemption of selected job.  Are you sure?",
         {"zvmodify", "-p", "preempt"},
         false},
        {10, 135, "Preempt selected jobs using suspend.  Are you sure?", {"zvpreempt", "-m", "su"}, true},
        {11, 136, "Preempt selected jobs using vacate.  Are you sure?", {"zvpreempt", "-m", "vc"}, true},
        {12, 137, "Preempt selected jobs using remove.  Are you sure?", {"zvpreempt", "-m", "rm"}, true},
        {13, 138, "Preempt selected jobs using system hold.  Are you sure?", {"zvpreempt", "-m", "sh"}, true},
        {14, 139, "Preempt selected jobs using user hold.  Are you sure?", {"zvpreempt", "-m", "uh"}, true},
    };
    // Finds the row for the code. Codes 1, 2 and 10 to 14 send one command per job, 3 to 6 a
    // single one.
    for (auto &e : t) {
        if (e.code != code) continue;
        // The limit to one job holds for codes 3 to 6 while prompting is on, where the question
        // speaks of a single job.
        if (app_data.prompt && code >= 3 && code <= 6 && cmd_N_SelectedItems != 1) {
            xzelva_dprintf(
                MSG, 33, 286,
                "2539-199 More than one job is selected.  Select only one and rerun the command.\n");
            return;
        }
        // Stored before confirm(), which may run send_pending_job() at once. Level 2 leaves these
        // entries to administrators.
        pending_job = {e.command, e.one_by_one, 2};
        confirm(app_data.prompt, cat(34, 125, "Control Preemption"), cat(34, e.q, e.question),
                send_pending_job, 0);
        // No refresh is needed on this path, as send_pending_job() schedules one after it has sent
        // the command. The one below is reached when no row matches.
        return;
    }
    refresh_jobs_after(1000);
}

void UserJobDefined(Widget, XtPointer n_p, XtPointer) {
    long n = reinterpret_cast<long>(n_p);
    // Entries are numbered from 1 and the arrays from 0, so entry 3 uses index 2. The test keeps
    // the index within 0 to 9.
    if (n < 1 || n > 10) {
        xzelva_dprintf(MSG, 33, 137, "2539-021 Unknown pulldown number: %1$d.\n", static_cast<int>(n));
        return;
    }
    size_t i = static_cast<size_t>(n - 1);
    const char *cmd = app_data.userJob_command[i];
    // Tested here, although user_command() tests it too, so that the message can name the exact
    // setting that is missing.
    if (!cmd || !*cmd) {
        xzelva_dprintf(MSG, 0, 0, "userJob_Option%ld_command is not set: nothing was run.\n", n);
        return;
    }
    cmdUserJobCommand(cmd, app_data.userJob_parameter[i], app_data.userJob_output[i]);
}

// ---------------------------------------------------------------- machine menu callbacks

static void no_host_details() { xzelva_dprintf(MSG, 33, 142, "2539-028 No host is selected for details.\n"); }

void HostDetails(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) return no_host_details();
    show_lines(cmdHostStatusLong(), cat(34, 99, "Machine Details"), 60, 143,
               "2539-029 Could not get details for selected machines.\n");
}
void HostAdapter(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) return no_host_details();
    show_lines(cmdMachineAdapters(), cat(34, 107, "Machine Adapter Information"), 210, 240,
               "2539-100 Could not get adapter information for selected machines.\n");
}
void HostMCMs(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) return no_host_details();
    show_lines(cmdMachineMCMs(), cat(34, 146, "Machine MCMs Information"), 270, 143,
               "2539-029 Could not get details for selected machines.\n");
}
// Asks about the whole cluster, so neither the selection nor the test for one is involved.
void HostFloatingResources(Widget, XtPointer, XtPointer) {
    show_lines(cmdHostFloatingResources(), cat(34, 109, "Floating Resources"), 212, 241,
               "2539-161 Could not get consumable floating resources.\n");
}
void HostResources(Widget, XtPointer, XtPointer) {
    // The result is ignored on purpose: an empty selection is allowed here, and the fetch only
    // makes sure that the names used are the current ones.
    fetch_machines();
    show_lines(cmdHostResources(), cat(34, 110, "Machine Resources"), 213, 242,
               "2539-162 Could not get consumable machine resources.\n");
}
void HostStatusX(Widget, XtPointer, XtPointer) {
    show_lines(cmdHostStatusX(), cat(34, 142, "Cluster Status"), 0, 313,
               "2539-127 Could not get requested cluster information.\n");
}
void HostClusters(Widget, XtPointer, XtPointer) {
    show_lines(cmdHostClusters(), cat(34, 143, "Cluster Configuration"), 213, 313,
               "2539-127 Could not get requested cluster information.\n");
}
void HostVersion(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) {
        xzelva_dprintf(MSG, 33, 145, "2539-031 No host selected for Version.\n");
        return;
    }
    show_lines(cmdHostVersion(), cat(34, 100, "Versions"), 93, 146,
               "2539-032 Could not get Version for selected machines.\n");
}
void HostFindCM(Widget, XtPointer, XtPointer) { cmdFindCM(); }
void HostFindSchedd(Widget, XtPointer, XtPointer) { cmdFindSchedd(); }
void HostFindScheduler(Widget, XtPointer, XtPointer) { cmdFindScheduler(); }

void HostLineSelect(Widget, XtPointer which, XtPointer) {
    if (reinterpret_cast<long>(which) == 0)
        tkListSelectAll(machine_status);
    else
        tkListDeselectAll(machine_status);
}

void MachineShowSort(Widget, XtPointer, XtPointer) {
    const SortLine t[] = {
        {16, 40, "Machine Sort - not sort\n", 65, "Machine Sort - Secondary:  No sort \n"},
        {0, 41, "Machine Sort - Primary:  name \n", 54, "Machine Sort - Secondary:  name \n"},
        {6, 42, "Machine Sort - Primary:  jobs running \n", 55, "Machine Sort - Secondary:  jobs running \n"},
        {7, 43, "Machine Sort - Primary:  active \n", 56, "Machine Sort - Secondary:  active \n"},
        {5, 44, "Machine Sort - Primary:  priority \n", 57, "Machine Sort - Secondary:  priority \n"},
        {8, 45, "Machine Sort - Primary:  Startd state \n", 58, "Machine Sort - Secondary:  Startd state \n"},
        {9, 46, "Machine Sort - Primary:  load average \n", 59, "Machine Sort - Secondary:  load average \n"},
        {10, 47, "Machine Sort - Primary:  keyboard idle time \n", 60,
         "Machine Sort - Secondary:  keyboard idle time \n"},
        {11, 48, "Machine Sort - Primary:  architecture \n", 61,
         "Machine Sort - Secondary:  architecture \n"},
        {12, 49, "Machine Sort - Primary:  operating system \n", 62,
         "Machine Sort - Secondary:  operating system \n"},
        {14, 50, "Machine Sort - Primary:  jobs scheduled \n", 63,
         "Machine Sort - Secondary:  jobs scheduled \n"},
        {15, 51, "Machine Sort - Primary:  Schedd state \n", 64,
         "Machine Sort - Secondary:  Schedd state \n"},
        {-1, 52, "Machine Sort - Primary:  none \n", 66, "Machine Sort - Secondary:  none \n"},
    };
    // Pass 0 reports the primary key and pass 1 the secondary. A key without a row is printed as a
    // number instead.
    for (int which = 0; which < 2; ++which) {
        int key = machine_sort_keys[which];
        bool found = show_sort_line(t, sizeof t / sizeof t[0], which, key);
        if (!found)
            xzelva_dprintf(
                MSG, 33, which ? 67 : 53,
                which ? "Machine Sort - Secondary:  unknown %1$ld \n" : "Machine Sort - Primary:  %1$ld \n",
                static_cast<long>(key));
    }
}

void MachineShowQueryParms(Widget, XtPointer, XtPointer) {
    switch (HostSelectionParameters) {
        case 1:
            xzelva_dprintf(MSG, 33, 71, "All Down Machines are displayed\n");
            break;
        case 2:
            xzelva_dprintf(MSG, 33, 72, "All Machines Not Down are displayed\n");
            break;
        case 3:
            xzelva_dprintf(MSG, 33, 73, "All Flushed Machines are displayed\n");
            break;
        case 4:
            xzelva_dprintf(MSG, 33, 74, "All Suspended Machines are displayed\n");
            break;
        case 5:
            xzelva_dprintf(MSG, 33, 75, "All Drained Machines are displayed\n");
            break;
        case 6:
            xzelva_dprintf(MSG, 33, 76, "All Machines in the Flush, Drain or Suspend state are displayed\n");
            break;
        case 7:
            xzelva_dprintf(MSG, 33, 77,
                           "All Machines not in the Flush, Drain or Suspend state are displayed\n");
            break;
        case 9:
            xzelva_dprintf(MSG, 33, 69, "Machines with the %s operating system are displayed\n",
                           HostOpsysString.c_str());
            break;
        case 10:
            xzelva_dprintf(MSG, 33, 70, "Machines with the %s architecture are displayed\n",
                           HostArchString.c_str());
            break;
        // Takes in all values without a case of their own, so a new selection code needs a case
        // here or it will be described as showing all machines.
        default:
            xzelva_dprintf(MSG, 33, 68, "All Machines are displayed\n");
            break;
    }
}

void HostControl(Widget, XtPointer code_p, XtPointer) {
    int code = static_cast<int>(reinterpret_cast<long>(code_p));
    if (!fetch_machines()) {
        // Reconfig without a selected machine goes ahead without a question: cmdHostControl() then
        // sends nothing and only rereads the monitor's own configuration.
        if (code == 74) return hostReallyControl(nullptr, code, nullptr);
        xzelva_dprintf(MSG, 33, 139, "2539-025 No host is selected.\n");
        return;
    }
    struct {
        int code, q;
        const char *text;
    } t[] = {
        {69, 11, "START Zelvane on the selected machines. Are you sure? "},
        {76, 12, "STOP Zelvane on the selected machines. Are you sure? "},
        {74, 13, "RECONFIG Zelvane on the selected machines. Are you sure? "},
        {75, 14, "RECYCLE Zelvane on the selected machines. Are you sure? "},
        {70, 15, "DRAIN Zelvane on the selected machines. Are you sure? "},
        {16, 16, "DRAIN Zelvane Schedd on the selected machines. Are you sure? "},
        {17, 17, "DRAIN Zelvane Startd on the selected machines. Are you sure? "},
        {72, 18, "FLUSH Zelvane on the selected machines. Are you sure? "},
        {85, 19, "SUSPEND All Jobs on the selected machines. Are you sure? "},
        {82, 20, "RESUME Execution on the selected machines. Are you sure? "},
        {18, 21, "RESUME Schedd on the selected machines. Are you sure? "},
        {19, 22, "RESUME Startd on the selected machines. Are you sure? "},
        {119, 130, "START Zelvane on the selected machines. Are you sure? "},
    };
    // The table below holds the questions and not the permitted codes: with prompting off the code
    // goes on without being looked up. With prompting on, a code that has no row does nothing, so
    // a new operation needs one.
    if (!app_data.prompt) return hostReallyControl(nullptr, code, nullptr);
    for (auto &e : t)
        if (e.code == code) {
            pending_host_code = code;
            confirm(true, cat(34, 68, "Admin"), cat(34, e.q, e.text), host_control_now, code);
            return;
        }
}

// Asks even when prompting is turned off, since the command reaches all machines whatever is
// selected. HostStopAll() does the same.
void HostStartAll(Widget, XtPointer, XtPointer) {
    confirm(true, cat(34, 68, "Admin"), cat(34, 23, "Start ALL machines. Are you sure?"), start_all, 0);
}
void HostStopAll(Widget, XtPointer, XtPointer) {
    confirm(true, cat(34, 68, "Admin"), cat(34, 24, "Stop ALL machines. Are you sure?"), stop_all, 0);
}
void StartTG(Widget, XtPointer, XtPointer) { run_background({"zvtg"}); }

void HostPurge(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) {
        xzelva_dprintf(MSG, 33, 141, "2539-027 No machines selected.  No machines will be purged.\n");
        return;
    }
    // The local machine is only a suggestion for the Schedd that does the work; the selected
    // machines are the ones to be purged.
    purge_default = local_host_name().c_str();
    std::string t = cat(34, 57, "Purge Machine");
    tkPrompt(toplevel, 156, purge_default.c_str(), purge_ok, tkAscio, nullptr, t.c_str(), 157);
}

void HostCapture(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) {
        xzelva_dprintf(MSG, 33, 150, "2539-036 No host selected for Capture\n");
        return;
    }
    std::string t = cat(34, 61, "Capture Account Data");
    tkPrompt(toplevel, 149, "", capture_ok, tkAscio, nullptr, t.c_str(), 150);
}

void HostCollectData(Widget, XtPointer, XtPointer) {
    if (!fetch_machines()) {
        xzelva_dprintf(MSG, 33, 147, "2539-033 No host selected for Collecting data.\n");
        return;
    }
    std::string t = cat(34, 58, "Collect Account Data");
    tkPrompt(toplevel, 95, "", collect_ok, tkAscio, nullptr, t.c_str(), 96);
}

void HostCollectResData(Widget, XtPointer, XtPointer) {
    // A selection is required here, although cmdCollectAcctRes() could build its command without
    // one.
    if (!fetch_machines()) {
        xzelva_dprintf(MSG, 33, 147, "2539-033 No host selected for Collecting data.\n");
        return;
    }
    std::string t = cat(34, 132, "Collect Reservation Data");
    tkPrompt(toplevel, 95, "", collect_res_ok, tkAscio, nullptr, t.c_str(), 257);
}

void UserMachineDefined(Widget, XtPointer n_p, XtPointer) {
    long n = reinterpret_cast<long>(n_p);
    if (n < 1 || n > 10) {
        xzelva_dprintf(MSG, 33, 137, "2539-021 Unknown pulldown number: %1$d.\n", static_cast<int>(n));
        return;
    }
    size_t i = static_cast<size_t>(n - 1);
    const char *cmd = app_data.userMachine_command[i];
    if (!cmd || !*cmd) {
        xzelva_dprintf(MSG, 0, 0, "userMachine_Option%ld_command is not set: nothing was run.\n", n);
        return;
    }
    cmdUserMachineCommand(cmd, app_data.userMachine_parameter[i], app_data.userMachine_output[i]);
}

// ---------------------------------------------------------------- bind and move

namespace {

// JobBind() registers this for both a match and a mismatch, and the reason tells them apart. On a
// mismatch it returns early, so the box stays open for another try; otherwise the bind command
// goes out for all permitted jobs and the box is closed.
void JobBindCb(Widget w, XtPointer, XtPointer call_data) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call_data);
    if (cbs && cbs->reason == XmCR_NO_MATCH) {
        xzelva_dprintf(MSG, 33, 305,
                       "2539-122 The value entered does not match an existing reservation ID.\n");
        return;
    }
    std::string id = tkChoiceText(call_data);
    cmdSendJobCommand({"zvbind", "-R", id}, true, true, false, 1);
    refresh_jobs_after(1000);
    XtDestroyWidget(tkTopShell(w));
}

void JobMoveCb(Widget w, XtPointer, XtPointer call_data) {
    std::string cluster = tkChoiceText(call_data);
    // "-j" must stay the last word, because the job id is appended right after it. Level 2 allows
    // administrators only.
    cmdSendJob1by1({"zvmovejob", "-C", cluster, "-j"}, true, true, false, 2);
    refresh_jobs_after(1000);
    XtDestroyWidget(tkTopShell(w));
}

}  // namespace

// Reservation identifiers open for binding (not cancelled, not complete), cut to 24 characters.
std::vector<std::string> open_reservation_ids() {
    std::vector<std::string> ids;
    void *q = zv_query(7);
    if (!q) {
        xzelva_dprintf(MSG, 33, 307, "2539-124 Error receiving reservation data.\n");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_query(RESERVATIONS) did not return an object.\n ");
        return ids;
    }
    // No objects have been fetched yet at this point, so the failure path releases the query
    // alone.
    int rc = zv_set_request(q, 1, nullptr, 0);
    if (rc == -1) {
        xzelva_dprintf(MSG, 33, 307, "2539-124 Error receiving reservation data.\n");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_set_request for RESERVATIONS error is %1$ld.\n",
                       static_cast<long>(rc));
        zv_deallocate(q);
        return ids;
    }
    int count = 0, err = 0;
    void *r = nullptr;
    {
        // The braces limit the wait object to the fetch, so it is gone before the results are read
        // and messages are posted.
        QueryWait wait;
        r = gui_get_objs(q, 2, nullptr, &count, &err);
    }
    // Error -6 and a clean answer without objects are treated alike, as no reservations and not as
    // a failure.
    if (err == -6 || (err == 0 && (!r || count == 0))) {
        xzelva_dprintf(MSG, 33, 308, "There are no reservations to bind jobs to.\n");
    } else if (err != 0) {
        xzelva_dprintf(MSG, 33, 307, "2539-124 Error receiving reservation data.\n");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_get_objs error is %1$ld.\n", static_cast<long>(err));
    } else {
        for (; r; r = zv_next_obj(q)) {
            int state = 0;
            if ((rc = zv_get_data(r, ZV_DATA_RES_STATE, &state)) != 0) {
                xzelva_dprintf(D_FULLDEBUG, 0, 0, "JobBind: rc = %ld trying to get reservation status.\n",
                               static_cast<long>(rc));
                // A reservation whose data cannot be read is skipped; continue still runs the
                // loop's zv_next_obj(), so the rest are listed.
                continue;
            }
            if (state == 4 || state == 5) continue;
            char *id = nullptr;
            if ((rc = zv_get_data(r, ZV_DATA_RES_ID, &id)) != 0 || !id) {
                xzelva_dprintf(D_FULLDEBUG, 0, 0, "JobBind: rc = %ld trying to get reservation ID.\n",
                               static_cast<long>(rc));
                continue;
            }
            // Shortened in place and then copied. The library allocated the text for the caller,
            // so it is freed here.
            xze_trunc_reservation_id(id, 24);
            ids.emplace_back(id);
            free(id);
        }
    }
    // The objects go before the query they belong to. The ids are copies and remain valid.
    zv_free_objs(q);
    zv_deallocate(q);
    return ids;
}

static void choices(const char *name, int title_no, const char *title, int label_no, const char *label,
                    const std::vector<std::string> &list, XtCallbackProc ok, XtCallbackProc no_match,
                    int help, bool must_match) {
    // The strings live until the box has been created and are freed below. ok and no_match may be
    // the same callback, as in JobBind(), or no_match may be null.
    std::vector<XmString> items;
    for (const auto &s : list) items.push_back(XmStringCreateLocalized(const_cast<char *>(s.c_str())));
    std::string t = cat(34, title_no, title), l = cat(34, label_no, label);
    tkCreateChoicesBox(toplevel, l.c_str(), name, t.c_str(), static_cast<int>(items.size()), items.data(), ok,
                       no_match, help, must_match, nullptr, false, nullptr);
    for (XmString s : items) XmStringFree(s);
}

void JobBind(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) return no_jobs();
    // Its reservations query would wait behind the one under way: it follows that one instead,
    // on the selection then shown.
    if (owe_action("Bind to Reservation", [] { JobBind(nullptr, nullptr, nullptr); })) return;
    std::vector<std::string> ids = open_reservation_ids();
    choices("Res_ID_selection", 134, "Bind to Reservation", 133, "Select a Reservation ID", ids, JobBindCb,
            JobBindCb, 258, true);
}

void JobMove(Widget, XtPointer, XtPointer) {
    if (!fetch_jobs()) return no_jobs();
    if (config_info.clusters.size() == 1) {
        xzelva_dprintf(MSG, 33, 315, "Only one cluster is configured.\n");
        return;
    }
    std::vector<std::string> others;
    // strcasecmp() answers 0 for equal names, so the local cluster is left out whatever its case:
    // with {"East", "west"} and the local name "east", only "west" is offered.
    for (const auto &c : config_info.clusters)
        if (strcasecmp(c.c_str(), config_info.local_cluster.c_str())) others.push_back(c);
    choices("cluster_select", 144, "Move Job to Another Cluster", 145, "Select Target Cluster", others,
            JobMoveCb, nullptr, 267, true);
}

void HostControlClass(Widget w, XtPointer code, XtPointer) {
    if (!fetch_machines()) {
        xzelva_dprintf(MSG, 33, 139, "2539-025 No host is selected.\n");
        return;
    }
    // 115 drains and 116 resumes. The code is passed on to the class choice and also picks the
    // title under which a postponed action is kept.
    int op = static_cast<int>(reinterpret_cast<long>(code));
    // The classes query follows the one under way, on the machines then selected.
    if (owe_action(op == 115 ? "Drain Startd by Class" : "Resume Startd by Class",
                   [w, code] { HostControlClass(w, code, nullptr); }))
        return;
    tkSelectClass(w, op);
}
