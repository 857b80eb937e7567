/*
 * Reads job history files into tables of jobs, steps, CPU and throughput times, one table per
 * section, and prints them. summarize decodes the records one by one, passes tests each job, and
 * add files its passing steps under a key for every chosen section. The tables and the latest
 * selection are static state, so several summarize calls add up until reset, and display comes
 * after them and prints by the last selection. No lock guards this state, so callers keep to one
 * thread at a time. The long form is printed during reading, ahead of the tables.
 */
#include "HistorySummary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvMachine.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"
#include "stream/ZvStream.h"
#include "util/zvfile.h"
#include "util/zvtime.h"

namespace {

struct Section {
    int bit;
    const char *title;
};
// Sections print in this order. Each bit is also a case in the switch of add: a section entered
// here without a case there would count everything under an empty name. The default section_flags
// of 15 is 1 + 2 + 4 + 8, the first four.
const Section kSections[] = {{1, "User"},        {2, "Group"},     {4, "Class"},       {8, "Account"},
                             {16, "Unix Group"}, {32, "Day"},      {64, "Week"},       {128, "Month"},
                             {256, "JobID"},     {512, "JobName"}, {1024, "Allocated"}};

double stepCpu(Step *s) {
    if (!s->step_rusage) return 0;
    const Rusage *r = s->step_rusage;
    // User and system time are added, the microseconds before the division: 1 s and 2 s with
    // 600000 and 700000 microseconds give 3 + 1.3 = 4.3.
    return r->ru_utime_sec + r->ru_stime_sec + (r->ru_utime_usec + r->ru_stime_usec) / 1e6;
}

// Null for a step that is not a JobStep. Such a step fails a selection by class or group, and
// otherwise counts under the fallback names in add.
StepVars *vars(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js ? js->stepVars() : nullptr;
}

std::string dateKey(long long t, const char *fmt) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv {};
    // Local time decides the day, so the same record can fall under another key in another time
    // zone.
    localtime_r(&tt, &tmv);
    char b[32];
    strftime(b, sizeof b, fmt, &tmv);
    return b;
}

// Both ends belong to the range and 0 leaves an end open: from 100 to 0 admits 100 and everything
// later.
bool inRange(long long t, long long from, long long to) { return (!from || t >= from) && (!to || t <= to); }

std::string firstMachine(Step *s) {
    UiLink<Status> *c = nullptr;
    if (ZvMachine *m = s->getFirstMachine(c)) return m->name().c_str();
    // A reader of the history need not know the machine: its status still names it.
    c = nullptr;
    Status *st = s->machines ? s->machines->first(c) : nullptr;
    return st ? st->machine_name.c_str() : "";
}

// A reservation history entry is one line of fields parted by "!": the identifier, the creation
// time, owner, group, start, the duration in minutes, end, the remove-on-idle and shared marks
// (yes or no), then the state, who modified it and when, and four counted lists. Only a file
// whose first line reads so is taken for one; any other file is read as job history.
bool holdsReservationHistory(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0) return false;
    std::string head(buf, static_cast<size_t>(n));
    size_t nl = head.find('\n');
    // Without a line end in the first 8192 bytes there is no whole first line to judge, and the
    // file is left to the job reader.
    if (nl == std::string::npos) return false;
    std::vector<std::string> f;
    // Splits up to the line end and keeps empty fields, because the test below goes by position:
    // a!!b gives three fields, the middle one empty.
    for (size_t at = 0;;) {
        size_t bang = head.find('!', at);
        if (bang == std::string::npos || bang > nl) {
            f.push_back(head.substr(at, nl - at));
            break;
        }
        f.push_back(head.substr(at, bang - at));
        at = bang + 1;
    }
    auto yesNo = [](const std::string &v) { return v == "yes" || v == "no"; };
    auto number = [](const std::string &v) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Counted from 0, field 5 is the duration, 7 and 8 are the two marks and 12 is the count of
    // the first list. Twelve fixed fields and four counts make the minimum of 16.
    return f.size() >= 16 && !f[0].empty() && number(f[5]) && yesNo(f[7]) && yesNo(f[8]) && number(f[12]);
}

}  // namespace

