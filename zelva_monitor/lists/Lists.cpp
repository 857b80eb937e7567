// The jobs and machines panes: records from the query interface, their lines, sorts and selections.
#include "Lists.h"

#include <X11/cursorfont.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <regex.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/ApiReport.h"
#include "api/ZvQuery.h"
#include "api/zvapi.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvMachine.h"
#include "model/machine/ZvRunpolicy.h"
#include "util/zvids.h"
#include "util/zvtext.h"
#include "xzelva.h"

// Keeps the records behind the jobs and machines panes and turns them into text lines. A refresh,
// started by a timer, a menu or a reconnect, asks a daemon through the query interface, copies the
// answer into Proc or StatusLine records, filters them, swaps them in for the old ones, sorts them
// and formats one line per record. JobRefreshNow and HostRefreshNow then hand the lines to the
// panes with a mark telling whether they are current. Selections, sort keys, timers and the "list
// is current" flags are shared state, so the sort windows can resort without a new query.
std::vector<Proc *> cmd_ProcList;
std::vector<std::string> cmd_ProcStrings;
// Kept equal to the size of cmd_ProcList; the resort works on this many records.
int cmd_Nprocs = 0;
// The whole list owns the records. cmd_StatusList holds pointers to the ones the filter lets
// through and must never be used to delete them.
std::vector<StatusLine *> cmd_WholeStatusList, cmd_StatusList;
std::vector<std::string> cmd_StatusStrings, cmd_MachineNames;
int cmd_Nmachines = 0, cmd_NallMachines = 0;
// Selection codes. For jobs, 0 to 2 select by user, 3 to 5 by host and 10 to 12 by group, while 9
// takes every job. The machine codes are those of machine_passes_filter.
int JobSelectionParameters = 9, HostSelectionParameters = 0;

namespace {
// The lists' records go with the program (destroyed before the lists above): a leak check at exit
// finds none of them lost.
struct ListsAtExit {
    ~ListsAtExit() {
        for (Proc *p : cmd_ProcList) delete p;
        cmd_ProcList.clear();
        cmd_StatusList.clear();
        for (StatusLine *l : cmd_WholeStatusList) delete l;
        cmd_WholeStatusList.clear();
    }
} lists_at_exit;
}  // namespace
std::string JobUserSelectionString, JobHostSelectionString, JobGroupSelectionString, JobIdSelectionString,
    HostOpsysString, HostArchString;
std::string JobGroupCompareString;
QuParmsRec QuParms;
std::vector<std::string> QuParms_procstring;
// The primary key, then the secondary. The first refresh of each list replaces these defaults with
// the resources' values.
int job_sort_keys[2] = {0, SORT_NOSORT}, machine_sort_keys[2] = {0, SORT_NOSORT};

namespace {

// trim_domain works in place on a C string, so the name goes through a writable copy.
std::string trimmed(const std::string &host, int always) {
    std::vector<char> b(host.begin(), host.end());
    b.push_back('\0');
    trim_domain(b.data(), always);
    return b.data();
}

void debug_rc(const char *fn, int rc, const char *item) {
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "%s: rc = %ld trying to get %s\n", fn, static_cast<long>(rc), item);
}

// Fetches a string the caller has to free and moves it into out. A null string becomes "", and out
// stays untouched when the call fails.
int get_string(void *obj, int spec, std::string &out) {
    char *s = nullptr;
    int rc = zv_get_data(obj, spec, &s);
    if (rc == 0) {
        out = s ? s : "";
        free(s);
    }
    return rc;
}

// Joins a null-terminated host list, with a blank after each name, the last one included. The
// names and the array are freed here. On failure the text is empty and the code comes back in rc.
std::string joined_hosts(void *obj, int spec, int &rc) {
    char **list = nullptr;
    rc = zv_get_data(obj, spec, &list);
    std::string out;
    if (rc != 0 || !list) return out;
    for (char **p = list; *p; ++p) {
        out += trimmed(*p, 1) + " ";
        free(*p);
    }
    free(list);
    return out;
}

// The step-field reader: what the query numbers do not carry comes from the step itself.
void get_stepfields(void *stepobj, Proc *r) {
    // -1 means that the count is not known; format_proc_gui leaves that cell blank.
    r->task_count = -1;
    Step *s = dynamic_cast<Step *>(static_cast<Element *>(stepobj));
    // The handle has to be viewed as an Element before the dynamic cast can check it. For anything
    // but a step the remaining fields keep their defaults.
    if (!s) return;
    r->dispatch_time = s->dispatch_time;
    r->step_start_time = s->start_time;
    r->completion_time = s->completion_date;
    r->completion_code = s->completion_code;
    r->step_flags = s->flags();
    r->dispatch_sequence = s->dispatch_count;
    r->node_count = s->machine_count;
    if (Job *j = s->job()) r->submit_host = j->submit_host;
    r->job_type_text = "Serial";
    if (JobStep *js = dynamic_cast<JobStep *>(s)) {
        if (StepVars *sv = js->stepVars()) {
            r->hold_until_time = sv->hold_until;
            r->group = sv->zv_group;
            r->account_no = sv->account.str();
            r->image_size_value = sv->image_size;
            // Running on more than one machine is enough to count as parallel, even without a
            // parallel path.
            if (!sv->parallel_path.empty() || s->machine_count > 1) r->job_type_text = "Parallel";
        }
    }
}

}  // namespace

