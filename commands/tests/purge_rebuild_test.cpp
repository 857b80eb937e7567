// The purge's rebuilt jobs: when the central manager knows no job of the lost daemon, its steps
// come from the running-step lists of the nodes' run classes; an id of another host that only
// begins with the target's name is left alone.
#include <gtest/gtest.h>

#include <vector>

#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/machine/ZvRunclass.h"
#include "model/machine/ZvRunpolicy.h"
#include "purge/PurgeSchedd.h"

namespace {

PurgeMachine *node(const char *name, const std::vector<const char *> &running) {
    PurgeMachine *m = new PurgeMachine();
    m->get_ref(nullptr);
    m->name(string(name));
    ZvRunpolicy *p = new ZvRunpolicy();
    ZvRunclass *c = new ZvRunclass(string("No_Class"), 4);
    for (const char *id : running) c->stepIds().insert(string(id));
    p->add_runclass(c);
    m->setCurrentRunpolicy(p);
    return m;
}

std::vector<string> machinesOf(Step *s) {
    std::vector<string> out;
    UiLink<Status> *cur = nullptr;
    for (Status *st = s->machines->next(cur); st; st = s->machines->next(cur))
        out.push_back(st->machine_name);
    return out;
}

TEST(PurgeRebuild, StepsOfTheTargetComeFromTheNodesRunClasses) {
    // The program's process object, made beside the one the other tests of this program use.
    Machine::AllocFcn saved = Machine::_allocFcn;
    NetProcess *savedProcess = NetProcess::theNetProcess;
    ZvNetProcess *savedZvProcess = ZvNetProcess::theZvNetProcess;
    PurgeSchedd *p = new PurgeSchedd();
    Machine::_allocFcn = saved;
    p->targetHost(string("zm2"));
    PurgeMachine *a = node("zn1", {"zm2.5.0", "zm2x.7.0", "zm2.5.1", "zm3.1.0"});
    PurgeMachine *b = node("zn2", {"zm2.5.0", "zm2", "zm2.9.0"});

    std::vector<string> ids;
    a->getTargetStepIds(string("zm2"), ids);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], string("5.0"));
    EXPECT_EQ(ids[1], string("5.1"));

    std::vector<ZvMachine *> machines = {a, b};
    std::vector<Job *> jobs;
    p->reconstructJobs(machines, jobs);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]->job_no, 5);
    EXPECT_EQ(jobs[0]->schedd_host, string("zm2"));
    ASSERT_EQ(jobs[0]->stepCount(), 2);
    EXPECT_EQ(jobs[1]->job_no, 9);
    UiLink<Step> *cur = nullptr;
    PurgeStep *s0 = dynamic_cast<PurgeStep *>(jobs[0]->getFirstStep(cur));
    PurgeStep *s1 = dynamic_cast<PurgeStep *>(jobs[0]->getNextStep(cur));
    ASSERT_TRUE(s0 && s1);
    EXPECT_EQ(s0->id(), string("zm2.5.0"));
    EXPECT_EQ(s1->id(), string("zm2.5.1"));
    EXPECT_EQ(s0->reconstructed, 1);
    EXPECT_EQ(machinesOf(s0), (std::vector<string>{"zn1", "zn2"}));
    EXPECT_EQ(machinesOf(s1), (std::vector<string>{"zn1"}));
    UiLink<Status> *sc = nullptr;
    Status *st = s0->machines->next(sc);
    EXPECT_EQ(st->state_code, Status::PENDING);
    EXPECT_EQ(st->purge_not_confirmed, 0);

    for (Job *j : jobs) j->rel_ref(nullptr);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
    delete p;
    NetProcess::theNetProcess = savedProcess;
    ZvNetProcess::theZvNetProcess = savedZvProcess;
}

}  // namespace