std::map<int, std::map<std::string, HistorySummary::Row>> &HistorySummary::tables() {
    // Made on the heap and never deleted, so the tables still exist while the program's other
    // static objects are destroyed at exit.
    static auto *t = new std::map<int, std::map<std::string, Row>>;
    return *t;
}

SummarySelection &HistorySummary::last() {
    static auto *s = new SummarySelection;
    return *s;
}

// The selection in last() stays, so display after a reset prints the same sections with zero
// totals.
void HistorySummary::reset() { tables().clear(); }

void HistorySummary::Row::addRun(const Times &t) {
    // The first run sets both bounds. Starting from the zeros of a new Times, the least values
    // could never rise above 0.
    if (ran == 0) {
        least = most = t;
    } else {
        least.queue = std::min(least.queue, t.queue);
        least.run = std::min(least.run, t.run);
        least.cpu = std::min(least.cpu, t.cpu);
        most.queue = std::max(most.queue, t.queue);
        most.run = std::max(most.run, t.run);
        most.cpu = std::max(most.cpu, t.cpu);
    }
    ran++;
    sum.queue += t.queue;
    sum.run += t.run;
    sum.cpu += t.cpu;
}

namespace {
// An empty text or a zero date sets no limit, and all limits that are given must hold. passes uses
// this to admit a job and add uses it again for each step, so the other steps of an admitted job
// are not counted.
bool stepPasses(Step *s, const SummarySelection &sel) {
    StepVars *v = vars(s);
    if (!sel.job_class.empty() && (!v || v->class_name != sel.job_class.c_str())) return false;
    if (!sel.group.empty() && (!v || v->zv_group != sel.group.c_str())) return false;
    if (!sel.allocated.empty()) {
        std::string m = firstMachine(s);
        // The recorded name may match either form of the machine name in the selection.
        if (m != sel.allocated && m != sel.allocated_full) return false;
    }
    if ((sel.dates[2] || sel.dates[3]) && !inRange(s->completion_date, sel.dates[2], sel.dates[3]))
        return false;
    return true;
}
}  // namespace

bool HistorySummary::passes(Job *j, const SummarySelection &sel) {
    if (!sel.user.empty() && j->owner() != sel.user.c_str()) return false;
    if (!sel.unix_group.empty() && (!j->credential || j->credential->gname != sel.unix_group.c_str()))
        return false;
    if (!sel.job.empty()) {
        // A job can be chosen by full or short host name: job 57 of host n1.dom is known as
        // n1.dom.57 and as n1.57. The short form equals the full one when the host has no dot.
        std::string id = std::string(j->schedd_host.c_str()) + "." + std::to_string(j->job_no);
        std::string shortid = id;
        size_t dot = std::string(j->schedd_host.c_str()).find('.');
        if (dot != std::string::npos)
            shortid = std::string(j->schedd_host.c_str()).substr(0, dot) + "." + std::to_string(j->job_no);
        if (sel.job != id && sel.job != shortid) return false;
    }
    if (!inRange(j->queue_date, sel.dates[0], sel.dates[1])) return false;
    // One passing step admits the job; a job without steps is left out even when its own fields
    // fit.
    UiLink<Step> *c = nullptr;
    for (Step *s = j->getFirstStep(c); s; s = j->getNextStep(c))
        if (stepPasses(s, sel)) return true;
    return false;
}