// Fills one record from a job and one of its steps. It stops at the first value that cannot be had
// and returns that code, leaving the record partly filled, so the caller should discard it.
int cmd_get_proc_from_obj(void *job, void *step, Proc *r) {
    const char *fn = "cmd_get_proc_from_obj";
    std::string id;
    int rc = get_string(step, ZV_DATA_STEP_ID, id);
    if (rc) return debug_rc(fn, rc, "step id"), rc;
    {
        // The identifier is split at its dots and read from the right, since the host may contain
        // dots itself: "a.b.12.0" gives step 0, job 12 and host "a.b".
        std::vector<std::string> parts;
        size_t pos = 0;
        for (;;) {
            size_t d = id.find('.', pos);
            parts.push_back(id.substr(pos, d == std::string::npos ? std::string::npos : d - pos));
            if (d == std::string::npos) break;
            pos = d + 1;
        }
        // With fewer than three parts, host and numbers keep their defaults. cmdJobList drops a
        // record whose job number is 0.
        if (parts.size() >= 3) {
            r->step_number = atoi(parts.back().c_str());
            r->job_number = atoi(parts[parts.size() - 2].c_str());
            std::string h;
            for (size_t i = 0; i + 2 < parts.size(); ++i) h += (i ? "." : "") + parts[i];
            r->host = h;
        }
    }
    if ((rc = get_string(job, ZV_DATA_JOB_NAME, r->job_name))) return debug_rc(fn, rc, "job name"), rc;
    if ((rc = get_string(step, ZV_DATA_STEP_NAME, r->step_name))) return debug_rc(fn, rc, "step name"), rc;
    void *cred = nullptr;
    if ((rc = zv_get_data(job, ZV_DATA_JOB_CREDENTIAL, &cred)) && cred)
        return debug_rc(fn, rc, "step credential"), rc;
    r->has_account = true;
    if (cred) {
        if ((rc = get_string(cred, ZV_DATA_CRED_USER_NAME, r->owner)))
            return debug_rc(fn, rc, "owner name"), rc;
        if ((rc = get_string(cred, ZV_DATA_CRED_GROUP_NAME, r->unix_group)))
            return debug_rc(fn, rc, "group name"), rc;
    }
    int t = 0;
    if ((rc = zv_get_data(job, ZV_DATA_JOB_SUBMIT_TIME, &t))) return debug_rc(fn, rc, "q_date"), rc;
    r->submit_time = t;
    char remote = 0;
    if ((rc = zv_get_data(job, ZV_DATA_JOB_IS_REMOTE, &remote))) return debug_rc(fn, rc, "IsRemote"), rc;
    if ((rc = get_string(job, ZV_DATA_JOB_SUBMITTING_CLUSTER, r->submitting_cluster)))
        return debug_rc(fn, rc, "submitting cluster"), rc;
    if ((rc = get_string(job, ZV_DATA_JOB_SCHEDULING_CLUSTER, r->scheduling_cluster)))
        return debug_rc(fn, rc, "scheduling_cluster"), rc;
    if ((rc = get_string(job, ZV_DATA_JOB_REQUESTED_CLUSTER, r->requested_cluster)))
        return debug_rc(fn, rc, "requested_cluster"), rc;
    r->outbound_schedds = joined_hosts(job, ZV_DATA_JOB_OUTBOUND_SCHEDDS, rc);
    if (rc) return debug_rc(fn, rc, "outbound_schedds"), rc;
    r->schedd_hosts = joined_hosts(job, ZV_DATA_JOB_SCHEDD_HISTORY, rc);
    if (rc) return debug_rc(fn, rc, "scheddhosts"), rc;
    if ((rc = get_string(job, ZV_DATA_JOB_SUBMITTING_USER, r->submitting_user)))
        return debug_rc(fn, rc, "submitting_user"), rc;
    if ((rc = zv_get_data(step, ZV_DATA_STEP_STATE, &r->state))) return debug_rc(fn, rc, "step status"), rc;
    if ((rc = zv_get_data(step, ZV_DATA_STEP_CHECKPOINTING, &r->number)))
        return debug_rc(fn, rc, "checkpointing flag"), rc;
    if ((rc = zv_get_data(step, ZV_DATA_STEP_PRIORITY, &r->user_priority)))
        return debug_rc(fn, rc, "step prio"), rc;
    if ((rc = get_string(step, ZV_DATA_STEP_CLASS, r->class_name))) return debug_rc(fn, rc, "step class"), rc;
    // Steps in these states are asked for their node. A missing node is no error; the record just
    // has no running machine.
    if (r->state == 1 || r->state == 2 || r->state == 3 || r->state >= 20) {
        void *node = nullptr;
        if (zv_get_data(step, ZV_DATA_STEP_NODE, &node) == 0 && node) {
            r->has_running_machine = true;
            if (get_string(node, ZV_DATA_MACH_NAME, r->running_machine) != 0) debug_rc(fn, -1, "step node");
        }
    }
    if ((rc = zv_get_data(step, ZV_DATA_STEP_CHECKPOINTABLE, &r->checkpointable)))
        return debug_rc(fn, rc, "checkpointable"), rc;
    if ((rc = get_string(step, ZV_DATA_STEP_CKPT_FILE, r->ckpt_file)))
        return debug_rc(fn, rc, "ckpt file"), rc;
    r->has_ckpt_limits = true;
    if ((rc = zv_get_data(step, ZV_DATA_STEP_CKPT_HARD_LIMIT, &r->ckpt_hard)))
        return debug_rc(fn, rc, "ckpt time limit hard"), rc;
    if ((rc = zv_get_data(step, ZV_DATA_STEP_CKPT_SOFT_LIMIT, &r->ckpt_soft)))
        return debug_rc(fn, rc, "ckpt time limit soft"), rc;
    if ((rc = get_string(step, ZV_DATA_STEP_RESERVATION_ID, r->reservation_id)))
        return debug_rc(fn, rc, "reservation id"), rc;
    // The identifier is cut to its column's width here already, so the record does not hold the
    // full text. A width of 0 or less leaves it whole.
    int rw = app_data.job_len[20];
    if (rw >= 1 && r->reservation_id.size() > static_cast<size_t>(rw))
        r->reservation_id.resize(static_cast<size_t>(rw));
    // Comes after the numbered queries and fills in what they did not supply, such as dates,
    // group, account and node count.
    get_stepfields(step, r);
    return 0;
}

// Clears the record for reuse but does not delete it; the version is carried over.
void cmd_free_qproc(Proc *r) {
    int v = r->version;
    *r = Proc();
    r->version = v;
}

// ---------------------------------------------------------------- job lines

