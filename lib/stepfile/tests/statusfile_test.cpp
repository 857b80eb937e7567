/*
 * Checks a step's status file on disk from the outside: what is saved through one StatusFile
 * object is read back through a second one built on the same path, or by another thread or
 * process. The fixture gives the tests a scratch directory and the expected path; slurp and spill
 * read and write raw bytes, for comparing a file before and after a refused call and for planting
 * damaged ones. Later tests cover locking between processes, a killed writer, the swap with a
 * spare file and saves collected under a hold.
 */
#include "stepfile/StatusFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "TempDir.h"
#include "TestChild.h"
#include "TestLog.h"
#include "model/job/Rusage.h"

namespace {

// The host part has dots of its own, so the job and step numbers can be told only from the right
// end: here job 12, step 0.
const char *kStep = "node1.example.com.12.0";

std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Truncates an existing file in place, which keeps its inode, owner and mode and writes through a
// symbolic link; remove the name first to get a new file owned by the caller.
void spill(const std::string &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

class StatusFileTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running. Without root, the chown to another
    // user and the checks for uid 0 below could not succeed.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "status files are root's; run the tests as root to check them";
    }
    zvtest::TempDir dir{"zvstatus"};
    std::string path() const { return dir / (std::string("job_status.") + kStep); }
};

TEST_F(StatusFileTest, StepIdGivesJobAndStep) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    EXPECT_EQ(std::string(f.path().c_str()), path());
    EXPECT_STREQ(f.jobId().c_str(), "node1.example.com.12");
    EXPECT_EQ(f.jobNumber(), 12);
    EXPECT_EQ(f.stepNumber(), 0);
    StatusFile byPath(string(path().c_str()));
    EXPECT_STREQ(byPath.stepId().c_str(), kStep);
    EXPECT_STREQ(byPath.jobId().c_str(), "node1.example.com.12");
}

TEST_F(StatusFileTest, CreateAnswersMadeThereFailed) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    EXPECT_EQ(f.fileExists(), 0);
    // Under this umask a plainly created 0644 file would end up 0600 (0644 & ~077). The mode check
    // below therefore fails if create leaves the mode to the umask.
    mode_t old = umask(077);
    f.owner(string("alice"));
    EXPECT_EQ(f.create(), 0);
    umask(old);
    EXPECT_EQ(f.fileExists(), 1);
    // A second create finds the file and answers 1 rather than 0; a failed one, as in the missing
    // directory below, answers 2.
    EXPECT_EQ(f.create(), 1);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    StatusFile again(string(path().c_str()));
    EXPECT_STREQ(again.owner().c_str(), "alice");

    StatusFile nowhere(string(kStep), string((dir / "missing").c_str()));
    zvtest::TestLog log;
    EXPECT_EQ(nowhere.create(), 2);
    EXPECT_FALSE(log.matching("Cannot create").empty());
}

