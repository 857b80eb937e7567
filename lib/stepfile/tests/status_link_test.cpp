// The model's records on their files: a Status saved at each change and read back after a
// restart, a dispatch usage with its usage file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "TempDir.h"
#include "TestLog.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "stepfile/StatusFile.h"
#include "stepfile/UsageFile.h"

namespace {

const char *kStep = "node1.31.2";

template <class T>
struct Held {
    Held() : p(T::allocate()) { p->get_ref(nullptr); }
    ~Held() { p->rel_ref(nullptr); }
    T *operator->() const { return p; }
    T *p;
};

class StatusLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "status and usage files are root's; run the tests as root";
    }
    zvtest::TempDir dir{"zvstatlink"};
};

TEST_F(StatusLinkTest, AStatusIsSavedAtEachChangeAndRestoredAfterARestart) {
    StatusFile file(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(file.create(), 0);
    Held<Status> st;
    st->machine_name = "node1";
    st->dispatchUsage = DispatchUsage::allocate();
    st->dispatchUsage->get_ref(nullptr);
    st->dispatchUsage->job_usage->ru_utime_sec = 77;
    st->statusFile(&file);
    EXPECT_EQ(st->state(Status::PENDING), 0);
    EXPECT_EQ(st->state(Status::RUNNING), 0);
    EXPECT_EQ(st->startTime(1700000000), 0);
    st->setMessage("Starter terminated abnormally without reporting status.", Status::MSG_ERROR);

    // The restarted daemon's record of the same step, on its own object of the same file.
    StatusFile again(string(dir.path().c_str()) + "/job_status." + kStep);
    Held<Status> back;
    back->statusFile(&again);
    ASSERT_EQ(back->restoreStatus(), 0);
    EXPECT_STREQ(back->machine_name.c_str(), "node1");
    EXPECT_EQ(back->state_code, Status::RUNNING);
    EXPECT_EQ(back->old_state, Status::PENDING);
    EXPECT_EQ(back->start_time, 1700000000);
    ASSERT_EQ(back->messages.size(), 1);
    EXPECT_EQ(back->msg_level_code, Status::MSG_ERROR);
    // The usage lives in its own file, not in the status record.
    EXPECT_EQ(back->dispatchUsage, nullptr);

    // A status whose file is gone reports the failed save; without a file nothing is saved.
    ASSERT_EQ(unlink(file.path().c_str()), 0);
    zvtest::TestLog log;
    EXPECT_NE(st->state(Status::VACATED), 0);
    EXPECT_EQ(st->state_code, Status::VACATED);
    EXPECT_NE(back->restoreStatus(), 0);
    Held<Status> loose;
    EXPECT_EQ(loose->state(Status::READY), 0);
    EXPECT_NE(loose->restoreStatus(), 0);
}

// A starter's final report folded into the node's status: the file, which outlives the daemon
// and is reported again after a restart, has the end with its exit status and message.
TEST_F(StatusLinkTest, AFinalReportIsSavedWithItsExitStatusAndMessages) {
    StatusFile file(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(file.create(), 0);
    Held<Status> st;
    st->machine_name = "node1";
    st->statusFile(&file);
    ASSERT_EQ(st->state(Status::RUNNING), 0);
    Held<Status> report;
    report->state_code = Status::COMPLETED;
    report->exitStatus = 7 << 8;
    report->end_time = 1700000100;
    report->messages.insert("the task ended");
    report->msg_level_code = Status::MSG_ERROR;
    st->update(*report.p);

    StatusFile again(string(dir.path().c_str()) + "/job_status." + kStep);
    Held<Status> back;
    back->statusFile(&again);
    ASSERT_EQ(back->restoreStatus(), 0);
    EXPECT_EQ(back->state_code, Status::COMPLETED);
    EXPECT_EQ(back->old_state, Status::RUNNING);
    EXPECT_EQ(back->exitStatus, 7 << 8);
    EXPECT_EQ(back->end_time, 1700000100);
    EXPECT_EQ(back->messages.size(), 1);
}

TEST(StatusPreemptable, OnlyAnActiveStepCanBePreemptedOrResumed) {
    Held<Status> st;
    for (int code = 0; code <= 22; code++) {
        st->state_code = code;
        bool active = (code >= 1 && code <= 5) || (code >= 18 && code <= 20);
        EXPECT_EQ(st->isPreemptable(), active) << code;
    }
}

TEST(DispatchUsageEvents, UpdateEventAndAssign) {
    Held<DispatchUsage> du;
    EXPECT_EQ(du->update_event(1, string("completed"), 1234), 1234);
    EXPECT_EQ(du->update_event(0, string("ignored"), 99), 99);  // a plain pass names no event
    du->update_event(2, string("admin"), 2000);
    ASSERT_EQ(du->event_names.size(), 2);
    EXPECT_STREQ(du->event_names[0].c_str(), "completed");
    EXPECT_EQ(du->event_times[0], 1234);
    EXPECT_STREQ(du->last_acct_event.c_str(), "admin");
    du->job_usage->ru_utime_sec = 5;
    du->starter_usage->ru_stime_sec = 6;

    // What a machine's status takes from a received record replaces what it had.
    Held<DispatchUsage> mine;
    mine->job_usage->ru_utime_sec = 1000;
    mine->update_event(1, string("started"), 1);
    mine->assign(*du.p);
    EXPECT_EQ(mine->job_usage->ru_utime_sec, 5);
    EXPECT_EQ(mine->starter_usage->ru_stime_sec, 6);
    ASSERT_EQ(mine->event_names.size(), 2);
    EXPECT_EQ(mine->event_times[1], 2000);
    EXPECT_STREQ(mine->last_acct_event.c_str(), "admin");
    mine->assign(*mine.p);  // itself: unchanged
    EXPECT_EQ(mine->event_names.size(), 2);
}

// A usage file holding values no usage can have is read as no usage, with a log line.
TEST_F(StatusLinkTest, AUsageFileWithNegativeOrAbsurdValuesReadsAsNone) {
    struct Case {
        const char *name;
        void (*spoil)(DispatchUsage *);
    } cases[] = {
        {"negative user time", [](DispatchUsage *d) { d->job_usage->ru_utime_sec = -1; }},
        {"negative counter", [](DispatchUsage *d) { d->starter_usage->counters[3] = -5; }},
        {"microseconds of a second or more", [](DispatchUsage *d) { d->job_usage->ru_stime_usec = 1000000; }},
        {"negative event time", [](DispatchUsage *d) { d->update_event(1, string("started"), -3); }},
        {"events without times", [](DispatchUsage *d) { d->event_names.insert(string("lost")); }},
    };
    for (const auto &c : cases) {
        Held<DispatchUsage> w;
        w->job_usage->ru_utime_sec = 10;
        c.spoil(w.p);
        UsageFile *uf = new UsageFile(string(kStep), string(dir.path().c_str()));
        w->usageFile(uf);
        EXPECT_EQ(uf->usage(), w.p);
        ASSERT_EQ(uf->fileWrite(), 0) << c.name;

        Held<DispatchUsage> r;
        r->usageFile(new UsageFile(string(kStep), string(dir.path().c_str())));
        zvtest::TestLog log;
        EXPECT_EQ(r->usageFile()->fileRead(), 1) << c.name;
        EXPECT_FALSE(log.matching("not valid").empty()) << c.name;
        EXPECT_EQ(r->job_usage->ru_utime_sec, 0) << c.name;
        EXPECT_EQ(r->event_names.size(), 0) << c.name;
    }
    // A detached file is the caller's, no longer linked.
    Held<DispatchUsage> d;
    d->usageFile(new UsageFile(string(kStep), string(dir.path().c_str())));
    UsageFile *f = d->detachUsageFile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->usage(), nullptr);
    EXPECT_EQ(d->usageFile(), nullptr);
    delete f;
}

}  // namespace
