// The job query (31, 147) through the real negotiator: whatever attributes a filter names, each job
// carries its core (id, number, name, hosts, queue date, owner, steps with their state, class and
// priorities); the selections by lists and filters; and a step's state as the reports move it.
#include <vector>

#include "NegotiatorHarness.h"
#include "api/JobQuery.h"
#include "model/core/spec_numbers.h"
#include "model/request/QueryParms.h"

namespace {

// Holds one query's result together with a reference on each job in it, which the destructor gives
// back. Do not copy an Answer, or the references would be released twice, and do not use its jobs
// or steps after it has gone out of scope.
struct Answer {
    int count = -1;
    std::vector<Job *> jobs;
    ~Answer() {
        for (Job *j : jobs) j->rel_ref(nullptr);
    }
    Job *job(int n) const {
        for (Job *j : jobs)
            if (j->job_no == n) return j;
        return nullptr;
    }
    // Gives an empty vector for a job that is not in the answer, so a size of 0 can also mean that
    // the job was not selected. The cursor cur carries the position from getFirstStep to each
    // getNextStep.
    std::vector<Step *> steps(int n) const {
        std::vector<Step *> out;
        Job *j = job(n);
        if (!j) return out;
        UiLink<Step> *cur = nullptr;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) out.push_back(s);
        return out;
    }
};

}  // namespace

class QueryTest : public NegotiatorTest {
protected:
    // Sends a query from the job queue daemon stand-in's address.
    void query(QueryParms *p, Answer &a) {
        JobQuery q(cm_addr, cm_port);
        q.setSourceAddress(schedd_addr);
        a.count = q.query(p, a.jobs);
        // The parameters are released here, so a caller fills in its lists before the call and
        // must not touch them afterwards.
        zv_release_element(p);
    }
    QueryParms *parms(unsigned int flags, std::vector<int> filter = {}) {
        QueryParms *p = QueryParms::allocate();
        p->query_flags = flags;
        for (int f : filter) p->data_filter.insert(f);
        return p;
    }
    // Each call sends a fresh query for everything, which lets a test poll it until a state
    // changes. It returns -1 when the job or the step is not in the answer.
    int stateOf(int job, int step) {
        Answer a;
        query(parms(QueryParms::QUERY_ALL), a);
        for (Step *s : a.steps(job))
            if (s->step_no == step) return s->state_code;
        return -1;
    }
};

TEST_F(QueryTest, EveryJobCarriesItsCoreWhateverTheFilter) {
    start("NEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    // Just started, the job queue daemon's jobs not in: not ready, never an empty list.
    Answer early;
    query(parms(QueryParms::QUERY_ALL), early);
    EXPECT_EQ(early.count, JobQuery::kNotReady);
    EXPECT_TRUE(waitLog("Job query answered not ready: the job queue daemon on m2 has not sent its jobs yet"))
        << log();
    resetAndSync();
    // Once the daemon has synchronised, having no jobs is a real answer: the count is 0, no longer
    // kNotReady.
    Answer empty;
    query(parms(QueryParms::QUERY_ALL), empty);
    EXPECT_EQ(empty.count, 0);  // the ending integer alone
    // The job is given its host because a running step that names no machine would be discarded on
    // arrival as terminated.
    ASSERT_EQ(jobNew({onItsHost(
                  makeJob("m2", 1, {{Step::STATE_IDLE}, {Step::STATE_RUNNING}, {Step::STATE_COMPLETED}}))}),
              1);
    // Steps of a job are filed in step-number order, so the line for the last one, step 2, means
    // that steps 0 and 1 are in as well.
    ASSERT_TRUE(waitLog("Step m2.1.2 filed")) << log();
    // The job query command's standard filter names a few attributes; the core comes all the same.
    for (unsigned int flags : {QueryParms::QUERY_ALL, QueryParms::QUERY_USER}) {
        SCOPED_TRACE(flags);
        // Neither attribute named here is among those checked below. The user list matters to the
        // QUERY_USER pass alone; ann owns the job, so both passes must find it.
        QueryParms *p = parms(flags, {ZV_JOB_SUBMIT_TIME, ZV_STEP_DISPATCH_TIME});
        p->users.insert(string("ann"));
        Answer a;
        query(p, a);
        ASSERT_EQ(a.count, 1) << log();
        Job *j = a.job(1);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->id(), "m2.1");
        EXPECT_EQ(j->name, "job");
        EXPECT_EQ(std::string(j->scheddHost().c_str()), "m2");
        EXPECT_EQ(std::string(j->submit_host.c_str()), "m2");
        EXPECT_EQ(j->queue_date, 1700000000);
        EXPECT_EQ(std::string(j->owner().c_str()), "ann");
        std::vector<Step *> steps = a.steps(1);
        ASSERT_EQ(steps.size(), 3u);
        // The states in step-number order, so the loop also checks that the answer lists the steps
        // in that order.
        const int states[] = {Step::STATE_IDLE, Step::STATE_RUNNING, Step::STATE_COMPLETED};
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(steps[k]->id(), string::format("m2.1.%d", k));
            EXPECT_EQ(steps[k]->name, string::format("step%d", k));
            EXPECT_EQ(steps[k]->step_no, k);
            EXPECT_EQ(steps[k]->state_code, states[k]);
            // The class name is reached through JobStep, so the cast is asserted before the
            // pointer is used.
            JobStep *js = dynamic_cast<JobStep *>(steps[k]);
            ASSERT_NE(js, nullptr);
            EXPECT_EQ(js->stepVars()->class_name, "batch");
        }
    }
}

