// Stores per second into the job queue, beside fsync'd appends of the same bytes to a plain file in
// the same directory, for jobs of 1 and of 20 steps; then the time of one step's update in a job of
// 5,000 steps. Usage: bench_store [directory] [jobs]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/job/Job.h"
#include "model/job/Step.h"
#include "store/JobQueue.h"

namespace {

const size_t JOB_BYTES = 1500;   // about what a job's own record holds
const size_t STEP_BYTES = 2500;  // about what a step with its node and task holds

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double queue_rate(const std::string &dir, int jobs, int steps) {
    std::string name = dir + "/bench_job_queue";
    std::filesystem::remove(name + ".dir");
    std::filesystem::remove(name + ".pag");
    JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
    JobQueue::Records r;
    r.job.assign(JOB_BYTES, 'j');
    r.steps.assign(steps, std::string(STEP_BYTES, 's'));
    auto t = std::chrono::steady_clock::now();
    for (int k = 1; k <= jobs; k++) {
        r.key = k;
        if (q.storeRecords(r) != 0) {
            perror("store");
            exit(1);
        }
    }
    double s = seconds_since(t);
    std::filesystem::remove(name + ".dir");
    std::filesystem::remove(name + ".pag");
    return jobs / s;
}

double append_rate(const std::string &dir, int jobs, int steps) {
    std::string name = dir + "/bench_plain_file";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd < 0) {
        perror(name.c_str());
        exit(1);
    }
    std::string rec(JOB_BYTES + steps * STEP_BYTES, 'x');
    auto t = std::chrono::steady_clock::now();
    for (int k = 0; k < jobs; k++) {
        if (write(fd, rec.data(), rec.size()) != (ssize_t)rec.size() || fsync(fd) != 0) {
            perror("append");
            exit(1);
        }
    }
    double s = seconds_since(t);
    close(fd);
    unlink(name.c_str());
    return jobs / s;
}

// Milliseconds per update(Step&) of one step of a stored job with that many steps.
double step_update_ms(const std::string &dir, int steps, int updates) {
    std::string name = dir + "/bench_step_queue";
    std::filesystem::remove(name + ".dir");
    std::filesystem::remove(name + ".pag");
    double ms;
    {
        JobQueue q(name.c_str(), O_RDWR | O_CREAT, 0660);
        Job *job = Job::allocate();
        job->get_ref(nullptr);
        job->jobqueue_key = 1;
        job->job_no = 1;
        job->schedd_host = "bench";
        job->name = "bench.job";
        Step *middle = nullptr;
        for (int i = 0; i < steps; i++) {
            Step *s = Step::allocate();
            s->step_no = i;
            s->name = string::format("step%d", i);
            s->dependency = std::string(200, 'd').c_str();
            job->addStep(s);
            if (i == steps / 2) middle = s;
        }
        if (q.store(*job, 0) != 0) {
            perror("store");
            exit(1);
        }
        auto t = std::chrono::steady_clock::now();
        for (int u = 0; u < updates; u++) {
            middle->state_code = u % 2 ? 3 : 1;
            if (q.update(*middle) != 0) {
                perror("update");
                exit(1);
            }
        }
        ms = seconds_since(t) * 1000.0 / updates;
        job->rel_ref(nullptr);
    }
    std::filesystem::remove(name + ".dir");
    std::filesystem::remove(name + ".pag");
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    int jobs = argc > 2 ? atoi(argv[2]) : 10000;
    printf("%-8s %14s %14s %8s\n", "steps", "stores/s", "appends/s", "ratio");
    for (int steps : {1, 20}) {
        double q = queue_rate(dir, jobs, steps);
        double a = append_rate(dir, jobs, steps);
        printf("%-8d %14.1f %14.1f %8.2f\n", steps, q, a, q / a);
        fflush(stdout);
    }
    printf("step update in a job of 5000 steps: %.2f ms\n", step_update_ms(dir, 5000, 50));
    return 0;
}
