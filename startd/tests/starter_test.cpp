// The execute-node daemon's starters: prestarted starters kept at the run policy's level, their
// command line, their announcement and their end.
#include <gtest/gtest.h>

#include "StartdHarness.h"

using namespace zvtest;

namespace {

// A 129 from a process that is no starter of the daemon: the announced pid is someone else's.
class FakeAvailable : public OutboundTransAction {
public:
    FakeAvailable(int pid, Event *done) : OutboundTransAction(129, SOCKET_STREAM), pid_(pid), done_(done) {
        routeCodes(5, 4);
    }
    // Posting from the destructor wakes the waiter on every path, whether or not do_command ran to
    // its end. The Event is only borrowed, so it must outlive the transaction.
    ~FakeAvailable() override { done_->do_post(status_); }
    int do_command() override {
        stream_->encode();
        // 1 means only that the pid and the end of the record went out. No answer is read, so a
        // refusal by the daemon does not show in this status.
        status_ = stream_->route(pid_) && stream_->endofrecord(true) ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    int pid_;
    Event *done_;
};

}  // namespace

class StarterTest : public StartdTest {
protected:
    // The pids are listed anew on each try, because starters may still be coming up. Exactly n
    // must be listed, so one too many fails the check just as one too few does.
    bool allHave(size_t n, const std::string &text) {
        return eventually([&] {
            auto pids = starterPids();
            if (pids.size() != n) return false;
            for (int p : pids)
                if (events(p).find(text) == std::string::npos) return false;
            return true;
        });
    }
};

TEST_F(StarterTest, PrestartedStartersAreStartedAnnouncedAndEnded) {
    writeConfig("PRESTARTED_STARTERS = 2\nMAX_STARTERS = 4\n");
    std::filesystem::create_directories(dir + "/cores");
    start({"-f", "-C", dir + "/cores"});
    ASSERT_TRUE(allHave(2, "announced")) << log();
    for (int p : starterPids()) {
        std::string e = events(p);
        EXPECT_NE(e.find("argv Zelva_starter -p 111 -c " + dir + "/comm -C " + dir + "/cores\n"),
                  std::string::npos)
            << e;
        EXPECT_NE(e.find("CHECKPOINT=yes"), std::string::npos) << e;
        EXPECT_NE(e.find("euid=0"), std::string::npos) << e;
    }
    EXPECT_EQ(log().find("is not found in spawned_prestarters list"), std::string::npos) << log();
    kill(pid, SIGHUP);
    EXPECT_TRUE(allHave(2, "SIGHUP")) << log();
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(), 0) << log();
    // The daemon has already exited here, so this relies on starterPids() still listing starters
    // that were told to end.
    EXPECT_TRUE(allHave(2, "SIGTERM")) << log();
}

TEST_F(StarterTest, TheRunPolicyBoundsThePrestartedStarters) {
    // With 3 asked for and at most 1 allowed, the lower bound wins: one starter is expected, and
    // the log line names both values.
    writeConfig("PRESTARTED_STARTERS = 3\nMAX_STARTERS = 1\n");
    start();
    ASSERT_TRUE(allHave(1, "announced")) << log();
    EXPECT_TRUE(logHas("Prestarted_starters value( 3) can't be more the Max_starters( 1).")) << log();
    ASSERT_TRUE(serving());
    // Counted again once the daemon serves, to catch a further starter begun after the first was
    // announced.
    EXPECT_EQ(starterPids().size(), 1u);
}

TEST_F(StarterTest, ADrainedNodeKeepsNoPrestartedStarters) {
    writeConfig("PRESTARTED_STARTERS = 2\nMAX_STARTERS = 4\n");
    start({"-f", "-d"});
    ASSERT_TRUE(cm->waitFor(20)) << log();
    EXPECT_TRUE(eventually([&] {
        for (auto &r : cm->records())
            if (r.number == 20 && !r.strings.empty() && r.strings.back() == "Drain") return true;
        return false;
    })) << log();
    // Whatever the first pass started before the drain is ended by it.
    EXPECT_TRUE(eventually([&] {
        // An empty list passes too: the drain may come before any starter was begun.
        for (int p : starterPids())
            if (events(p).find("SIGTERM") == std::string::npos) return false;
        return true;
    })) << log();
}

TEST_F(StarterTest, AnAnnouncementFromAnotherProcessIsRefused) {
    writeConfig("PRESTARTED_STARTERS = 1\nMAX_STARTERS = 4\n");
    start();
    ASSERT_TRUE(allHave(1, "announced")) << log();
    // The pid is that of a real, announced starter, so only the sender is wrong: the transaction
    // comes from the test's own process.
    int starter = starterPids()[0];
    Event done;
    MachineQueue *q = new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM,
                                       string((dir + "/comm/zelva_startd_stream").c_str()), 0);
    q->enQueue(new FakeAvailable(starter, &done), nullptr);
    // Waiting here also keeps the Event on the stack until the transaction has posted to it.
    EXPECT_EQ(done.wait(), 1);
    q->rel_ref(nullptr);
    EXPECT_TRUE(logHas("AvailableStarterCmd refused")) << log();
}
