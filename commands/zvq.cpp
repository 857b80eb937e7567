// zvq: lists the jobs and job steps the cluster knows, from the central manager.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ApiReport.h"
#include "api/ZvQueryJobs.h"
#include "api/ZvQueryMachines.h"
#include "api/ZvQueryRgmStat.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "common/ResCommon.h"
#include "common/UserFormat.h"
#include "common/ZvqAnalysis.h"
#include "common/ZvqColumns.h"
#include "common/ZvqLong.h"
#include "common/ZvqRecords.h"
#include "common/ZvqStandard.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "model/core/spec_numbers.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "util/SimpleVector.h"
#include "util/zvversion.h"

namespace {

CmdFrame *g_frame = nullptr;

void usage(int status) {
    dprintfx(0x83, 0, 1, 39, "Usage: %1$s", "zvq");
    struct Item {
        int set, number;
        const char *text;
    };
    static const Item items[] = {{1, 46, " -?"},
                                 {1, 44, " -H"},
                                 {1, 47, " -v"},
                                 {1, 48, " -x"},
                                 {1, 49, " -s"},
                                 {1, 51, " -l"},
                                 {1, 50, " -w"},
                                 {1, 184, " -X {cluster_list | all}"},
                                 {1, 52, " -j joblist | joblist"},
                                 {1, 53, " -u userlist"},
                                 {1, 54, " -h hostlist"},
                                 {1, 55, " -c classlist"},
                                 {0, 0, nullptr},
                                 {1, 56, " -f category_list"},
                                 {1, 57, " -r category_list"}};
    for (const Item &i : items) {
        dprintfx(0x83, 0, 1, 40, " [");
        if (i.text) {
            dprintfx(0x83, 0, i.set, i.number, i.text);
        } else {
            dprintfx(0x83, 0, 1, 87, " -R");
            dprintfx(0x83, 0, 42, 5, " reservationlist");
        }
        dprintfx(0x83, 0, 1, 41, " ]");
    }
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
    if (status) g_frame->exit(1);
}

[[noreturn]] void extended_usage() {
    usage(0);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n");
    struct Entry {
        int set, number;
        const char *text;
        const char *after;
    };
    // 31 entries; the pair " -R", " reservationlist" is one of them.
    static const Entry entries[] = {
        {1, 58, "Options:", "\n\n"},
        {1, 60, " -?  Provides a short usage message.", "\n\n"},
        {1, 59, " -H  Provides extended help information.", "\n\n"},
        {1, 106,
         " -v  Outputs the name of the command, release number, service level,\n     service level date, and "
         "operating system used to build the command.",
         "\n\n"},
        {14, 426, " -x  Provides extended information about a selected job.", "\n\n"},
        {14, 427,
         " -s  Provides information on why a selected list of jobs remain in\n     the Hold, NotQueued, Idle "
         "or Deferred state.",
         "\n\n"},
        {14, 428,
         " -l  Specifies that a long listing be generated for each job for\n     which status is requested.",
         "\n\n"},
        {14, 443,
         " -w  Provides Velos RGM CPU and real memory statistics\n     for running jobs only. This option "
         "only accepts a single hostname\n     and a single step id when used in conjunction with the -h "
         "flag.",
         "\n\n"},
        {1, 184, " -X {cluster_list | all}", "\n\n"},
        {14, 663,
         "     List of clusters (or all) where zvq is to be executed.\n     This option must come after the "
         "joblist if both are to be used.\n\n",
         ""},
        {1, 52, " -j joblist | joblist", "\n\n"},
        {14, 429,
         "     Is a blank-delimited list of job steps of the form \n     host.jobid.stepid where:\n\n     "
         "host   - name of the machine to which the job was submitted\n              (delimited by dot). "
         "Defaults to the local machine.\n     jobid  - job ID assigned to the job when it was submitted\n   "
         "           using the zvsubmit command.\n     stepid - step ID assigned to the job step when it was "
         "submitted\n              using the zvsubmit command. Default is to include all\n              "
         "steps of the job.",
         "\n\n"},
        {1, 53, " -u userlist", "\n\n"},
        {14, 430,
         "     Is a blank-delimited list of users. When used with -h option,\n     only the user's jobs "
         "monitored on the machines in the hostlist\n     are queried. When used alone, only the user's jobs "
         "monitored \n     on the schedd host are queried.",
         "\n\n"},
        {1, 54, " -h hostlist", "\n\n"},
        {14, 431,
         "     Is a blank-delimited list of machines. If the -s flag is not\n     specified, all jobs "
         "monitored on the machines in the hostlist\n     are queried. If the -s flag is specified, the list "
         "of machines\n     is considered when determining why a job remains in Idle state.\n     When used "
         "with -u option, the userlist is used to further select\n     jobs for querying.",
         "\n\n"},
        {1, 55, " -c classlist", "\n\n"},
        {14, 432,
         "     Is a blank-delimited list of classes. If -s option is specified,\n     this option is "
         "ignored. When used with -h option, only the classes\n     specified on the machines in the "
         "hostlist are queried. When\n     used alone, only the classes specified on the schedd host\n     "
         "are queried.",
         "\n\n"},
        {1, 87, " -R", ""},
        {42, 5, " reservationlist", "\n\n"},
        {14, 615,
         "     Specifies a blank-delimited list of reservation IDs.\n     Input for the reservation IDs take "
         "the form [host.]rid[.r] where:",
         "\n\n"},
        {42, 6,
         "     host - Is the name of the schedd machine to which the reservation\n            was submitted. "
         "The default is the local machine.\n     rid  - Is the ID assigned to the reservation when it was "
         "created.\n            A reservation ID is required.\n     r    - Indicates that this is a "
         "reservation ID. Optional.",
         "\n\n"},
        {1, 56, " -f category_list", "\n\n"},
        {14, 433,
         "     Specifies that a listing consisting of fields specified in\n     category_list be generated "
         "for each job for which status is\n     requested. The category_list is a blank delimited list and "
         "can be\n     any combinations and permutations of the following categories:\n\n     %%jn    Job "
         "Name\n     %%sn    Step Name\n     %%id    Step ID\n     %%o     Owner\n     %%st    Status\n     "
         "%%dq    Queue Date\n     %%dd    Dispatch Date\n     %%dc    Completion Date\n     %%dh    Hold "
         "Date\n     %%cc    Completion Code\n     %%p     User Priority\n     %%is    Virtual Image Size\n  "
         "   %%jt    Job Type (serial/parallel/pvm)\n     %%nh    Number of hosts allocated to job\n     %%c "
         "    Class\n     %%gl    Zelvane Group\n     %%gu    Unix Group\n     %%a     Account Number\n     "
         "%%h     Host (First hostname if more than one host allocated to job)",
         "\n"},
        {14, 616, "     %%R     Reservation ID", "\n"},
        {14, 666, "     %%X     Scheduling Cluster\n", ""},
        {14, 667, "     %%Xs    Submitting Cluster\n", ""},
        {14, 679, "     %%Xf    Sending Cluster\n", ""},
        {14, 668, "     %%Xk    Requested Cluster\n", ""},
        {14, 671, "     %%Xu    Submitting User\n", "\n"},
        {1, 57, " -r category_list", "\n\n"},
        {14, 434,
         "     Specifies that a raw listing consisting of fields\n     specified in category_list be "
         "generated for each machine for which\n     status is requested. The supported categories of -r "
         "option are the\n     same as those associated with the -f option.\n\n     NOTE: -f, -r, -l options "
         "are mutually exclusive.",
         "\n\n"},
    };
    for (const Entry &e : entries) {
        dprintfx(0x83, 0, e.set, e.number, e.text);
        dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", e.after);
    }
    g_frame->exit(0);
}

void conflict(int set, int number, const char *text, const char *a = nullptr, const char *b = nullptr) {
    dprintfx(0x83, 0, set, number, text, MyName, a, b);
    usage(1);
}
void incompatible(const char *a, const char *b) {
    conflict(1, 30, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", a, b);
}
[[noreturn]] void listError(int set, int number, const char *text, const char *a = nullptr) {
    dprintfx(0x83, 0, set, number, text, MyName, a);
    g_frame->exit(1);
}

struct Counters {
    int total = 0, waiting = 0, pending = 0, running = 0, held = 0, preempted = 0;
};
Counters g_counts;
int g_first_trip = 1;
int g_query_all_jobs = 1;

void printSummary() {
    if (g_query_all_jobs)
        dprintfx(0x83, 0, 14, 503,
                 "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d "
                 "preempted\n",
                 g_counts.total, g_counts.waiting, g_counts.pending, g_counts.running, g_counts.held,
                 g_counts.preempted);
    else
        dprintfx(0x83, 0, 14, 587,
                 "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d "
                 "preempted\n",
                 g_counts.total, g_counts.waiting, g_counts.pending, g_counts.running, g_counts.held,
                 g_counts.preempted);
}

void countStep(const _zvq_step *s, Counters &c) {
    c.total++;
    bool hold = s->status_flags & (ZVQ_USER_HOLD | ZVQ_SYSTEM_HOLD | ZVQ_MOVEJOB_HOLD);
    switch (s->state) {
        case 0:
        case 15:
            (hold ? c.held : c.waiting)++;
            break;
        case 17:
        case 18:
        case 19:
            c.held++;
            break;
        case 1:
        case 2:
        case 21:
        case 22:
            c.pending++;
            break;
        case 3:
            c.running++;
            break;
        case 20:
            c.preempted++;
            break;
        default:
            break;
    }
}

int g_display_mode = 2;
int g_format_codes[32] = {};
int g_format_count = 0;

void DisplayJobInfo(ZvQueryJobs *q, Job *first, int count, int source) {
    Counters c;
    PrintBatch batch;
    Job *job = first;
    for (int i = 0; i < count && job; i++, job = static_cast<Job *>(q->nextObj())) {
        _zvq_job *r = Create_ZVQ_JOB(job);
        for (int k = 0; k < r->step_count && r->steps[k]; k++) {
            _zvq_step *s = r->steps[k];
            if (g_first_trip) {
                g_first_trip = 0;
                if (g_display_mode == 1) {
                    uid_t uid = getuid();
                    if (!getpwuid(uid)) {
                        dprintfx(0x83, 0, 2, 77,
                                 "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n", MyName,
                                 static_cast<int>(uid));
                        Free_ZVQ_JOB(r);
                        g_frame->exit(1);
                    }
                } else if (g_display_mode == 4) {
                    Display_F_Format(1, nullptr, g_format_codes, g_format_count);
                    Display_F_Format(2, nullptr, g_format_codes, g_format_count);
                } else if (g_display_mode == 2) {
                    DisplayStepStandard(1, nullptr, source);
                    DisplayStepStandard(2, nullptr, source);
                }
            }
            if (s->state < 0 || s->state > 22) {
                if (Cmd_Debug)
                    dprintfx(D_ALWAYS | D_NOHEADER, 0,
                             "Status of job step %s.%d.%d can not be determined. Status = %d\n",
                             s->host ? s->host : "", s->job_no, s->step_no, s->state);
                continue;
            }
            countStep(s, c);
            switch (g_display_mode) {
                case 1:
                    DisplayStepLong(4, s, source, job);
                    break;
                case 4:
                    Display_F_Format(3, s, g_format_codes, g_format_count);
                    break;
                case 8:
                    Display_R_Format(s, g_format_codes, g_format_count);
                    break;
                default:
                    DisplayStepStandard(3, s, source);
                    break;
            }
        }
        Free_ZVQ_JOB(r);
    }
    if (!query_status_lines.empty()) DisplayQueryStatusLines();
    g_counts.total += c.total;
    g_counts.waiting += c.waiting;
    g_counts.pending += c.pending;
    g_counts.running += c.running;
    g_counts.held += c.held;
    g_counts.preempted += c.preempted;
    if (source == 2 || g_display_mode == 8) return;
    NewLine();
    printSummary();
}

// ---- the per-daemon view (-x)

char *strdup2(const char *s) {
    if (!s) return nullptr;
    char *p = strdup(s);
    if (!p) OutOfMemory();
    return p;
}

struct ScheddRecord {
    char *host = nullptr;
    char **jobs = nullptr;
    char **steps = nullptr;
};

// The central manager's "not ready" (or an empty answer short of some daemons' jobs) told as its
// own line, not as a failed read.
bool toldNotReady(int err) {
    if (!ZvQuery::notWhole(err)) return false;
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s: %s\n", MyName, ApiReport::text().c_str());
    return true;
}

[[noreturn]] void cannotReadCm() {
    const char *cm = ApiProcess::theApiProcess ? ApiProcess::theApiProcess->centralManager().c_str() : "";
    // No central manager: the administration file that names it is what to tell.
    if (!*cm) g_frame->requireAdministrationFile();
    dprintfx(0x83, 0, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
             MyName, "Zelva_negotiator", cm);
    // Why, as zvstatus tells it (a credential daemon that does not answer, a refused connection).
    zv_error(nullptr, 1);
    g_frame->exit(1);
}

// The job queue daemons that can be asked: every machine whose daemon is not down.
int getActiveScheddList(std::vector<std::string> &hosts) {
    ZvQueryMachines q;
    int rc = q.setRequest(1, nullptr, 0, 0);
    if (rc != 0) {
        if (Cmd_Debug)
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "ZvQueryMachines::setRequest() failed. error code = %d\n", rc);
        InternalErrors();
    }
    char *cm = active_central_manager();
    int count = 0, err = 0;
    ZvMachine *m = static_cast<ZvMachine *>(q.getObjs(2, cm, &count, &err));
    free(cm);
    if (!m) {
        if (err >= 0) return 0;
        if (err == -6) return -1;
        if (toldNotReady(err)) g_frame->exit(1);
        cannotReadCm();
    }
    for (int i = 0; i < count && m; i++, m = static_cast<ZvMachine *>(q.nextObj()))
        if (m->schedd_state() != 7) hosts.push_back(m->name().c_str());
    q.freeObjs();
    return static_cast<int>(hosts.size());
}

ScheddRecord *recordFor(std::vector<ScheddRecord> &records, const std::string &host) {
    for (ScheddRecord &r : records)
        if (r.host && host == r.host) return &r;
    records.push_back(ScheddRecord{strdup2(host.c_str()), nullptr, nullptr});
    return &records.back();
}

// One record per job queue daemon, in the order the daemons are first met: the given ids the
// central manager places there, or one record per host.
std::vector<ScheddRecord> CreateScheddRecords(char **jobs, char **steps, char **hosts) {
    std::vector<ScheddRecord> records;
    if (jobs || steps) {
        std::vector<std::string> ids, owners;
        ZvQueryJobs q;
        if (jobs) q.setRequest(2, jobs, 0, 0);
        if (steps) q.setRequest(4, steps, 0, 0);
        q.setCommand(147);
        int count = 0, err = 0;
        Job *j = static_cast<Job *>(q.getObjs(2, nullptr, &count, &err));
        if (!j && toldNotReady(err)) g_frame->exit(1);
        if (!j && err < 0 && err != -6) cannotReadCm();
        for (int i = 0; i < count && j; i++, j = static_cast<Job *>(q.nextObj())) {
            ids.push_back(j->id().c_str());
            owners.push_back(j->schedd_host.c_str());
        }
        q.freeObjs();
        auto daemonOf = [&](const std::string &id) -> const std::string * {
            for (size_t k = 0; k < ids.size(); k++)
                if (ids[k] == id) return &owners[k];
            return nullptr;
        };
        for (char **p = jobs; p && *p; p++)
            if (const std::string *h = daemonOf(*p)) add_string_to_list(&recordFor(records, *h)->jobs, *p);
        for (char **p = steps; p && *p; p++) {
            std::string id = *p;
            size_t dot = id.rfind('.');
            if (const std::string *h = daemonOf(dot == std::string::npos ? id : id.substr(0, dot)))
                add_string_to_list(&recordFor(records, *h)->steps, *p);
        }
        return records;
    }
    if (hosts) {
        for (char **p = hosts; *p; p++) records.push_back(ScheddRecord{strdup2(*p), nullptr, nullptr});
    } else {
        records.push_back(ScheddRecord{strdup2(ZvConfig::localHostName().c_str()), nullptr, nullptr});
    }
    return records;
}

struct Selections {
    char **users = nullptr, **classes = nullptr, **reservations = nullptr;
};

void ProcessScheddView(char **jobs, char **steps, char **hosts, bool have_hosts, const Selections &sel) {
    std::vector<ScheddRecord> records;
    if (jobs || steps) {
        records = CreateScheddRecords(jobs, steps, nullptr);
    } else if (have_hosts) {
        records = CreateScheddRecords(nullptr, nullptr, hosts);
    } else {
        std::vector<std::string> active;
        if (getActiveScheddList(active) <= 0) {
            dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
            g_frame->exit(1);
        }
        std::vector<char *> list;
        for (auto &h : active) list.push_back(h.data());
        list.push_back(nullptr);
        records = CreateScheddRecords(nullptr, nullptr, list.data());
    }
    for (ScheddRecord &r : records) {
        ZvQueryJobs *q = new ZvQueryJobs;
        if (r.jobs) {
            q->setRequest(2, r.jobs, 0, 0);
            if (r.steps) q->setRequest(4, r.steps, 0, 0);
        } else if (r.steps) {
            q->setRequest(4, r.steps, 0, 0);
        } else {
            if (sel.users) q->setRequest(8, sel.users, 0, 0);
            if (sel.classes) q->setRequest(0x20, sel.classes, 0, 0);
            if (sel.reservations) q->setRequest(0x800, sel.reservations, 0, 0);
            if (!sel.users && !sel.classes && !sel.reservations) q->setRequest(1, nullptr, 0, 0);
        }
        // A daemon that cannot be reached is passed over without a word.
        Printer::setDefPrinter(g_frame->nullPrinter());
        int count = 0, err = 0;
        Job *first = static_cast<Job *>(q->getObjs(1, r.host, &count, &err));
        Printer::setDefPrinter(g_frame->outPrinter());
        if (first && count > 0) DisplayJobInfo(q, first, count, 2);
        q->freeObjs();
        delete q;
        free(r.host);
        free_list(r.jobs);
        free_list(r.steps);
    }
    if (g_counts.total < 1) {
        dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        return;
    }
    NewLine();
    printSummary();
}

// ---- the resource-statistics view (-w)

int DisplayRgmStatInfo(const char *host, RgmStat *stat) {
    if (!stat) return -1;
    dprintfx(0x83, 0, 14, 401, "%1$s", host);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, ":\n");
    dprintfx(0x83, 0, 14, 438, "\tResource: CPU\n");
    dprintfx(0x83, 0, 14, 439, "\t\tsnapshot: %1$d\n", stat->cpu_snapshot);
    dprintfx(0x83, 0, 14, 440, "\t\ttotal: %1$lld\n", stat->cpu_total);
    dprintfx(0x83, 0, 14, 441, "\tResource: Real Memory\n");
    dprintfx(0x83, 0, 14, 439, "\t\tsnapshot: %1$d\n", stat->real_memory_snapshot);
    dprintfx(0x83, 0, 14, 442, "\t\thigh water: %1$lld\n", stat->real_memory_high_water);
    return 0;
}

