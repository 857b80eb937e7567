// Children with real processes: a start whose program cannot run is a failed start with the
// child's reason, the usage known at reaping, a start as a user through zvsetpenv, the step
// limits as rlimits, and the removal of a user's files by a child that is the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestLog.h"
#include "TestUsers.h"
#include "fwork/NetProcess.h"
#include "fwork/Process.h"
#include "fwork/ProcessLimit.h"
#include "fwork/UserFileRemover.h"
#include "security/ZvIdentity.h"
#include "security/zvsetpenv.h"
#include "thread/Event.h"

using namespace zvtest;

namespace {

// A file that cannot be opened gives an empty string, not an error. The scan of /proc at the end
// of this file counts on that for a thread that has gone.
std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone, and a removed link counts as gone while its target stays.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Records which parent-side hooks ran.
class Watched : public Process {
public:
    explicit Watched(bool fail_setup = false, bool shared = false)
        : fail_setup_(fail_setup), shared_(shared) {}
    // The failing setup leaves its reason in errno before it returns nonzero. EACCES is the value
    // the parent is then expected to find in execErrno().
    int initialize() override {
        if (!fail_setup_) return 0;
        errno = EACCES;
        return 1;
    }
    bool startsInSharedMemory() const override { return shared_; }
    void init_failure() override { ++init_failures; }
    void exec_failure() override { ++exec_failures; }
    void terminated() override { ++ends; }
    // Atomic, so the counts hold whichever thread runs a hook while the test reads them.
    std::atomic<int> init_failures{0}, exec_failures{0}, ends{0};

private:
    bool fail_setup_;
    bool shared_;
};

}  // namespace

// One failed start and what the parent must see of it. The value in err is expected twice, in
// errno after the call and in execErrno(). Just one of the two failure counts is 1 in each case,
// depending on whether setup or exec failed.
struct FailedStartCase {
    const char *name;
    bool fail_setup;
    const char *path;
    int err;
    int init_failures, exec_failures;
    bool shared;  // the child starts in the parent's memory
};

class FailedStartTest : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStartTest, ChildTellsWhyAndNoEndIsReported) {
    const FailedStartCase &c = GetParam();
    // Each test here that spawns a watched child calls this first, so the call has to bear
    // repetition within one process.
    NetProcess::startSignalThread();
    Watched p(c.fail_setup, c.shared);
    Event ev;
    char *argv[] = {const_cast<char *>("prog"), nullptr};
    // Cleared so that an error left by an earlier call cannot pass for the one this start reports.
    errno = 0;
    EXPECT_EQ(Process::spawnv(&p, &ev, -1, nullptr, c.path, argv), -1);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(p.execErrno(), c.err);
    EXPECT_EQ(p.init_failures.load(), c.init_failures);
    EXPECT_EQ(p.exec_failures.load(), c.exec_failures);
    // Reaped by the start itself: no end and no event for a child that never ran.
    EXPECT_TRUE(p.done());
    EXPECT_EQ(p.ends.load(), 0);
    EXPECT_FALSE(ev.posted());
}

// The same three failures run with an ordinary child and with one in shared memory, and must look
// alike to the parent. "/" exists but cannot be executed, which exec reports as EACCES, not
// ENOENT. /bin/true would run, so in the setup cases only initialize() can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartTest,
    ::testing::Values(FailedStartCase{"missing_program", false, "/nonexistent/prog", ENOENT, 0, 1, false},
                      FailedStartCase{"directory", false, "/", EACCES, 0, 1, false},
                      FailedStartCase{"setup_fails", true, "/bin/true", EACCES, 1, 0, false},
                      FailedStartCase{"shared_missing_program", false, "/nonexistent/prog", ENOENT, 0, 1,
                                      true},
                      FailedStartCase{"shared_directory", false, "/", EACCES, 0, 1, true},
                      FailedStartCase{"shared_setup_fails", true, "/bin/true", EACCES, 1, 0, true}),
    [](const ::testing::TestParamInfo<FailedStartCase> &i) { return std::string(i.param.name); });

