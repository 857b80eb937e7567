// The job queue daemon's step reports through the real negotiator: each report against each state
// a received step can be in (applied or refused as the state table says), and the reports that are
// logged and dropped: a stale dispatch, an unknown step, another machine's report, one cut short.
#include <vector>

#include "NegotiatorHarness.h"

namespace {

// Whether the log shows a state change of step id to the named state.
bool hasChange(const std::string &log, const std::string &id, const std::string &to) {
    std::string want = "(cur)->" + to + "(new)";
    std::string line = id + " state change ";
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) {
        size_t end = log.find('\n', p);
        if (log.substr(p, end - p).find(want) != std::string::npos) return true;
    }
    return false;
}

struct ReportCase {
    int state;            // as the job queue daemon sends it
    int report;           // 114, 9, 10, 12, 8, 11, 98, 99
    const char *outcome;  // the state it moves to, or the start of the refusal line
    bool applied;
};

// The received codes file as: 0 Idle, 1 Starting, 3 Running, 6 Removed (a removal then cancels it
// in place), 7 Vacate Pending, 8 Completed, 20 Preempted, 22 Resume Pending.
const ReportCase kCases[] = {
    {Step::STATE_IDLE, 9, "not found in pending queue by JobStarted command", false},
    {Step::STATE_IDLE, 10, "found neither pending, starting, running", false},
    {Step::STATE_IDLE, 12, "found neither pending, starting, running, preempt pending", false},
    {Step::STATE_IDLE, 8, "Removed", true},
    {Step::STATE_PENDING, 9, "Running", true},
    {Step::STATE_PENDING, 10, "Completed", true},
    {Step::STATE_RUNNING, 9, "not found in pending queue by JobStarted command", false},
    {Step::STATE_RUNNING, 10, "Completed", true},
    {Step::STATE_RUNNING, 12, "Idle", true},
    {Step::STATE_RUNNING, 11, "Idle", true},
    {Step::STATE_RUNNING, 8, "Removed", true},
    {Step::STATE_RUNNING, 114, "not found in resume pending state by JobStarting command", false},
    {Step::STATE_VACATE_PENDING, 10, "Completed", true},
    {Step::STATE_VACATE_PENDING, 12, "Idle", true},
    {Step::STATE_REMOVE_PENDING, 8, "Canceled", true},
    {Step::STATE_REMOVE_PENDING, 10, "found neither pending, starting, running", false},
    {Step::STATE_COMPLETED, 8, "found already completed by JobRemoved command", false},
    {Step::STATE_COMPLETED, 12, "found neither pending, starting, running, preempt pending", false},
    {Step::STATE_PREEMPTED, 114, "not found in resume pending state by JobStarting command", false},
    {Step::STATE_PREEMPTED, 10, "Completed", true},
    {Step::STATE_RESUME_PENDING, 114, "Starting", true},
    {Step::STATE_RESUME_PENDING, 11, "Idle", true},
    // The preempted and resumed reports: only Preempt Pending takes 98, only Resume Pending 99.
    {Step::STATE_RUNNING, 98, "not found in preempt pending state by JobPreempted command", false},
    {Step::STATE_PREEMPTED, 98, "not found in preempt pending state by JobPreempted command", false},
    {Step::STATE_PREEMPTED, 99, "not found in resume pending state by JobResumed command", false},
    {Step::STATE_RUNNING, 99, "not found in resume pending state by JobResumed command", false},
    {Step::STATE_RESUME_PENDING, 99, "Running", true},
};

}  // namespace

class ReportTest : public NegotiatorTest {};