void HistorySummary::add(Job *j, const SummarySelection &sel) {
    std::string id = std::string(j->schedd_host.c_str()) + "." + std::to_string(j->job_no);
    double job_cpu = 0;
    int steps = 0;
    // Holds, for each section bit, the keys this job has been counted under. It stops a second
    // step from counting the job again, and after the loop it tells which rows receive the job's
    // times.
    std::map<int, std::set<std::string>> job_counted;
    // Throughput: the job counts once it has a step that ran.
    Times times;
    long long first_dispatch = 0;
    bool ran = false;
    UiLink<Step> *c = nullptr;
    for (Step *s = j->getFirstStep(c); s; s = j->getNextStep(c)) {
        if (!stepPasses(s, sel)) continue;
        StepVars *v = vars(s);
        double cpu = stepCpu(s);
        job_cpu += cpu;
        steps++;
        if (s->dispatch_time > 0) {
            ran = true;
            // The earliest dispatch ends the job's wait, while the runs of all its steps are added
            // up. Submitted at 100 with steps running from 160 to 200 and from 150 to 180, a job
            // has queue time 50 and run time 40 + 30 = 70.
            if (!first_dispatch || s->dispatch_time < first_dispatch) first_dispatch = s->dispatch_time;
            if (s->completion_date > s->dispatch_time) times.run += s->completion_date - s->dispatch_time;
        }
        for (const Section &sec : kSections) {
            if (!(sel.section_flags & sec.bit)) continue;
            std::string key;
            switch (sec.bit) {
                case 1:
                    key = j->owner().c_str();
                    break;
                case 2:
                    key = v && !v->zv_group.empty() ? v->zv_group.c_str() : "No_Group";
                    break;
                case 4:
                    key = v && !v->class_name.empty() ? v->class_name.c_str() : "No_Class";
                    break;
                case 8:
                    key = v ? v->accountOrNone().c_str() : "none";
                    break;
                case 16:
                    key = j->credential ? j->credential->gname.c_str() : "";
                    break;
                case 32:
                    key = dateKey(j->queue_date, "%m/%d");
                    break;
                case 64:
                    key = dateKey(j->queue_date, "%m/%d week %U");
                    break;
                case 128:
                    key = dateKey(j->queue_date, "%m/%Y");
                    break;
                case 256:
                    key = id;
                    break;
                case 512:
                    key = j->name.c_str();
                    break;
                case 1024:
                    key = firstMachine(s);
                    break;
            }
            // The row is created with zeros on the first use of its key.
            Row &r = tables()[sec.bit][key];
            r.steps++;
            r.cpu += cpu;
            // insert reports true only for a new key: two steps in class a and one in class b give
            // row a 1 job and 2 steps, row b 1 job and 1 step.
            if (job_counted[sec.bit].insert(key).second) r.jobs++;
        }
    }
    if (ran) {
        // The queue date stands in when no submit time is recorded. A dispatch not later than that
        // moment gives a wait of 0, not a negative one.
        long long submitted = j->submit_time > 0 ? j->submit_time : j->queue_date;
        times.queue = first_dispatch > submitted ? static_cast<double>(first_dispatch - submitted) : 0;
        times.cpu = job_cpu;
        // This waits for the end of the step loop because the times are complete only then. Each
        // row the job touched receives the whole job's times, not just the share of the steps
        // under that key.
        for (auto &e : job_counted)
            for (const std::string &key : e.second) tables()[e.first][key].addRun(times);
    }
    if (sel.long_form) {
        // Numeric output drops the fraction, so 4.9 seconds print as 4.
        std::string cpu = sel.report_flags & 1 ? std::to_string(static_cast<long long>(job_cpu))
                                               : std::string(format_time(job_cpu).c_str());
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%-24s %-12s %5d %14s\n", id.c_str(), j->owner().c_str(), steps,
                 cpu.c_str());
        if (sel.extended) {
            UiLink<Step> *sc = nullptr;
            for (Step *s = j->getFirstStep(sc); s; s = j->getNextStep(sc)) {
                // The filter is repeated so that the lines listed here are the steps counted in
                // the job's line above them.
                if (!stepPasses(s, sel)) continue;
                std::string sid = id + "." + std::to_string(s->step_no);
                if (!s->step_rusage) {
                    dprintfx(D_ALWAYS | D_NOHEADER, 0, "    %-24s (no detail recorded)\n", sid.c_str());
                    continue;
                }
                const Rusage *r = s->step_rusage;
                double user = r->ru_utime_sec + r->ru_utime_usec / 1e6;
                double sys = r->ru_stime_sec + r->ru_stime_usec / 1e6;
                std::string u = sel.report_flags & 1 ? std::to_string(static_cast<long long>(user))
                                                     : std::string(format_time(user).c_str());
                std::string y = sel.report_flags & 1 ? std::to_string(static_cast<long long>(sys))
                                                     : std::string(format_time(sys).c_str());
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "    %-24s %-16s user %14s system %14s\n", sid.c_str(),
                         firstMachine(s).c_str(), u.c_str(), y.c_str());
            }
        }
    }
}