namespace {

// The short state text of the ST column. For states 0, 15 and 17 the hold bits 0x10 (user) and
// 0x08 (system) decide as well; both together give "HS".
const char *state_abbrev(const Proc &p) {
    unsigned f = p.step_flags;
    bool uh = f & 0x10, sh = f & 0x08;
    switch (p.state) {
        case 0:
        case 15:
            return uh && sh ? "HS" : uh ? "H" : sh ? "S" : "I";
        case 1:
            return "P";
        case 2:
            return "ST";
        case 3:
            // A running step whose checkpointing flag is 1 shows as "CK".
            return p.number == 1 ? "CK" : "R";
        case 4:
            return "CP";
        case 5:
            return "XP";
        case 6:
            return "RP";
        case 7:
            return "VP";
        case 8:
            return "C";
        case 9:
            return "X";
        case 10:
            return "RM";
        case 11:
            return "V";
        case 12:
            return "CA";
        case 13:
            return "NR";
        case 14:
            return "X";
        case 16:
            return "SX";
        case 17:
            // State 17 without either hold bit still shows "H", whereas states 0 and 15 then show
            // "I".
            return uh && sh ? "HS" : (sh && !uh) ? "S" : "H";
        case 18:
            return "D";
        case 19:
            return "NQ";
        case 20:
            return "E";
        case 21:
            return "EP";
        case 22:
            return "MP";
        default:
            return "?";
    }
}

// The states in which the running machine column is filled. cmd_get_proc_from_obj asks for the
// node in these same states.
bool running_like(int s) { return s == 1 || s == 2 || s == 3 || s == 20 || s == 21 || s == 22; }

// Pads with blanks to width w. With cut false a longer text is kept whole and pushes the following
// columns to the right.
std::string left(const std::string &s, int w, bool cut) {
    std::string r = s;
    if (cut && r.size() > static_cast<size_t>(w)) r.resize(static_cast<size_t>(w));
    if (r.size() < static_cast<size_t>(w)) r.resize(static_cast<size_t>(w), ' ');
    return r;
}
// Pads on the left and never cuts, so a number too wide for its column stays readable.
std::string right(const std::string &s, int w) {
    if (s.size() >= static_cast<size_t>(w)) return s;
    return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}
// Gives w + 1 characters, the leading blank included: March 5, 09:07 at width 11 is "  3/5
// 09:07", 12 characters. A time of 0 or less gives blanks of the same length, which keeps the
// columns in line.
std::string date_cell(long t, int w) {
    if (t <= 0) return std::string(static_cast<size_t>(w) + 1, ' ');
    time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    char b[32];
    snprintf(b, sizeof b, " %2d/%-2d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    std::string r = b;
    if (w > 11) r += std::string(static_cast<size_t>(w - 11), ' ');
    return r;
}

// Builds "host.job.step" so that it fits in L characters, cutting the parts only when trimming the
// host was not enough.
std::string identifier(const Proc &p, int L) {
    std::string S = p.step_name, H = p.host;
    std::string jn = std::to_string(p.job_number);
    // The dot before the step name is not in the sum, hence L - 1: a longer sum means the full
    // identifier would exceed L.
    if (H.size() + 1 + jn.size() + S.size() > static_cast<size_t>(L - 1))
        H = trimmed(H, 1);
    else
        H = trimmed(H, 0);
    std::string P = H + "." + jn;
    if (P.size() + S.size() > static_cast<size_t>(L - 1)) {
        // A and B share out the L - 1 characters beside the dot. At L = 24 they are 18 and 5; at L
        // = 30, e is 3 and they are 21 and 8.
        int e = (L - 24) / 2, A = 18 + e, B = L - 19 - e;
        if (P.size() > static_cast<size_t>(A) && S.size() > static_cast<size_t>(B)) {
            P.resize(static_cast<size_t>(A));
            P.back() = '-';
            S.resize(static_cast<size_t>(B));
            S.back() = '-';
        } else if (S.size() > static_cast<size_t>(B)) {
            // Only the step name is too long, so it gets whatever the host part leaves: with L =
            // 24 and 10 characters in P, 13 remain. The trailing '-' shows the cut.
            S.resize(static_cast<size_t>(L) - P.size() - 1);
            if (!S.empty()) S.back() = '-';
        } else {
            P.resize(static_cast<size_t>(L) - S.size() - 1);
            if (!P.empty()) P.back() = '-';
        }
    }
    return P + "." + S;
}

// One heading cell: a separating blank and the label, cut to w + 1 characters so that a long label
// cannot shift the headings after it.
std::string header_cell(int i, const int *lens, String *labels, bool right_just) {
    int w = lens[i];
    std::string l = labels[i] ? labels[i] : "";
    std::string c = " " + (right_just ? right(l, w) : left(l, w, false));
    if (c.size() > static_cast<size_t>(w) + 1) c.resize(static_cast<size_t>(w) + 1);
    return c;
}

}  // namespace

// One line of the jobs pane, or the heading line when p is null. Heading and lines take the same
// columns in the same order, and a column of width 0 or less is left out of both.
std::string format_proc_gui(const Proc *p) {
    const int *w = app_data.job_len;
    String *lab = app_data.job_label;
    std::string out;
    static const bool rj[27] = {false, false, false, false, false, false, false, false, false,
                                false, false, false, false, true,  true,  false, true,  false,
                                false, true,  false, false, false, false, false, false, false};
    if (!p) {
        out = left(lab[0] ? lab[0] : "", w[0], false);
        for (int i = 1; i < 27; ++i)
            if (w[i] > 0) out += header_cell(i, w, lab, rj[i]);
        return out;
    }
    // The first column has no leading blank and is present whatever its width; the others start
    // with a separating blank.
    out = left(identifier(*p, w[0]), w[0], false);
    auto txt = [&](int i, const std::string &s) {
        if (w[i] > 0) out += " " + left(s, w[i], true);
    };
    auto num = [&](int i, const std::string &s) {
        if (w[i] > 0) out += " " + right(s, w[i]);
    };
    auto date = [&](int i, long t) {
        if (w[i] > 0) out += date_cell(t, w[i]);
    };
    txt(1, p->job_name);
    txt(2, p->owner);
    // Unlike the other dates this cell is never blank: a missing submit time is replaced by 1.
    if (w[3] > 0) out += date_cell(p->submit_time > 0 ? p->submit_time : 1, w[3]);
    date(4, p->hold_until_time);
    date(5, p->dispatch_time);
    date(6, p->step_start_time);
    // Passed without cutting, like the priority after it, so a value wider than its column is
    // still shown in full.
    if (w[7] > 0) out += " " + left(state_abbrev(*p), w[7], false);
    if (w[8] > 0) out += " " + left(std::to_string(p->user_priority), w[8], false);
    txt(9, p->class_name);
    txt(10, p->group);
    txt(11, p->job_type_text);
    {
        std::string rm;
        if (running_like(p->state) && p->has_running_machine) {
            rm = p->running_machine;
            // The name is trimmed only when it does not fit; the cell then cuts whatever is still
            // too long.
            if (rm.size() > static_cast<size_t>(w[12])) rm = trimmed(rm, 1);
        }
        txt(12, rm);
    }
    num(13, std::to_string(p->node_count));
    num(14, p->task_count == -1 ? std::string() : std::to_string(p->task_count));
    date(15, p->completion_time);
    // A completion code means nothing before the step has ended, so the cell stays blank until
    // there is a completion time.
    num(16, p->completion_time > 0 ? std::to_string(p->completion_code) : std::string());
    txt(17, p->account_no);
    txt(18, p->unix_group);
    num(19, std::to_string(p->image_size_value));
    txt(20, p->reservation_id);
    txt(21, p->scheduling_cluster);
    txt(22, p->submitting_cluster);
    txt(23, p->requested_cluster);
    txt(24, p->schedd_hosts);
    txt(25, p->outbound_schedds);
    txt(26, p->submitting_user);
    return out;
}

namespace {

typedef int (*ProcCmp)(const Proc *, const Proc *);

// Rank of a state in the dispatch order, lowest first: running steps (0), starting (1), pending
// (2), idle (3), and so on. States not listed share rank 8, ahead of 15 and 16.
int dispatch_pos(int s) {
    switch (s) {
        case 3:
        case 20:
        case 21:
        case 22:
            return 0;
        case 2:
            return 1;
        case 1:
            return 2;
        case 0:
            return 3;
        case 19:
            return 4;
        case 13:
            return 5;
        case 18:
            return 6;
        case 17:
            return 7;
        case 15:
        case 16:
            return 9;
        default:
            return 8;
    }
}

int cmp_int(long a, long b) { return a < b ? -1 : a > b ? 1 : 0; }
int j_name(const Proc *a, const Proc *b) { return strcmpx(a->owner.c_str(), b->owner.c_str()); }
int j_time(const Proc *a, const Proc *b) { return cmp_int(a->submit_time, b->submit_time); }
int j_usage(const Proc *, const Proc *) { return 0; }  // nothing fills the usage
int j_class(const Proc *a, const Proc *b) { return strcmpx(a->class_name.c_str(), b->class_name.c_str()); }
int j_machine(const Proc *a, const Proc *b) { return stricmp(a->host.c_str(), b->host.c_str()); }
int j_prio(const Proc *a, const Proc *b) { return cmp_int(a->user_priority, b->user_priority); }
int j_state(const Proc *a, const Proc *b) { return cmp_int(a->state, b->state); }
// Steps without a running machine sort before those with one, and are equal among themselves.
int j_runmach(const Proc *a, const Proc *b) {
    if (a->has_running_machine != b->has_running_machine) return a->has_running_machine ? 1 : -1;
    if (!a->has_running_machine) return 0;
    return stricmp(a->running_machine.c_str(), b->running_machine.c_str());
}
int j_nosort(const Proc *, const Proc *) { return 0; }
int j_group(const Proc *a, const Proc *b) { return strcmpx(a->group.c_str(), b->group.c_str()); }
// Two steps both in state 0, or both in state 19, are compared by flag 0x04 first and then by the
// higher dispatch sequence. In other cases the rank of the state decides.
int j_dispatch(const Proc *a, const Proc *b) {
    if ((a->state == 0 && b->state == 0) || (a->state == 19 && b->state == 19)) {
        bool pa = a->step_flags & 0x04, pb = b->step_flags & 0x04;
        if (pa != pb) return pa ? -1 : 1;
        return cmp_int(b->dispatch_sequence, a->dispatch_sequence);
    }
    return cmp_int(dispatch_pos(a->state), dispatch_pos(b->state));
}

// Indexed by sort code. The position is the meaning, so an entry may be replaced but not moved; a
// null marks a code the job list cannot sort by.
const ProcCmp job_cmp[19] = {j_name,  j_time,  j_usage,  j_class, j_machine, j_prio,  nullptr,
                             nullptr, j_state, nullptr,  nullptr, nullptr,   nullptr, j_runmach,
                             nullptr, nullptr, j_nosort, j_group, j_dispatch};

// Range check and lookup in one: a code outside the table is treated like an unused one.
ProcCmp job_cmp_of(int k) { return k >= 0 && k < 19 ? job_cmp[k] : nullptr; }

// Sorts the first n records by the primary key, then sorts each run of equal primary keys by the
// secondary. cmp called with null records answers whether the key has a comparator. The primary
// key must have been checked by the caller.
template <class T, class C>
void sort_by(std::vector<T *> &v, size_t n, C cmp, int primary, int secondary, int msg2, const char *text2) {
    // std::sort does not keep the order of equal elements, so records that tie on all keys may
    // change places between two sorts.
    std::sort(v.begin(), v.begin() + static_cast<long>(n),
              [&](T *a, T *b) { return cmp(primary, a, b) < 0; });
    if (secondary == -1 || secondary == SORT_NOSORT) return;
    // An unknown secondary key is reported, but the primary order already made is kept.
    if (!cmp(secondary, nullptr, nullptr) && secondary != primary) {
        xzelva_dprintf(0x83, 33, msg2, text2, static_cast<long>(secondary));
        return;
    }
    if (secondary == primary) {
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "Primary = Secondary (Ignored)\n");
        return;
    }
    size_t start = 0;
    // Runs one past the end so that the last group is closed too. For owners ann, ann, bob: i = 1
    // continues the group, i = 2 sorts positions 0 and 1, and i = 3 finds a group of one and
    // leaves it.
    for (size_t i = 1; i <= n; ++i) {
        if (i < n && cmp(primary, v[start], v[i]) == 0) continue;
        if (i - start > 1)
            std::sort(v.begin() + static_cast<long>(start), v.begin() + static_cast<long>(i),
                      [&](T *a, T *b) { return cmp(secondary, a, b) < 0; });
        start = i;
    }
}

}  // namespace