// Shells use 127 for a command they could not find, so a start that judged by exit status would
// take this for a failed exec. Here the shell did run, so the 127 is an ordinary end: one call of
// terminated() and no exec_failure().
TEST(ChildProcess, ProgramThatRunsAndExits127IsNoExecFailure) {
    NetProcess::startSignalThread();
    Watched p;
    Event ev;
    ASSERT_GT(Process::spawnl(&p, &ev, -1, nullptr, "/bin/sh", "sh", "-c", "exit 127",
                              static_cast<char *>(nullptr)),
              0);
    // The start returns while the child may still be running. The exit status and the counts are
    // read only after the event tells that the child has ended.
    ASSERT_TRUE(eventually([&] { return ev.posted(); }));
    EXPECT_EQ(p.exitStatus(), 127);
    EXPECT_EQ(p.exec_failures.load(), 0);
    EXPECT_EQ(p.ends.load(), 1);
}

// A child in the parent's memory: its program gets the environment given, its descriptors are
// its own, the parent's environment and descriptors are untouched, and its end is reaped as any.
TEST(ChildProcess, AChildInTheParentsMemoryRunsItsProgramWithItsOwnEnvironment) {
    NetProcess::startSignalThread();
    // The variable must be absent beforehand, or the same check at the end would prove nothing
    // about the child's environment leaking into this process.
    ASSERT_EQ(getenv("ZV_SHARED_CHILD"), nullptr);
    for (int round = 0; round < 20; round++) {
        int out[2];
        // Close-on-exec keeps the pipe's original descriptors out of the program. The shell has
        // only the copy made for its standard output.
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        // The index is the descriptor number in the child, so only slot 1, standard output, is
        // given the pipe.
        int fds[3] = {-1, out[1], -1};
        Watched p(false, true);
        Event ev;
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>("echo \"$ZV_SHARED_CHILD\"; exit 3"), nullptr};
        // The whole environment is this one variable, with no PATH, so the script keeps to the
        // shell's builtins echo and exit.
        char *envp[] = {const_cast<char *>("ZV_SHARED_CHILD=round"), nullptr};
        ASSERT_GT(Process::spawnve(&p, &ev, -1, fds, "/bin/sh", argv, envp), 0);
        // The read loop ends only when no write end is open. If this process kept its own, read
        // would block for good after the child's exit.
        close(out[1]);
        std::string got;
        char buf[64];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        close(out[0]);
        // End of file on the pipe says only that the output was closed. The status is known once
        // the child has been reaped, hence the second wait.
        ASSERT_TRUE(eventually([&] { return ev.posted(); }));
        EXPECT_EQ(got, "round\n");
        EXPECT_EQ(p.exitStatus(), 3);
        EXPECT_EQ(p.ends.load(), 1);
    }
    EXPECT_EQ(getenv("ZV_SHARED_CHILD"), nullptr);
}

