/*
 * Checks a lock that readers share and writers hold alone, and the log lines written when it is
 * taken and released. The blocking tests hold the lock in the test thread, start contenders on
 * threads of their own, wait a fixed time to see that nobody got in, then release and poll until
 * they do. The trace tests run one operation per table row on a fresh lock and look for the
 * expected text in the captured log. Each release is part of the test's flow: a contender is
 * joined when it goes out of scope, so a lock left held would hang the test.
 */
#include "thread/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "thread/LockTrace.h"
#include "thread/SemInternal.h"
#include "thread_test_support.h"

using zvtest::eventually;
using zvtest::settle;
using zvtest::TestLog;

namespace {

// A thread that takes the lock (exclusively or shared), notes that it got in and lets go again.
class Contender {
public:
    Contender(Semaphore &s, bool exclusive)
        : thread_([this, &s, exclusive] {
              // The constructor returns at once; blocking in p or pr happens on the new thread, so
              // the test goes on while the contender waits.
              if (exclusive)
                  s.p();
              else
                  s.pr();
              got_ = true;
              // The flag goes up before the release, so got() being true doesn't yet mean that the
              // lock is free again; only the join in the destructor shows that.
              s.v();
          }) {}
    ~Contender() { thread_.join(); }
    bool got() const { return got_; }

private:
    // Declared before thread_ because members are initialized in this order: the thread may set
    // the flag as soon as it starts, and a later initialization would wipe that out.
    std::atomic<bool> got_{false};
    std::thread thread_;
};

}  // namespace

TEST(Semaphore, SharedHoldersCoexistAndExcludeAWriter) {
    Semaphore s(1, 0);
    s.pr();
    s.pr();
    EXPECT_EQ(s.sharedLocks(), 2);
    EXPECT_STREQ(s.state(), SemInternal::SHARED);

    {
        // Two shared holds need two releases: after the first v one reader is left and the writer
        // must still wait, after the second it gets in.
        Contender w(s, true);
        settle();
        EXPECT_FALSE(w.got()) << "a writer got in past two shared holders";
        s.v();
        settle();
        EXPECT_FALSE(w.got()) << "a writer got in past one shared holder";
        s.v();
        EXPECT_TRUE(eventually([&] { return w.got(); }));
    }
    // The inner scope has joined the writer by now, so its own v has run and the state can be read
    // without a race.
    EXPECT_STREQ(s.state(), SemInternal::UNLOCKED);
    EXPECT_EQ(s.value(), 1);
}

TEST(Semaphore, WriterExcludesReadersAndWriters) {
    Semaphore s;
    s.p();
    EXPECT_STREQ(s.state(), SemInternal::EXCLUSIVE);
    // Both wait on the same exclusive hold. The order in which they get in is left open; each lets
    // go after its turn, so one release by the test is enough for both.
    Contender r(s, false), w(s, true);
    settle();
    EXPECT_FALSE(r.got() || w.got());
    s.v();
    EXPECT_TRUE(eventually([&] { return r.got() && w.got(); }));
}

TEST(Semaphore, WaitingWriterHoldsBackNewReaders) {
    Semaphore s;
    s.pr();
    Contender w(s, true);
    settle();  // the writer is now waiting
    // The lock is held shared at this point, so without the waiting writer this reader would get
    // in at once.
    Contender r(s, false);
    settle();
    EXPECT_FALSE(r.got()) << "a new reader overtook a waiting writer";
    s.v();
    EXPECT_TRUE(eventually([&] { return w.got() && r.got(); }));
}

// Reading and writing the counter in separate steps makes a lost update likely if two threads are
// ever inside together. With exclusion the 8 threads add 2000 each, which gives exactly 16000.
TEST(Semaphore, MutualExclusionUnderContention) {
    Semaphore s;
    int counter = 0;  // guarded by s only
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                s.p();
                int c = counter;
                counter = c + 1;
                s.v();
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, 16000);
}