TEST_F(QueryTest, SelectionsByListsAndFilters) {
    start("NEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    resetAndSync();
    // Job 2 has three steps and the default owner, job 3 has one step and belongs to bob, so every
    // selection below can be told apart by its jobs and by the number of job 2's steps.
    ASSERT_EQ(jobNew({makeJob("m2", 2, {{Step::STATE_IDLE}, {Step::STATE_IDLE}, {Step::STATE_IDLE}}),
                      makeJob("m2", 3, {{Step::STATE_IDLE}}, "bob")}),
              1);
    ASSERT_TRUE(waitLog("Step m2.3.0 filed")) << log();
    // steps_of_2 is how many of job 2's steps must come back, with 0 where the job itself is not
    // selected.
    struct Case {
        const char *what;
        unsigned int flags;
        std::vector<std::string> users, hosts, steps, jobs;
        std::vector<int> expect_jobs;
        size_t steps_of_2;
    };
    // An empty list under its own flag selects nothing, while the group flag leaves both jobs in.
    // In the last row the flag is QUERY_JOBID alone, yet the step list counts too: m2.3 brings job
    // 3 whole and m2.2.1 brings job 2 with one step. The user list is not applied there, or bob
    // would have kept job 2 out.
    const Case cases[] = {
        {"all, whatever else",
         QueryParms::QUERY_ALL | QueryParms::QUERY_USER,
         {"nobody"},
         {},
         {},
         {},
         {2, 3},
         3},
        {"by owner", QueryParms::QUERY_USER, {"bob"}, {}, {}, {}, {3}, 0},
        {"owner list empty", QueryParms::QUERY_USER, {}, {}, {}, {}, {}, 0},
        {"by host", QueryParms::QUERY_HOST, {}, {"m2"}, {}, {}, {2, 3}, 3},
        {"host list empty", QueryParms::QUERY_HOST, {}, {}, {}, {}, {}, 0},
        {"group: not applied", QueryParms::QUERY_GROUP, {}, {}, {}, {}, {2, 3}, 3},
        {"one step of three", QueryParms::QUERY_STEPID, {}, {}, {"m2.2.1"}, {}, {2}, 1},
        {"job and step lists together",
         QueryParms::QUERY_JOBID,
         {"bob"},
         {},
         {"m2.2.1"},
         {"m2.3"},
         {2, 3},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QueryParms *p = parms(c.flags);
        // Whatever lists a case has are sent regardless of its flags, so the case shows which of
        // them the negotiator applies.
        for (auto &u : c.users) p->users.insert(string(u.c_str()));
        for (auto &h : c.hosts) p->hosts.insert(string(h.c_str()));
        for (auto &s : c.steps) p->steps.insert(string(s.c_str()));
        for (auto &j : c.jobs) p->jobs.insert(string(j.c_str()));
        Answer a;
        query(p, a);
        // The count is of jobs, not steps: one step chosen out of job 2's three still counts as 1.
        ASSERT_EQ(a.count, static_cast<int>(c.expect_jobs.size())) << log();
        for (int n : c.expect_jobs) EXPECT_NE(a.job(n), nullptr) << n;
        EXPECT_EQ(a.steps(2).size(), c.steps_of_2);
    }
}

TEST_F(QueryTest, TheStateAsTheReportsMoveIt) {
    start("NEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    resetAndSync();
    // Received pending: the negotiator files it starting.
    StepSpec pending{Step::STATE_PENDING};
    // The same dispatch time, 700, is given in both reports below.
    pending.dispatch = 700;
    ASSERT_EQ(jobNew({onItsHost(makeJob("m2", 4, {pending}))}), 1);
    ASSERT_TRUE(waitLog("Step m2.4.0 filed")) << log();
    EXPECT_EQ(stateOf(4, 0), Step::STATE_STARTING);
    // The effect of a report is polled for, since it need not show in the very next query. Running
    // must be seen before the second report goes out, so that each move is checked by itself.
    schedd->stepReport(9, "m2.4.0", 700, cm_addr, cm_port);
    EXPECT_TRUE(eventually([&] { return stateOf(4, 0) == Step::STATE_RUNNING; })) << log();
    schedd->stepReport(10, "m2.4.0", 700, cm_addr, cm_port, 0);
    EXPECT_TRUE(eventually([&] { return stateOf(4, 0) == Step::STATE_COMPLETED; })) << log();
}