TEST(ChildProcess, UsageIsKnownAtReaping) {
    NetProcess::startSignalThread();
    Watched p;
    Event ev;
    // Busy for a while: the time it used is on the record.
    ASSERT_GT(
        Process::spawnl(&p, &ev, -1, nullptr, "/bin/sh", "sh", "-c",
                        "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done", static_cast<char *>(nullptr)),
        0);
    // The shell loop takes 300000 steps and can be slow on a loaded machine, so this wait is given
    // a limit of its own.
    ASSERT_TRUE(eventually([&] { return ev.posted(); }, 120000));
    EXPECT_EQ(p.exitStatus(), 0);
    const struct rusage &ru = p.usage();
    // User and system time are added up in microseconds: 1 s and 200000 us of user time with 50000
    // us of system time gives 1250000. Either part alone could be zero after a short run.
    long long used_us =
        (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    EXPECT_GT(used_us, 0);
    EXPECT_GT(ru.ru_maxrss, 0);
}

TEST(ChildProcess, StartAsAUserRunsInTheUsersLoginEnvironment) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
    TempDir tmp("zv-spawn-user");
    // The child runs as the test user, not root, and must be able to pass through this directory,
    // which is also that user's home.
    chmod(tmp.path().c_str(), 0755);
    ScopedTestUser u("zvsp", tmp.path(), false);
    if (!u.made()) GTEST_SKIP() << "could not make a test user";
    std::string out = tmp / "out";
    // Opened here by root and handed over as standard output, so the user needs no right to write
    // to the file itself.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    int fds[3] = {-1, fd, -1};
    NetProcess::startSignalThread();
    Watched p;
    Event ev;
    // HOME is not in this list. The right value in the output can only come from the login
    // environment made for the user, while ZV_MARK shows that the caller's additions are kept.
    char *env[] = {const_cast<char *>("ZV_MARK=set"), nullptr};
    // spawnUser takes no separate path, so argv[0] has to be the full path of the program.
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>("echo $(id -u) $HOME $ZV_MARK"), nullptr};
    int pid = Process::spawnUser(&p, &ev, fds, u.name().c_str(), ZV_PENV_LOGIN | ZV_PENV_CLOSE, env, argv);
    close(fd);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return ev.posted(); }));
    EXPECT_EQ(p.exitStatus(), 0);
    // For a user with uid 1005 the line reads "1005", the temporary directory, then "set":
    // identity, home and the added variable in one comparison.
    EXPECT_EQ(slurp(out), std::to_string(u.user().uid) + " " + tmp.path() + " set\n");
    // A program that is not there: a failed start, as for any child.
    char *missing[] = {const_cast<char *>("/nonexistent/prog"), nullptr};
    Watched q;
    // The start is reported as failed even though the switch to the user comes before the exec:
    // the child's errno still reaches the parent through q.
    EXPECT_EQ(Process::spawnUser(&q, nullptr, nullptr, u.name().c_str(), ZV_PENV_LOGIN, env, missing), -1);
    EXPECT_EQ(q.execErrno(), ENOENT);
}

// A child of a threaded process must not look up or allocate before its exec: a lock another
// thread held at the fork (the allocator's, the user database's) stays held in the child for good.
TEST(ChildProcess, StartsAsAUserWhileOtherThreadsAllocateAndLookUp) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
    TempDir tmp("zv-spawn-busy");
    chmod(tmp.path().c_str(), 0755);
    ScopedTestUser u("zvsb", tmp.path(), false);
    if (!u.made()) GTEST_SKIP() << "could not make a test user";
    NetProcess::startSignalThread();
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    // Three threads keep the allocator busy, and the first also looks the user up over and over,
    // so that many forks fall in the middle of such work.
    for (int t = 0; t < 3; t++)
        busy.emplace_back([&, t] {
            std::vector<std::string> keep;
            for (size_t i = 0; !stop.load(); i++) {
                // The lengths run from 16 to 4015 bytes, for example 16 + (37 + 2) = 55 for i = 1
                // and t = 2, so requests of many sizes reach the heap.
                keep.emplace_back(16 + (i * 37 + t) % 4000, 'x');
                // Dropping the strings after 65 of them bounds the memory used and makes the
                // thread free as well as allocate.
                if (keep.size() > 64) keep.clear();
                ZvIdentity::User who;
                if (t == 0) ZvIdentity::lookup(u.name().c_str(), who);
            }
        });
    char *env[] = {const_cast<char *>("ZV_MARK=set"), nullptr};
    char *argv[] = {const_cast<char *>("true"), nullptr};
    int ended = 0;
    // Whether a fork meets a held lock is a matter of timing, so one start would prove little.
    for (int i = 0; i < 300; i++) {
        Watched p;
        Event ev;
        int pid =
            Process::spawnUser(&p, &ev, nullptr, u.name().c_str(), ZV_PENV_LOGIN | ZV_PENV_CLOSE, env, argv);
        // A child stuck on a lock shows up as an event that never comes. The loop breaks instead
        // of asserting because an early return would destroy threads not yet joined, which ends
        // the whole program.
        if (pid <= 0 || !eventually([&] { return ev.posted(); })) break;
        if (p.exitStatus() != 0) break;
        ended++;
    }
    stop.store(true);
    for (auto &b : busy) b.join();
    // Only rounds with a clean exit are counted, so a round that broke off the loop shows as a
    // smaller number.
    EXPECT_EQ(ended, 300);
}