bool job_comparator_exists(int key) { return job_cmp_of(key) != nullptr; }

// Takes over new keys, where -1 keeps the stored one, then sorts and rebuilds the lines. It sends
// no query, so the sort windows can call it on the records at hand.
void cmdResortJobList(int primary, int secondary) {
    if (primary != -1) job_sort_keys[0] = primary;
    if (secondary != -1) job_sort_keys[1] = secondary;
    cmd_ProcStrings.clear();
    // An empty list leaves no lines, and the keys above are stored for the next answer all the
    // same.
    if (cmd_Nprocs <= 0) return;
    int p = job_sort_keys[0], s = job_sort_keys[1];
    if (p != SORT_NOSORT) {
        if (!job_cmp_of(p)) {
            xzelva_dprintf(0x83, 33, 180, "2539-072 Unrecognized job primary sort request: %1$ld.\n",
                           static_cast<long>(p));
            return;
        }
        // A null record is the question "does this key exist", as sort_by asks it; real records
        // are never null.
        auto cmp = [](int k, const Proc *a, const Proc *b) -> int {
            ProcCmp c = job_cmp_of(k);
            if (!a) return c != nullptr;
            return c(a, b);
        };
        sort_by(cmd_ProcList, static_cast<size_t>(cmd_Nprocs), cmp, p, s, 181,
                "2539-073 Unrecognized job secondary sort request: %1$ld.\n");
    }
    // With SORT_NOSORT the sort is skipped, secondary key included, and the lines follow the order
    // the records are in.
    for (int i = 0; i < cmd_Nprocs; ++i) cmd_ProcStrings.push_back(format_proc_gui(cmd_ProcList[i]));
}

// Set by the queries and shown by the refresh functions. False means that the pane holds an
// earlier list or an incomplete one.
bool job_list_current = true, machine_list_current = true;

// True when the error code says the answer is not whole, or when the call succeeded but the daemon
// was not ready. The query is looked at only when err is 0.
bool answer_not_current(void *q, int err) {
    return ZvQuery::notWhole(err) || (err == 0 && q && static_cast<ZvQuery *>(q)->notReady());
}

// The place named in failure messages: the cluster alone when one was chosen, otherwise the host,
// followed by the local cluster's name if there is one.
std::string failed_where(const std::string &host) {
    if (app_data.XCluster && *app_data.XCluster) return std::string("cluster ") + app_data.XCluster;
    if (config_info.local_cluster.empty()) return host;
    return host + " (cluster " + config_info.local_cluster + ")";
}

namespace {
// Declared ahead because cmdJobList uses them, while their definitions stand with the reconnect
// logic further down.
void job_connection_lost(int daemon, const std::string &host);
extern bool job_reconnect_pending;

// Within RefreshAllNow: the daemon that gave one list no answer in time ("": all answered), which
// the other list does not ask again.
bool refreshing_all = false;
std::string silent_host;

// A query that waited its whole bound for the daemon on host: said in the messages, naming it.
void not_answered(const char *daemon, const std::string &host) {
    xzelva_dprintf(D_ALWAYS, 0, 0, "xzelva: %s did not answer: no answer from %s within %d seconds.\n",
                   daemon, failed_where(host).c_str(), ZvQuery::bound_seconds);
    // Remembered just during RefreshAllNow; a separate refresh should always ask the daemon again.
    if (refreshing_all) silent_host = host;
}
// The host has to match as well: a job list asked of another host is no reason to skip the central
// manager.
bool known_silent(const std::string &host) {
    return refreshing_all && !silent_host.empty() && silent_host == host;
}
}  // namespace

// Counts the calls of cmdJobList, the failed ones included.
int job_list_queries = 0;

// Fetches the job list. The old records are deleted only after the new ones have been read
// completely, and an early return leaves both records and lines as they were, with
// job_list_current false.
void cmdJobList() {
    ++job_list_queries;
    // The lines shown keep their records until the new answer is in: a selection made while the
    // query waits acts on them, and a list that could not be had stays, marked as not current.
    job_list_current = false;
    // A host selection that starts with '(' is parsed anew for each query, so QuParms is fresh
    // when it is read below.
    int sel = JobSelectionParameters;
    if (sel >= 3 && sel <= 5 && !JobHostSelectionString.empty() && JobHostSelectionString[0] == '(')
        cmdParseQueryParms(JobHostSelectionString.c_str());
    // Daemon 1 is the job queue daemon, 2 the central manager. The query host wins over the
    // override host, which wins over the manager in use; the first configured manager is the last
    // resort.
    int daemon = 2;
    std::string host;
    if (app_data.queryhost && *app_data.queryhost) {
        daemon = 1;
        host = app_data.queryhost;
    } else if (app_data.overridehost && *app_data.overridehost) {
        host = app_data.overridehost;
    } else {
        host = config_info.cm_in_use.empty() ? config_info.central_manager : config_info.cm_in_use;
    }
    void *q = zv_query(0);
    if (!q) {
        xzelva_dprintf(0x83, 33, 156, "Error receiving job data.\n");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_query(JOBS) did not return an object.\n");
        job_connection_lost(daemon, host);
        return;
    }
    // words owns the strings that argv points to, so it must stay unchanged until the request has
    // been set.
    std::vector<std::string> words;
    int kind = QuParms.kind;
    if (kind & 8)
        words = QuParms.users;
    else if (kind & 4)
        words = QuParms_procstring;
    else if (kind & 0x40)
        words = QuParms.hosts;
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    int rc;
    if (kind & 8)
        rc = zv_set_request(q, 8, argv.data(), 2);
    else if (kind & 4) {
        rc = zv_set_request(q, 2, argv.data(), 2);
        if (rc != -1) rc = zv_set_request(q, 4, argv.data(), 2);
    } else if (kind & 0x40)
        rc = zv_set_request(q, 0x40, argv.data(), 2);
    else
        rc = zv_set_request(q, kind ? kind : 1, nullptr, 2);
    if (rc == -1) {
        xzelva_dprintf(0x83, 33, 156, "Error receiving job data.\n");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_set_request error is %1$ld.\n", -1L);
        zv_deallocate(q);
        return;
    }
    int count = 0, err = 0;
    // The host is passed as a writable C string, hence the copy.
    std::vector<char> hbuf(host.begin(), host.end());
    hbuf.push_back('\0');
    const char *who = daemon == 1 ? "the job queue daemon" : "the central manager";
    // The other list has just waited its full time for this host. Asking again would double the
    // wait, so the failure is reported straight away.
    if (known_silent(host)) {
        not_answered(who, host);
        zv_deallocate(q);
        job_connection_lost(daemon, host);
        return;
    }
    void *job = nullptr;
    {
        // The block limits the wait to this one call; it is over before the answer is examined.
        QueryWait wait;
        job = gui_get_objs(q, daemon, host.empty() ? nullptr : hbuf.data(), &count, &err);
    }
    if (static_cast<ZvQuery *>(q)->timedOut()) not_answered(who, host);
    // An unreachable daemon, or one whose answer timed out, is a lost connection.
    bool lost = err == ZvQuery::ERR_CONNECT || err == ZvQuery::ERR_ANSWER;
    // The daemon was reached, so the next lost connection again counts as a first failure and gets
    // its quick retry.
    if (!lost) job_reconnect_pending = true;
    if (answer_not_current(q, err)) {
        // A list that is not yet whole is not shown as the queue: the last one stays, marked, and
        // the line says why.
        xzelva_dprintf(0x83, 0, 0, "%1$s\n", ApiReport::text().c_str());
        if (err == 0) zv_free_objs(q);
        zv_deallocate(q);
        return;
    }
    if (err != 0) {
        // -6 means that no job matched. That is a valid answer: the code goes on with no job and
        // the pane becomes empty.
        if (err == -6) {
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "No job objects meet request.\n");
        } else {
            xzelva_dprintf(0x83, 33, 156, "Error receiving job data.\n");
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_get_objs error is %1$ld.\n", static_cast<long>(err));
            zv_deallocate(q);
            if (lost) job_connection_lost(daemon, host);
            return;
        }
        job = nullptr;
    }
    // Past the start's bound a listing may still lack what some job queue daemons hold: it is
    // shown, marked, and the line names them.
    bool partial = err == 0 && static_cast<ZvQuery *>(q)->incomplete();
    if (partial) xzelva_dprintf(0x83, 0, 0, "%1$s\n", static_cast<ZvQuery *>(q)->readinessText().c_str());
    std::vector<Proc *> fresh;
    // Owner and group patterns are applied here to each record. A non-zero result of regmatch
    // drops the step.
    bool by_owner_re = sel <= 2 && !JobUserSelectionString.empty() && JobUserSelectionString[0] == '(';
    bool by_group = sel >= 10 && sel <= 12;
    // Selections 0, 3, 7 and 10 keep steps in state 3, and 1, 4, 8 and 11 keep the rest. The
    // remaining codes, such as 9, take both.
    bool only_run = sel == 0 || sel == 3 || sel == 7 || sel == 10;
    bool no_run = sel == 1 || sel == 4 || sel == 8 || sel == 11;
    for (; job; job = zv_next_obj(q)) {
        void *step = nullptr;
        if (zv_get_data(job, ZV_DATA_JOB_FIRST_STEP, &step) != 0) step = nullptr;
        for (; step;) {
            Proc *r = new Proc;
            r->version = 10;
            if (cmd_get_proc_from_obj(job, step, r) != 0) {
                // Ends this job's steps only; the outer loop goes on with the next job, and steps
                // already collected are kept.
                xzelva_dprintf(0x83, 33, 156, "2539-046 Error receiving job data.\n");
                delete r;
                break;
            }
            if (r->job_number == 0) {
                delete r;
                break;
            }
            bool keep = true;
            if (by_owner_re && regmatch(r->owner.c_str(), JobUserSelectionString.c_str()) != 0) keep = false;
            if (keep && by_group && regmatch(r->group.c_str(), JobGroupCompareString.c_str()) != 0)
                keep = false;
            if (keep && only_run && r->state != 3) keep = false;
            if (keep && no_run && r->state == 3) keep = false;
            if (keep)
                fresh.push_back(r);
            else
                delete r;
            void *next = nullptr;
            if (zv_get_data(job, ZV_DATA_JOB_NEXT_STEP, &next) != 0) next = nullptr;
            step = next;
        }
    }
    // Possible here because the records hold copies of everything they show; no pointer into the
    // answer is left.
    zv_free_objs(q);
    zv_deallocate(q);
    // The old records are deleted before the swap. Afterwards fresh holds their dead pointers and
    // merely drops them, as a vector of bare pointers deletes nothing.
    for (Proc *p : cmd_ProcList) delete p;
    cmd_ProcList.swap(fresh);
    cmd_Nprocs = static_cast<int>(cmd_ProcList.size());
    job_list_current = !partial;
    // Keeps both keys and builds the lines. cmd_Nprocs has to be set first, since the resort reads
    // it.
    cmdResortJobList(-1, -1);
}