int HistorySummary::summarize(const std::string &file, const SummarySelection &sel) {
    std::string path = file;
    if (path.empty()) {
        ZvMachineConfig *m = ZvConfig::localMachine();
        path = m ? m->job_history.c_str() : "";
    }
    if (path.empty()) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: No history file is named by the configuration file %s.\n",
                 dprintf_command(), ZvConfig::configPath().c_str());
        return -1;
    }
    // Stored before the file is opened, so even a call that fails after this point decides what
    // display prints.
    last() = sel;
    HistoryReader r(path.c_str());
    if (!r.valid()) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: Cannot open history file %s: %s\n", dprintf_command(),
                 path.c_str(), regularFileError(errno));
        if (file.empty())
            dprintfx(
                D_ALWAYS | D_NOHEADER, 0,
                "%s: This machine's history belongs to its job queue daemon; an administrator collects it "
                "with zvacctmrg into the directory that GLOBAL_HISTORY names.\n",
                dprintf_command());
        return -1;
    }
    // Tested before the first record is read, so a reservation file adds nothing to the tables and
    // causes no messages about damaged records.
    if (holdsReservationHistory(path)) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0,
                 "%s: %s holds reservation history, which zvsummary does not report.\n", dprintf_command(),
                 path.c_str());
        return -1;
    }
    std::string rec;
    int rc;
    // One line for each damaged place, in the order met: what could be read is summarised. A
    // record that is no job, right before bytes passed over, is one place with them.
    size_t told = 0;
    long long bad_at = -1, bad_end = -1;
    // Reports the record held in bad_at, if there is one. It is held back because only the next
    // read can show whether damaged bytes follow it directly.
    auto flushBad = [&] {
        if (bad_at >= 0)
            fprintf(stderr, "%s: %s: the record at offset %lld is not a job; it is skipped.\n",
                    dprintf_command(), path.c_str(), bad_at);
        bad_at = -1;
    };
    auto tell = [&] {
        for (; told < r.damagedRegions().size(); told++) {
            // A region that starts where the held record ended is joined with it: a record that is
            // no job from 400 to 460 and 40 damaged bytes at 460 become one line, 100 bytes at
            // offset 400. Clearing bad_at keeps flushBad from reporting the record again.
            HistoryReader::Region g = r.damagedRegions()[told];
            if (bad_at >= 0 && g.offset == bad_end) {
                g.length += g.offset - bad_at;
                g.offset = bad_at;
                bad_at = -1;
            }
            flushBad();
            fprintf(stderr, "%s: %s: %lld damaged bytes at offset %lld are skipped.\n", dprintf_command(),
                    path.c_str(), g.length, g.offset);
        }
    };
    while ((rc = r.next(rec)) == 1) {
        // Regions found by this read are told first, as they may absorb the held record; whatever
        // is still held is then reported before the new record can replace it.
        tell();
        flushBad();
        Element *e = HistoryReader::decode(rec);
        Job *j = dynamic_cast<Job *>(e);
        if (!j) {
            bad_at = r.recordOffset();
            // The end of this record, taken now because the next read moves on. tell compares it
            // with the start of a damaged region.
            bad_end = r.goodLength();
        }
        if (j && passes(j, sel)) add(j, sel);
        // Released whether or not it is a job. The tables hold only copied names and numbers, so
        // nothing in them points into the element.
        if (e) zv_release_element(e);
    }
    // The read that ended the loop can also have found damage, and the last record may still be
    // held.
    tell();
    flushBad();
    if (r.tornBytes() > 0)
        fprintf(stderr, "%s: %s: the last %lld bytes are not a whole record; they are skipped.\n",
                dprintf_command(), path.c_str(), r.tornBytes());
    fflush(stderr);
    // After a read error the rows added so far stay in the tables, although the result is -1.
    return rc < 0 ? -1 : 0;
}

namespace {
std::string timeText(double t, bool numeric) {
    return numeric ? std::to_string(static_cast<long long>(t)) : std::string(format_time(t).c_str());
}
}  // namespace