// The limits are applied in a child so this process keeps its own.
TEST(ProcessLimitTest, LimitNumbersBecomeTheirRlimits) {
    struct Case {
        int resource, rlimit;
    } cases[] = {{ZvLimit::CPU, RLIMIT_CPU},   {ZvLimit::CORE, RLIMIT_CORE},
                 {ZvLimit::DATA, RLIMIT_DATA}, {ZvLimit::FILE_SIZE, RLIMIT_FSIZE},
                 {ZvLimit::RSS, RLIMIT_RSS},   {ZvLimit::STACK, RLIMIT_STACK}};
    for (const Case &c : cases) {
        EXPECT_EQ(ProcessLimit::rlimitResource(c.resource), c.rlimit) << c.resource;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit before;
            getrlimit(c.rlimit, &before);
            // Below what the process has, so the change needs no privilege.
            rlim_t hard = before.rlim_max == RLIM_INFINITY || before.rlim_max > (1u << 30) ? (1u << 30)
                                                                                           : before.rlim_max;
            // The value in hard is now at most 1 << 30, which is 1073741824, and never above the
            // limit in force.
            ProcessLimit l(c.resource);
            l.hard = static_cast<long long>(hard);
            // With hard at 1073741824 this asks for 1073741825. The kernel refuses a soft limit
            // above the hard one, so set() has to cut it before the call.
            l.soft = static_cast<long long>(hard) + 1;  // above the hard value: cut to it
            string detail;
            // Each step leaves with its own exit code from 1 to 4, so the status printed by the
            // parent tells which one failed.
            if (l.set(string("m.1.0"), "test", detail) != 0) _exit(1);
            struct rlimit after;
            getrlimit(c.rlimit, &after);
            if (after.rlim_max != hard || after.rlim_cur != hard) _exit(2);
            // No soft value: the hard one alone moves, the soft follows it down.
            ProcessLimit h(c.resource);
            // Half of 1073741824 is 536870912, below the soft value set in the first step. The
            // soft limit must come down too, or the kernel would refuse the pair.
            h.hard = static_cast<long long>(hard / 2);
            if (h.set(string("m.1.0"), "test", detail) != 0) _exit(3);
            getrlimit(c.rlimit, &after);
            _exit(after.rlim_max == hard / 2 && after.rlim_cur == hard / 2 ? 0 : 4);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "resource " << c.resource << " status " << st;
    }
    // Wall clock time has no rlimit, so set() must fail and name the limit in its message instead
    // of passing silently.
    ProcessLimit wall(ZvLimit::WALL_CLOCK);
    wall.hard = 10;
    string detail;
    EXPECT_NE(wall.set(string("m.1.0"), "test", detail), 0);
    EXPECT_NE(std::string(detail.c_str()).find("wallClockLimit"), std::string::npos) << detail.c_str();
}

TEST(ProcessLimitTest, LimitsOfTheModelAreProcessLimits) {
    // After this call ZvLimit::allocate() hands out ProcessLimit objects. Code that knows only
    // ZvLimit then gets limits that can be applied to a process.
    ProcessLimit::useForEveryLimit();
    ZvLimit *l = ZvLimit::allocate();
    EXPECT_NE(dynamic_cast<ProcessLimit *>(l), nullptr);
    // The object is let go through its reference count, not with delete.
    l->incr_ref();
    l->decr_ref();
    // The registration is global to the process, so it is taken back for the tests that run after
    // this one.
    ZvLimit::registerAlloc(nullptr);
}