// Every kind of entry, read back by another object on the same file: single values replaced by a
// later save, ordered entries in the order saved.
TEST_F(StatusFileTest, RoundTripOfEveryKind) {
    StatusFile w(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(w.create(), 0);
    EXPECT_EQ(w.save(StatusFile::OWNER_UID, 1234), 0);
    EXPECT_EQ(w.save(StatusFile::STARTER_PID, 1), 0);
    EXPECT_EQ(w.save(StatusFile::STARTER_PID, 4321), 0);
    EXPECT_EQ(w.save(StatusFile::PRIMARY_NODE, -1), 0);
    EXPECT_EQ(w.save(StatusFile::TASK_CPU_HARD, LLONG_MAX), 0);
    EXPECT_EQ(w.save(StatusFile::TASK_CPU_SOFT, -5LL), 0);
    EXPECT_EQ(w.save(StatusFile::STEP_CLASS, string("small")), 0);
    EXPECT_EQ(w.save(StatusFile::RECOVERY_MESSAGE, string("")), 0);
    // USER_VARS is an ordered entry. The second A does not replace the first and the empty string
    // counts too, so all four come back, in this order.
    const char *vars[] = {"A=1", "B=two words", "A=again", ""};
    for (const char *v : vars) EXPECT_EQ(w.save(StatusFile::USER_VARS, string(v)), 0);
    EXPECT_EQ(w.save(StatusFile::PROLOG_ENV, string("ZELVA_PROLOG_EXIT_CODE=0")), 0);
    StatusFile::_adapter_window wins[] = {{7, 1}, {3, 2}, {7, 1}};
    for (const auto &x : wins) EXPECT_EQ(w.save(StatusFile::ADAPTER_WINDOW, x), 0);
    Rusage *ru = Rusage::allocate();
    ru->get_ref(nullptr);
    ru->ru_utime_sec = 99;
    ru->ru_utime_usec = 600000;
    ru->ru_stime_sec = 2;
    // Needs 41 bits, so a counter cut to 32 bits on its way through the file would come back as 0.
    ru->counters[4] = 1LL << 40;
    EXPECT_EQ(w.save(StatusFile::STEP_RUSAGE, ru), 0);
    ru->rel_ref(nullptr);

    StatusFile r(string(path().c_str()));
    int i = 0;
    long long l = 0;
    string s;
    EXPECT_EQ(r.restore(StatusFile::OWNER_UID, i), 0);
    EXPECT_EQ(i, 1234);
    EXPECT_EQ(r.restore(StatusFile::STARTER_PID, i), 0);
    EXPECT_EQ(i, 4321);
    EXPECT_EQ(r.restore(StatusFile::PRIMARY_NODE, i), 0);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(r.restore(StatusFile::TASK_CPU_HARD, l), 0);
    EXPECT_EQ(l, LLONG_MAX);
    EXPECT_EQ(r.restore(StatusFile::TASK_CPU_SOFT, l), 0);
    EXPECT_EQ(l, -5);
    // The width is judged by the stored value, not by the type it was saved with: -5 can go into
    // an int, while LLONG_MAX gives BAD_ENTRY instead of a truncated number.
    EXPECT_EQ(r.restore(StatusFile::TASK_CPU_SOFT, i), 0);  // fits an int
    EXPECT_EQ(i, -5);
    EXPECT_EQ(r.restore(StatusFile::TASK_CPU_HARD, i), StatusFile::BAD_ENTRY);  // does not
    EXPECT_EQ(r.restore(StatusFile::STEP_CLASS, s), 0);
    EXPECT_STREQ(s.c_str(), "small");
    EXPECT_EQ(r.restore(StatusFile::RECOVERY_MESSAGE, s), 0);
    EXPECT_STREQ(s.c_str(), "");
    SimpleVector<string> got(0, 5);
    EXPECT_EQ(r.restore(StatusFile::USER_VARS, got), 0);
    ASSERT_EQ(got.size(), 4);
    for (int k = 0; k < 4; k++) EXPECT_STREQ(got[k].c_str(), vars[k]);
    SimpleVector<string> env(0, 5);
    EXPECT_EQ(r.restore(StatusFile::PROLOG_ENV, env), 0);
    ASSERT_EQ(env.size(), 1);
    SimpleVector<StatusFile::_adapter_window> gw(0, 5);
    EXPECT_EQ(r.restore(StatusFile::ADAPTER_WINDOW, gw), 0);
    ASSERT_EQ(gw.size(), 3);
    for (int k = 0; k < 3; k++) EXPECT_TRUE(gw[k] == wins[k]);
    Rusage *back = Rusage::allocate();
    back->get_ref(nullptr);
    EXPECT_EQ(r.restore(StatusFile::STEP_RUSAGE, back), 0);
    EXPECT_EQ(back->ru_utime_sec, 99);
    EXPECT_EQ(back->ru_utime_usec, 600000);
    EXPECT_EQ(back->ru_stime_sec, 2);
    EXPECT_EQ(back->counters[4], 1LL << 40);
    back->rel_ref(nullptr);

    // Not saved: "no such entry", which callers pass over without a log line.
    zvtest::TestLog log;
    EXPECT_EQ(r.restore(StatusFile::CKPT_TIME, i), StatusFile::NO_ENTRY);
    EXPECT_EQ(r.restore(StatusFile::RSET_LIST, s), StatusFile::NO_ENTRY);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StatusFileTest, EntryOutOfRangeOrOfAnotherKindIsRefused) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(f.create(), 0);
    ASSERT_EQ(f.save(StatusFile::STARTER_PID, 9), 0);
    std::string before = slurp(path());
    int i = 0;
    string s;
    // Save and restore each log one line for a number they refuse, hence the 2. The log is made
    // inside the loop so that the count starts afresh for each number; INT_MIN and INT_MAX would
    // show up a range check that overflows.
    for (int n : {-1, StatusFile::SOFT_LIMITS_FIRED + 1, 100, 109, INT_MAX, INT_MIN}) {
        zvtest::TestLog log;
        EXPECT_EQ(f.save(n, 1), StatusFile::BAD_ENTRY) << n;
        EXPECT_EQ(f.restore(n, i), StatusFile::BAD_ENTRY) << n;
        EXPECT_EQ(log.matching("does not exist").size(), 2u) << n;
    }
    zvtest::TestLog log;
    EXPECT_EQ(f.save(StatusFile::STEP_CLASS, 3), StatusFile::BAD_ENTRY);
    EXPECT_EQ(f.save(StatusFile::STARTER_PID, string("x")), StatusFile::BAD_ENTRY);
    EXPECT_EQ(f.restore(StatusFile::USER_VARS, s), StatusFile::BAD_ENTRY);
    EXPECT_EQ(log.matching("another kind").size(), 3u);
    EXPECT_EQ(slurp(path()), before);
}

