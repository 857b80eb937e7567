/*
 * Tests the privilege check at two levels. The first fixture calls checkpriv_main in this process
 * with fake operations, so names, order and retries can be checked without real files or waiting.
 * The second runs the built program as an ordinary user on real files, which needs root to
 * prepare, and reads its exit status and failure line. The fakes reach the current script through
 * a global pointer, because the operations are plain functions with no context argument.
 */
#include "checkpriv/CheckPriv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ReachableFiles.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "log/dprintf.h"

namespace {

// Ops that record what the check does, with a scripted sequence of errors.
struct Script {
    std::vector<std::string> opened;
    std::vector<int> errors;  // consumed one per open; 0 = success; empty = success
    int sleeps = 0;
};
// Points at the running test's script between SetUp and TearDown only; the fakes use it unchecked.
Script *g_script = nullptr;

int fake_open(const char *path, int, mode_t) {
    g_script->opened.emplace_back(path);
    // A real descriptor is returned, because open_file closes whatever it gets.
    if (g_script->errors.empty()) return ::open("/dev/null", O_RDONLY);
    int e = g_script->errors.front();
    // The last entry stays and answers every later open: {ETIMEDOUT} fails all thirty tries, while
    // {EINTR, EIO, 0} fails twice and then succeeds for the rest of the run.
    if (g_script->errors.size() > 1) g_script->errors.erase(g_script->errors.begin());
    if (e == 0) return ::open("/dev/null", O_RDONLY);
    errno = e;
    return -1;
}
// Only counts, since thirty real waits would hold the test for thirty seconds.
void fake_sleep(unsigned) { ++g_script->sleeps; }
// Passes every directory, so that the scripted open errors alone decide the result.
int parent_ok(const char *, int) { return 0; }

const CheckPrivOps kFakeOps = {fake_open, fake_sleep, parent_ok};

struct Lines {
    std::vector<std::string> v;
    // Static because the capture takes a plain function; the object comes back through the second
    // argument.
    static void take(const char *l, void *a) { static_cast<Lines *>(a)->v.emplace_back(l); }
};

class CheckPrivFake : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &script_;
        dprintf_set_capture(&Lines::take, &lines_);
    }
    void TearDown() override {
        // The capture must end before lines_ is destroyed with the fixture, or later log lines
        // would go to a dead object.
        dprintf_set_capture(nullptr, nullptr);
        g_script = nullptr;
    }
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "zvcheckpriv");
        std::vector<char *> argv;
        // The pointers lead into the strings of args, so the program name is inserted before this
        // loop; a later insertion could move them. The closing null is not counted: four names
        // give an argc of 5.
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return checkpriv_main(static_cast<int>(args.size()), argv.data(), kFakeOps);
    }
    Script script_;
    Lines lines_;
};

// An absolute name is used as it stands, and a relative one is joined with a slash without
// tidying, so a directory already ending in a slash gives two.
TEST_F(CheckPrivFake, FullNamesFromTheInitialDirectory) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> opened;
    } cases[] = {
        {{"/home/u", "in", "out", "err"}, {"/home/u/in", "/home/u/out", "/home/u/err"}},
        {{"/home/u", "/dev/null", "/tmp/o", "/tmp/e"}, {"/dev/null", "/tmp/o", "/tmp/e"}},
        {{"/home/u/", "in", "o", "e"}, {"/home/u//in", "/home/u//o", "/home/u//e"}},
    };
    for (auto &c : cases) {
        // A fresh script for each case, as the list of opened names would otherwise grow from one
        // to the next.
        script_ = Script();
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(script_.opened, c.opened);
    }
}

TEST_F(CheckPrivFake, RetryableErrorTriedThirtyTimesThenOneLine) {
    script_.errors = {ETIMEDOUT};
    EXPECT_EQ(run({"/w", "in", "out", "err"}), -1);
    EXPECT_EQ(script_.opened.size(), 30u);
    // The check sleeps after each retryable failure, the thirtieth included, so sleeps and opens
    // are equal.
    EXPECT_EQ(script_.sleeps, 30);
    ASSERT_EQ(lines_.v.size(), 1u);
    EXPECT_EQ(lines_.v[0], std::string("/w/in: ") + strerror(ETIMEDOUT) + " (110)\n");
}

TEST_F(CheckPrivFake, RetryableThenSuccessAndOtherErrorsFailAtOnce) {
    // The input file takes three opens and two sleeps; the remaining 0 then lets both output files
    // pass at the first try.
    script_.errors = {EINTR, EIO, 0};
    EXPECT_EQ(run({"/w", "in", "out", "err"}), 0);
    EXPECT_EQ(script_.sleeps, 2);
    script_ = Script();
    // The input passes and the output file is refused: two opens, no sleep, and the error file is
    // never reached.
    script_.errors = {0, EACCES};
    EXPECT_EQ(run({"/w", "in", "out", "err"}), -2);
    EXPECT_EQ(script_.opened.size(), 2u);
    EXPECT_EQ(script_.sleeps, 0);
}

