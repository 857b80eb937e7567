// zvsummary's throughput report over a large job history beside the history reader decoding the
// same file alone, in the same run: what the report costs above reading the records.
// Usage: bench_summary [jobs] [directory]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Rusage.h"
#include "model/job/Step.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One finished job's record, repeated: the reader and the report see as many records as asked.
void writeHistory(const std::string &path, int jobs) {
    std::string one = path + ".one";
    {
        // The block destroys the writer before the file is read back below, so that it no longer
        // holds the file open.
        HistoryWriter w(one.c_str(), HistoryWriter::RECORDS);
        if (w.open(0600) != 0) {
            perror(one.c_str());
            exit(1);
        }
        Job *j = Job::allocate();
        j->job_no = 1;
        j->name = "bench";
        j->schedd_host = "zc1";
        j->queue_date = j->submit_time = 1767225600;
        Credential *c = Credential::allocate();
        c->uname = "alice";
        c->gname = "staff";
        j->setCredential(c);
        Step *s = Step::allocate();
        // Dispatched 60 seconds after it was queued and completed 600 seconds later.
        s->dispatch_time = 1767225660;
        s->completion_date = 1767226260;
        Rusage *r = Rusage::allocate();
        r->get_ref(nullptr);
        r->ru_utime_sec = 90;
        s->step_rusage = r;
        j->addStep(s);
        j->get_ref(nullptr);
        w.append(j);
        j->rel_ref(nullptr);
    }
    std::ifstream in(one, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // One encoded record is copied instead of encoding each job anew, which relies on a record
    // standing alone and the file being just records end to end.
    for (int i = 0; i < jobs; i++) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    unlink(one.c_str());
}

double readAlone(const std::string &path, int &records) {
    auto t = std::chrono::steady_clock::now();
    HistoryReader r(path.c_str());
    std::string rec;
    records = 0;
    // Any result other than 1 ends the loop, so the count that main prints shows how far the
    // reader got. A record counts even when decode gives null.
    while (r.next(rec) == 1) {
        Element *e = HistoryReader::decode(rec);
        if (e) zv_release_element(e);
        records++;
    }
    return seconds_since(t);
}

double report(const std::string &bin, const std::string &path) {
    // The time covers fork, exec and the start of the program as well as its work, down to its
    // exit.
    auto t = std::chrono::steady_clock::now();
    // Output still buffered here would be copied into the child by fork and could be written
    // twice, so it is flushed first.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execl(bin.c_str(), "zvsummary", "-r", "throughput", "-d", "all", path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The time of a failed run would mean nothing, so it ends the benchmark. The status printed is
    // the raw one from waitpid: exit code 127 shows as 32512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "zvsummary ended with status %d\n", status);
        exit(1);
    }
    return seconds_since(t);
}

}  // namespace

int main(int argc, char **argv) {
    int jobs = argc > 1 ? atoi(argv[1]) : 100000;
    std::string dir = argc > 2 ? argv[2] : "/tmp";
    std::string path = dir + "/bench_summary_history." + std::to_string(getpid());
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/zvsummary";
    writeHistory(path, jobs);
    // Best of three each, interleaved, so that both see the same page cache and load.
    double best_read = 1e9, best_report = 1e9;
    int records = 0;
    for (int round = 0; round < 3; round++) {
        double a = readAlone(path, records);
        double b = report(bin, path);
        // The two minimums are kept apart, so the ratio may set a reading from one round against a
        // report from another.
        if (a < best_read) best_read = a;
        if (b < best_report) best_report = b;
    }
    unlink(path.c_str());
    printf("history of %d job records\n", records);
    printf("reader alone:                         %.3f s\n", best_read);
    printf("zvsummary -r throughput -d all:       %.3f s\n", best_report);
    printf("ratio (goal: at most 2):              %.2f\n", best_report / best_read);
    return 0;
}
