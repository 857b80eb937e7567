// Heap per pending one-step job as a daemon holds it: a job file of one idle step parsed, sent in the
// job queue daemon's form to the negotiator and in the submitter's form to the job queue daemon, and
// decoded n times; the heap those n copies hold (malloc's count of bytes in use), per job and per
// record, beside each record's size. Usage: bench_job_memory [directory] [jobs (2000)]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "jcf/JcfParser.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepList.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

namespace {

std::string encode(Element *e, unsigned int word) {
    ZvStream out(ZvStream::growable);
    out.routeFlag(word);
    Element *const ce = e;
    if (!out.route(ce)) return std::string();
    return std::string(out.bufferData(), out.bufferSize());
}

Element *decode(const std::string &bytes, unsigned int word) {
    ZvStream in(bytes.data(), static_cast<unsigned int>(bytes.size()));
    in.decode();
    in.routeFlag(word);
    Element *e = nullptr;
    if (!Element::route_decode(in, e)) return nullptr;
    return e;
}

size_t inUse() { return mallinfo2().uordblks; }

// Heap bytes per decoded copy of e's stream form.
double heapPer(Element *e, unsigned int word, int n) {
    std::string bytes = encode(e, word);
    if (bytes.empty()) return -1;
    std::vector<Element *> held;
    held.reserve(static_cast<size_t>(n));
    size_t before = inUse();
    for (int i = 0; i < n; i++) held.push_back(decode(bytes, word));
    double per = (static_cast<double>(inUse()) - static_cast<double>(before)) / n;
    for (Element *d : held) zv_release_element(d);
    return per;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    int n = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (n < 1) n = 1;
    std::string name = dir + "/bench_job_memory.cmd";
    {
        std::ofstream o(name);
        o << "#!/bin/sh\n# @ job_name = idle\n# @ wall_clock_limit = 600\n# @ queue\nexit 0\n";
    }
    JcfParser::Options opt;
    opt.file = name.c_str();
    JcfParser p(opt);
    Job *job = nullptr;
    if (p.parse(&job) != JcfParser::OK || job->stepCount() != 1) {
        for (const auto &m : p.messages()) std::fputs(m.text.c_str(), stderr);
        return 1;
    }
    std::remove(name.c_str());
    job->schedd_host = "node0.cluster.example";
    job->submit_host = job->schedd_host;
    job->job_no = 1234;
    UiLink<Step> *cur = nullptr;
    Step *step = job->getFirstStep(cur);
    step->_id = "node0.cluster.example.1234.0";
    JobStep *js = dynamic_cast<JobStep *>(step);
    UiLink<Node> *nc = nullptr;
    Node *node = step->getFirstNode(nc);
    UiLink<Task> *tc = nullptr;
    Task *task = node ? node->tasks->first(tc) : nullptr;
    // The task that runs the job's program (the first may be the master task).
    for (Task *t = task; t; t = node->tasks->next(tc))
        if (t->task_vars) task = t;

    struct Route {
        const char *what;
        unsigned int word;
    } routes[] = {
        {"negotiator (from the job queue daemon)", zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 7)},
        {"job queue daemon (from the submitter)", zv_route_word(ZV_KIND_CLIENT, ZV_KIND_SCHEDD, 0)},
        {"job queue daemon (from its job store)", zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0)},
    };
    std::printf(
        "sizeof: Job %zu, JobStep %zu (Step %zu), StepList %zu, StepVars %zu, Credential %zu, Node %zu, "
        "Task %zu, TaskVars %zu\n",
        sizeof(Job), sizeof(JobStep), sizeof(Step), sizeof(StepList), sizeof(StepVars), sizeof(Credential),
        sizeof(Node), sizeof(Task), sizeof(TaskVars));
    for (const Route &r : routes) {
        std::printf("%s, %d jobs:\n", r.what, n);
        std::printf("  %-28s %8.0f B\n", "whole job", heapPer(job, r.word, n));
        std::printf("  %-28s %8.0f B\n", "step (with its nodes)", heapPer(step, r.word, n));
        if (js && js->step_vars)
            std::printf("  %-28s %8.0f B\n", "StepVars", heapPer(js->step_vars, r.word, n));
        if (job->credential)
            std::printf("  %-28s %8.0f B\n", "Credential", heapPer(job->credential, r.word, n));
        if (node) std::printf("  %-28s %8.0f B\n", "node (with its tasks)", heapPer(node, r.word, n));
        if (task) std::printf("  %-28s %8.0f B\n", "task (with its variables)", heapPer(task, r.word, n));
        if (task && task->task_vars)
            std::printf("  %-28s %8.0f B\n", "TaskVars", heapPer(task->task_vars, r.word, n));
    }
    delete job;
    return 0;
}
