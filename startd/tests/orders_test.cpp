// The job queue daemon's orders about one step, for steps this node does not run: their answers,
// the terminated records of steps that ended here, and step ids that would name other files.
#include <gtest/gtest.h>

#include "StartdHarness.h"
#include "fwork/TransStream.h"
#include "model/job/Status.h"
#include "stepfile/StatusFile.h"

using namespace zvtest;

namespace {

// A step order: the step id, then ints (a 'l' layout letter sends a 64-bit one), then the answer
// when one is expected (-100 when none came or none is read).
class StepAsk : public OutboundTransAction {
public:
    StepAsk(int number, std::string step, std::vector<long long> ints, std::string layout, bool answered,
            Event *done)
        : OutboundTransAction(number, SOCKET_STREAM),
          step_(std::move(step)),
          ints_(std::move(ints)),
          layout_(std::move(layout)),
          answered_(answered),
          done_(done) {
        routeCodes(2, 4);
    }
    ~StepAsk() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        string id(step_.c_str());
        bool ok = stream_->route(id);
        for (size_t i = 0; i < ints_.size() && ok; i++) {
            if (i < layout_.size() && layout_[i] == 'l') {
                long long v = ints_[i];
                ok = stream_->route(v);
            } else {
                int v = static_cast<int>(ints_[i]);
                ok = stream_->route(v);
            }
        }
        ok = ok && stream_->endofrecord(true);
        if (ok && answered_) {
            stream_->decode();
            int a = -100;
            ok = stream_->route(a) && stream_->skiprecord();
            if (ok) answer_ = a;
        }
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    std::string step_;
    std::vector<long long> ints_;
    std::string layout_;
    bool answered_;
    Event *done_;
    int answer_ = -100;
};

}  // namespace

class StartdOrdersTest : public StartdTest {
protected:
    int order(int number, const std::string &step, std::vector<long long> ints = {}, bool answered = true,
              const std::string &layout = "") {
        Event done;
        cm->send(new StepAsk(number, step, std::move(ints), layout, answered, &done), nodeAddr, startdPort);
        return done.wait();
    }
    // A status file of a step that ended here, with its dispatch time.
    void terminatedRecord(const std::string &step, int dispatch) {
        StatusFile f(string(step.c_str()), string((dir + "/execute/terminated").c_str()));
        f.owner(string("root"));
        ASSERT_EQ(f.create(), 0);
        ASSERT_EQ(f.save(StatusFile::DISPATCH_TIME, dispatch), 0);
        // What the daemon keeps of a step that completed here.
        Status *st = Status::allocate();
        st->get_ref(nullptr);
        st->machine_name = "n1";
        st->state_code = Status::COMPLETED;
        ASSERT_EQ(f.save(StatusFile::STATUS_RECORD, st), 0);
        st->rel_ref(nullptr);
        ASSERT_EQ(f.save(StatusFile::STEP_CLASS, string("small")), 0);
        for (int e : {StatusFile::OWNER_UID, StatusFile::STARTER_PID, StatusFile::INITIATOR_COUNT,
                      StatusFile::JOB_KEY, StatusFile::PRIMARY_NODE})
            ASSERT_EQ(f.save(e, 0), 0);
        for (int e : {StatusFile::TASK_CPU_SOFT, StatusFile::TASK_CPU_HARD}) ASSERT_EQ(f.save(e, -1LL), 0);
        std::ofstream(dir + "/execute/terminated/job_usage." + step) << "usage\n";
    }
};

