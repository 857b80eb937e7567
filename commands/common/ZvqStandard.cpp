/*
 * Turns step records into a table with one row per step. DisplayStepStandard builds each row from
 * GetStepStatus, CreateIdString and runningOn. With source 2 it prints the row at once; otherwise
 * it adds the row and its sort values to query_status_lines, and nothing shows until
 * DisplayQueryStatusLines sorts and prints them. Status and id strings are returned in static
 * buffers that the next call overwrites, so use or copy them first.
 */
#include "common/ZvqStandard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/CmdArgs.h"
#include "common/ZvqRecords.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "util/zvtext.h"
#include "util/zvtime.h"

std::vector<QueryStatusLine> query_status_lines;

namespace {

struct StateRow {
    const char *code;
    const char *name;
    int key;
};
// The state number is the index, so the rows must keep their order, and the bound 22 in
// StepSortKey and GetStepStatus must follow the size. Idle stands twice, as states 0 and 15; keys
// 12 and 11 list state 0 first.
const StateRow kStates[23] = {
    {"I", "Idle", 12},
    {"P", "Pending", 13},
    {"ST", "Starting", 14},
    {"R", "Running", 15},
    {"CP", "Complete Pending", 6},
    {"XP", "Reject Pending", 6},
    {"RP", "Remove Pending", 3},
    {"VP", "Vacate Pending", 6},
    {"C", "Completed", 1},
    {"X", "Rejected", 6},
    {"RM", "Removed", 2},
    {"V", "Vacated", 6},
    {"CA", "Canceled", 6},
    {"NR", "Not Run", 6},
    {"TX", "Terminated", 6},
    {"I", "Idle", 11},
    {"SX", "Submission Error", 6},
    {"H", "User Hold", 10},
    {"D", "Deferred", 6},
    {"NQ", "Not Queued", 9},
    {"E", "Preempted", 6},
    {"EP", "Preempt Pending", 6},
    {"MP", "Resume Pending", 6},
};

char g_state[64];
char g_id[1024];

void put(const std::string &s) {
    // strncpy adds no terminator when the text fills the buffer, so the last byte is set by hand;
    // a long preemption reason is cut at 63 characters.
    strncpy(g_state, s.c_str(), sizeof g_state - 1);
    g_state[sizeof g_state - 1] = '\0';
}

// host cut to n characters, the last kept one a "-".
std::string cut(const std::string &s, int n) {
    if (n <= 0) return std::string();
    if (static_cast<int>(s.size()) <= n) return s;
    std::string r = s.substr(0, static_cast<size_t>(n));
    r.back() = '-';
    return r;
}

}  // namespace

int StepSortKey(int state) { return state >= 0 && state <= 22 ? kStates[state].key : 6; }

const char *GetStepStatus(int state, int status_flags, int format, int *active, int *idle,
                          const std::string &reason) {
    // Both outputs follow the state alone: a held step in state 0 still counts as idle.
    if (active) *active = state >= 1 && state <= 3;
    if (idle) *idle = state == 0 || state == 15;
    bool longname = format == 1;
    if (state < 0 || state > 22) {
        put(longname ? "Unknown" : "?");
        return g_state;
    }
    // Holds are flags on a waiting step, so they are checked before the table is used. A move-job
    // hold counts as a system hold: state 0 with 0x4000000 gives "S". State 17 with no flag still
    // reads as a user hold.
    if (state == 0 || state == 15 || state == 17) {
        bool user = status_flags & ZVQ_USER_HOLD;
        bool sys = status_flags & (ZVQ_SYSTEM_HOLD | ZVQ_MOVEJOB_HOLD);
        bool move = status_flags & ZVQ_MOVEJOB_HOLD;
        if (user && sys)
            put(longname ? (move ? "User & System Hold (Move Job)" : "User & System Hold") : "HS");
        else if (sys)
            put(longname ? (move ? "System Hold (MoveJob)" : "System Hold") : "S");
        else if (user || state == 17)
            put(longname ? "User Hold" : "H");
        else
            put(longname ? "Idle" : "I");
        return g_state;
    }
    if (state == 3 && (status_flags & ZVQ_CHECKPOINTING)) {
        put(longname ? "Checkpointing" : "CK");
        return g_state;
    }
    // The short form falls through to the table's E or EP, which do not tell who started the
    // preemption.
    if (longname && state == 20) {
        put(reason.empty() ? std::string("Preempted (user-initiated)")
                           : "Preempted (system-initiated-" + reason + ")");
        return g_state;
    }
    if (longname && state == 21) {
        put(reason.empty() ? "Preempt Pending (user-initiated)" : "Preempt Pending (system-initiated)");
        return g_state;
    }
    put(longname ? kStates[state].name : kStates[state].code);
    return g_state;
}

