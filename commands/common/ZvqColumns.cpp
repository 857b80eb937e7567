/*
 * Turns a list of column codes into one printed line about a job step, either padded to fixed
 * widths or raw with "!" between the values. Display_F_Format looks each code up in kColumns for
 * its heading, underline and width, and takes the step's value from fField; Display_R_Format goes
 * straight to rField and needs no table. Both switches use the same codes and share the helpers
 * for null text, times, state and running host. CreateTimeString keeps its result in a static
 * buffer, so timeOf copies it into a std::string at once.
 */
#include "common/ZvqColumns.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/CmdArgs.h"
#include "common/ZvqRecords.h"
#include "common/ZvqStandard.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "util/zvtext.h"

namespace {

// Heading, underline and text values are printed through the same format, so the number of dashes
// in under must equal the width in format.
struct Column {
    // A single bit, matched by equality, so a value with two bits set finds no row.
    int code;
    // Message number in catalogue set 14; header is the text handed over along with it, and
    // under_no and under pair up the same way.
    int header_no;
    const char *header;
    int under_no;
    const char *under;
    // Width and precision are equal, as in %-11.11s: a short value is padded and a long one cut,
    // which keeps the columns aligned.
    const char *format;
};

// Each code here has a case in fField. A row without one would print no value and no padding
// either, shifting the columns to its right.
const Column kColumns[] = {
    {0x1, 146, "Job Name", 166, "--------------------", "%-20.20s"},
    {0x2, 147, "Step Name", 166, "--------------------", "%-20.20s"},
    {0x4, 148, "Step Id", 167, "------------------------", "%-24.24s"},
    {0x8, 149, "Owner", 168, "-----------", "%-11.11s"},
    {0x10, 150, "ST", 169, "--", "%-2.2s"},
    {0x20, 151, "Queue Date", 168, "-----------", "%-11.11s"},
    {0x40, 152, "Disp. Date", 168, "-----------", "%-11.11s"},
    {0x100, 153, "Comp. Date", 168, "-----------", "%-11.11s"},
    {0x200, 154, "Hold Until", 168, "-----------", "%-11.11s"},
    {0x400, 155, "CC", 170, "---", "%-3.3s"},
    {0x800, 156, "PRI", 170, "---", "%-3.3s"},
    {0x1000, 157, "Im.Size", 168, "-----------", "%-11.11s"},
    {0x2000, 158, "Type", 171, "----", "%-4.4s"},
    {0x4000, 159, "NM", 171, "----", "%-4.4s"},
    {0x8000, 160, "NW", 171, "----", "%-4.4s"},
    {0x10000, 161, "Class", 173, "----------", "%-10.10s"},
    {0x20000, 162, "ZV Group", 173, "----------", "%-10.10s"},
    {0x40000, 163, "Unix Group", 173, "----------", "%-10.10s"},
    {0x80000, 164, "Account", 174, "--------", "%-8.8s"},
    {0x100000, 165, "Running On", 167, "------------------------", "%-24.24s"},
    {0x200000, 614, "Reservation ID", 167, "------------------------", "%-24.24s"},
    {0x400000, 649, "Scheduling Cluster", 655, "------------------", "%-18.18s"},
    {0x800000, 650, "Submitting Cluster", 655, "------------------", "%-18.18s"},
    {0x1000000, 651, "User Requested Cluster", 167, "------------------------", "%-24.24s"},
    {0x2000000, 654, "Submitting User", 655, "------------------", "%-18.18s"},
    {0x4000000, 673, "Sending Cluster", 655, "------------------", "%-18.18s"},
};

// Returns null for a code that has no row, so the caller must test the result.
const Column *column(int code) {
    for (const Column &c : kColumns)
        if (c.code == code) return &c;
    return nullptr;
}

// Gives printf and std::string an empty text in place of a null pointer, which neither accepts.
const char *S(const char *p) { return p ? p : ""; }

// A reservation id "host.rid.r" held to width characters: the host part gives way first, its last
// kept character a "-"; an id whose number part alone is too long is cut at the width.
void trunc_reservation_id(char *id, int width) {
    size_t len = strlen(id);
    if (len <= static_cast<size_t>(width)) return;
    std::string s = id;
    size_t dot = s.find('.');
    std::string tail = dot == std::string::npos ? std::string() : s.substr(dot);
    // The + 2 leaves room for at least one real host character and the dash. With width 24,
    // "averyveryverylonghost.123.r" has a tail of 6, so 18 host characters stay and the last
    // becomes the dash: "averyveryverylong-.123.r".
    if (dot != std::string::npos && tail.size() + 2 <= static_cast<size_t>(width)) {
        std::string host = s.substr(0, static_cast<size_t>(width) - tail.size());
        host.back() = '-';
        s = host + tail;
    } else {
        s.resize(static_cast<size_t>(width));
    }
    // The new text is shorter than the old one, so it fits the caller's buffer together with its
    // terminator.
    memcpy(id, s.c_str(), s.size() + 1);
}

// The format must hold exactly one string conversion. Text past 1023 characters is cut.
std::string fmt(const char *format, const char *v) {
    char buf[1024];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}
// The format needs a conversion for long long, such as %-4lld; the string formats in kColumns do
// not fit here.
std::string fmtInt(const char *format, long long v) {
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The states in which a completion date is shown; fField and rField leave the date blank in the
// others.
bool completedState(int s) { return s == 8 || s == 9 || s == 10 || s == 12 || s == 13 || s == 14; }
// A subset of completedState: states 9 and 13 show a date but no completion code.
bool codedState(int s) { return s == 8 || s == 10 || s == 12 || s == 14; }

// A time of zero or below gives an empty text rather than a date around 1970.
std::string timeOf(long long t, int with_year) {
    if (t <= 0) return std::string();
    long v = static_cast<long>(t);
    return CreateTimeString(&v, with_year);
}

// The running-on column: the first machine of an active step, "(alloc)" for an idle one.
std::string runningOn(const _zvq_step *s, bool trim) {
    int active = 0, idle = 0;
    // Called for its two flags; the text it returns is not used here.
    GetStepStatus(s->state, s->status_flags, 2, &active, &idle, s->status_text);
    // Tested before the flags are looked at, so an idle step without a named first machine shows
    // blank, not "(alloc)".
    if (!s->machs || s->mach_count < 1 || !s->machs[0] || !s->machs[0]->name || !*s->machs[0]->name)
        return std::string();
    if (active) {
        // trim_domain edits the array in place, so it gets a copy, terminator included, and the
        // step's own name stays whole.
        std::vector<char> h(s->machs[0]->name, s->machs[0]->name + strlen(s->machs[0]->name) + 1);
        if (trim) trim_domain(h.data(), 0);
        return h.data();
    }
    return idle ? "(alloc)" : "";
}

const char *shortState(const _zvq_step *s) {
    return GetStepStatus(s->state, s->status_flags, 2, nullptr, nullptr, s->status_text);
}

// Builds the fixed-width value of one column. Job fields are read behind a null test, while the
// step itself must not be null, which Display_F_Format sees to.
std::string fField(const _zvq_step *s, const Column &c) {
    const _zvq_job *j = s->job;
    switch (c.code) {
        case 0x1:
            return fmt(c.format, S(j ? j->job_name : nullptr));
        case 0x2:
            return fmt(c.format, S(s->step_name));
        case 0x4:
            return fmt(c.format, CreateIdString(s, 24, 18, 5));
        case 0x8:
            return fmt(c.format, S(j ? j->owner : nullptr));
        case 0x10:
            return fmt(c.format, shortState(s));
        case 0x20:
            return fmt(c.format, timeOf(j ? j->queue_date : 0, 0).c_str());
        case 0x40:
            return fmt(c.format, timeOf(s->dispatch_time, 0).c_str());
        case 0x100:
            return fmt(c.format, completedState(s->state) ? timeOf(s->completion_date, 0).c_str() : "");
        case 0x200:
            return fmt(c.format, timeOf(s->hold_until, 0).c_str());
        case 0x400:
            // Number columns bring a format of their own with the column's width, since c.format
            // takes a string.
            if (codedState(s->state)) return fmtInt("%-3lld", z_imax(s->completion_code, 999));
            return fmt(c.format, "");
        case 0x800:
            return fmtInt("%-3lld", z_imax(s->user_priority, 999));
        case 0x1000: {
            // Eleven digits are the most the column holds. A larger size goes to exponent form:
            // 123456789012 becomes 1.235e+11, padded to 11 characters.
            if (s->image_size > 99999999999LL) {
                char buf[64];
                snprintf(buf, sizeof buf, "%-11.3e", static_cast<double>(s->image_size));
                return buf;
            }
            return fmtInt("%-11lld", s->image_size);
        }
        case 0x2000: {
            static const char *const t[] = {"SER", "PAR", "PVM3", "NQS"};
            // The range test guards the array index; a type outside 0 to 3 leaves the column blank
            // but padded.
            return fmt(c.format, s->step_type >= 0 && s->step_type <= 3 ? t[s->step_type] : "");
        }
        case 0x4000:
            return fmtInt("%-4lld", z_imax(s->mach_count, 9999));
        case 0x8000:
            return fmtInt("%-4lld", z_imax(s->us_windows, 9999));
        case 0x10000:
            return fmt(c.format, S(s->class_name));
        case 0x20000:
            return fmt(c.format, S(s->zv_group));
        case 0x40000:
            return fmt(c.format, S(j ? j->group : nullptr));
        case 0x80000:
            return fmt(c.format, S(s->account));
        case 0x100000:
            return fmt(c.format, runningOn(s, true).c_str());
        case 0x200000: {
            if (!s->reservation_id || !*s->reservation_id) return fmt(c.format, "");
            // trunc_reservation_id shortens in place, so it works on a copy; 24 is this column's
            // width.
            std::vector<char> id(s->reservation_id, s->reservation_id + strlen(s->reservation_id) + 1);
            trunc_reservation_id(id.data(), 24);
            return fmt(c.format, id.data());
        }
        case 0x400000:
            return fmt(c.format, S(j ? j->scheduling_cluster : nullptr));
        case 0x800000:
            return fmt(c.format, S(j ? j->submitting_cluster : nullptr));
        case 0x1000000:
            return fmt(c.format, S(j ? j->requested_cluster : nullptr));
        case 0x2000000:
            return fmt(c.format, S(j ? j->submitting_user : nullptr));
        case 0x4000000:
            return fmt(c.format, S(j ? j->sending_cluster : nullptr));
        default:
            return std::string();
    }
}

// The unpadded counterpart of fField: text keeps its full length, times carry the year and the
// running host keeps its domain. A new code needs a case in both switches to appear in both
// listings.
std::string rField(const _zvq_step *s, int code) {
    const _zvq_job *j = s->job;
    switch (code) {
        case 0x1:
            return S(j ? j->job_name : nullptr);
        case 0x2:
            return S(s->step_name);
        case 0x4:
            return std::string(S(s->host)) + "." + std::to_string(s->job_no) + "." +
                   std::to_string(s->step_no);
        case 0x8:
            return S(j ? j->owner : nullptr);
        case 0x10:
            return shortState(s);
        case 0x20:
            return timeOf(j ? j->queue_date : 0, 1);
        case 0x40:
            return timeOf(s->dispatch_time, 1);
        case 0x100:
            return completedState(s->state) ? timeOf(s->completion_date, 1) : std::string();
        case 0x200:
            return timeOf(s->hold_until, 1);
        case 0x400:
            return codedState(s->state) ? std::to_string(s->completion_code) : std::string();
        case 0x800:
            return std::to_string(s->user_priority);
        case 0x1000:
            return std::to_string(s->image_size);
        case 0x2000:
            // Types 0 and 3 both read "Serial" here, while fField tells them apart as SER and NQS.
            return s->step_type == 0 || s->step_type == 3 ? "Serial"
                   : s->step_type == 1                    ? "General Parallel"
                   : s->step_type == 2                    ? "PVM3"
                                                          : "";
        case 0x4000:
            return s->mach_count < 1 ? "0" : std::to_string(s->mach_count);
        case 0x8000:
            return std::to_string(s->us_windows);
        case 0x10000:
            return S(s->class_name);
        case 0x20000:
            return S(s->zv_group);
        case 0x40000:
            return S(j ? j->group : nullptr);
        case 0x80000:
            return S(s->account);
        case 0x100000:
            return runningOn(s, false);
        case 0x200000:
            return s->reservation_id ? s->reservation_id : "";
        case 0x400000:
            return S(j ? j->scheduling_cluster : nullptr);
        case 0x800000:
            return S(j ? j->submitting_cluster : nullptr);
        case 0x1000000:
            return S(j ? j->requested_cluster : nullptr);
        case 0x2000000:
            return S(j ? j->submitting_user : nullptr);
        case 0x4000000:
            return S(j ? j->sending_cluster : nullptr);
        default:
            return std::string();
    }
}

}  // namespace

// Formats whatever time it is given, zero included; timeOf is what filters those out. A with_year
// other than 1 gives the short form.
const char *CreateTimeString(const long *t, int with_year) {
    static char buf[32];
    time_t tt = static_cast<time_t>(*t);
    struct tm tmv {};
    localtime_r(&tt, &tmv);
    // The remainders hold the fields to two and four digits, so the 16 characters of the long form
    // fit buf.
    if (with_year == 1)
        snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", (tmv.tm_mon + 1) % 100, tmv.tm_mday % 100,
                 (tmv.tm_year + 1900) % 10000, tmv.tm_hour % 100, tmv.tm_min % 100);
    else
        snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", (tmv.tm_mon + 1) % 100, tmv.tm_mday % 100,
                 tmv.tm_hour % 100, tmv.tm_min % 100);
    return buf;
}