// What a reader refuses, each with a log line; a save refuses it too and leaves the file alone.
TEST_F(StatusFileTest, DamagedOrForeignFilesAreRefused) {
    StatusFile good(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(good.create(), 0);
    ASSERT_EQ(good.save(StatusFile::STARTER_PID, 77), 0);
    ASSERT_EQ(good.save(StatusFile::STEP_CLASS, string("c")), 0);
    // The sound file that is cut, extended or altered below; in the cases about owner, link and
    // step it is used unchanged, so nothing but that property can be the reason for the refusal.
    const std::string bytes = slurp(path());

    // The same contents under another step's name.
    StatusFile other(string("node1.example.com.13.0"), string(dir.path().c_str()));
    std::string otherPath(other.path().c_str());

    // One way to spoil a file: spoil plants it, file is the path then read, and line is a piece of
    // the log line that must name this particular reason.
    struct Case {
        const char *name;
        std::function<void()> spoil;
        const char *line;
        std::string file;
    } cases[] = {
        {"empty", [&] { spill(path(), ""); }, "cut short", path()},
        {"header only", [&] { spill(path(), bytes.substr(0, 12)); }, "cut short", path()},
        {"half", [&] { spill(path(), bytes.substr(0, bytes.size() / 2)); }, "cut short", path()},
        {"last byte lost", [&] { spill(path(), bytes.substr(0, bytes.size() - 1)); }, "cut short", path()},
        {"trailing data", [&] { spill(path(), bytes + "x"); }, "past its end", path()},
        {"another format", [&] { spill(path(), "#!/bin/sh\necho hello\n"); }, "another format", path()},
        {"another level",
         [&] {
             std::string b = bytes;
             b[7] = 9;
             spill(path(), b);
         },
         "format level", path()},
        {"flipped byte",
         [&] {
             std::string b = bytes;
             b[20] ^= 0x40;
             spill(path(), b);
         },
         "check sum", path()},
        {"not root's",
         [&] {
             spill(path(), bytes);
             ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
         },
         "not owned by root", path()},
        {"symbolic link",
         [&] {
             std::string real = dir / "elsewhere";
             spill(real, bytes);
             unlink(path().c_str());
             ASSERT_EQ(symlink(real.c_str(), path().c_str()), 0);
         },
         "symbolic link", path()},
        {"another step's", [&] { spill(otherPath, bytes); }, "holds the status of step", otherPath},
    };
    for (auto &c : cases) {
        // Both names are removed before each case because spill reuses an existing file: after the
        // chown case it would keep owner 65534, and after the link case it would write through the
        // link.
        unlink(path().c_str());
        unlink(otherPath.c_str());
        c.spoil();
        std::string spoiled = slurp(c.file);
        StatusFile f{string(c.file.c_str())};
        int pid = 0;
        zvtest::TestLog log;
        int rc = f.restore(StatusFile::STARTER_PID, pid);
        EXPECT_TRUE(rc == StatusFile::BAD_FILE) << c.name << ": " << rc;
        EXPECT_EQ(pid, 0) << c.name;
        EXPECT_FALSE(log.matching(c.line).empty()) << c.name;
        // The same refusal has two answers: restore gives BAD_FILE, save gives IO_ERROR.
        EXPECT_EQ(f.save(StatusFile::STARTER_PID, 5), StatusFile::IO_ERROR) << c.name;
        EXPECT_EQ(slurp(c.file), spoiled) << c.name;
    }
}

TEST_F(StatusFileTest, SaveNeedsTheFile) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    zvtest::TestLog log;
    EXPECT_EQ(f.save(StatusFile::STARTER_PID, 5), StatusFile::IO_ERROR);
    EXPECT_EQ(f.fileExists(), 0);
    EXPECT_FALSE(log.matching("does not exist").empty());
    int i;
    // A missing file is IO_ERROR for a reader as well, apart from BAD_FILE for a damaged one and
    // NO_ENTRY for a value not saved.
    EXPECT_EQ(f.restore(StatusFile::STARTER_PID, i), StatusFile::IO_ERROR);
}