TEST_F(ReportTest, EachReportAgainstEachState) {
    // Jobs of ended steps stay long enough to be reported on.
    start("NEGOTIATOR_REMOVE_COMPLETED = 3600\n");
    resetAndSync();
    std::vector<Job *> jobs;
    int n = 100;
    for (const ReportCase &c : kCases) jobs.push_back(onItsHost(makeJob("m2", n++, {{c.state}})));
    ASSERT_EQ(jobNew(jobs), 1);
    ASSERT_TRUE(waitLog("Step m2." + std::to_string(n - 1) + ".0 filed")) << log();
    n = 100;
    for (const ReportCase &c : kCases) {
        std::string id = "m2." + std::to_string(n++) + ".0";
        Event done;
        schedd->stepReport(c.report, id, 0, cm_addr, cm_port, 0, "", &done);
        // Every report is answered 1, applied or not.
        EXPECT_EQ(done.wait(), 1) << id;
        if (c.applied) {
            EXPECT_TRUE(eventually([&] { return hasChange(log(), id, c.outcome); }))
                << id << " state " << c.state << " report " << c.report << "\n"
                << log();
        } else {
            EXPECT_TRUE(waitLog("Step " + id + " " + c.outcome)) << id << " report " << c.report;
        }
    }
    EXPECT_TRUE(running());
}

TEST_F(ReportTest, StaleUnknownForeignAndCutShortReportsAreDropped) {
    start();
    resetAndSync();
    StepSpec run{Step::STATE_RUNNING};
    run.dispatch = 500;
    ASSERT_EQ(jobNew({onItsHost(makeJob("m2", 200, {run})), onItsHost(makeJob("m2", 201, {run}))}), 1);
    ASSERT_TRUE(waitLog("Step m2.201.0 filed")) << log();
    // A vacate about an earlier dispatch changes nothing; a removal is applied whatever it carries.
    schedd->stepReport(12, "m2.200.0", 400, cm_addr, cm_port);
    EXPECT_TRUE(waitLog("Step m2.200.0 dispatch time, ")) << log();
    EXPECT_FALSE(hasChange(log(), "m2.200.0", "Idle"));
    schedd->stepReport(8, "m2.200.0", 400, cm_addr, cm_port);
    EXPECT_TRUE(eventually([&] { return hasChange(log(), "m2.200.0", "Removed"); })) << log();
    // An unknown step.
    Event unknown;
    schedd->stepReport(9, "m2.999.0", 0, cm_addr, cm_port, 0, "", &unknown);
    EXPECT_EQ(unknown.wait(), 1);
    EXPECT_TRUE(waitLog("Step m2.999.0 not found by JobStarted command."));
    // Only the step's own job queue daemon moves it.
    auto body = [](ZvStream &s) {
        string id("m2.201.0");
        int d = 500, code = 0;
        return s.route(id) && s.route(d) && s.route(code);
    };
    master->peer().send(new StandInOrder(10, body, true), cm_addr, cm_port);
    EXPECT_TRUE(waitLog("JobCompleted command for step m2.201.0 from cm1 ignored")) << log();
    EXPECT_FALSE(hasChange(log(), "m2.201.0", "Completed"));
    // Cut short: the id alone where the dispatch time must follow. No answer, nothing moves.
    Event cut;
    auto shortBody = [](ZvStream &s) {
        string id("m2.201.0");
        return s.route(id);
    };
    schedd->peer().send(new StandInOrder(12, shortBody, true), cm_addr, cm_port);
    EXPECT_TRUE(waitLog("Cannot receive dispatch_time for step m2.201.0 JobVacated command")) << log();
    EXPECT_FALSE(hasChange(log(), "m2.201.0", "Idle"));
    // A completion code that cannot be read completes the step with 1000.
    schedd->stepReport(9, "m2.201.0", 500, cm_addr, cm_port);
    auto noCode = [](ZvStream &s) {
        string id("m2.201.0");
        int d = 500;
        return s.route(id) && s.route(d);
    };
    schedd->peer().send(new StandInOrder(10, noCode, true), cm_addr, cm_port);
    EXPECT_TRUE(waitLog("Cannot receive JobCompleted completion code for step m2.201.0")) << log();
    EXPECT_TRUE(eventually([&] { return hasChange(log(), "m2.201.0", "Completed"); })) << log();
    EXPECT_TRUE(running());
}