void notEnforced(const char *host) {
    dprintfx(0x83, 0, 14, 401, "%1$s", host);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, ":\n");
    dprintfx(0x83, 0, 14, 435, "\tConsumable Resources are not being enforced.\n");
}

void cannotReadStartd(const char *host) {
    dprintfx(0x83, 0, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
             MyName, "Zelva_startd", host);
}

int ProcessRgmStat(char **hosts, char **steps) {
    ZvQueryRgmStat q;
    q.setRequest(4, steps, 0, 0);
    int count = 0, err = 0;
    RgmStat *st = static_cast<RgmStat *>(q.getStats(hosts[0], &count, &err));
    const char *step = steps && steps[0] ? steps[0] : "";
    if (!st && err < 0 && err != -6) {
        cannotReadStartd(hosts[0]);
        return -1;
    }
    if (err == ZvQueryRgmStat::NOT_ENFORCED) {
        notEnforced(hosts[0]);
    } else if (err == ZvQueryRgmStat::NOT_RUNNING) {
        dprintfx(0x83, 0, 14, 401, "%1$s", hosts[0]);
        dprintfx(D_ALWAYS | D_NOHEADER, 0, ":\n");
        dprintfx(0x83, 0, 14, 436, "\tStep %1$s is not currently running.\n", step);
    } else if (!st) {
        dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
    } else if (err == 0) {
        dprintfx(0x83, 0, 14, 437, "=============== Job Step %1$s ===============\n", step);
        DisplayRgmStatInfo(hosts[0], st);
    }
    q.freeObjs();
    return 0;
}