// The option is matched by its first two characters and in any position, so "-verbose" in the
// place of the output name is enough.
TEST_F(CheckPrivFake, VersionAnywhereChecksNothing) {
    EXPECT_EQ(run({"/w", "in", "-verbose", "err"}), 0);
    EXPECT_TRUE(script_.opened.empty());
}

// The real program, run as a real user, against real files.
class CheckPrivAsUser : public ::testing::Test {
protected:
    // The program is run from a copy the test user can reach wherever the build lives.
    static void SetUpTestSuite() {
        // Without the user nothing is copied and prog_ stays empty; SetUp then skips each test
        // before looking at it.
        if (!made_.made()) return;
        reach_ = new zvtest::ReachableFiles("zvcpbin");
        prog_ = reach_->copy(zvTestBinDir() + "/zvcheckpriv");
    }
    static void TearDownTestSuite() {
        delete reach_;
        reach_ = nullptr;
    }
    void SetUp() override {
        if (!made_.made())
            GTEST_SKIP() << "running as a test user needs root; run the tests as root to check it";
        ASSERT_FALSE(prog_.empty());
        user_ = made_.user();
        tmp_ = std::make_unique<zvtest::TempDir>("zvcp");
        dir_ = tmp_->path();
        // The user must own the directory to create output files in it, and the link test relies
        // on it being writable by nobody else.
        ASSERT_EQ(0, chown(dir_.c_str(), user_.uid, user_.gid));
        ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
        ro_ = dir_ + "/ro";
        ASSERT_EQ(0, mkdir(ro_.c_str(), 0755));  // owned by root: the user may not create files here
        write_file(dir_ + "/in", "input", 0644);
        // Stays with root and closed to others, so the test user cannot read it.
        write_file(dir_ + "/secret", "x", 0600);
        ASSERT_EQ(0, chown((dir_ + "/in").c_str(), user_.uid, user_.gid));
    }
    // The stream has a block of its own, so the text is written out and the file closed before the
    // mode is set.
    static void write_file(const std::string &p, const std::string &text, mode_t mode) {
        { std::ofstream(p) << text; }
        // Set explicitly because the mode of a newly created file depends on the umask.
        chmod(p.c_str(), mode);
    }
    static std::string slurp(const std::string &p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Runs zvcheckpriv as the test user; returns the exit status as the starter reads it (signed byte).
    int run(const std::vector<std::string> &args, std::string *err) {
        zvtest::ChildOutput o = zvtest::child_output(2, [&] {
            // 120 and 121 mark a failed change of user or a failed exec; the program itself
            // returns 0, -1, -2 or -3, so they cannot be mistaken for its answer.
            if (!zvtest::become_user(user_)) return 120;
            std::string prog = prog_;
            std::vector<char *> argv;
            argv.push_back(prog.data());
            std::vector<std::string> copy(args);
            for (auto &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            return 121;
        });
        *err = o.out;
        // An exit status keeps only the low byte: -2 arrives as 254 and the cast turns it back
        // into -2.
        return static_cast<signed char>(o.status);
    }
    static zvtest::ScopedTestUser made_;
    static zvtest::ReachableFiles *reach_;
    static std::string prog_;
    zvtest::TestUser user_;
    std::unique_ptr<zvtest::TempDir> tmp_;
    std::string dir_, ro_;
};

zvtest::ScopedTestUser CheckPrivAsUser::made_("zvcp", "/nonexistent", false);
zvtest::ReachableFiles *CheckPrivAsUser::reach_ = nullptr;
std::string CheckPrivAsUser::prog_;

// The status tells which file failed: -1 the input, -2 the output, -3 the error file. Failing
// cases use output names of their own, so that a file left by an earlier case cannot hide a
// result.
TEST_F(CheckPrivAsUser, OwnersPermissionsDecide) {
    struct Case {
        std::string iwd, in, out, err;
        int status;
        std::string line_names;  // the path the failure line names (and why, when given), empty when none
    } cases[] = {
        {dir_, "in", "out", "err", 0, ""},
        {dir_, "secret", "out2", "err2", -1, dir_ + "/secret"},
        {dir_, "missing", "out3", "err3", -1, dir_ + "/missing"},
        {dir_, "in", "ro/out", "err4", -2, dir_ + "/ro/out"},
        {dir_, "in", "out5", "ro/err", -3, dir_ + "/ro/err"},
        {"/nonexistent", dir_ + "/in", dir_ + "/abs_out", dir_ + "/abs_err", 0, ""},
        {dir_, "in", "nodir/out", "err6", -2, dir_ + "/nodir/out"},
        // A FIFO holds no check and is no standard file: refused at once, read or written.
        {dir_, "in", "fifo", "err7", -2, dir_ + "/fifo: it is a FIFO"},
        {dir_, "in", "out8", "fifo", -3, dir_ + "/fifo: it is a FIFO"},
        {dir_, "fifo", "out9", "err9", -1, dir_ + "/fifo: it is a FIFO"},
        {dir_, dir_, "out10", "err10", -1, dir_ + ": it is a directory"},
        {dir_, "/dev/zero", "out11", "err11", -1, "/dev/zero: it is a character device"},
        {dir_, "/dev/null", "/dev/null", "/dev/null", 0, ""},
    };
    ASSERT_EQ(0, mkfifo((dir_ + "/fifo").c_str(), 0666));
    // Owned by the user, so that the refusal comes from the file's kind and not from its
    // permissions.
    ASSERT_EQ(0, chown((dir_ + "/fifo").c_str(), user_.uid, user_.gid));
    for (auto &c : cases) {
        std::string err;
        EXPECT_EQ(run({c.iwd, c.in, c.out, c.err}, &err), c.status) << c.in << " " << c.out << " " << c.err;
        if (c.line_names.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // A name containing ": " already holds the reason, so the error number in parentheses
            // must follow it; a bare path must be followed by a colon and some reason. Searching
            // backwards from position 0 makes this a test of the line's start.
            bool why = c.line_names.find(": ") != std::string::npos;
            EXPECT_EQ(err.rfind(why ? c.line_names + " (" : c.line_names + ": ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    // A failed input check looks at no output file.
    EXPECT_NE(access((dir_ + "/out2").c_str(), F_OK), 0);
}

// A link planted by another user is followed only where the kernel's protected-links rule would
// follow it, whatever the host's setting: never in a sticky or world-writable directory.
TEST_F(CheckPrivAsUser, ALinkOfAnotherUserIsFollowedOnlyInTheOwnersDirectory) {
    static zvtest::ScopedTestUser other("zvcq", "/nonexistent", false);
    if (!other.made()) GTEST_SKIP() << "no second test user could be made";
    write_file(dir_ + "/victim", "precious", 0644);
    // The target belongs to the user who runs the check, so only the rule about links can cause a
    // refusal.
    ASSERT_EQ(0, chown((dir_ + "/victim").c_str(), user_.uid, user_.gid));
    std::string sticky = dir_ + "/sticky", open_dir = dir_ + "/open";
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
    // mkdir applies the umask to its mode, so the exact bits are set separately.
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    ASSERT_EQ(0, mkdir(open_dir.c_str(), 0755));
    ASSERT_EQ(0, chmod(open_dir.c_str(), 0777));
    struct Case {
        const char *what;
        std::string link;
        uid_t owner;
        int status;
    } cases[] = {
        {"another user's link in a sticky directory", sticky + "/out", other.user().uid, -2},
        {"another user's link in a world-writable directory", open_dir + "/out", other.user().uid, -2},
        {"the owner's own link in a sticky directory", sticky + "/mine", user_.uid, 0},
        {"a link in the owner's directory", dir_ + "/linked", other.user().uid, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, symlink((dir_ + "/victim").c_str(), c.link.c_str()));
        // lchown changes the link itself; chown would follow it and give the target away. A group
        // of -1 leaves the group alone.
        ASSERT_EQ(0, lchown(c.link.c_str(), c.owner, static_cast<gid_t>(-1)));
        std::string err;
        EXPECT_EQ(run({dir_, "in", c.link, "err"}, &err), c.status) << err;
        if (c.status != 0) {
            EXPECT_EQ(err.rfind(c.link + ": ", 0), 0u) << err;
        }
    }
    // Two of the cases do open the target for writing, and even they must leave its text alone.
    EXPECT_EQ(slurp(dir_ + "/victim"), "precious");
}

TEST_F(CheckPrivAsUser, MissingOutputCreatedThenLeftUntouched) {
    std::string err;
    ASSERT_EQ(run({dir_, "in", "newout", "newerr"}, &err), 0) << err;
    struct stat st;
    ASSERT_EQ(0, stat((dir_ + "/newout").c_str(), &st));
    EXPECT_EQ(st.st_uid, user_.uid);
    EXPECT_EQ(st.st_size, 0);
    // Rewriting the existing file keeps its owner, so the user can still open it for writing in
    // the second run, which must not cut it to nothing.
    write_file(dir_ + "/newout", "kept", 0644);
    ASSERT_EQ(run({dir_, "in", "newout", "newerr"}, &err), 0) << err;
    EXPECT_EQ(slurp(dir_ + "/newout"), "kept");
}

// The option stands in the place of the output name, after a valid input, and still no file is
// made: the arguments are searched before any file is opened.
TEST_F(CheckPrivAsUser, VersionLineAndNoFiles) {
    // The child does not change its user here, so a missing vout shows that nothing tried to
    // create it, not that permission was lacking.
    zvtest::ChildOutput o = zvtest::child_output(1, [&] {
        std::string prog = prog_;
        std::string a1 = dir_, a2 = "in", a3 = "-v", a4 = "vout";
        char *argv[] = {prog.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
        execv(prog.c_str(), argv);
        return 121;
    });
    EXPECT_EQ(o.status, 0);
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.rfind("zvcheckpriv      ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("  110\n"), std::string::npos) << o.out;
    EXPECT_NE(access((dir_ + "/vout").c_str(), F_OK), 0);
}

}  // namespace