// ---------------------------------------------------------------- machines

namespace {

// Codes without a name of their own show as "Unknown". "Down" matters beyond the display: the
// availability and the "None" state are derived from that very text.
const char *schedd_state_name(int s) {
    switch (s) {
        case 0:
            return "Avail";
        case 1:
            return "Drained";
        case 2:
            return "Draining";
        case 3:
            return "Flushed";
        case 4:
            return "Flushing";
        case 7:
            return "Down";
        default:
            return "Unknown";
    }
}

// Takes the chosen cluster from the option text, without its first four characters and trailing
// blanks, or else the local cluster's name.
std::string cluster_text() {
    if (!X_option.empty()) {
        std::string c = X_option.size() > 4 ? X_option.substr(4) : std::string();
        while (!c.empty() && c.back() == ' ') c.pop_back();
        return c;
    }
    return config_info.local_cluster;
}

}  // namespace

namespace {

// Whether the first failure since the last success is still to come, for each list.
bool reconnect_pending = true;
// Each list has its own flag, so a failure of one does not use up the quick retry of the other.
bool job_reconnect_pending = true;

// The first failure re-reads the configuration and retries once after 5 s; later ones only say so.
void connection_lost(bool &pending, const char *daemon, const std::string &host_asked, void (*refresh)()) {
    std::string host = failed_where(host_asked);
    if (pending) {
        xzelva_dprintf(0x83, 33, 159,
                       "2539-049 Could not connect to %1$s on %2$s. Will reconfig xzelva and retry.\n",
                       daemon, host.c_str());
        // Cleared before the retry is set up. If the retry fails too, it takes the other branch,
        // so there is one quick retry and not an endless chain.
        pending = false;
        // The configuration is read again only if it came from the library; a preset summary must
        // not be overwritten.
        if (Config_From_Library && ApiProcess::theApiProcess) {
            ApiProcess::theApiProcess->reconfig(1);
            init_params();
            xze_get_builder_config(MyUserName);
        }
        // The timer hands over one pointer, so the refresh function itself travels as client data.
        // The lambda captures nothing, which lets it serve as a plain callback.
        XtAppAddTimeOut(
            AppContext, 5000, [](XtPointer r, XtIntervalId *) { reinterpret_cast<void (*)()>(r)(); },
            reinterpret_cast<XtPointer>(refresh));
    } else {
        xzelva_dprintf(0x83, 33, 160, "2539-050 Could not connect to %1$s on %2$s. Will retry later.\n",
                       daemon, host.c_str());
    }
}

void connection_lost(const std::string &cm) {
    connection_lost(reconnect_pending, "the central manager", cm, HostRefreshNow);
}

void job_connection_lost(int daemon, const std::string &host) {
    connection_lost(job_reconnect_pending, daemon == 1 ? "the job queue daemon" : "the central manager", host,
                    JobRefreshNow);
}

}  // namespace

namespace {
// A daemon that the machine is not configured to run is "None", as zvstatus shows it, not "Down":
// nothing is missing there. This cluster's configuration says so for its own machines; another
// cluster's manager says so in the machine's record.
void mark_not_configured(void *machine, StatusLine *l) {
    // Only the state "Down" can turn into "None", so other machines skip the lookup in the
    // configuration.
    if (l->schedd_state != "Down" && l->startd_state != "Down") return;
    bool schedd = true, startd = true;
    if (X_option.empty()) {
        // A machine the configuration does not know stays "Down", as nothing says that its daemons
        // should be absent.
        ZvMachineConfig *mc = ZvConfig::machine(l->name.c_str());
        if (!mc) return;
        schedd = mc->schedd_runs_here;
        startd = mc->startd_runs_here;
    } else if (auto *m = machine ? dynamic_cast<ZvMachine *>(static_cast<Element *>(machine)) : nullptr) {
        schedd = m->schedd_runs_here();
        startd = m->startd_runs_here();
    }
    if (!schedd && l->schedd_state == "Down") l->schedd_state = "None";
    if (!startd && l->startd_state == "Down") l->startd_state = "None";
}
}  // namespace

