// zvq's step states, id texts and the standard listing with its sorted lines.
#ifndef ZV_COMMANDS_ZVQSTANDARD_H
#define ZV_COMMANDS_ZVQSTANDARD_H

#include <string>
#include <vector>

struct _zvq_step;

// The state text: format 1 the long name, any other the short code. active is set for states
// 1-3, idle for 0 and 15. reason: the step's status text (states 20 and 21).
const char *GetStepStatus(int state, int status_flags, int format, int *active, int *idle,
                          const std::string &reason);
// The sort key of a state in the standard listing (higher first).
int StepSortKey(int state);
// The step's id host.job.step fitted to width characters.
const char *CreateIdString(const _zvq_step *step, int width, int host_max, int number_max);

// A standard line waiting to be sorted.
struct QueryStatusLine {
    int sort_key;
    int q_sysprio;
    std::string host;
    int job_no;
    int step_no;
    std::string text;
};
extern std::vector<QueryStatusLine> query_status_lines;

// kind 1 the header, 2 the underline, other kinds the step's line; source 2 is the per-daemon
// variant (printed at once), other sources keep the line for DisplayQueryStatusLines.
void DisplayStepStandard(int kind, const _zvq_step *step, int source);
// Prints the pending lines: sort key high to low, then q_sysprio high to low, then by job and
// step number, so that equal lines keep one order.
void DisplayQueryStatusLines();
bool Comp_QS_Lines(const QueryStatusLine &a, const QueryStatusLine &b);

#endif