int ProcessJobsForRgmStat(ZvQueryJobs *query) {
    if (!query) return -1;
    int count = 0, err = 0;
    Job *j = static_cast<Job *>(query->getObjs(2, nullptr, &count, &err));
    if (!j && toldNotReady(err)) return -1;
    if (!j) {
        dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        return 0;
    }
    bool found = false;
    for (int i = 0; i < count && j; i++, j = static_cast<Job *>(query->nextObj())) {
        UiLink<Step> *cur = nullptr;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) {
            if (s->state_code != Step::STATE_RUNNING) continue;
            found = true;
            std::string id = s->id().c_str();
            dprintfx(0x83, 0, 14, 437, "=============== Job Step %1$s ===============\n", id.c_str());
            std::vector<char *> one = {id.data(), nullptr};
            UiLink<Status> *mc = nullptr;
            for (Status *ms = s->machines ? s->machines->first(mc) : nullptr; ms;
                 ms = s->machines->next(mc)) {
                std::string host = (ms->machine() ? ms->machine()->name() : ms->machine_name).c_str();
                ZvQueryRgmStat q;
                q.setRequest(4, one.data(), 0, 0);
                int n = 0, e = 0;
                RgmStat *st = static_cast<RgmStat *>(q.getStats(host.c_str(), &n, &e));
                if (st && e == 0)
                    DisplayRgmStatInfo(host.c_str(), st);
                else if (!st && n == 0 && e == -6)
                    dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
                else if (e == ZvQueryRgmStat::NOT_ENFORCED)
                    notEnforced(host.c_str());
                else
                    cannotReadStartd(host.c_str());
                q.freeObjs();
            }
        }
    }
    if (!found) dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
    return TellIncomplete(MyName, *query) ? -1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.severe_printer = true;
    CmdFrame frame("zvq", o);
    g_frame = &frame;
    frame.start(argc, argv, usage, extended_usage);
    Printer::setDefPrinter(frame.severePrinter());
    ZvQueryJobs *query = new ZvQueryJobs;
    Printer::setDefPrinter(frame.outPrinter());
    ApiProcess *proc = frame.apiProcess();

    bool jobs_given = false, l_opt = false, s_opt = false, x_opt = false, f_opt = false, r_opt = false,
         w_opt = false, u_opt = false, c_opt = false, R_opt = false, h_opt = false, X_opt = false;
    int display_mode = 0, query_type = 0;
    char **steplist = nullptr, **joblist = nullptr, **hostlist = nullptr, **userlist = nullptr,
         **classlist = nullptr, **reslist = nullptr;
    int stepcount = 0, jobcount = 0, hostcount = 0, usercount = 0, classcount = 0, rescount = 0;
    SimpleVector<string> cluster_list;

    int *format_codes = g_format_codes;

    char **cursor = argv + 1;
    while (*cursor) {
        char *a = *cursor;
        if (a[0] != '-' || (a[1] == 'j')) {
            if (a[0] == '-') cursor++;
            if (jobs_given) conflict(14, 330, "%1$s: 2512-273 A job list can be specified only once.\n");
            if (u_opt)
                listError(14, 331,
                          "%1$s: 2512-274 A job list can not be specified when a user list has also been "
                          "specified.\n");
            if (c_opt)
                conflict(
                    14, 624,
                    "%1$s: 2512-254 The %2$s option can not be used when a job list is also specified.\n",
                    "-c");
            if (R_opt)
                conflict(
                    14, 624,
                    "%1$s: 2512-254 The %2$s option can not be used when a job list is also specified.\n",
                    "-R");
            jobs_given = true;
            PROC_ID *ids = nullptr;
            int n = 0;
            if (!GetProcs2(&cursor, &ids, &n) || n == 0 ||
                !CreateSteplistJoblist2(&steplist, &joblist, ids, &stepcount, &jobcount) ||
                (stepcount == 0 && jobcount == 0)) {
                free_procs(ids);
                listError(14, 332,
                          "%1$s: 2512-275 An error was detected while processing the list of job names.\n");
            }
            free_procs(ids);
            continue;
        }
        cursor++;
        switch (a[1]) {
            case 'l':
                if (r_opt || f_opt)
                    conflict(14, 326,
                             "%1$s: 2512-269 The -l option is not compatible with the -r, or -f options.\n");
                if (w_opt) incompatible("-l", "-w");
                l_opt = true;
                display_mode |= 1;
                break;
            case 'f':
            case 'r': {
                bool f = a[1] == 'f';
                if (f && (l_opt || s_opt || x_opt || r_opt))
                    conflict(14, 329,
                             "%1$s: 2512-272 The -f option is not compatible with the -l, -s, -x, or -r "
                             "options.\n");
                if (!f && (l_opt || s_opt || x_opt || f_opt))
                    conflict(14, 327,
                             "%1$s: 2512-270 The -r option is not compatible with the -l, -s, -x, or -f, "
                             "options.\n");
                if (w_opt) incompatible(f ? "-f" : "-r", "-w");
                (f ? f_opt : r_opt) = true;
                display_mode |= f ? 4 : 8;
                int n = 0;
                int rc = GetUserFormatList(zvqFormatTable(), &cursor, format_codes, 32, &n);
                g_format_count = n > 32 ? 32 : n;
                if (rc != 0 || n < 1)
                    listError(14, 328,
                              "%1$s: 2512-271 An error was detected while processing the parameters of the "
                              "-r or -f "
                              "option.\n");
                break;
            }
            case 'x':
                if (s_opt || r_opt || f_opt)
                    conflict(
                        14, 324,
                        "%1$s: 2512-267 The -x option is not compatible with the -s, -r, or -f options.\n");
                if (w_opt) incompatible("-x", "-w");
                x_opt = true;
                query_type |= 2;
                break;
            case 's':
                if (u_opt || x_opt || r_opt || f_opt || c_opt)
                    conflict(14, 325,
                             "%1$s: 2512-268 The -s option is not compatible with the -u, -x, -r, -f, or -c "
                             "options.\n");
                if (w_opt) incompatible("-s", "-w");
                if (R_opt) incompatible("-s", "-R");
                s_opt = true;
                query_type |= 4;
                break;
            case 'w':
                if (l_opt || f_opt || s_opt || x_opt || r_opt || u_opt || c_opt || R_opt)
                    conflict(1, 31,
                             "%1$s: 2512-039 The %2$s option is not compatible with any of the following "
                             "options: %3$s.\n",
                             "-w", "-l, -s, -x, -f, -c, -u, -r or -R");
                w_opt = true;
                query_type = 0x40;
                break;
            case 'u':
                if (s_opt)
                    conflict(14, 316, "%1$s: 2512-253 The -u option and the -s option are incompatible.\n");
                if (w_opt) incompatible("-u", "-w");
                if (jobs_given)
                    conflict(14, 318,
                             "%1$s: 2512-261 The -u option can not be used when a job list has already been "
                             "specified.\n");
                if (!*cursor || (*cursor)[0] == '-')
                    conflict(14, 315,
                             "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u "
                             "option.\n");
                u_opt = true;
                userlist = GetStrings2(&cursor, &usercount);
                if (usercount == 0)
                    listError(14, 320,
                              "%1$s: 2512-263 Encountered one or more errors while processing the list of "
                              "user names.\n");
                break;
            case 'h':
                if (!*cursor || (*cursor)[0] == '-')
                    conflict(14, 314,
                             "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h "
                             "option.\n");
                h_opt = true;
                hostlist = GetHosts2(&cursor, &hostcount);
                if (hostcount == 0)
                    listError(14, 319,
                              "%1$s: 2512-262 Encountered one or more errors while processing the list of "
                              "host names.\n");
                break;
            case 'c':
                if (s_opt)
                    conflict(14, 321, "%1$s: 2512-264 The -c option and the -s option are incompatible.\n");
                if (w_opt) incompatible("-c", "-w");
                if (jobs_given)
                    conflict(
                        14, 624,
                        "%1$s: 2512-254 The %2$s option can not be used when a job list is also specified.\n",
                        "-c");
                if (!*cursor || (*cursor)[0] == '-')
                    conflict(14, 322,
                             "%1$s: 2512-265 No class list was specified. A class list is required with the "
                             "-c option.\n");
                c_opt = true;
                classlist = GetStrings2(&cursor, &classcount);
                if (classcount == 0)
                    listError(14, 323,
                              "%1$s: 2512-266 Encountered one or more errors while processing the list of "
                              "class names.\n");
                break;
            case 'R': {
                if (s_opt) incompatible("-R", "-s");
                if (w_opt) incompatible("-R", "-w");
                if (jobs_given)
                    conflict(
                        14, 624,
                        "%1$s: 2512-254 The %2$s option can not be used when a job list is also specified.\n",
                        "-R");
                if (!*cursor || (*cursor)[0] == '-')
                    conflict(14, 622,
                             "%1$s: 2512-249 No reservation list was specified. A reservation list is "
                             "required with the -R option.\n");
                R_opt = true;
                reslist = GetStrings2(&cursor, &rescount);
                for (int i = 0; i < rescount; i++) {
                    if (Cmd_Debug) dprintfx(D_ALWAYS | D_NOHEADER, 0, "relist[%d]=%s ", i, reslist[i]);
                    std::string id = reslist[i];
                    if (!formFullRid(id)) {
                        rescount = 0;
                        break;
                    }
                    free(reslist[i]);
                    reslist[i] = strdup(id.c_str());
                    if (Cmd_Debug) dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", reslist[i]);
                }
                if (rescount == 0)
                    listError(14, 623,
                              "%1$s: 2512-252 Encountered one or more errors while processing the list of "
                              "reservation IDs.\n");
                break;
            }
            case 'X':
                X_opt = true;
                GetClusters(&cursor, ZvConfig::this_cluster, cluster_list);
                break;
            case 'D':
                if (strcmp(a, "-DEBUG") == 0) Cmd_Debug = 1;
                break;
            case '?':
                usage(0);
                frame.exit(0);
            case 'H':
                extended_usage();
            case 'v':
                zv_print_version(MyName);
                frame.exit(0);
            default:
                usage(1);
        }
    }

    if (X_opt && (x_opt || w_opt)) {
        dprintfx(0x83, 0, 1, 30, "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n",
                 MyName, "-X", "-x or -w");
        frame.exit(1);
    }
    if (u_opt || h_opt || jobs_given || R_opt || c_opt) g_query_all_jobs = 0;
    if (!query_type) query_type = 1;
    if (!display_mode) display_mode = query_type == 4 ? 1 : 2;
    g_display_mode = display_mode;
    if (x_opt) schedd_query = 1;
    if ((display_mode != 1 && display_mode != 2 && display_mode != 4 && display_mode != 8) ||
        (query_type != 1 && query_type != 2 && query_type != 4 && query_type != 8 && query_type != 0x40))
        InternalErrors();
    Printer::setDefPrinter(frame.outPrinter());
    if (s_opt && !jobs_given)
        conflict(14, 317, "%1$s: 2512-255 A job list must be specified if the -s option is used.\n");
    if (jobs_given && h_opt && !s_opt && !w_opt)
        conflict(14, 334,
                 "%1$s: 2512-277 The -h option is compatible with a job list only when the -s option is also "
                 "specified.\n");
    if (w_opt) {
        if (h_opt && !jobs_given)
            conflict(
                14, 444,
                "%1$s: 2512-278 A step id must be specified when the -w and -h options are specified.\n");
        if (h_opt && hostcount > 1)
            conflict(14, 445, "%1$s: 2512-279 The -w option only supports a single hostname.\n");
        if (h_opt && jobcount > 0)
            conflict(
                14, 444,
                "%1$s: 2512-278 A step id must be specified when the -w and -h options are specified.\n");
        if (h_opt && stepcount > 1)
            conflict(14, 446,
                     "%1$s: 2512-280 The combination of -w and -h only supports a single step id.\n");
    }
    if (s_opt && h_opt) {
        Host_List = hostlist;
        Host_List_len = hostcount;
    }

    // A host the configuration does not hold, with no jobs listed: named as such, and a failure.
    bool unknown_hosts = false;

    std::string local_cluster;
    if (ZvConfig::this_cluster)
        if (ZvMCluster *mc = ZvConfig::this_cluster->getMCluster()) {
            local_cluster = mc->name.c_str();
            mc->rel_ref(nullptr);
        }
    int pass = 0;
    // A script must tell "no jobs" from "no cluster": the status is 1 when no pass got an answer.
    // Listings short of some job queue daemons' jobs: printed, and the command fails.
    int answered = 0, unanswered = 0, incomplete = 0;
    while (frame.nextCluster(cluster_list, X_opt)) {
        std::string cluster_name = pass < cluster_list.size() ? cluster_list[pass].c_str() : local_cluster;
        if (pass > 0) {
            query = new ZvQueryJobs;
            query_status_lines.clear();
            dprintfx(D_ALWAYS | D_NOHEADER, 0, "\n\n");
        }
        pass++;
        g_first_trip = 1;
        if (s_opt && X_opt && !cluster_name.empty() && cluster_name != local_cluster) {
            // Another cluster analyses its own steps and answers with the text.
            if (jobcount > 0) query->setRequest(2 | 0x1000, joblist, 0, 0);
            if (stepcount > 0) query->setRequest(4 | 0x1000, steplist, 0, 0);
            int count = 0, err = 0;
            query->getObjs(2, nullptr, &count, &err);
            const std::string &text = query->remoteText();
            if (err < 0 && err != -6) {
                ++unanswered;
                if (text.empty()) zv_error(nullptr, 1);
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", text.c_str());
                dprintfx(0x83, 0, 15, 154,
                         "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon in "
                         "cluster %3$s.\n",
                         MyName, "Zelva_schedd", cluster_name.c_str());
            } else {
                ++answered;
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", text.c_str());
            }
            delete query;
            query = nullptr;
            continue;
        }
        if (s_opt) {
            // The analysis makes its own queries, once per cluster.
            delete query;
            query = nullptr;
            Process_ZVQDS_Query(jobcount ? joblist : nullptr, jobcount, stepcount ? steplist : nullptr,
                                stepcount);
            ++answered;
            continue;
        }
        if (query_type == 2) {
            delete query;
            query = nullptr;
            ProcessScheddView(jobcount ? joblist : nullptr, stepcount ? steplist : nullptr, hostlist, h_opt,
                              Selections{u_opt ? userlist : nullptr, c_opt ? classlist : nullptr,
                                         R_opt ? reslist : nullptr});
            ++answered;
            break;
        }
        if (query_type == 0x40) {
            bool not_ready = false;
            ZvCluster *cl = ZvConfig::this_cluster;
            if (cl && !cl->rgm_enabled) {
                dprintfx(D_ALWAYS | D_NOHEADER, 0,
                         "%1$s: Consumable resources are not being enforced for this cluster.\n", MyName);
            } else if (h_opt && jobs_given) {
                ProcessRgmStat(hostlist, steplist);
            } else {
                if (jobs_given) {
                    if (stepcount > 0) query->setRequest(4, steplist, 0, 0);
                    if (jobcount > 0) query->setRequest(2, joblist, 0, 0);
                } else {
                    query->setRequest(1, nullptr, 0, 0);
                }
                if (ProcessJobsForRgmStat(query) < 0) not_ready = true;
                query->freeObjs();
            }
            delete query;
            query = nullptr;
            if (not_ready) {
                ++unanswered;
                continue;
            }
            ++answered;
            break;
        }
        if (jobs_given) {
            if (jobcount > 0) query->setRequest(2, joblist, 0, 0);
            if (stepcount > 0) query->setRequest(4, steplist, 0, 0);
        } else {
            bool any = false;
            if (h_opt) any = !query->setRequest(0x40, hostlist, 0, 0) || any;
            if (u_opt) any = !query->setRequest(8, userlist, 0, 0) || any;
            if (c_opt) any = !query->setRequest(0x20, classlist, 0, 0) || any;
            if (R_opt) any = !query->setRequest(0x800, reslist, 0, 0) || any;
            if (!h_opt && !u_opt && !c_opt && !R_opt) query->setRequest(1, nullptr, 0, 0);
        }
        // The standard view needs a few attributes; the other views print the whole job.
        if (display_mode == 2)
            for (int spec : ZV_STANDARD_JOB_VIEW) query->addSpecification(spec);
        int count = 0, err = 0;
        Job *first = static_cast<Job *>(query->getObjs(2, nullptr, &count, &err));
        if (!first && toldNotReady(err)) {
            ++unanswered;
        } else if (!first && err < 0 && err != -6) {
            ++unanswered;
            if (X_opt && !cluster_name.empty() && cluster_name != local_cluster) {
                zv_error(nullptr, 1);
                dprintfx(0x83, 0, 15, 154,
                         "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon in "
                         "cluster %3$s.\n",
                         MyName, "Zelva_negotiator", cluster_name.c_str());
            } else {
                const char *cm =
                    ApiProcess::theApiProcess ? ApiProcess::theApiProcess->centralManager().c_str() : "";
                if (!*cm) g_frame->requireAdministrationFile();
                dprintfx(0x83, 0, 15, 112,
                         "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host "
                         "%3$s.\n",
                         MyName, "Zelva_negotiator", cm);
                // Why, as zvstatus tells it (a credential daemon that does not answer, ...).
                zv_error(nullptr, 1);
            }
        } else if (!first || count == 0) {
            ++answered;
            if (h_opt && !X_opt && TellUnconfiguredHosts(MyName, hostlist))
                unknown_hosts = true;
            else
                dprintfx(0x83, 0, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        } else {
            ++answered;
            DisplayJobInfo(query, first, count, 1);
            if (TellIncomplete(MyName, *query)) ++incomplete;
        }
        query->freeObjs();
        delete query;
        query = nullptr;
    }
    free_list(steplist);
    free_list(joblist);
    free_list(hostlist);
    free_list(userlist);
    free_list(classlist);
    free_list(reslist);
    frame.exit(!proc->configured() || (unanswered > 0 && answered == 0) || incomplete || unknown_hosts ? 1
                                                                                                       : 0);
}