TEST(Semaphore, ReleasedByAnotherThread) {
    // Made held (value 0): the waiter blocks until some other thread releases it.
    Semaphore done(0, 0);
    EXPECT_STREQ(done.state(), SemInternal::EXCLUSIVE);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        done.p();
        passed = true;
    });
    settle();
    EXPECT_FALSE(passed);
    std::thread releaser([&] { done.v(nullptr); });
    releaser.join();
    EXPECT_TRUE(eventually([&] { return passed.load(); }));
    waiter.join();
    // Taken by the waiter, released by this thread.
    done.v();
    EXPECT_STREQ(done.state(), SemInternal::UNLOCKED);
}

// A lock built with two shared holds counts as if pr had been called twice: nobody calls pr here,
// yet two releases are needed before the writer gets in.
TEST(Semaphore, StartsHeldByReaders) {
    Semaphore s(1, 2);
    EXPECT_EQ(s.sharedLocks(), 2);
    Contender w(s, true);
    s.v();
    settle();
    EXPECT_FALSE(w.got());
    s.v();
    EXPECT_TRUE(eventually([&] { return w.got(); }));
}

TEST(Semaphore, ReleaseWhenNotHeldIsRefusedAndLogged) {
    TestLog log(D_ALWAYS);
    Semaphore s;
    s.p();
    s.v();
    s.v();  // second release: nobody holds it
    auto lines = log.matching("release of a lock that is not held");
    ASSERT_EQ(lines.size(), 1u);
    // The refused release did not raise the value: the lock still excludes.
    EXPECT_EQ(s.value(), 1);
    // Had the extra release raised the value to 2, this p would leave room for one more exclusive
    // holder and the contender below would get in.
    s.p();
    Contender w(s, true);
    settle();
    EXPECT_FALSE(w.got()) << "a double release let two exclusive holders in";
    s.v();
    EXPECT_TRUE(eventually([&] { return w.got(); }));
}

// The trace lines, written with the state they report.
struct TraceCase {
    // Becomes the test's name, so it must be unique in the table.
    const char *label;
    void (*op)(Semaphore &);
    // Compared with the end of a logged line, so whatever the log puts in front doesn't matter,
    // but the closing newline does.
    const char *expected;
};

const char *const FN = "int cm::createJobKey()";