// Fills one machine record; like its counterpart for jobs it stops at the first value it cannot
// get and returns that code.
int cmd_get_statusline_from_obj(void *m, StatusLine *l) {
    const char *fn = "cmd_get_statusline_from_obj";
    int rc, st = 0;
    if ((rc = get_string(m, ZV_DATA_MACH_NAME, l->name))) return debug_rc(fn, rc, "name"), rc;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_CPUS, &l->cpus))) return debug_rc(fn, rc, "cpus"), rc;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_SCHEDD_STATE, &st))) return debug_rc(fn, rc, "schedd state"), rc;
    l->schedd_state = schedd_state_name(st);
    l->schedd_avail = l->schedd_state == "Down" ? 0 : 1;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_SCHEDD_QUEUED, &l->schedd_queued)))
        return debug_rc(fn, rc, "schedd jobq"), rc;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_SCHEDD_RUNNING, &l->schedd_running)))
        return debug_rc(fn, rc, "schedd running jobs"), rc;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_STARTD_RUNNING, &l->startd_running)))
        return debug_rc(fn, rc, "startd running jobs"), rc;
    if ((rc = get_string(m, ZV_DATA_MACH_STARTD_STATE, l->startd_state)))
        return debug_rc(fn, rc, "startd state"), rc;
    // "Drain" is told apart by the running count: with 0 steps left the machine is "Drained", with
    // more it is still "Draining".
    if (l->startd_state == "Drain") l->startd_state = l->startd_running == 0 ? "Drained" : "Draining";
    l->startd_avail = l->startd_state == "Down" ? 0 : 1;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_LOADAVG, &l->load_average)))
        return debug_rc(fn, rc, "load average"), rc;
    if ((rc = zv_get_data(m, ZV_DATA_MACH_KBD_IDLE, &l->keyboard_idle)))
        return debug_rc(fn, rc, "keyboard idle"), rc;
    if ((rc = get_string(m, ZV_DATA_MACH_ARCH, l->arch))) return debug_rc(fn, rc, "architecture"), rc;
    if ((rc = get_string(m, ZV_DATA_MACH_OPSYS, l->opsys))) return debug_rc(fn, rc, "opsys"), rc;
    xze_get_machine(m, l);
    // Must follow the availability figures above. They test for "Down", so a state already changed
    // to "None" would be counted as available.
    mark_not_configured(m, l);
    l->cluster = cluster_text();
    return 0;
}

// Adds what is read from the machine object itself. The -1 values are set first, so they remain
// when the object is no machine or has no run policy.
void xze_get_machine(void *machine, StatusLine *l) {
    l->run_policy_max = -1;
    l->nfw_count = -1;
    auto *m = dynamic_cast<ZvMachine *>(static_cast<Element *>(machine));
    if (!m) return;
    if (ZvRunpolicy *p = m->currentRunpolicy()) l->run_policy_max = p->max_starters();
    l->free_disk = m->disk();
    l->memory = m->real_memory();
    l->swap = m->swap_space();
    l->custom_metric = m->custom_metric();
}

StatusLine *dummy_status_line(const char *name) {
    StatusLine *l = new StatusLine;
    l->name = name ? name : "";
    l->dummy = true;
    l->schedd_state = l->startd_state = "Down";
    l->arch = l->opsys = "(Unknown)";
    l->nfw_count = -1;
    l->run_policy_max = 0;
    return l;
}

// Decides by the startd state, or by system and architecture for 9 and 10. 6 and 7 are opposites:
// with "Draining", 6 lets the machine through and 7 does not. Codes not listed let every machine
// pass.
bool machine_passes_filter(const StatusLine &l, int f) {
    const std::string &s = l.startd_state;
    bool adm = s == "Suspend" || s == "Drained" || s == "Draining" || s == "Flush";
    switch (f) {
        case 0:
            return true;
        case 1:
            return s == "Down";
        case 2:
            return s != "Down";
        case 3:
            return s == "Flush";
        case 4:
            return s == "Suspend";
        case 5:
            return s == "Drained" || s == "Draining";
        case 6:
            return adm;
        case 7:
            return !adm;
        case 8:
            return true;
        case 9:
            return l.opsys == HostOpsysString;
        case 10:
            return l.arch == HostArchString;
        default:
            return true;
    }
}

// One line of the machines pane, or its heading when l is null, built like the job lines: columns
// of width 0 or less are left out.
std::string format_status_gui(const StatusLine *l) {
    const int *w = app_data.mach_len;
    String *lab = app_data.mach_label;
    static const bool rj[20] = {false, true,  false, true, true, false, false, true, true, false,
                                false, false, false, true, true, true,  true,  true, true, false};
    std::string out;
    if (!l) {
        out = left(lab[0] ? lab[0] : "", w[0], true);
        for (int i = 1; i < 20; ++i)
            if (w[i] > 0) out += header_cell(i, w, lab, rj[i]);
        return out;
    }
    out = left(l->name, w[0], true);
    auto txt = [&](int i, const std::string &s) {
        if (w[i] > 0) out += " " + left(s, w[i], true);
    };
    auto num = [&](int i, const std::string &s) {
        if (w[i] > 0) out += " " + right(s, w[i]);
    };
    num(1, std::to_string(l->cpus));
    txt(2, status_shorten(l->schedd_state.c_str()));
    num(3, std::to_string(l->schedd_avail));
    num(4, std::to_string(l->schedd_queued));
    num(5, std::to_string(l->schedd_running));
    txt(6, status_shorten(l->startd_state.c_str()));
    num(7, std::to_string(l->startd_avail));
    num(8, std::to_string(l->startd_running));
    {
        char b[32];
        snprintf(b, sizeof b, "%.2f", l->load_average);
        num(9, b);
    }
    // Capped at 9999 so that a long idle time cannot widen its column; an idle value of 12000
    // shows as 9999.
    num(10, std::to_string(l->keyboard_idle > 9999 ? 9999 : l->keyboard_idle));
    txt(11, l->arch);
    txt(12, l->opsys);
    num(13, std::to_string(l->run_policy_max));
    // A negative count means unknown and shows as a blank cell.
    num(14, l->nfw_count < 0 ? std::string() : std::to_string(l->nfw_count));
    num(15, std::to_string(l->free_disk));
    num(16, std::to_string(l->memory));
    num(17, std::to_string(l->swap));
    num(18, std::to_string(l->custom_metric));
    txt(19, l->cluster);
    return out;
}

namespace {

// Comparators return less than, equal to or greater than 0. Names are compared with stricmp, as in
// status_compare, on which the binary search in cmdStatusList relies.
typedef int (*MachCmp)(const StatusLine *, const StatusLine *);
int m_name(const StatusLine *a, const StatusLine *b) { return stricmp(a->name.c_str(), b->name.c_str()); }
int m_prio(const StatusLine *a, const StatusLine *b) {
    return cmp_int(a->machine_priority, b->machine_priority);
}
int m_run(const StatusLine *a, const StatusLine *b) { return cmp_int(a->startd_running, b->startd_running); }
int m_act(const StatusLine *a, const StatusLine *b) { return cmp_int(a->schedd_running, b->schedd_running); }
int m_startd(const StatusLine *a, const StatusLine *b) {
    return strcmpx(a->startd_state.c_str(), b->startd_state.c_str());
}
int m_ldavg(const StatusLine *a, const StatusLine *b) {
    return a->load_average < b->load_average ? -1 : a->load_average > b->load_average ? 1 : 0;
}
int m_idle(const StatusLine *a, const StatusLine *b) { return cmp_int(a->keyboard_idle, b->keyboard_idle); }
int m_arch(const StatusLine *a, const StatusLine *b) { return strcmpx(a->arch.c_str(), b->arch.c_str()); }
int m_opsys(const StatusLine *a, const StatusLine *b) { return strcmpx(a->opsys.c_str(), b->opsys.c_str()); }
int m_queued(const StatusLine *a, const StatusLine *b) { return cmp_int(a->schedd_queued, b->schedd_queued); }
int m_schedd(const StatusLine *a, const StatusLine *b) {
    return strcmpx(a->schedd_state.c_str(), b->schedd_state.c_str());
}
int m_nosort(const StatusLine *, const StatusLine *) { return 0; }
// Indexed by the machine sort codes, with null where the machine list has no such sort. The same
// code can mean another column here than in job_cmp: 8 is the startd state here and the step state
// there.
const MachCmp mach_cmp[18] = {m_name,  nullptr, nullptr,  nullptr,  nullptr,  m_prio,
                              m_run,   m_act,   m_startd, m_ldavg,  m_idle,   m_arch,
                              m_opsys, nullptr, m_queued, m_schedd, m_nosort, nullptr};
MachCmp mach_cmp_of(int k) { return k >= 0 && k < 18 ? mach_cmp[k] : nullptr; }

int status_compare(const StatusLine *a, const StatusLine *b) {
    xzelva_dprintf(D_FULLDEBUG, 0, 0, "status_compare: %s %s\n", a->name.c_str(), b->name.c_str());
    return stricmp(a->name.c_str(), b->name.c_str());
}

// Puts the list into the order that the binary search in cmdStatusList needs, whatever keys the
// user has chosen.
void by_name(std::vector<StatusLine *> &v) {
    std::sort(v.begin(), v.end(), [](StatusLine *a, StatusLine *b) { return status_compare(a, b) < 0; });
}

}  // namespace