// Prints one throughput table for a section: averages for bit 4, greatest values for 8, least for
// 16. rows may be null, and then only the heading and a TOTAL row of zeros appear.
void HistorySummary::printThroughput(int bit, const char *title, const std::map<std::string, Row> *rows) {
    const SummarySelection &sel = last();
    bool numeric = sel.report_flags & 1;
    const char *kind = bit == 4 ? "Avg" : bit == 8 ? "Max" : "Min";
    std::string q = std::string(kind) + "QueueTime", r = std::string(kind) + "RunTime",
                c = std::string(kind) + "CPUTime";
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6s %14s %14s %14s\n", title, "Jobs", q.c_str(), r.c_str(),
             c.c_str());
    auto pick = [bit](const Row &row) {
        if (bit == 8) return row.most;
        if (bit == 16) return row.least;
        // The average is the sum over jobs that ran; with none, the zeros stay and no division by
        // zero takes place.
        Times t;
        if (row.ran) t = {row.sum.queue / row.ran, row.sum.run / row.ran, row.sum.cpu / row.ran};
        return t;
    };
    Row total;
    if (rows)
        for (const auto &e : *rows) {
            // A key whose jobs never had a step dispatched has no times to show; it appears in the
            // resource table only.
            if (!e.second.ran) continue;
            Times t = pick(e.second);
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6d %14s %14s %14s\n", e.first.c_str(), e.second.ran,
                     timeText(t.queue, numeric).c_str(), timeText(t.run, numeric).c_str(),
                     timeText(t.cpu, numeric).c_str());
            // The total row takes each job once: the rows of one section may share a job only
            // where a job's steps fall under several keys.
            if (total.ran == 0) {
                // The first printed row sets the bounds, for the same reason as in addRun: zeros
                // would hold the least values down.
                total.least = e.second.least;
                total.most = e.second.most;
            } else {
                total.least = {std::min(total.least.queue, e.second.least.queue),
                               std::min(total.least.run, e.second.least.run),
                               std::min(total.least.cpu, e.second.least.cpu)};
                total.most = {std::max(total.most.queue, e.second.most.queue),
                              std::max(total.most.run, e.second.most.run),
                              std::max(total.most.cpu, e.second.most.cpu)};
            }
            total.ran += e.second.ran;
            total.sum.queue += e.second.sum.queue;
            total.sum.run += e.second.sum.run;
            total.sum.cpu += e.second.sum.cpu;
        }
    // The total average is weighted by jobs: 2 jobs with a queue sum of 30 and 1 job with 60 give
    // 90 / 3 = 30, not the mean of the row averages 15 and 60.
    Times t = pick(total);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6d %14s %14s %14s\n\n", "TOTAL", total.ran,
             timeText(t.queue, numeric).c_str(), timeText(t.run, numeric).c_str(),
             timeText(t.cpu, numeric).c_str());
}

void HistorySummary::display() {
    const SummarySelection &sel = last();
    // numeric alone changes how times print: the resource table is still the one shown.
    bool resource = (sel.report_flags & 2) || !(sel.report_flags & 28);
    for (const Section &sec : kSections) {
        if (!(sel.section_flags & sec.bit)) continue;
        // find is used because the index operator would add an empty table for a section nothing
        // was counted in.
        auto it = tables().find(sec.bit);
        const std::map<std::string, Row> *rows = it == tables().end() ? nullptr : &it->second;
        if (resource) {
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6s %6s %14s\n", sec.title, "Jobs", "Steps", "Job Cpu");
            Row total;
            if (rows)
                for (const auto &e : *rows) {
                    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6d %6d %14s\n", e.first.c_str(), e.second.jobs,
                             e.second.steps, timeText(e.second.cpu, sel.report_flags & 1).c_str());
                    total.jobs += e.second.jobs;
                    total.steps += e.second.steps;
                    total.cpu += e.second.cpu;
                }
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6d %6d %14s\n\n", "TOTAL", total.jobs, total.steps,
                     timeText(total.cpu, sel.report_flags & 1).c_str());
        }
        for (int bit : {4, 8, 16})
            if (sel.report_flags & bit) printThroughput(bit, sec.title, rows);
    }
}