TEST_F(StartdOrdersTest, OrdersForStepsThatDoNotRunHere) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    terminatedRecord("n1.7.0", 1234);
    struct Case {
        int number;
        const char *step;
        std::vector<long long> ints;
        int answer;
    } cases[] = {
        {53, "n1.5.0", {}, 0},      // no status file: the job queue daemon removes the step itself
        {55, "n1.7.0", {1234}, 2},  // ended here under that dispatch
        {55, "n1.7.0", {99}, 0},    // another dispatch
        {55, "n1.5.0", {1234}, 0},  // never here
        {56, "n1.5.0", {}, 1},      // vacate answers 1 before it looks
        {89, "n1.7.0", {}, 2},      // already terminated
        {89, "n1.5.0", {}, 0},     {64, "n1.5.0", {}, -1},  // no starter to start the executables
        {16, "n1.5.0", {9999}, 0},
    };
    for (auto &c : cases) EXPECT_EQ(order(c.number, c.step, c.ints), c.answer) << c.number << " " << c.step;
    std::ofstream(dir + "/execute/job_status.n1.6.0") << "x\n";
    EXPECT_EQ(order(53, "n1.6.0"), 1);
    order(35, "n1.5.0", {60, 1, 1}, false, "lii");
    EXPECT_TRUE(logHas("EXTEND_WALLCLOCK_LIMIT: Unable to locate job data for step n1.5.0.")) << log();
    order(95, "n1.5.0", {}, false);
    order(96, "n1.5.0", {}, false);
    EXPECT_TRUE(logHas("JOB_RESUME: Unable to locate job data for step n1.5.0.")) << log();
    EXPECT_NE(log().find("JOB_PREEMPT: Unable to locate job data for step n1.5.0."), std::string::npos);
    // The job queue daemon has taken the final status: the files go.
    order(17, "n1.7.0", {}, false);
    // Both files go; the daemon removes them one after the other.
    EXPECT_TRUE(eventually([&] {
        return !std::filesystem::exists(dir + "/execute/terminated/job_status.n1.7.0") &&
               !std::filesystem::exists(dir + "/execute/terminated/job_usage.n1.7.0");
    }));
}

TEST_F(StartdOrdersTest, AStepIdThatNamesOtherFilesIsRefused) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    std::ofstream(dir + "/job_status.precious") << "x\n";
    for (const char *bad : {"../../job_status.precious", "../x.1.0", ".hidden.1.0", "n1.x.0"}) {
        EXPECT_EQ(order(17, bad, {}, false), -100);
        EXPECT_EQ(order(53, bad), TransStream::REFUSAL) << bad;  // the listener's refusal, not an answer
    }
    EXPECT_TRUE(logHas("is not a step id")) << log();
    EXPECT_TRUE(std::filesystem::exists(dir + "/job_status.precious"));
}

namespace {
// An order cut short: its record ends before the step id. The answer is read when one comes.
class CutShort : public OutboundTransAction {
public:
    CutShort(int number, Event *done) : OutboundTransAction(number, SOCKET_STREAM), done_(done) {
        routeCodes(2, 4);
    }
    ~CutShort() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        bool ok = stream_->endofrecord(true);
        stream_->decode();
        int a = -100;
        if (ok && stream_->route(a) && stream_->skiprecord()) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    int answer_ = -100;
};
}  // namespace

// Each order that reads a step id, cut short before it: the order's own line (with the error
// where the line names it), the refusal, and the daemon serves the next order.
TEST_F(StartdOrdersTest, AnOrderCutShortBeforeItsStepIdIsLoggedAndTheDaemonServesOn) {
    writeConfig();
    start();
    ASSERT_TRUE(serving()) << log();
    struct Case {
        int number;
        const char *line;
    } cases[] = {
        {89, "COMPLETE_JOB: Cannot read Step id. errno = "},
        {64, "EXEC_START: Cannot read Step id. errno = "},
        {90, "StepLimit: Cannot read Step id. errno = "},
        {35, "EXTEND_WALLCLOCK_LIMIT: Cannot read step_id\n"},
        {95, "JOB_PREEMPT: Cannot read step_id\n"},
        {96, "JOB_RESUME: Cannot read step_id\n"},
        {53, "TERMINATE_JOB: Cannot read sid\n"},
        {16, "PURGE_JOB: Cannot read sid\n"},
        {17, "REMOVE_FILES: Cannot read step id\n"},
        {56, "VACATE_JOB: Can't receive sid\n"},
        {55, "VERIFY_JOB: Cannot read step id\n"},
    };
    for (auto &c : cases) {
        Event done;
        cm->send(new CutShort(c.number, &done), nodeAddr, startdPort);
        EXPECT_EQ(done.wait(), TransStream::REFUSAL) << c.number;
        EXPECT_TRUE(logHas(c.line)) << c.number << "\n" << log();
        std::string l = log();
        size_t at = l.find(c.line);
        // An errno line carries a number, not whatever the stack held.
        if (at != std::string::npos && std::string(c.line).find("errno = ") != std::string::npos) {
            const char *n = l.c_str() + at + strlen(c.line);
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(*n)) || *n == '-') << l.substr(at, 80);
        }
        EXPECT_EQ(order(53, "n1.5.0"), 0) << "after " << c.number << "\n" << log();
    }
}
