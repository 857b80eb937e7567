// zvq's long, chosen-column and raw listings of the real binary over a crafted job set that the
// stand-in central manager answers: every state that changes a line, the negotiator messages,
// limits, a blocking parallel step with nodes, tasks, instances and adapters, a huge image and an
// NQS step. The listings are compared with golden files (TZ=UTC); ZV_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "model/request/QueryParms.h"

using namespace zvtest;

namespace {

// Base of the times in the set. Offsets are added to it as long long and the sums cast to int for
// the step fields; 1767225600 + 7200 still fits a signed 32-bit int.
constexpr long long kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC

// Gives null when the step is not a JobStep. The callers below use the result unchecked, so the
// fixture's steps have to be JobSteps.
StepVars *varsOf(Step *s) {
    JobStep *js = dynamic_cast<JobStep *>(s);
    return js ? js->stepVars() : nullptr;
}

// A serial node with one task that runs exe.
Node *serialNode(const char *exe, const char *args) {
    // The node has an empty name, unlike "n0" of the parallel step, so both forms reach the
    // listings.
    Node *n = Node::allocate();
    n->name = "";
    n->requirements = "(Arch == \"x86_64\")";
    n->preferences = "(Memory > 64)";
    Task *t = Task::allocate();
    t->num_tasks = 1;
    t->taskVars()->executable = exe;
    t->taskVars()->execArgs = args;
    t->addResourceReq("ConsumableMemory", 64);  // megabytes, as zvsubmit stores it
    t->addResourceReq("ConsumableCpus", 1);
    // ConsumableCpus is requested a second time on purpose, so that a repeated resource name
    // passes through addResourceReq as well as two different names.
    t->addResourceReq("ConsumableCpus", 1);
    n->tasks->append(t);
    return n;
}

// Builds the jobs anew at each call. SetUp hands the function itself to objects(), not a finished
// list. Any change of a value here can change the golden files.
std::vector<Element *> craftedSet() {
    using S = CommandsFixture::StepSpec;
    // Six steps that differ in their second value (3, 0, 10, 9, 13, 19), priorities and flags.
    // Only the first names a machine, and only the last carries flags.
    Job *a = CommandsFixture::job(
        "zc1", 7, "alice", kNewYear,
        {S{0, 3, 50, 10, "batch", "zc1"}, S{1, 0, 40, 9, "batch", nullptr}, S{2, 10, 30, 8, "batch", nullptr},
         S{3, 9, 30, 8, "batch", nullptr}, S{4, 13, 30, 8, "batch", nullptr},
         S{5, 19, 30, 8, "batch", nullptr, Step::SCHEDD_DOWN | Step::DEPENDENT_STEP}});
    // The cursor of the step list. It starts null, and getFirstStep sets it again for each of the
    // three jobs, so one variable serves them all.
    UiLink<Step> *c = nullptr;
    int i = 0;
    // Gives all six steps the same filling, varied by i where a listing should differ: names step0
    // to step5 and sysprio 100 to 105.
    for (Step *s = a->getFirstStep(c); s; s = a->getNextStep(c), i++) {
        s->name = string::format("step%d", i);
        s->dispatch_time = static_cast<int>(kNewYear + 60);
        s->completion_date = static_cast<int>(kNewYear + 3600);
        // Only step2 gets a completion code other than zero, so zero and nonzero codes both appear
        // in the columns.
        s->completion_code = i == 2 ? 256 : 0;
        s->sysprio = 100 + i;
        s->prev_q_sysprio = 7;
        s->execution_factor = 1;
        s->nodes->append(serialNode("/bin/sleep", "30"));
        StepVars *v = varsOf(s);
        v->account = "acct1";
        v->iwd = "/home/alice";
        v->shell = "/bin/sh";
        v->out = "job.out";
        v->err = "job.err";
        v->in = "/dev/null";
        v->comment = "a comment";
        v->notify_user = "alice@zc1";
        // Six steps give 0, 1, 2, 3, 4 and again 0, so every value from 0 to 4 is shown at least
        // once.
        v->notification = i % 5;
        v->image_size = 2048;
        v->zv_group = "grp";
        v->env.insert(string("HOME=/home/alice"));
        v->env.insert(string("PATH=/bin"));
        v->ckpt_dir = "/ckpt/";
        v->ckpt_file = "file.ck";
        v->wallClockLimit = 3600;
        v->wallClockSoftLimit = 1800;
        // The limits cover the edges: the largest signed 32-bit value for CPU, the largest signed
        // 64-bit value for STACK, and ordinary numbers for DATA, 1610612736 hard and 1048576 soft.
        // Only DATA has its soft limit set here.
        v->limit(ZvLimit::CPU)->hard = 0x7fffffff;
        v->limit(ZvLimit::DATA)->hard = 1536LL * 1024 * 1024;
        v->limit(ZvLimit::DATA)->soft = 1024LL * 1024;
        v->limit(ZvLimit::STACK)->hard = 0x7fffffffffffffffLL;
        v->startdate = static_cast<int>(kNewYear + 7200);
    }
    // The running step has a usage of its own.
    Step *run = a->getFirstStep(c);
    // Allocated by hand and stored straight in the step, so a reference is taken for that pointer
    // on the next line.
    run->step_rusage = Rusage::allocate();
    run->step_rusage->get_ref(nullptr);
    // User time is 3.6 s and system time 1.5 s. Their sum is 5.1 s, and the microseconds alone add
    // up to 1100000, so a total has to carry a full second.
    run->step_rusage->ru_utime_sec = 3;
    run->step_rusage->ru_utime_usec = 600000;
    run->step_rusage->ru_stime_sec = 1;
    run->step_rusage->ru_stime_usec = 500000;

    // A blocking parallel step with two machines, a master task and instances with adapters.
    Job *b = CommandsFixture::job("zc1", 8, "bob", kNewYear + 86400, {S{0, 3, 20, 5, "par", "zc1"}});
    Step *p = b->getFirstStep(c);
    p->name = "parstep";
    p->step_mode = Step::PARALLEL;
    p->node_usage = Step::NOT_SHARED;
    p->flags(Step::BULKXFER);
    // The job's specification names zc1 alone; the second machine is appended by hand to make the
    // step span two.
    Status *second = Status::allocate();
    second->machine_name = "zc2";
    p->machines->append(second);
    AdapterReq *req = AdapterReq::allocate();
    req->name = "ethernet";
    req->protocol = "MPI";
    req->instances = 1;
    req->comm_level = AdapterReq::COMM_LEVEL_NONE;
    p->adapter_requirements->append(req);
    varsOf(p)->blocking = 2;
    varsOf(p)->blocking_factor = 4;
    // Larger than 32 bits can hold (4294967295 at most), so a listing that narrows the size would
    // show another number.
    varsOf(p)->image_size = 100000000000LL;
    Node *n = Node::allocate();
    n->name = "n0";
    n->minInstances = 2;
    n->maxInstances = 8;
    // The first machine gets an adapter and a CPU, the second stays without either, so a filled
    // and an empty usage are both listed.
    NodeMachineUsage *u1 = n->addMachine(string("zc1"));
    u1->adapter_usages.insert(string("eth0(zc1,MPI,IP)"));
    u1->cpu_usages.insert(0);
    n->addMachine(string("zc2"));
    Task *master = Task::allocate();
    master->parallelType = Task::MASTER;
    master->num_tasks = 1;
    master->taskVars()->executable = "/usr/bin/mpirun";
    master->taskVars()->execArgs = "-np 8";
    n->tasks->append(master);
    Task *t = Task::allocate();
    t->parallelType = Task::PARALLEL;
    t->num_tasks = 8;
    // Two instances, though the task counts 8. The first has short texts; the second has a machine
    // name of 60 characters and an adapter text of 130, to exercise long fields. The temporary
    // strings live until the end of their statement, so c_str() holds during the assignment.
    for (int k = 0; k < 2; k++) {
        TaskInstance *ti = TaskInstance::allocate();
        ti->index = k;
        ti->machine_name = k == 0 ? "zc1.example.org" : std::string(60, 'h').c_str();
        ti->adapter_usages.insert(string(k == 0 ? "eth0(zc1,MPI,IP)" : std::string(130, 'a').c_str()));
        CpuUsage *u = new CpuUsage;
        // The array gets its size of two bits before bits 0 and 1 are set.
        u->cpuBArray() = BitArray(2);
        u->cpuBArray().set(0);
        u->cpuBArray().set(1);
        ti->cpuUsage(u);
        t->instances->append(ti);
    }
    n->tasks->append(t);
    p->nodes->append(n);

    // An NQS step on hold, interactive, with a reservation.
    Job *q = CommandsFixture::job("zc1", 9, "carol", kNewYear + 2 * 86400, {S{0, 17, 1, 1, "nqs", nullptr}});
    q->job_type = Job::INTERACTIVE;
    Step *ns = q->getFirstStep(c);
    ns->name = "nqsstep";
    ns->step_mode = Step::NQS;
    ns->reservation_id = "zc1.example.org.12.r";
    varsOf(ns)->checkpoint = StepVars::CHECKPOINT_INTERVAL;
    varsOf(ns)->large_page = 1;
    return {a, b, q};
}

class ZvqViewsTest : public CommandsFixture {
protected:
    // A skip in the base SetUp leaves only that function, so it has to be tested here before cm is
    // used.
    void SetUp() override {
        CommandsFixture::SetUp();
        if (IsSkipped()) return;
        cm->leg(31, "QueryJobs", TestPeer::fields("e"), objects(craftedSet));
    }
    // With ZV_UPDATE_GOLDEN set, the file is rewritten first. The temporary stream closes at the
    // end of its statement, so slurp reads the complete new text and the comparison then matches.
    void expectGolden(const std::string &name, const std::string &out) {
        std::string path = std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/" + name;
        if (getenv("ZV_UPDATE_GOLDEN")) std::ofstream(path) << out;
        EXPECT_EQ(slurp(path), out) << name;
    }
    // The one request: the whole jobs (no attribute list), all of them.
    void expectWholeJobsAsked() {
        // Waits until query 31 has arrived before the records are read. A failed ASSERT leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(cm->waitFor(31));
        bool asked = false;
        for (auto &rec : cm->records())
            if (rec.number == 31) {
                asked = true;
                // No element and an element of another type both become null, which the next line
                // catches before the fields are read.
                QueryParms *p = rec.elements.empty() ? nullptr : dynamic_cast<QueryParms *>(rec.elements[0]);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->query_flags, 1u);
                EXPECT_EQ(p->data_filter.size(), 0);
            }
        EXPECT_TRUE(asked);
    }
};

TEST_F(ZvqViewsTest, LongListing) {
    CommandResult r = run({"zvq", "-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("zvq-l.txt", r.out);
    expectWholeJobsAsked();
}

// Asks for 21 columns at once, so a change in the width or text of any of them shows up in the
// golden file.
TEST_F(ZvqViewsTest, ChosenColumns) {
    CommandResult r = run({"zvq", "-f",  "%id", "%jn", "%sn", "%o", "%st", "%dq", "%dd", "%dc", "%dh", "%cc",
                           "%p",  "%is", "%jt", "%nh", "%nw", "%c", "%gl", "%gu", "%a",  "%h",  "%R"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("zvq-f.txt", r.out);
    expectWholeJobsAsked();
}

// Leaves out eight of the columns above (%sn, %o, %dd, %dh, %nw, %c, %gl, %gu) and moves %a to the
// end, so the output also shows that the order asked for is kept.
TEST_F(ZvqViewsTest, RawColumns) {
    CommandResult r = run(
        {"zvq", "-r", "%id", "%jn", "%st", "%dq", "%dc", "%cc", "%p", "%is", "%jt", "%nh", "%h", "%R", "%a"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("zvq-r.txt", r.out);
}

}  // namespace