// With the default texts, codes 0x10 and 0x800 give "ST PRI" in mode 1 and "-- ---" in mode 2.
// Those two modes do not touch step, so it may be null for them.
void Display_F_Format(int mode, _zvq_step *step, const int *codes, int count) {
    if (mode != 1 && mode != 2 && !step) return;
    const Catalog &cat = Catalog::process();
    std::string line;
    for (int i = 0; i < count; i++) {
        const Column *c = column(codes[i]);
        std::string text;
        // An unknown code adds no text, yet the separator below still follows it unless it is the
        // last.
        if (c) {
            if (mode == 1)
                text = fmt(c->format, cat.text(14, c->header_no, c->header));
            else if (mode == 2)
                text = fmt(c->format, cat.text(14, c->under_no, c->under));
            else
                text = fField(step, *c);
        }
        line += text;
        if (i + 1 < count) line += " ";
    }
    // The line goes in as an argument, so a percent sign in a job name is not read as a
    // conversion.
    dprintfx(0x83, 0, 15, 6, "%1$s\n", line.c_str());
}

// Blank values and unknown codes still get their "!", so fields can be counted by position: three
// codes with a blank middle value give "a!!c".
void Display_R_Format(_zvq_step *step, const int *codes, int count) {
    if (!step) return;
    std::string line;
    for (int i = 0; i < count; i++) line += rField(step, codes[i]) + "!";
    // Drops the "!" after the last field. With a count of 0 the line is empty, and pop_back on an
    // empty string would be undefined.
    if (!line.empty()) line.pop_back();
    dprintfx(0x83, 0, 15, 6, "%1$s\n", line.c_str());
}