// Works like cmdResortJobList on the machines shown; an unknown primary key returns before the
// lines are touched, so the old ones stay.
void cmdResortMachineList(int primary, int secondary) {
    if (primary != -1) machine_sort_keys[0] = primary;
    if (secondary != -1) machine_sort_keys[1] = secondary;
    int p = machine_sort_keys[0], s = machine_sort_keys[1];
    if (p != SORT_NOSORT) {
        if (!mach_cmp_of(p)) {
            xzelva_dprintf(0x83, 33, 182, "2539-074 Unrecognized primary machine sort request: %1$ld.\n",
                           static_cast<long>(p));
            return;
        }
        auto cmp = [](int k, const StatusLine *a, const StatusLine *b) -> int {
            MachCmp c = mach_cmp_of(k);
            if (!a) return c != nullptr;
            return c(a, b);
        };
        sort_by(cmd_StatusList, static_cast<size_t>(cmd_Nmachines), cmp, p, s, 183,
                "2539-075 Unrecognized secondary machine sort request: %1$ld.\n");
    }
    // Without sorting the lines follow cmd_StatusList as cmdStatusList built it.
    cmd_StatusStrings.clear();
    for (int i = 0; i < cmd_Nmachines; ++i) cmd_StatusStrings.push_back(format_status_gui(cmd_StatusList[i]));
}

void cmdStatusList() {
    std::string cm =
        app_data.overridehost && *app_data.overridehost
            ? app_data.overridehost
            : (config_info.cm_in_use.empty() ? config_info.central_manager : config_info.cm_in_use);
    // The lines shown keep their records until the new answer is in (a selection made meanwhile
    // acts on them); an answer not yet whole leaves them, marked as not current.
    std::vector<StatusLine *> whole, shown;
    bool not_whole = false, failed_any = false;
    int f = HostSelectionParameters;
    void *q = zv_query(1);
    if (!q) {
        xzelva_dprintf(0x83, 33, 167, "2539-058 Error receiving machine data.\n");
        xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_query(MACHINES) did not return an object.\n");
        connection_lost(cm);
        failed_any = true;
    } else {
        bool failed = false;
        if (zv_set_request(q, 1, nullptr, 1) != 0) {
            xzelva_dprintf(0x83, 33, 167, "2539-058 Error receiving machine data.\n");
            xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_set_request error is %1$ld.\n", -1L);
            failed = true;
        } else if (known_silent(cm)) {
            // The job list asked this manager a moment ago and got no answer, so the query is
            // skipped and handled as a lost connection.
            not_answered("the central manager", cm);
            connection_lost(cm);
            failed = true;
        }
        failed_any = failed;
        int count = 0, err = 0;
        void *m = nullptr;
        if (!failed) {
            std::vector<char> hb(cm.begin(), cm.end());
            hb.push_back('\0');
            {
                QueryWait wait;
                m = gui_get_objs(q, 2, cm.empty() ? nullptr : hb.data(), &count, &err);
            }
            if (static_cast<ZvQuery *>(q)->timedOut()) not_answered("the central manager", cm);
            bool lost = err == ZvQuery::ERR_CONNECT || err == ZvQuery::ERR_ANSWER;
            // No machine met the request. This is not counted as a failure, and the configured
            // machines are still added below.
            if (err == -6) {
                xzelva_dprintf(D_FULLDEBUG, 0, 0, "No machine objects meet request.\n");
                m = nullptr;
            } else if (err != 0) {
                xzelva_dprintf(0x83, 33, 167, "2539-058 Error receiving machine data.\n");
                xzelva_dprintf(D_FULLDEBUG, 0, 0, "zv_get_objs error is %1$ld.\n", static_cast<long>(err));
                m = nullptr;
                // The query object is made without a connection: an unreachable manager shows here,
                // and one that stopped answering (its answer timed out) counts as unreachable.
                if (lost) connection_lost(cm);
            }
            // The manager was reached, so the next lost connection gets its quick retry again.
            if (!lost) reconnect_pending = true;
            // Listed, but the machines' job counts are not whole yet: the line says so.
            if (answer_not_current(q, err)) {
                xzelva_dprintf(0x83, 0, 0, "%1$s\n", ApiReport::text().c_str());
                not_whole = true;
            }
            if (err != 0 && err != -6) failed_any = true;
            // With this setting the administrator's rights come with the answer. The menus are
            // touched only when the right has changed.
            if (err == 0 && config_info.security_cxsec) {
                int admin = static_cast<ZvQuery *>(q)->isAdministrator() ? 1 : 0;
                if (admin != Is_Torvane_Administrator) {
                    Is_Torvane_Administrator = admin;
                    tkSensitizeAdmin(admin);
                }
            }
        }
        for (; m; m = zv_next_obj(q)) {
            StatusLine *l = new StatusLine;
            if (cmd_get_statusline_from_obj(m, l) != 0) {
                xzelva_dprintf(0x83, 33, 157,
                               "2539-047 Cannot read machine information from central manager.\n");
                delete l;
                break;
            }
            // A record without a name ends the reading; those collected before it are kept.
            if (l->name.empty()) {
                delete l;
                break;
            }
            whole.push_back(l);
            // The same record goes into both lists; whole owns it and shown only refers to it.
            if (machine_passes_filter(*l, f)) shown.push_back(l);
        }
    }
    bool show_down = f == 1 || f == 8;
    if (X_option.empty()) {
        // An empty answer yields at least the central manager, so the whole list is not empty for
        // the local cluster. Being in the list before the search below, it is not added a second
        // time.
        if (whole.empty()) {
            StatusLine *d = dummy_status_line(config_info.central_manager.c_str());
            mark_not_configured(nullptr, d);
            whole.push_back(d);
            if (show_down) shown.push_back(d);
        }
        // The search below needs the list in name order.
        by_name(whole);
        by_name(shown);
        std::vector<StatusLine *> present = whole;
        for (const auto &name : config_info.machines) {
            // A record with nothing but a name, enough for the comparison. It lives on the stack
            // and never enters a list.
            StatusLine key;
            key.name = name;
            bool found =
                std::binary_search(present.begin(), present.end(), &key,
                                   [](StatusLine *a, StatusLine *b) { return status_compare(a, b) < 0; });
            if (found) continue;
            StatusLine *d = dummy_status_line(name.c_str());
            mark_not_configured(nullptr, d);
            whole.push_back(d);
            if (show_down) shown.push_back(d);
        }
    } else {
        by_name(whole);
        by_name(shown);
    }
    // A failure's answer is the machines shown Down; an answer not yet whole keeps the last one
    // that a manager gave, if any.
    static bool shown_from_answer = false;
    if (not_whole && shown_from_answer) {
        // The new records are given up in favour of the old ones. shown holds pointers to the same
        // records and must not be used after this.
        for (StatusLine *l : whole) delete l;
        // Kept, under the filter now chosen.
        cmd_StatusList.clear();
        for (StatusLine *l : cmd_WholeStatusList)
            if (l->dummy ? show_down : machine_passes_filter(*l, f)) cmd_StatusList.push_back(l);
    } else {
        // Deletes the old records through their owning list. cmd_StatusList still points to them
        // until its swap two lines on, so nothing may read it in between.
        for (StatusLine *l : cmd_WholeStatusList) delete l;
        cmd_WholeStatusList.swap(whole);
        cmd_StatusList.swap(shown);
        shown_from_answer = !failed_any;
    }
    machine_list_current = !not_whole && !failed_any;
    // Set before the resort, which sorts and formats just this many records.
    cmd_Nmachines = static_cast<int>(cmd_StatusList.size());
    cmdResortMachineList(-1, -1);
    cmd_NallMachines = static_cast<int>(cmd_WholeStatusList.size());
    cmd_MachineNames.clear();
    // Names of the whole list, in its own order, independent of the filter and of the sort keys.
    for (StatusLine *l : cmd_WholeStatusList) cmd_MachineNames.push_back(l->name);
    // Released at the very end, since the administrator check and the reading of the machines both
    // use the query.
    if (q) {
        zv_free_objs(q);
        zv_deallocate(q);
    }
}