const char *CreateIdString(const _zvq_step *step, int width, int host_max, int number_max) {
    std::string host = step && step->host ? step->host : "";
    {
        // trim_domain edits its buffer in place, so it gets a copy and the record keeps its full
        // host name.
        std::vector<char> h(host.begin(), host.end());
        h.push_back('\0');
        trim_domain(h.data(), 1);
        host = h.data();
    }
    char nb[64];
    snprintf(nb, sizeof nb, "%d.%d", step ? step->job_no : 0, step ? step->step_no : 0);
    std::string number = nb;
    int hl = static_cast<int>(host.size()), nl = static_cast<int>(number.size());
    // The dot takes one column, hence width - 1. At width 24 with limits 18 and 5, a host of 20
    // characters plus "123.0" makes 25, over 23; the number is within its limit, so the host is
    // cut to 24 - 5 - 1 = 18. A host of 18 with "12345.0" stays whole and the number becomes
    // "1234-".
    if (hl + nl > width - 1) {
        if (hl > host_max && nl > number_max) {
            host = cut(host, host_max);
            number = cut(number, number_max);
        } else if (nl > number_max) {
            number = cut(number, width - hl - 1);
        } else {
            host = cut(host, width - nl - 1);
        }
    }
    std::string id = host + "." + number;
    snprintf(g_id, sizeof g_id, "%s", trunc_string(id.c_str(), 1023));
    return g_id;
}

namespace {

std::string runningOn(const _zvq_step *s) {
    if (!s->machs || s->mach_count < 1 || !s->machs[0] || !s->machs[0]->name || !*s->machs[0]->name)
        return std::string();
    if (s->state >= 1 && s->state <= 3) {
        const char *name = s->machs[0]->name;
        std::vector<char> h(name, name + strlen(name) + 1);
        trim_domain(h.data(), 1);
        return h.data();
    }
    // A step in these states that already has a machine in its record shows a marker, not the
    // host.
    if (s->state == 0 || s->state == 15) return "(alloc)";
    return std::string();
}

}  // namespace

void DisplayStepStandard(int kind, const _zvq_step *step, int source) {
    bool x = source == 2;
    if (kind == 1) {
        if (x)
            dprintfx(0x83, 0, 14, 6,
                     "Id                Owner     Submitted   ST PRI Class    Running On Job CPU      \n");
        else
            dprintfx(0x83, 0, 14, 5,
                     "Id                       Owner      Submitted   ST PRI Class        Running On \n");
        return;
    }
    if (kind == 2) {
        if (x)
            dprintfx(0x83, 0, 14, 8,
                     "----------------- --------- ----------- -- --- -------- ---------- -------------\n");
        else
            dprintfx(0x83, 0, 14, 7,
                     "------------------------ ---------- ----------- -- --- ------------ -----------\n");
        return;
    }
    if (!step || !step->job) return;
    time_t q = static_cast<time_t>(step->job->queue_date);
    struct tm tmv {};
    localtime_r(&q, &tmv);
    const char *st = GetStepStatus(step->state, step->status_flags, 2, nullptr, nullptr, step->status_text);
    std::string code = st;
    std::string on = runningOn(step);
    const char *owner = step->job->owner ? step->job->owner : "";
    const char *cls = step->class_name ? step->class_name : "";
    char line[1024];
    if (x) {
        // A negative value means no usage was recorded; the text for it exactly fills the
        // 13-character column.
        std::string cpu =
            step->cpu_seconds < 0 ? std::string("none recorded") : format_time(step->cpu_seconds).c_str();
        snprintf(line, sizeof line, "%-17s %-9.9s %2d/%-2d %02d:%02d %-2s %-3d %-8.8s %-10.10s %-13.13s",
                 CreateIdString(step, 17, 12, 4), owner, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
                 code.c_str(), step->user_priority, cls, on.c_str(), cpu.c_str());
        // The row is passed as an argument, not as the format, so a percent sign in a class name
        // prints as it is.
        dprintfx(0x83, 0, 15, 6, "%1$s\n", line);
        return;
    }
    snprintf(line, sizeof line, "%-24s %-10.10s %2d/%-2d %02d:%02d %-2s %-3d %-12.12s %-s",
             CreateIdString(step, 24, 18, 5), owner, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min,
             code.c_str(), step->user_priority, cls, on.c_str());
    // Text and sort values are copied, so the row outlives the step record it came from.
    query_status_lines.push_back(QueryStatusLine{StepSortKey(step->state), step->q_sysprio,
                                                 step->host ? step->host : "", step->job_no, step->step_no,
                                                 line});
}

// Higher keys come first: Running (15) precedes Idle (12), and Completed (1) comes last. Ties go
// by higher q_sysprio, then by ascending host, job and step. Equal rows compare false both ways,
// as std::sort requires.
bool Comp_QS_Lines(const QueryStatusLine &a, const QueryStatusLine &b) {
    if (a.sort_key != b.sort_key) return a.sort_key > b.sort_key;
    if (a.q_sysprio != b.q_sysprio) return a.q_sysprio > b.q_sysprio;
    if (a.host != b.host) return a.host < b.host;
    if (a.job_no != b.job_no) return a.job_no < b.job_no;
    return a.step_no < b.step_no;
}

void DisplayQueryStatusLines() {
    // Sorting a copy leaves query_status_lines in arrival order and still filled, so a second call
    // prints the rows again.
    std::vector<QueryStatusLine> sorted = query_status_lines;
    std::sort(sorted.begin(), sorted.end(), Comp_QS_Lines);
    PrintBatch batch;
    for (const QueryStatusLine &l : sorted) dprintfx(0x83, 0, 15, 6, "%1$s\n", l.text.c_str());
}