// Two processes adding to one ordered entry at once: the lock keeps every value.
TEST_F(StatusFileTest, ConcurrentWritersLoseNothing) {
    {
        StatusFile f(string(kStep), string(dir.path().c_str()));
        ASSERT_EQ(f.create(), 0);
    }
    const int n = 60;
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            StatusFile f(string(kStep), string(dir.path().c_str()));
            for (int i = 0; i < n; i++)
                if (f.save(StatusFile::USER_VARS, string::format("W%d=%d", k, i)) != 0) _exit(1);
            // _exit ends the child without running destructors or exit handlers, so the directory
            // object and gtest state copied by fork are left to the parent.
            _exit(0);
        }
    }
    for (pid_t p : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(p, &st, 0), p);
        EXPECT_EQ(zvtest::exit_code(st), 0);
    }
    StatusFile r(string(path().c_str()));
    SimpleVector<string> got(0, 5);
    ASSERT_EQ(r.restore(StatusFile::USER_VARS, got), 0);
    ASSERT_EQ(got.size(), 2 * n);
    int next[2] = {0, 0};
    for (int i = 0; i < got.size(); i++) {
        // The writer's digit is the second character: W1=5 gives k = 1. How the two writers
        // interleave is open, so next tracks the expected number for each on its own.
        int k = got[i].c_str()[1] - '0';
        ASSERT_TRUE(k == 0 || k == 1);
        EXPECT_EQ(got[i], string::format("W%d=%d", k, next[k]));  // each writer's values in its order
        next[k]++;
    }
}

