// zvq's job records in process: the derived fields and the edge cases of their filling.
#include <gtest/gtest.h>

#include <string>

#include "common/ZvqLong.h"
#include "common/ZvqRecords.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"

namespace {

// Builds model jobs in memory, turns them into flat records with Create_ZVQ_JOB and checks the
// derived fields, without running a command or a peer. A test changes the steps first, because the
// record is filled from them at conversion. Afterwards the record is freed, and then the reference
// that the helper took on the job is released. The remaining tests fill small records by hand to
// check how texts are cut and nodes are ordered.
Job *jobOf(std::initializer_list<int> modes) {
    Job *j = Job::allocate();
    j->job_no = 3;
    j->schedd_host = "h1";
    j->name = "h1.3";
    int n = 0;
    for (int m : modes) {
        Step *s = Step::allocate();
        s->step_no = n++;
        s->step_mode = m;
        j->addStep(s);
    }
    j->get_ref(nullptr);
    return j;
}

// Walks the list from its start; index counts from 0 and must be below the number of steps, and
// the step must be a JobStep.
StepVars *varsOf(Job *j, int index) {
    UiLink<Step> *c = nullptr;
    Step *s = j->getFirstStep(c);
    for (int i = 0; i < index; i++) s = j->getNextStep(c);
    return dynamic_cast<JobStep *>(s)->stepVars();
}

TEST(ZvqRecords, JobTypeFromTheFirstTypedStep) {
    Job *serial = jobOf({0, 0});
    _zvq_job *r = Create_ZVQ_JOB(serial);
    EXPECT_EQ(1, r->job_type_flags);
    EXPECT_EQ(10, r->version);
    EXPECT_STREQ("h1", r->steps[0]->host);
    Free_ZVQ_JOB(r);
    serial->rel_ref(nullptr);
    // The first step has mode 0, so the second, with mode 1, decides and the type is 2. With only
    // zeros, as above, it is 1.
    Job *mixed = jobOf({0, 1, 2});
    r = Create_ZVQ_JOB(mixed);
    EXPECT_EQ(2, r->job_type_flags);
    Free_ZVQ_JOB(r);
    mixed->rel_ref(nullptr);
}

TEST(ZvqRecords, FieldsAndTheirEdges) {
    Job *j = jobOf({0, 0, 0});
    UiLink<Step> *c = nullptr;
    Step *first = j->getFirstStep(c);
    // The move hold appears in the record as a system hold as well; the other two bits end up in
    // negotiator_flags.
    first->flags(Step::MOVE_JOB_HOLD | Step::SCHEDD_DOWN | Step::DEPENDENT_STEP);
    // The three steps cover three outcomes: 7 prints the factor "4", 1 prints "UNLIMITED", and the
    // untouched third step prints "UNSPECIFIED".
    varsOf(j, 0)->blocking = 7;
    varsOf(j, 0)->blocking_factor = 4;
    varsOf(j, 0)->ckpt_dir = "/ckpt/dir/";
    // A trailing slash is dropped from a longer path, but the root must stay "/".
    varsOf(j, 1)->ckpt_dir = "/";
    varsOf(j, 1)->blocking = 1;
    // A negative size becomes 0 in the record.
    varsOf(j, 2)->image_size = -5;
    Node *n = Node::allocate();
    Task *t = Task::allocate();
    // Megabytes, as zvsubmit stores them: 1048576 mb is 1 tb.
    t->addResourceReq("ConsumableMemory", 1048576);
    // The repeated name must appear once in the text, with 1.000 tb and not a doubled amount.
    t->addResourceReq("ConsumableMemory", 1048576);
    t->addResourceReq("licence", 2);
    n->tasks->append(t);
    first->nodes->append(n);
    // Continues with the cursor that getFirstStep set, so this is the step checked as b below.
    Step *second = j->getNextStep(c);
    Status *st = Status::allocate();
    st->machine_name = "m9";
    second->machines->append(st);

    _zvq_job *r = Create_ZVQ_JOB(j);
    _zvq_step *a = r->steps[0], *b = r->steps[1], *e = r->steps[2];
    EXPECT_EQ(nullptr, a->machs);
    EXPECT_EQ(nullptr, a->resource_usage);
    EXPECT_STREQ("4", a->blocking);
    EXPECT_STREQ("UNLIMITED", b->blocking);
    EXPECT_STREQ("UNSPECIFIED", e->blocking);
    EXPECT_STREQ("/ckpt/dir", a->ckpt_dir);
    EXPECT_STREQ("/", b->ckpt_dir);
    EXPECT_EQ(0, e->image_size);
    EXPECT_EQ(ZVQ_SYSTEM_HOLD | ZVQ_MOVEJOB_HOLD, a->status_flags & (ZVQ_SYSTEM_HOLD | ZVQ_MOVEJOB_HOLD));
    EXPECT_EQ(ZVQ_NEG_SCHEDD_DOWN | ZVQ_NEG_DEPENDENCY, a->negotiator_flags);
    ASSERT_EQ(1, a->node_count);
    ASSERT_EQ(1, a->nodes[0]->task_count);
    EXPECT_STREQ("ConsumableMemory(1.000 tb) licence(2)", a->nodes[0]->tasks[0]->resources);
    ASSERT_EQ(1, b->mach_count);
    EXPECT_STREQ("m9", b->machs[0]->name);
    ASSERT_NE(nullptr, b->resource_usage);
    EXPECT_STREQ("m9", b->resource_usage->running_host);
    // Not queued with both bits: only the job queue daemon's message.
    a->state = 19;
    char *msg = GetNegotiatorMessage(a);
    EXPECT_STREQ("The Zelva_schedd daemon of the machine that schedules this job step is down.\n", msg);
    free(msg);
    // The flags are still set, but in state 0 the message is only a newline. Each message is the
    // caller's to free.
    a->state = 0;
    msg = GetNegotiatorMessage(a);
    EXPECT_STREQ("\n", msg);
    free(msg);
    Free_ZVQ_JOB(r);
    j->rel_ref(nullptr);
}

TEST(ZvqRecords, TextsCutToTheirRoom) {
    _zvq_mach m;
    std::string host(60, 'h');
    m.name = host.data();
    _zvq_task_inst inst;
    inst.inst_no = 3;
    inst.mach = &m;
    // 47 characters of host, the "-" that marks the cut, and ":3" make 50.
    EXPECT_EQ(std::string(47, 'h') + "-:3", FormatTaskInstance(&inst));
    inst.mach = nullptr;
    EXPECT_STREQ("null:3", FormatTaskInstance(&inst));
    _zvq_adapter a;
    std::string name(130, 'a');
    a.usage_name = name.data();
    // 123 characters and the four of "...)" make 127.
    EXPECT_EQ(std::string(123, 'a') + "...)", FormatAdapterRecord(&a));
    EXPECT_STREQ("", FormatAdapterRecord(nullptr));
}

TEST(ZvqRecords, NodesByInitiatorsMoreFirst) {
    Node *n1 = Node::allocate(), *n2 = Node::allocate();
    Task *t1 = Task::allocate(), *t2 = Task::allocate();
    t1->num_tasks = 2;
    t2->num_tasks = 5;
    n1->tasks->append(t1);
    n2->tasks->append(t2);
    _zvq_node a, b;
    a.node_obj = n1;
    b.node_obj = n2;
    _zvq_node *pa = &a, *pb = &b;
    // The comparator takes pointers to record pointers, as qsort passes them. Node a has 2 tasks
    // and b has 5, so 1 puts a after b.
    EXPECT_EQ(1, Comp_ZVQ_NODE(&pa, &pb));
    EXPECT_EQ(-1, Comp_ZVQ_NODE(&pb, &pa));
    EXPECT_EQ(0, Comp_ZVQ_NODE(&pa, &pa));
    delete n1;
    delete n2;
}

}  // namespace