TEST(ProcessLimitTest, RaisingAboveTheHardLimitWithoutPrivilegeFails) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit r = {1000, 1000};
        // The limit is set while the child still has the privilege it started with, and only then
        // given up. For root, setuid replaces the real, effective and saved ids, so there is no
        // way back.
        if (setrlimit(RLIMIT_CPU, &r) != 0) _exit(1);
        if (geteuid() == 0 && setuid(65534) != 0) _exit(1);
        ProcessLimit l(ZvLimit::CPU);
        // Going from a hard limit of 1000 to 2000 needs privilege the child no longer has. Exit
        // code 0 requires both the failure and a message explaining it.
        l.hard = 2000;
        string detail;
        _exit(l.set(string("m.1.0"), "test", detail) != 0 && detail.length() > 0 ? 0 : 2);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

class RemoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a test user";
        chmod(tmp.path().c_str(), 0755);
        user = std::make_unique<ScopedTestUser>("zvrm", tmp.path(), false);
        if (!user->made()) GTEST_SKIP() << "could not make a test user";
        // The ids must be known before the first makeDir or makeFile, which give what they create
        // to them. Until then both are 0, which is root.
        uid = user->user().uid;
        gid = user->user().gid;
        home = tmp / "home";
        other = tmp / "other";
        makeDir(home);
        makeDir(other);
        // The file the link tests watch: it lies outside the tree being removed, yet belongs to
        // the user, so file permissions would not protect it from a followed link.
        makeFile(other + "/keep");
    }
    // With users false the directory stays with root, who runs the test.
    void makeDir(const std::string &p, bool users = true) {
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p;
        if (users) {
            ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
        }
    }
    void makeFile(const std::string &p, bool users = true) {
        { std::ofstream(p) << "data"; }
        if (users) {
            ASSERT_EQ(chown(p.c_str(), uid, gid), 0);
        }
    }
    // A link as the user would plant it.
    void plant(const std::string &target, const std::string &at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
        // lchown changes the owner of the link itself, where chown would follow it and change the
        // target.
        ASSERT_EQ(lchown(at.c_str(), uid, gid), 0);
    }

    // Declared before the user, so it is destroyed after it: the home directory outlasts the
    // account.
    TempDir tmp{"zv-remove"};
    std::unique_ptr<ScopedTestUser> user;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home, other;
};

TEST_F(RemoverTest, TreeIsRemovedAndALinkInItOnlyAsALink) {
    makeDir(home + "/tree");
    makeDir(home + "/tree/sub");
    makeFile(home + "/tree/sub/file");
    // One link leads to a directory and the next, a level lower, to a file. Had the first been
    // followed, other/keep would be gone.
    plant(other, home + "/tree/link");
    plant(other + "/keep", home + "/tree/sub/filelink");
    string detail;
    EXPECT_EQ(UserFileRemover::remove(uid, gid, string((home + "/tree").c_str()), detail), 0)
        << detail.c_str();
    EXPECT_FALSE(exists(home + "/tree"));
    EXPECT_TRUE(exists(other + "/keep"));
}

TEST_F(RemoverTest, ADirectoryReadInManyPiecesAndADeepTreeGoWhole) {
    // More entries than one read of the directory returns, and levels below them.
    makeDir(home + "/tree");
    // Entries are deleted while the directory is being read. If any were skipped between two
    // reads, the directory would not be empty and could not be removed.
    for (int i = 0; i < 600; i++)
        makeFile(home + "/tree/a-file-with-a-rather-long-name-" + std::to_string(i));
    std::string deep = home + "/tree";
    for (int i = 0; i < 30; i++) {
        // The path grows with each round, so the levels nest as d0/d1/d2 down to d29, each holding
        // a file beside the next level.
        deep += "/d" + std::to_string(i);
        makeDir(deep);
        makeFile(deep + "/f");
    }
    string detail;
    EXPECT_EQ(UserFileRemover::remove(uid, gid, string((home + "/tree").c_str()), detail), 0)
        << detail.c_str();
    EXPECT_FALSE(exists(home + "/tree"));
}