// A writer killed with SIGKILL at any moment: the file is whole, and holds the last save that
// completed (or the one under way, if it had renamed its file in but not yet reported).
TEST_F(StatusFileTest, WriterKilledBetweenSavesLeavesLastCompletedSave) {
    {
        StatusFile f(string(kStep), string(dir.path().c_str()));
        ASSERT_EQ(f.create(), 0);
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        close(p[0]);
        StatusFile f(string(kStep), string(dir.path().c_str()));
        for (int i = 1;; i++) {
            // The order matters for the checks after the kill: V=i goes in first, the pid i
            // second, and i is reported last. A kill can thus leave the file at most one step
            // ahead of the report, and the list at most one ahead of the pid.
            if (f.save(StatusFile::USER_VARS, string::format("V=%d", i)) != 0) _exit(1);
            if (f.save(StatusFile::STARTER_PID, i) != 0) _exit(1);
            if (write(p[1], &i, sizeof i) != sizeof i) _exit(2);
        }
    }
    // The parent must give up its own write end, or the second read loop would wait for ever
    // instead of seeing the end of the pipe once the child is dead.
    close(p[1]);
    int last = 0, v = 0;
    while (last < 40 && read(p[0], &v, sizeof v) == sizeof v) last = v;
    kill(kid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    // The child must have died of the signal; an exit would mean that a save had failed. Reports
    // it wrote before dying are still in the pipe and are drained next, so last becomes the final
    // one.
    ASSERT_TRUE(WIFSIGNALED(st));
    while (read(p[0], &v, sizeof v) == sizeof v) last = v;
    close(p[0]);
    ASSERT_GE(last, 40);

    StatusFile r(string(path().c_str()));
    int pid = 0;
    ASSERT_EQ(r.restore(StatusFile::STARTER_PID, pid), 0);
    // With 57 reported, the kill may come before the pid 58 is saved (pid == last) or after it but
    // before the report (pid == last + 1).
    EXPECT_TRUE(pid == last || pid == last + 1) << pid << " after " << last;
    SimpleVector<string> got(0, 5);
    ASSERT_EQ(r.restore(StatusFile::USER_VARS, got), 0);
    // If V=42 was saved and the kill came before the pid 42, the pid is 41 and the list has 42
    // values, one more than the pid.
    ASSERT_TRUE(got.size() == pid || got.size() == pid + 1) << got.size();
    for (int i = 0; i < got.size(); i++) EXPECT_EQ(got[i], string::format("V=%d", i + 1));

    // The next writer goes on from there, and beside the file only its spare stays.
    ASSERT_EQ(r.save(StatusFile::STARTER_PID, 1000), 0);
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string base = std::filesystem::path(path().c_str()).filename().string();
    EXPECT_EQ(names, (std::vector<std::string>{"." + base + ".new", base}));
}

// A change swaps the file with its spare: after the first change no inode is made, and a reader
// that runs beside a writer only ever reads whole files.
TEST_F(StatusFileTest, ChangesReuseTwoInodesAndReadersSeeWholeFiles) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(f.create(), 0);
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(lstat(path().c_str(), &st), 0);
        return st.st_ino;
    };
    std::set<ino_t> seen{inode()};
    ASSERT_EQ(f.save(StatusFile::STARTER_PID, 1), 0);
    seen.insert(inode());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        StatusFile r(string(path().c_str()));
        while (!stop) {
            int pid = 0;
            // The file held 1 before the thread started and the values then rise, so anything
            // below 1 is as wrong as a failed read.
            if (r.restore(StatusFile::STARTER_PID, pid) != 0 || pid < 1) bad++;
            reads++;
        }
    });
    // Goes on past 300 if the reader has been slow, so that at least 50 reads have run beside the
    // changes.
    for (int i = 2; i < 300 || reads < 50; i++) {
        ASSERT_EQ(f.save(StatusFile::STARTER_PID, i), 0);
        seen.insert(inode());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(seen.size(), 2u);
    // Whoever removes the file removes its spare.
    unlink(path().c_str());
    // The spare is a file of its own, which unlinking the path leaves behind; removeSpare is given
    // the main file's path, not the spare's.
    StepFile::removeSpare(string(path().c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Saves made under a hold reach the file together at its release, in one replacement; until then
// only the holding thread sees them, and another thread's save goes to the file at once.
TEST_F(StatusFileTest, HeldSavesGoToTheFileTogetherAtTheRelease) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    ASSERT_EQ(f.create(), 0);
    auto inode = [&] {
        struct stat st {};
        return stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ino_t before = inode();
    StatusFile other(string(path().c_str()));
    int i = 0;
    {
        StatusFile::Hold hold(&f);
        EXPECT_EQ(f.save(StatusFile::STARTER_PID, 7), StatusFile::OK);
        EXPECT_EQ(f.save(StatusFile::USER_VARS, string("A=1")), StatusFile::OK);
        EXPECT_EQ(f.save(StatusFile::USER_VARS, string("B=2")), StatusFile::OK);
        EXPECT_EQ(f.save(StatusFile::JOB_KEY, string("no")), StatusFile::BAD_ENTRY) << "still checked";
        EXPECT_EQ(inode(), before) << "nothing written yet";
        // Held saves belong to f: a second object on the same path does not see them, even in the
        // holding thread.
        EXPECT_EQ(other.restore(StatusFile::STARTER_PID, i), StatusFile::NO_ENTRY);
        ASSERT_EQ(f.restore(StatusFile::STARTER_PID, i), StatusFile::OK);
        EXPECT_EQ(i, 7) << "the holder sees its own saves";
        // Uses f itself from another thread, so the hold is shown to bind the thread and not the
        // whole object. The join lets this save finish before the file is checked.
        std::thread([&] { EXPECT_EQ(f.save(StatusFile::JOB_KEY, 3), StatusFile::OK); }).join();
        ASSERT_EQ(other.restore(StatusFile::JOB_KEY, i), StatusFile::OK);
        EXPECT_EQ(i, 3);
        ino_t third = inode();
        EXPECT_NE(third, before);
        EXPECT_EQ(hold.release(), StatusFile::OK);
        // Compared with third and not with before: the file swaps with its spare, so the release
        // may well bring the first inode back.
        EXPECT_NE(inode(), third);
    }
    ASSERT_EQ(other.restore(StatusFile::STARTER_PID, i), StatusFile::OK);
    EXPECT_EQ(i, 7);
    ASSERT_EQ(other.restore(StatusFile::JOB_KEY, i), StatusFile::OK);
    EXPECT_EQ(i, 3) << "the other thread's save is kept";
    SimpleVector<string> vars(0, 5);
    ASSERT_EQ(other.restore(StatusFile::USER_VARS, vars), StatusFile::OK);
    ASSERT_EQ(vars.size(), 2);
    EXPECT_STREQ(vars[0].c_str(), "A=1");
    EXPECT_STREQ(vars[1].c_str(), "B=2");
    // A hold on a file that is gone answers as a save would.
    ASSERT_EQ(unlink(path().c_str()), 0);
    zvtest::TestLog log;
    // Taking the hold and saving under it both work without the file; its absence comes out at the
    // release, which does not make it anew.
    StatusFile::Hold hold(&f);
    EXPECT_EQ(f.save(StatusFile::STARTER_PID, 8), StatusFile::OK);
    EXPECT_EQ(hold.release(), StatusFile::IO_ERROR);
    EXPECT_EQ(f.fileExists(), 0);
}

// A file made under a hold holds the hold's saves from its first write, and the release writes
// nothing more; a hold whose create finds the file there already drops its saves and leaves the
// file as it was.
TEST_F(StatusFileTest, AFileMadeUnderAHoldHoldsItsSavesAtOnce) {
    StatusFile f(string(kStep), string(dir.path().c_str()));
    auto inode = [&] {
        struct stat st {};
        return stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    int i = 0;
    {
        StatusFile::Hold hold(&f);
        EXPECT_EQ(f.save(StatusFile::STARTER_PID, 7), StatusFile::OK);
        EXPECT_EQ(f.save(StatusFile::JOB_KEY, 11), StatusFile::OK);
        ASSERT_EQ(f.create(), 0);
        StatusFile other(string(path().c_str()));
        ASSERT_EQ(other.restore(StatusFile::STARTER_PID, i), StatusFile::OK) << "in the file as made";
        EXPECT_EQ(i, 7);
        ino_t made = inode();
        EXPECT_EQ(hold.release(), StatusFile::OK);
        EXPECT_EQ(inode(), made) << "nothing left to write";
        ASSERT_EQ(other.restore(StatusFile::JOB_KEY, i), StatusFile::OK);
        EXPECT_EQ(i, 11);
    }
    StatusFile second(string(kStep), string(dir.path().c_str()));
    ino_t first = inode();
    {
        StatusFile::Hold hold(&second);
        EXPECT_EQ(second.save(StatusFile::STARTER_PID, 99), StatusFile::OK);
        EXPECT_EQ(second.create(), 1);
        // Release answers OK although the 99 was dropped: after create's 1 nothing is held any
        // more.
        EXPECT_EQ(hold.release(), StatusFile::OK);
    }
    EXPECT_EQ(inode(), first);
    StatusFile reader(string(path().c_str()));
    ASSERT_EQ(reader.restore(StatusFile::STARTER_PID, i), StatusFile::OK);
    EXPECT_EQ(i, 7) << "the other record's save never reached the file";
}

}  // namespace
