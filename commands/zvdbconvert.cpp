// zvdbconvert: rewrites the job queue (and the reservation queue) of a stopped job queue daemon,
// kept at the previous release level, at this level, in the daemon's spool directory.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "JmJob.h"
#include "common/CmdArgs.h"
#include "common/CmdFrame.h"
#include "fwork/ApiProcess.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "store/JobQueue.h"
#include "store/ReservationQueue.h"
#include "stream/ZvError.h"
#include "util/zvversion.h"

namespace {

const char *const kPrevious = "109";
const char *const kCurrent = "110";
static_assert(JobQueue::PREVIOUS_LEVEL == 109 && JobQueue::LEVEL == 110, "the release texts name the levels");

std::string velos_level;
int display_only = 0;
int display_flag = 0;
JobQueue *queue_out = nullptr;
unsigned numJobs = 0;
unsigned numSteps = 0;
int maxJobNumber = 0;
int storeFailures = 0;
int steplessJobs = 0;

int usage(int extended) {
    dprintfx(
        0x83, 0, 9, 1,
        "Usage: %1$s [-o <OpSys>] [-d] [-D] [-H] [-?] [-v]\n\t-o <OpSys> : Convert Release %2$s spool to "
        "Release %3$s spool, \n\t             forcing OpSys test to: 'OpSys == \"<OpSys>\"' if it "
        "occurs\n\t             in Requirements or Preferences\n\t-d : Display contents of input spool (no "
        "conversion)\n\t-D : Convert Release %4$s spool to Release %5$s spool and\n\t     display contents "
        "of output spool after conversion\n\t-? : display syntax message\n\t-H : display extended help "
        "information\n\t-v : display version number\n\n",
        MyName, kPrevious, kCurrent, kPrevious, kCurrent);
    if (extended)
        dprintfx(
            0x83, 0, 9, 2,
            "%1$s: This utility is intended to assist Zelvane administrators in migrating a  \nZelvane "
            "cluster from Release %2$s to Release %3$s.\n\nIf completing or flushing all existing Zelvane "
            "jobs prior to converting from\nthe current release is not possible, then the Zelvane "
            "administrator can\nuse this utility to create job_queue.dir and job_queue.pag files "
            "compatible\nwith Release %4$s from the Release %5$s files.\n\nAfter the Schedd node to be "
            "migrated has been drained and stopped, the\nZelvane administrator should login to the machine "
            "and change to the\nlocal Zelvane \"spool\" directory.  Then she or he should execute the "
            "\"zvdbconvert\"\ncommand to migrate from %6$s to %7$s.  If the operating\nsystem requirement "
            "must be changed, specify the new operating system with the\n\"-o\" option.\n\n\"zvdbconvert\" "
            "saves a copy of the job_queue.dir and job_queue.pag files as\njob_queue%8$s.dir and "
            "job_queue%9$s.pag before converting the files.\nThe history file is also backed up to "
            "history%10$s.\n\n",
            MyName, kPrevious, kCurrent, kCurrent, kPrevious, kPrevious, kCurrent, "_in", "_in", "_in");
    return 0;
}

void cannotOpen(const char *name) {
    dprintfx(
        0x83, 0, 9, 12,
        "%1$s Error: Unable to open the files %2$s.dir, %3$s.pag\nThis program must be run as the primary "
        "\"zelva\" userid from\nthe local Zelvane \"spool\" directory.\n",
        MyName, name, name);
    // Why, in the store's words: the level found, or that a daemon still has the queue.
    if (!JobQueue::err.empty()) {
        if (errno == EBUSY)
            fprintf(stderr, "%s: %s is still open in a running job queue daemon; stop it first.\n", MyName,
                    name);
        else
            fprintf(stderr, "%s: %s\n", MyName, JobQueue::err.c_str());
    }
}

void cannotRename(const char *from, const char *to, int e) {
    dprintfx(0x83, 0, 9, 15,
             "%1$s: Cannot rename file name %2$s to file name %3$s.  Error (%4$ld) was: %5$s\n", MyName, from,
             to, (long)e, strerror(e));
}

// A queue opened through the store; null (with errno) when its files cannot be opened.
template <class Q, class... A>
Q *openQueue(const char *name, A... args) {
    try {
        return new Q(name, args...);
    } catch (ZvError *e) {
        int err = errno;
        delete e;
        errno = err;
        return nullptr;
    }
}

bool queueExists(const char *name) {
    std::string base(name);
    return access((base + ".dir").c_str(), F_OK) == 0 || access((base + ".pag").c_str(), F_OK) == 0;
}

// The renames below must be on disk before the daemon starts on the result.
void syncFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void syncQueue(const char *name) {
    syncFile(std::string(name) + ".dir");
    syncFile(std::string(name) + ".pag");
}

void removeQueue(const char *name) {
    unlink((std::string(name) + ".dir").c_str());
    unlink((std::string(name) + ".pag").c_str());
    // The store's log and index beside the records, should a connection have left them.
    unlink((std::string(name) + ".pag-wal").c_str());
    unlink((std::string(name) + ".pag-shm").c_str());
}

int renameFiles(const char *from, const char *to) {
    std::string fd = std::string(from) + ".dir", td = std::string(to) + ".dir";
    std::string fp = std::string(from) + ".pag", tp = std::string(to) + ".pag";
    if (rename(fd.c_str(), td.c_str()) != 0) {
        int e = errno;
        cannotRename(from, to, e);
        errno = e;
        return -1;
    }
    if (rename(fp.c_str(), tp.c_str()) != 0) {
        int e = errno;
        cannotRename(from, to, e);
        (void)rename(td.c_str(), fd.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

// This command's version line has its own form: the name, a colon, then the stamps after tabs.
void printVersion() {
    printf("%s: \t\t %s  %s  %s  %s  %d\n", MyName, zv_release(), zv_build_level(), zv_build_date(),
           zv_build_opsys(), static_cast<int>(ZV_VERSION_NUMBER));
    fflush(stdout);
}

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Rewrites every operating-system test of expr against a quoted value to opsys (which carries its
// quotes); the number of tests rewritten.
int convertOpSys(std::string &expr, const std::string &opsys) {
    if (expr.empty()) return 0;
    static const char kWord[] = "OpSys";
    const size_t wlen = sizeof kWord - 1;
    std::string out;
    size_t copy = 0, scan = 0;
    int count = 0;
    for (;;) {
        size_t at = expr.find(kWord, scan);
        if (at == std::string::npos) break;
        scan = at + wlen;
        if (at > 0 && isWordChar(expr[at - 1])) continue;
        size_t p = scan;
        while (p < expr.size() && std::isspace(static_cast<unsigned char>(expr[p]))) p++;
        size_t op = 0;
        if (p + 1 < expr.size()) {
            char a = expr[p], b = expr[p + 1];
            if ((a == '=' && b == '=') || (a == '!' && b == '=') || (a == '<' && b == '=') ||
                (a == '>' && b == '=') || (a == '=' && b == '<') || (a == '=' && b == '>'))
                op = 2;
        }
        if (!op && p < expr.size() && (expr[p] == '<' || expr[p] == '>')) op = 1;
        if (!op) {
            scan = p;
            continue;
        }
        p += op;
        while (p < expr.size() && std::isspace(static_cast<unsigned char>(expr[p]))) p++;
        scan = p;
        if (p >= expr.size() || expr[p] != '"') continue;
        out.append(expr, copy, p - copy);
        out += opsys;
        size_t close = expr.find('"', p + 1);
        copy = scan = close == std::string::npos ? expr.size() : close + 1;
        count++;
    }
    out.append(expr, copy, std::string::npos);
    expr = out;
    return count;
}

namespace {

// The job's text form on standard error.
int printJob(Job *job) {
    fprintf(stderr, "Job %d %s owner %s schedd %s submitted from %s key %d staging flags 0x%llx steps %d\n",
            job->job_no, job->name.c_str(), job->owner().c_str(), job->schedd_host.c_str(),
            job->submit_host.c_str(), job->jobqueue_key, job->cluster_file_flags, job->stepCount());
    UiLink<Step> *cur = nullptr;
    for (Step *st = job->getFirstStep(cur); st; st = job->getNextStep(cur)) {
        fprintf(stderr, "  Step %s %s state %s\n", st->id().c_str(), st->name.c_str(),
                Step::stateName(st->state_code));
        UiLink<Node> *nc = nullptr;
        for (Node *n = st->getFirstNode(nc); n; n = st->nodes->next(nc))
            fprintf(stderr, "    Requirements: %s\n    Preferences: %s\n", n->requirements.c_str(),
                    n->preferences.c_str());
    }
    job->rel_ref(nullptr);
    return 0;
}

int convert(Job *job) {
    if (!velos_level.empty()) {
        UiLink<Step> *cur = nullptr;
        for (Step *st = job->getFirstStep(cur); st; st = job->getNextStep(cur)) {
            UiLink<Node> *nc = nullptr;
            for (Node *n = st->getFirstNode(nc); n; n = st->nodes->next(nc)) {
                std::string r = n->requirements.c_str(), p = n->preferences.c_str();
                convertOpSys(r, velos_level);
                convertOpSys(p, velos_level);
                n->requirements = r.c_str();
                n->preferences = p.c_str();
            }
        }
    }
    if (job->jobqueue_key < 0) job->jobqueue_key = job->job_no;
    // A job without a step is one whose step records are lost: converted, it would stand in the
    // queue with nothing to run.
    if (job->stepCount() == 0) {
        fprintf(stderr, "%s: The stored job %d, %s in %s has no job steps; its step records are missing.\n",
                MyName, job->job_no, job->name.c_str(), "job_queue");
        steplessJobs++;
        job->rel_ref(nullptr);
        return 0;
    }
    if (queue_out->store(*job, 1) != 0) {
        dprintfx(0x83, 0, 9, 14, "%1$s: Unable to store job %2$u, %3$s in %4$s files.\n", MyName,
                 (unsigned)job->job_no, job->name.c_str(), "job_queue_out");
        storeFailures++;
        job->rel_ref(nullptr);
        return 0;
    }
    unsigned steps = (unsigned)job->stepCount();
    dprintfx(0x83, 0, 9, 5,
             "%1$s: Job %2$u, %3$s with %4$u job step(s) has been successfully converted to Release %5$s "
             "format.\n",
             MyName, (unsigned)job->job_no, job->name.c_str(), steps, kCurrent);
    queue_out->setCluster(job->job_no);
    if (job->job_no > maxJobNumber) maxJobNumber = job->job_no;
    numJobs++;
    numSteps += steps;
    job->rel_ref(nullptr);
    return 0;
}

// The reservation queue beside the job queue, into reservation_queue_out: its records are copied as
// they are, and its counter kept, so the daemon of this release opens it and numbers on from where
// it was. 0 when converted, 1 when there is none, -1 after a failure (what it wrote is removed).
int convertReservations() {
    if (!queueExists("reservation_queue")) return 1;
    ReservationQueue *in = openQueue<ReservationQueue>("reservation_queue", JobQueue::PreviousLevel{});
    if (!in) {
        cannotOpen("reservation_queue");
        return -1;
    }
    ReservationQueue *out = openQueue<ReservationQueue>("reservation_queue_out", O_RDWR | O_CREAT, 0600);
    if (!out) {
        cannotOpen("reservation_queue_out");
        delete in;
        removeQueue("reservation_queue_out");
        return -1;
    }
    int failed = 0;
    int rc = in->scanReservations([&](int rid, const std::string &record) -> int {
        // A record that does not read would be lost once the daemon starts on the copy: as for a
        // job, the conversion stops.
        Element *e = JobQueue::decodeElement(record);
        bool readable = e && e->sub_type() == ZV_RESERVATION_TYPE;
        if (e) zv_release_element(e);
        if (!readable) {
            fprintf(stderr, "%s: The stored reservation with key %d in %s cannot be read.\n", MyName, rid,
                    in->path().c_str());
            failed++;
            return 0;
        }
        if (out->storeRecord(rid, record) != 0) {
            fprintf(stderr, "%s: Unable to store reservation %d in %s files.\n", MyName, rid,
                    "reservation_queue_out");
            failed++;
        }
        return 0;
    });
    if (rc < 0) {
        fprintf(stderr, "%s: Cannot read %s: %s\n", MyName, "reservation_queue",
                JobQueue::err.empty() ? strerror(errno) : JobQueue::err.c_str());
        failed++;
    }
    int counter = in->counter();
    if (counter > 0 && out->setCluster(counter) != 0) failed++;
    delete out;
    delete in;
    if (failed) {
        removeQueue("reservation_queue_out");
        return -1;
    }
    syncQueue("reservation_queue_out");
    return 0;
}

// Scans q, handing every job that decodes to cb; the keys of the records that do not decode are
// named on standard error and collected in passed. 0, or -1 when the scan itself failed.
int scanJobs(JobQueue *q, int (*cb)(Job *), std::vector<int> &passed) {
    int rc = q->scanRecords([&](const JobQueue::Records &r) -> int {
        Job *job = JobQueue::decodeJob(r);
        if (!job) {
            fprintf(stderr, "%s: The stored job with key %d in %s cannot be read.\n", MyName, r.key,
                    q->path().c_str());
            passed.push_back(r.key);
            return 0;
        }
        cb(job);
        return 0;
    });
    if (rc < 0)
        fprintf(stderr, "%s: Cannot read %s: %s\n", MyName, q->path().c_str(),
                JobQueue::err.empty() ? strerror(errno) : JobQueue::err.c_str());
    return rc < 0 ? -1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    CmdFrameOptions o;
    o.null_printer = false;
    o.plain_lines = true;
    o.ascii_check = false;
    o.info_on_first_argument = false;
    CmdFrame frame("zvdbconvert", o);
    frame.start(argc, argv, nullptr, nullptr);

    int errors = 0, c;
    opterr = 0;
    // optopt is set only for a refused option: cleared before each, it tells "-?" from a refusal.
    while ((optopt = 0, c = getopt(argc, argv, "o:dDvH?")) != -1) {
        switch (c) {
            case 'o':
                velos_level = std::string("\"") + optarg + "\"";
                break;
            case 'd':
                display_only = 1;
                break;
            case 'D':
                display_flag = 1;
                break;
            case 'H':
                usage(1);
                frame.exit(0);
            case 'v':
                printVersion();
                frame.exit(0);
            case '?':
                if (optopt == 0) {
                    usage(0);
                    frame.exit(0);
                }
                dprintfx(0x83, 0, 9, 10, "%1$s : Unrecognized option : %2$c\n", MyName,
                         optopt ? optopt : '?');
                errors++;
                break;
            default:
                break;
        }
    }
    if (errors) {
        usage(0);
        dprintfx(0x83, 0, 9, 11, "Errors encountered, processing halted\n");
        frame.exit(errors > 254 ? 254 : errors);
    }
    if (optind < argc) {
        usage(0);
        frame.exit(255);
    }
    // The process object only once the options are known: -H, -v and -? need no configuration.
    {
        DefaultPrinterScope kept;
        ApiProcess::create(1);
    }

    JobQueue *queue_in = openQueue<JobQueue>("job_queue", JobQueue::PreviousLevel{});
    if (!queue_in) {
        cannotOpen("job_queue");
        frame.exit(999);
    }
    std::vector<int> passed;
    if (display_only) {
        int rc = scanJobs(queue_in, &printJob, passed);
        delete queue_in;
        frame.exit(rc < 0 || !passed.empty() ? 1 : 0);
    }
    queue_out = openQueue<JobQueue>("job_queue_out", O_RDWR | O_CREAT, 0600);
    if (!queue_out) {
        cannotOpen("job_queue_out");
        delete queue_in;
        frame.exit(999);
    }
    numJobs = numSteps = 0;
    storeFailures = steplessJobs = 0;
    Job::registerAlloc(&JmJob::createJmJob);
    int scanned = scanJobs(queue_in, &convert, passed);
    std::vector<int> orphans = queue_in->orphanKeys();
    for (int key : orphans)
        fprintf(stderr, "%s: The stored job step records with key %d in %s belong to no job.\n", MyName, key,
                "job_queue");
    if (scanned < 0 || !passed.empty() || storeFailures || steplessJobs || !orphans.empty()) {
        // A converted queue without every job would lose them once the daemon starts on it: the
        // old queue stays in place, and the partial output goes.
        delete queue_out;
        queue_out = nullptr;
        delete queue_in;
        removeQueue("job_queue_out");
        fprintf(stderr,
                "%s: %zu job(s) could not be read, %d could not be stored, %d have no job steps and %zu "
                "job step record set(s) belong to no job; nothing has been renamed, and %s.dir and %s.pag "
                "are left as they were.\n",
                MyName, passed.size(), storeFailures, steplessJobs, orphans.size(), "job_queue", "job_queue");
        frame.exit(1);
    }
    // Numbers once handed out stay used, also those of jobs no longer queued.
    int counter = queue_in->counter();
    if (counter > maxJobNumber) queue_out->setCluster(counter);
    delete queue_out;  // the last connection folds the log back into job_queue_out.pag
    queue_out = nullptr;
    delete queue_in;
    syncQueue("job_queue_out");

    // Every queue is converted before any is renamed: the daemon starts on all of them at this
    // level or on none.
    int reservations = convertReservations();
    if (reservations < 0) {
        removeQueue("job_queue_out");
        fprintf(stderr,
                "%s: The reservation queue could not be converted; nothing has been renamed, and the "
                "files of %s and %s are left as they were.\n",
                MyName, "job_queue", "reservation_queue");
        frame.exit(1);
    }
    struct Move {
        const char *from, *to;
    };
    std::vector<Move> moves = {{"job_queue", "job_queue_in"}, {"job_queue_out", "job_queue"}};
    if (reservations == 0) {
        moves.push_back({"reservation_queue", "reservation_queue_in"});
        moves.push_back({"reservation_queue_out", "reservation_queue"});
    }
    for (size_t i = 0; i < moves.size(); i++) {
        if (renameFiles(moves[i].from, moves[i].to) == 0) continue;
        cannotRename(moves[i].from, moves[i].to, errno);
        // The renames done are undone, so the spool is the previous level's again.
        while (i-- > 0) (void)renameFiles(moves[i].to, moves[i].from);
        removeQueue("job_queue_out");
        removeQueue("reservation_queue_out");
        syncFile(".");
        fprintf(stderr, "%s: nothing has been renamed, and the files of %s are left as they were.\n", MyName,
                reservations == 0 ? "job_queue and reservation_queue" : "job_queue");
        frame.exit(1);
    }
    if (display_flag) {
        JobQueue *shown = openQueue<JobQueue>("job_queue", O_RDWR | O_CREAT, 0600);
        if (!shown) {
            cannotOpen("job_queue");
            frame.exit(999);
        }
        std::vector<int> unread;
        scanJobs(shown, &printJob, unread);
        delete shown;
    }
    if (rename("history", "history_in") == 0)
        dprintfx(0x83, 0, 9, 6, "%1$s: %2$s has been renamed to %3$s\n", MyName, "history", "history_in");
    else
        cannotRename("history", "history_in", errno);
    syncFile(".");

    dprintfx(
        0x83, 0, 9, 7,
        "%1$s: SUMMARY:\nNumber of jobs in converted job_queue     : %2$u\nNumber of job steps in converted "
        "job_queue: %3$u\n\nThe files:\n%4$s.dir and %5$s.pag\nhave been renamed to\n%6$s.dir and "
        "%7$s.pag\n\nYou may now bring up Zelvane %8$s\n",
        MyName, numJobs, numSteps, "job_queue", "job_queue", "job_queue_in", "job_queue_in", kCurrent);
    frame.exit(0);
}
