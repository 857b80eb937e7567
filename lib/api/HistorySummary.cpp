#include "HistorySummary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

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
const Section kSections[] = {{1, "User"},        {2, "Group"},     {4, "Class"},       {8, "Account"},
                             {16, "Unix Group"}, {32, "Day"},      {64, "Week"},       {128, "Month"},
                             {256, "JobID"},     {512, "JobName"}, {1024, "Allocated"}};

double stepCpu(Step *s) {
    if (!s->step_rusage) return 0;
    const Rusage *r = s->step_rusage;
    return r->ru_utime_sec + r->ru_stime_sec + (r->ru_utime_usec + r->ru_stime_usec) / 1e6;
}

StepVars *vars(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js ? js->stepVars() : nullptr;
}

std::string dateKey(long long t, const char *fmt) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv {};
    localtime_r(&tt, &tmv);
    char b[32];
    strftime(b, sizeof b, fmt, &tmv);
    return b;
}

bool inRange(long long t, long long from, long long to) { return (!from || t >= from) && (!to || t <= to); }

std::string firstMachine(Step *s) {
    UiLink<Status> *c = nullptr;
    if (ZvMachine *m = s->getFirstMachine(c)) return m->name().c_str();
    // A reader of the history need not know the machine: its status still names it.
    c = nullptr;
    Status *st = s->machines ? s->machines->first(c) : nullptr;
    return st ? st->machine_name.c_str() : "";
}

}  // namespace

std::map<int, std::map<std::string, HistorySummary::Row>> &HistorySummary::tables() {
    static auto *t = new std::map<int, std::map<std::string, Row>>;
    return *t;
}

SummarySelection &HistorySummary::last() {
    static auto *s = new SummarySelection;
    return *s;
}

void HistorySummary::reset() { tables().clear(); }

namespace {
bool stepPasses(Step *s, const SummarySelection &sel) {
    StepVars *v = vars(s);
    if (!sel.job_class.empty() && (!v || v->class_name != sel.job_class.c_str())) return false;
    if (!sel.group.empty() && (!v || v->zv_group != sel.group.c_str())) return false;
    if (!sel.allocated.empty()) {
        std::string m = firstMachine(s);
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
        std::string id = std::string(j->schedd_host.c_str()) + "." + std::to_string(j->job_no);
        std::string shortid = id;
        size_t dot = std::string(j->schedd_host.c_str()).find('.');
        if (dot != std::string::npos)
            shortid = std::string(j->schedd_host.c_str()).substr(0, dot) + "." + std::to_string(j->job_no);
        if (sel.job != id && sel.job != shortid) return false;
    }
    if (!inRange(j->queue_date, sel.dates[0], sel.dates[1])) return false;
    UiLink<Step> *c = nullptr;
    for (Step *s = j->getFirstStep(c); s; s = j->getNextStep(c))
        if (stepPasses(s, sel)) return true;
    return false;
}

void HistorySummary::add(Job *j, const SummarySelection &sel) {
    std::string id = std::string(j->schedd_host.c_str()) + "." + std::to_string(j->job_no);
    double job_cpu = 0;
    int steps = 0;
    std::map<int, std::set<std::string>> job_counted;
    UiLink<Step> *c = nullptr;
    for (Step *s = j->getFirstStep(c); s; s = j->getNextStep(c)) {
        if (!stepPasses(s, sel)) continue;
        StepVars *v = vars(s);
        double cpu = stepCpu(s);
        job_cpu += cpu;
        steps++;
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
            Row &r = tables()[sec.bit][key];
            r.steps++;
            r.cpu += cpu;
            if (job_counted[sec.bit].insert(key).second) r.jobs++;
        }
    }
    if (sel.long_form) {
        std::string cpu = sel.report_flags & 1 ? std::to_string(static_cast<long long>(job_cpu))
                                               : std::string(format_time(job_cpu).c_str());
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%-24s %-12s %5d %14s\n", id.c_str(), j->owner().c_str(), steps,
                 cpu.c_str());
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
    last() = sel;
    HistoryReader r(path.c_str());
    if (!r.valid()) {
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: Cannot open history file %s: %s\n", dprintf_command(),
                 path.c_str(), regularFileError(errno));
        return -1;
    }
    std::string rec;
    int rc;
    // One line for each damaged place, in the order met: what could be read is summarised. A
    // record that is no job, right before bytes passed over, is one place with them.
    size_t told = 0;
    long long bad_at = -1, bad_end = -1;
    auto flushBad = [&] {
        if (bad_at >= 0)
            fprintf(stderr, "%s: %s: the record at offset %lld is not a job; it is skipped.\n",
                    dprintf_command(), path.c_str(), bad_at);
        bad_at = -1;
    };
    auto tell = [&] {
        for (; told < r.damagedRegions().size(); told++) {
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
        tell();
        flushBad();
        Element *e = HistoryReader::decode(rec);
        Job *j = dynamic_cast<Job *>(e);
        if (!j) {
            bad_at = r.recordOffset();
            bad_end = r.goodLength();
        }
        if (j && passes(j, sel)) add(j, sel);
        if (e) zv_release_element(e);
    }
    tell();
    flushBad();
    if (r.tornBytes() > 0)
        fprintf(stderr, "%s: %s: the last %lld bytes are not a whole record; they are skipped.\n",
                dprintf_command(), path.c_str(), r.tornBytes());
    fflush(stderr);
    return rc < 0 ? -1 : 0;
}

void HistorySummary::display() {
    const SummarySelection &sel = last();
    for (const Section &sec : kSections) {
        if (!(sel.section_flags & sec.bit)) continue;
        auto it = tables().find(sec.bit);
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6s %6s %14s\n", sec.title, "Jobs", "Steps", "Job Cpu");
        Row total;
        if (it != tables().end())
            for (const auto &e : it->second) {
                std::string cpu = sel.report_flags & 1 ? std::to_string(static_cast<long long>(e.second.cpu))
                                                       : std::string(format_time(e.second.cpu).c_str());
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6d %6d %14s\n", e.first.c_str(), e.second.jobs,
                         e.second.steps, cpu.c_str());
                total.jobs += e.second.jobs;
                total.steps += e.second.steps;
                total.cpu += e.second.cpu;
            }
        std::string cpu = sel.report_flags & 1 ? std::to_string(static_cast<long long>(total.cpu))
                                               : std::string(format_time(total.cpu).c_str());
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%20s %6d %6d %14s\n\n", "TOTAL", total.jobs, total.steps,
                 cpu.c_str());
    }
}