TEST_F(RemoverTest, LinkOnTheWayIsRefused) {
    plant(other, home + "/dirlink");
    string detail;
    // The link is in the middle of the path, not at its end. Followed, it would lead to
    // other/keep, which the user may delete, so the refusal must come from checking each step of
    // the path.
    EXPECT_NE(UserFileRemover::remove(uid, gid, string((home + "/dirlink/keep").c_str()), detail), 0);
    EXPECT_TRUE(exists(other + "/keep"));
    EXPECT_NE(std::string(detail.c_str()).find("dirlink"), std::string::npos) << detail.c_str();
}

TEST_F(RemoverTest, WhatOnlyRootMayRemoveStays) {
    // A directory of root's in the user's tree: the user cannot empty it, root could.
    makeDir(home + "/tree");
    // Deleting a name needs write permission on its directory. This one is root's with mode 0755,
    // so the user cannot remove the file inside.
    makeDir(home + "/tree/roots", false);
    makeFile(home + "/tree/roots/file", false);
    string detail;
    // The caller is root and could delete the file. EACCES shows that the removal was tried with
    // the user's rights alone.
    EXPECT_EQ(UserFileRemover::remove(uid, gid, string((home + "/tree").c_str()), detail), EACCES)
        << detail.c_str();
    EXPECT_TRUE(exists(home + "/tree/roots/file"));
    // Removal in the name of uid 0 is refused with EPERM, a different answer from the permission
    // failure above.
    EXPECT_EQ(UserFileRemover::remove(0, 0, string((home + "/tree").c_str()), detail), EPERM);
}

// The child becomes the user alone: every thread of this process is still root after many
// removals, one of them running while another thread waits.
TEST_F(RemoverTest, OnlyTheChildBecomesTheUser) {
    std::atomic<bool> stop{false};
    std::thread other_thread([&] {
        while (!stop) std::this_thread::yield();
    });
    for (int i = 0; i < 20; i++) {
        std::string dir = home + "/t" + std::to_string(i);
        makeDir(dir);
        makeFile(dir + "/file");
        string detail;
        EXPECT_EQ(UserFileRemover::remove(uid, gid, string(dir.c_str()), detail), 0) << detail.c_str();
        EXPECT_FALSE(exists(dir));
    }
    stop = true;
    // Joined before the loop below, whose ASSERT would otherwise leave the test with a thread
    // still joinable.
    other_thread.join();
    int tasks = 0;
    // Linux keeps credentials for each thread, and geteuid() speaks only for the caller, so the
    // status of every task listed is read.
    for (const auto &t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string status = slurp(t.path().string() + "/status");
        if (status.empty()) continue;  // a thread that ended since the listing
        size_t at = status.find("\nUid:");
        ASSERT_NE(at, std::string::npos);
        // The 5 skips the newline and "Uid:". The numbers that follow are the real, effective and
        // saved ids, in that order.
        std::istringstream ids(status.substr(at + 5));
        int real = -1, eff = -1, saved = -1;
        ids >> real >> eff >> saved;
        EXPECT_EQ(real, 0) << t.path();
        EXPECT_EQ(eff, 0) << t.path();
        EXPECT_EQ(saved, 0) << t.path();
        tasks++;
    }
    // Without a single thread examined, the checks in the loop would have passed without testing
    // anything.
    EXPECT_GT(tasks, 0);
    EXPECT_EQ(geteuid(), 0u);
}