void cmdHostGM() {
    xzelva_dprintf(0x83, 1, 70,
                   "%1$s: 2512-048 Version %2$s of Zelvane for Linux does not support the %3$s scheduler.\n",
                   "xzelva", "1.0", "GANG");
}

// ---------------------------------------------------------------- refresh

namespace {
// 0 means that no timer is running. An Xt timeout fires once, so each refresh has to set the next
// one.
XtIntervalId job_timer = 0, machine_timer = 0;
// The number grows with each setting and is handed to the timer, so a tick from an earlier setting
// can be told from the present one.
unsigned job_timer_gen = 0, machine_timer_gen = 0;

void job_tick(XtPointer gen, XtIntervalId *) {
    if (reinterpret_cast<uintptr_t>(gen) != job_timer_gen) return;
    // The identifier is used up once the timer has fired. Clearing it keeps set_job_timer from
    // removing it again.
    job_timer = 0;
    JobRefreshNow();
    // Set after the refresh, so the interval counts from its end and a slow daemon cannot make
    // refreshes pile up. The value is read now, so a change made meanwhile applies.
    set_job_timer(app_data.job_refresh);
}
void machine_tick(XtPointer gen, XtIntervalId *) {
    if (reinterpret_cast<uintptr_t>(gen) != machine_timer_gen) return;
    machine_timer = 0;
    HostRefreshNow();
    // Passes through the same check as a new setting, so each tick also repeats the message about
    // the interval.
    set_machine_timer(app_data.machine_refresh);
}

// Returns the interval to use and announces it. 0 cancels the refresh.
int checked_interval(int seconds, bool job) {
    if (seconds == 0) {
        if (job)
            xzelva_dprintf(0x83, 33, 4, "Cancelling Automatic Job Status Refresh\n");
        else
            xzelva_dprintf(0x83, 33, 7, "Cancelling Automatic Host Status Refresh\n");
        return 0;
    }
    // Without the debug flag anything below 60 is raised: 30 becomes 60, and so does a negative
    // number. With the flag short intervals pass unchanged.
    if (seconds < 60 && !(DebugFlags & D_GUI_DEBUG)) {
        xzelva_dprintf(0x83, 33, 5, "Automatic refresh is set to the minimum timeout value, 60 seconds.\n");
        seconds = 60;
    }
    if (job)
        xzelva_dprintf(0x83, 33, 6, "Setting Job Status timeout to %d seconds\n", seconds);
    else
        xzelva_dprintf(0x83, 33, 8, "Setting Host Status timeout to %d seconds\n", seconds);
    return seconds;
}
}  // namespace

// Replaces the job timer. The old one is removed first, so there is never more than one, and 0
// leaves none running.
void set_job_timer(int seconds) {
    if (job_timer) XtRemoveTimeOut(job_timer);
    job_timer = 0;
    ++job_timer_gen;
    seconds = checked_interval(seconds, true);
    // The checked value is stored, so the prompt shows the interval in force: after an entry of 30
    // it offers 60.
    app_data.job_refresh = seconds;
    if (seconds > 0)
        job_timer = XtAppAddTimeOut(AppContext, static_cast<unsigned long>(seconds) * 1000, job_tick,
                                    reinterpret_cast<XtPointer>(static_cast<uintptr_t>(job_timer_gen)));
}

// The machine list's counterpart of set_job_timer, with its own timer and number, so either
// interval can change without touching the other.
void set_machine_timer(int seconds) {
    if (machine_timer) XtRemoveTimeOut(machine_timer);
    machine_timer = 0;
    ++machine_timer_gen;
    seconds = checked_interval(seconds, false);
    app_data.machine_refresh = seconds;
    if (seconds > 0)
        machine_timer =
            XtAppAddTimeOut(AppContext, static_cast<unsigned long>(seconds) * 1000, machine_tick,
                            reinterpret_cast<XtPointer>(static_cast<uintptr_t>(machine_timer_gen)));
}

void JobRefreshNow() {
    // When the refresh is owed instead of done now, the function leaves before the first-time
    // set-up, which then still happens on the first real run.
    if (owe_refresh(OWED_JOBS)) return;
    static bool first = true;
    // The first refresh turns the resources into the selection and the sort keys. It runs once, so
    // later choices by the user are not overwritten.
    if (first) {
        first = false;
        JobPreviousSelection = app_data.job_filter;
        // A filter of 6 is taken as 9, which selects by neither user, host nor group.
        JobSelectionParameters = app_data.job_filter == 6 ? 9 : app_data.job_filter;
        // The placeholder texts of the resources count as "not set", as does null; then the user's
        // own name, host or default group is taken.
        auto given = [](String v, const char *placeholder) { return v && strcmp(v, placeholder) != 0; };
        JobUserSelectionString =
            given(app_data.job_select_name, "yourname") ? app_data.job_select_name : MyUserName;
        JobHostSelectionString = given(app_data.job_select_machine, "yourmachine")
                                     ? app_data.job_select_machine
                                     : local_host_name().c_str();
        JobGroupSelectionString = given(app_data.job_select_group, "yourgroup")
                                      ? std::string(app_data.job_select_group)
                                      : cmdGetGroupDefault(MyUserName);
        int f = JobSelectionParameters;
        // The text to parse follows the kind of selection: user up to 2, host up to 5, group from
        // 10. For 7 to 9 there is none.
        const char *text =
            f <= 2    ? (JobUserSelectionString.empty() ? MyUserName : JobUserSelectionString.c_str())
            : f <= 5  ? JobHostSelectionString.c_str()
            : f >= 10 ? JobGroupSelectionString.c_str()
                      : nullptr;
        if (f <= 2 && JobUserSelectionString.empty()) JobUserSelectionString = MyUserName;
        // A selection that cannot be parsed falls back to all jobs, so the first list is still
        // fetched.
        if (!cmdParseQueryParms(text)) {
            JobSelectionParameters = 9;
            cmdParseQueryParms(nullptr);
        }
        // Stored directly, without a resort, because cmdJobList sorts the new answer with these
        // keys.
        job_sort_keys[0] = app_data.job_sort;
        job_sort_keys[1] = app_data.job_sort_2nd;
    }
    cmdJobList();
    // The query may run before the pane is built; the lines are then kept and not shown.
    if (job_status) {
        tkListRefresh(job_status, cmd_ProcStrings);
        tkListMarkCurrent(job_status, job_list_current);
    }
}

void HostRefreshNow() {
    if (owe_refresh(OWED_HOSTS)) return;
    static bool first = true;
    if (first) {
        first = false;
        HostSelectionParameters = 8;
        machine_sort_keys[0] = app_data.machine_sort;
        machine_sort_keys[1] = app_data.machine_sort_2nd;
    }
    cmdStatusList();
    if (machine_status) {
        tkListRefresh(machine_status, cmd_StatusStrings);
        tkListMarkCurrent(machine_status, machine_list_current);
    }
}

// Refreshes both lists and shares one fact between them: a daemon that let the first query run out
// of time is not asked by the second.
void RefreshAllNow() {
    if (owe_refresh(OWED_ALL)) return;
    refreshing_all = true;
    // Cleared before and after, so a silence noted in one round never affects a later refresh.
    silent_host.clear();
    // Jobs go first, so it is the machine query that can be spared the wait.
    JobRefreshNow();
    HostRefreshNow();
    refreshing_all = false;
    silent_host.clear();
}

// Starts the timers with the resources' intervals. An interval of 0 is passed over here, so no
// cancelling message appears at the start.
void start_refresh_timers() {
    if (app_data.job_refresh > 0) set_job_timer(app_data.job_refresh);
    if (app_data.machine_refresh > 0) set_machine_timer(app_data.machine_refresh);
}