// One locking call writes two lines, a request with the state before and a "Got" line with the
// state after. That is why pairs such as write and write-got run the same operation and differ
// only in the text they look for.
const TraceCase kTraceCases[] = {
    {"write", [](Semaphore &s) { LockTrace::write_lock(FN, "job key lock", s); },
     "LOCK: (int cm::createJobKey()) Attempting to lock job key lock for write.  Current state is Unlocked, "
     "0 shared locks\n"},
    {"write-got", [](Semaphore &s) { LockTrace::write_lock(FN, "job key lock", s); },
     "int cm::createJobKey() : Got job key lock write lock.  state = Locked Exclusive, 0 shared locks\n"},
    {"read", [](Semaphore &s) { LockTrace::read_lock(FN, "MachineSync", s); },
     "LOCK: (int cm::createJobKey()) Attempting to lock MachineSync for read.  Current state is Unlocked, 0 "
     "shared locks\n"},
    {"read-got", [](Semaphore &s) { LockTrace::read_lock(FN, "MachineSync", s); },
     "int cm::createJobKey() : Got MachineSync read lock.  state = Shared Lock, 1 shared locks\n"},
    {"release",
     [](Semaphore &s) {
         // One shared hold is taken first and the line still reports 1 shared lock: release states
         // the count before it lets go. config_release below reports what remains, so there two
         // holds are taken to read 1.
         s.pr();
         LockTrace::release(FN, "MachineSync", s);
     },
     "LOCK: (int cm::createJobKey()) Releasing lock on MachineSync.  state = Shared Lock, 1 shared locks\n"},
    {"init-exclusive",
     [](Semaphore &) {
         // Uses a lock of its own, since the one handed in starts unlocked and this line must
         // report a lock that was held from its construction.
         Semaphore held(0, 0);
         LockTrace::trace_initialized_exclusive(FN, "shutdown_sync", held);
     },
     "LOCK: (int cm::createJobKey()) Initialized lock shutdown_sync as held exclusive.  Current state is "
     "Locked Exclusive, 0 "
     "shared locks\n"},
    {"init-shared",
     [](Semaphore &) {
         Semaphore held(1, 2);
         LockTrace::trace_initialized_shared(FN, "listening_count", 2, held);
     },
     "LOCK: (int cm::createJobKey()) Initialized lock listening_count as held for read by 2 readers.  "
     "Current state is Shared "
     "Lock, 2 shared locks\n"},
    {"config-release",
     [](Semaphore &s) {
         s.pr();
         s.pr();
         LockTrace::config_release(FN, s);
     },
     "LOCK: int cm::createJobKey(): Unlocked Configuration, (Current state is Shared Lock, remaining shared "
     "locks = 1)\n"},
    {"config-write", [](Semaphore &s) { LockTrace::config_write_lock(FN, s); },
     "int cm::createJobKey(): Got Configuration write lock, (Current state is Locked Exclusive)\n"},
    {"config-write-request", [](Semaphore &s) { LockTrace::config_write_lock(FN, s); },
     "LOCK: int cm::createJobKey(): Attempting to lock Configuration for write, (Current state is "
     "Unlocked)\n"},
    {"config-read", [](Semaphore &s) { LockTrace::config_read_lock(FN, s); },
     "int cm::createJobKey(): Got Configuration read lock, (Current state is Shared Lock, shared locks = "
     "1)\n"},
    {"config-read-request", [](Semaphore &s) { LockTrace::config_read_lock(FN, s); },
     "LOCK: int cm::createJobKey(): Attempting to lock Configuration for read, (Current state is "
     "Unlocked)\n"},
};

class LockTraceLines : public ::testing::TestWithParam<TraceCase> {};

TEST_P(LockTraceLines, WritesTheLine) {
    const TraceCase &c = GetParam();
    TestLog log(D_ALWAYS | D_LOCKING);
    Semaphore s;
    c.op(s);
    bool found = false;
    // The size test comes first because the subtraction is unsigned: for a line shorter than the
    // expected text it would wrap to a huge offset and compare would throw.
    for (const std::string &l : log.lines())
        if (l.size() >= std::strlen(c.expected) &&
            l.compare(l.size() - std::strlen(c.expected), std::string::npos, c.expected) == 0)
            found = true;
    EXPECT_TRUE(found) << "missing: " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(All, LockTraceLines, ::testing::ValuesIn(kTraceCases),
                         [](const ::testing::TestParamInfo<TraceCase> &i) {
                             std::string n = i.param.label;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "write-got" becomes "write_got".
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// The flag governs the lines, not the locking: the pair of macros must still leave the lock free.
TEST(LockTrace, SilentWithoutTheLockingFlag) {
    TestLog log(D_ALWAYS);
    Semaphore s;
    ZV_WRITE_LOCK(s, "quiet");
    ZV_RELEASE_LOCK(s, "quiet");
    EXPECT_TRUE(log.matching("LOCK:").empty());
    EXPECT_STREQ(s.state(), SemInternal::UNLOCKED);
}

TEST(LockTrace, MacrosNameTheCallingOperation) {
    TestLog log(D_ALWAYS | D_LOCKING);
    Semaphore s;
    ZV_READ_LOCK(s, "classpath");
    ZV_RELEASE_LOCK(s, "classpath");
    auto lines = log.matching("Releasing lock on classpath.");
    ASSERT_EQ(lines.size(), 1u);
    // The class name is put together by GoogleTest from the suite and test names, so renaming this
    // test means changing the text here too.
    EXPECT_NE(lines[0].find("LOCK: (virtual void LockTrace_MacrosNameTheCallingOperation_Test::TestBody())"),
              std::string::npos)
        << lines[0];
}
