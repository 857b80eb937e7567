// Identity changes checked as a real user, made for the run with useradd (root only).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TestChild.h"
#include "TestUsers.h"
#include "security/ZvIdentity.h"
#include "security/zvsetpenv.h"

using zvtest::child_output;
using zvtest::in_child;

namespace {

// Copies of what the suite's account is called, filled once in SetUpTestSuite. An empty test_user
// means that no account was made.
std::string test_user, test_group, test_home;

}  // namespace

// The account is made once for the suite and removed after it, while the looked-up user is read
// anew for each test. Tests that change ids do so in child processes, because the test process
// must stay root for those that follow.
class IdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the home path keeps runs at the same time apart.
        made = new zvtest::ScopedTestUser("zvid", "/tmp/zvidhome" + std::to_string(getpid()), true);
        test_user = made->name();
        test_group = made->group();
        test_home = made->home();
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "identity changes need root; run the tests as root to check them";
        if (test_user.empty()) GTEST_SKIP() << "useradd/groupadd could not make a test user";
        ASSERT_EQ(0, ZvIdentity::lookup(test_user.c_str(), user));
    }
    static zvtest::ScopedTestUser *made;
    ZvIdentity::User user;
};
zvtest::ScopedTestUser *IdentityTest::made = nullptr;

TEST_F(IdentityTest, LookupGivesTheUserAndTheSupplementaryGroup) {
    EXPECT_EQ(test_user, user.name.c_str());
    EXPECT_NE(0u, user.uid);
    EXPECT_EQ(test_home, user.home.c_str());
    struct group *g = getgrnam(test_group.c_str());
    ASSERT_NE(nullptr, g);
    // The supplementary group comes from the group database, so finding it shows that the list
    // holds more than the primary group.
    EXPECT_NE(user.groups.end(), std::find(user.groups.begin(), user.groups.end(), g->gr_gid));

    // A buffer that is too small grows; the caller frees it.
    struct passwd pw;
    // One byte cannot hold any entry, so the call has to enlarge the buffer. It takes the address
    // of buf because the block may move.
    char *buf = static_cast<char *>(malloc(1));
    ASSERT_EQ(0, getpwnam_zv(test_user.c_str(), &pw, &buf, 1));
    EXPECT_EQ(user.uid, pw.pw_uid);
    ASSERT_EQ(0, getpwuid_zv(user.uid, &pw, &buf, 1));
    EXPECT_EQ(test_user, pw.pw_name);
    free(buf);
    // A null buffer must be accepted as a start as well. Freeing buf afterwards is right in either
    // case, since free(nullptr) does nothing.
    buf = nullptr;
    EXPECT_EQ(-1, getpwnam_zv("zv-no-such-user", &pw, &buf, 128));
    EXPECT_EQ(ENOENT, errno);
    free(buf);
}

// The process's own user carries the groups its login gave it; a process that holds none (a
// daemon's child) gets the database's.
TEST_F(IdentityTest, OwnUserHasTheGroupsTheProcessHolds) {
    struct group *g = getgrnam(test_group.c_str());
    ASSERT_NE(nullptr, g);
    gid_t listed = g->gr_gid, other = 1;  // "daemon": not one of the user's groups in the database
    // The test depends on this group being absent from the database's list; otherwise the two
    // sources could not be told apart.
    ASSERT_EQ(user.groups.end(), std::find(user.groups.begin(), user.groups.end(), other));
    // Runs a child as the user with the groups in held, then requires each of want and none of
    // absent in what lookupSelf reports. The return value tells which check failed.
    auto run = [&](std::vector<gid_t> held, std::vector<gid_t> want, std::vector<gid_t> absent) {
        return in_child([&] {
            // Groups first, then the gid, and the uid last, because giving up uid 0 also gives up
            // the right to make the other two changes.
            if (setgroups(held.size(), held.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
                setresuid(user.uid, user.uid, user.uid) != 0)
                return 1;
            ZvIdentity::User self;
            if (ZvIdentity::lookupSelf(self) != 0 || self.uid != user.uid || self.name != user.name) return 2;
            // The primary group is expected at the front of the list.
            if (self.groups.empty() || self.groups[0] != user.gid) return 3;
            for (gid_t w : want)
                if (std::find(self.groups.begin(), self.groups.end(), w) == self.groups.end()) return 4;
            for (gid_t a : absent)
                if (std::find(self.groups.begin(), self.groups.end(), a) != self.groups.end()) return 5;
            return 0;
        });
    };
    // The process holds only a group that the database does not list for the user, so that group
    // must appear and the listed one must not.
    EXPECT_EQ(0, run({other}, {other}, {listed}));
    // With no groups held, the result is the other way round.
    EXPECT_EQ(0, run({}, {listed}, {other}));
}

TEST_F(IdentityTest, BecomeLeavesNoWayBackToRoot) {
    EXPECT_EQ(0, in_child([&] {
                  if (ZvIdentity::become(user) != 0) return 1;
                  if (!ZvIdentity::isExactly(user)) return 2;
                  // Each call tries another way back to root, and a single success fails the test.
                  if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) return 3;
                  // access() checks with the real ids, so this shows that the real uid has changed
                  // and not just the effective one.
                  if (access("/etc/shadow", R_OK) == 0) return 4;
                  return 0;
              }));
    EXPECT_EQ(0, in_child([&] {
                  int err = 0;
                  if (zv_linux_setpcred(test_user.c_str(), &err) != 0) return 1;
                  return ZvIdentity::isExactly(user) ? 0 : 2;
              }));
    // An unknown name must fail with ENOENT and leave the process as root, not halfway changed.
    EXPECT_EQ(
        0, in_child([&] {
            int err = 0;
            return zv_linux_setpcred("zv-no-such-user", &err) == -1 && err == ENOENT && getuid() == 0 ? 0 : 1;
        }));
}

TEST_F(IdentityTest, EffectiveSwitchKeepsTheWayBackUntilTheFullChange) {
    EXPECT_EQ(0, in_child([&] {
                  // The group is changed while the process is still effectively root; after the
                  // next step it would lack the right.
                  if (ZvIdentity::setRgidEgid(user.gid) != 0) return 1;
                  // Only the effective uid moves. The real uid stays 0, and that is what allows
                  // the return to root further down.
                  if (ZvIdentity::setEuid(user.uid) != 0 || geteuid() != user.uid || getuid() != 0) return 2;
                  // Unlike access(), open() checks with the effective ids.
                  int fd = open("/etc/shadow", O_RDONLY);  // opened with the effective ids: the user's rights
                  if (fd >= 0) return 3;
                  if (ZvIdentity::setEuid(0) != 0 || geteuid() != 0) return 4;
                  if (ZvIdentity::setEuid(user.uid) != 0) return 5;
                  // Called while the effective uid is already the user's, so the method has to
                  // manage the full change from there. After it setuid(0) must fail.
                  if (ZvIdentity::setRuidEuid(user.uid) != 0) return 6;  // from the effective user on
                  return setuid(0) == 0 ? 7 : 0;
              }));
}

TEST_F(IdentityTest, SetpenvRunsTheProgramAsTheUserInTheLoginEnvironment) {
    std::string out =
        child_output(1, [&] {
            int fd = open("/dev/null", O_RDONLY);  // not close-on-exec: the close flag must drop it
            // Descriptor 7 is a fixed number that the shell script can test for, and a copy made
            // by dup2 is not close-on-exec.
            dup2(fd, 7);
            // USER is given to show that the caller's entry wins over the login value. HOME is not
            // given, so the one printed must come from the login environment.
            const char *env[] = {"PATH=/bin:/usr/bin", "USRENVIRON:", "ZV_COMMAND_DEBUG=D_ALWAYS",
                                 "USER=spoof", nullptr};
            const char *argv[] = {"sh", "-c",
                                  "echo $(id -u) $(id -g) $(id -ru) $HOME $USER $ZV_COMMAND_DEBUG; "
                                  "test -e /proc/self/fd/7 && echo open7 || echo closed7",
                                  nullptr};
            // Returns only on failure. The printf below then puts the errno into the captured
            // output, where the comparison shows it.
            zvsetpenv(test_user.c_str(), ZV_PENV_LOGIN | ZV_PENV_CLOSE, const_cast<char *const *>(env),
                      const_cast<char *const *>(argv));
            printf("failed %d\n", errno);
            return 127;
        }).out;
    // For uid and gid 1001 the first line reads "1001 1001 1001", then the home, "spoof" and
    // "D_ALWAYS"; the second line reads "closed7".
    std::string want = std::to_string(user.uid) + " " + std::to_string(user.gid) + " " +
                       std::to_string(user.uid) + " " + test_home + " spoof D_ALWAYS\nclosed7\n";
    EXPECT_EQ(want, out);
}

TEST_F(IdentityTest, SetpenvNeverRunsAnythingAsRoot) {
    EXPECT_EQ(0, in_child([&] {
                  const char *argv[] = {"/bin/true", nullptr};
                  if (zvsetpenv("root", ZV_PENV_LOGIN, nullptr, const_cast<char *const *>(argv)) != -1 ||
                      errno != EPERM)
                      return 1;
                  if (zvsetpenv("zv-no-such-user", 0, nullptr, const_cast<char *const *>(argv)) != -1)
                      return 2;
                  return 0;
              }));
}

TEST_F(IdentityTest, AccessCheckAsAUser) {
    char dir[] = "/tmp/zvacc.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // mkdtemp makes the directory with mode 0700. Without the wider mode the user could not reach
    // the files, and the check on the public one would fail for the wrong reason.
    chmod(dir, 0755);
    std::string priv = std::string(dir) + "/private", pub = std::string(dir) + "/public";
    close(open(priv.c_str(), O_CREAT | O_WRONLY, 0600));
    close(open(pub.c_str(), O_CREAT | O_WRONLY, 0644));
    // The modes are set again because the umask may have cut those given to open(): under 077,
    // 0644 becomes 0600.
    chmod(priv.c_str(), 0600);
    chmod(pub.c_str(), 0644);
    EXPECT_EQ(0, zv_accessx_user(pub.c_str(), R_OK, test_user.c_str()));
    // Mode 0644 lets others read but not write, so the same file gives both answers.
    EXPECT_EQ(-1, zv_accessx_user(pub.c_str(), W_OK, test_user.c_str()));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(-1, zv_accessx_user(priv.c_str(), R_OK, test_user.c_str()));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(0, zv_accessx(priv.c_str(), R_OK, ZV_ACC_SELF));  // root itself may
    unlink(priv.c_str());
    unlink(pub.c_str());
    rmdir(dir);
}

// Checks that need no other user: the class tests of zv_accessx and the limit wrappers.
struct AccessCase {
    int fileMode;
    int mode;
    int who;
    int result;
};

class AccessClassTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessClassTest, Answers) {
    char name[] = "/tmp/zvaccx.XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // mkstemp creates the file with mode 0600, so the mode of the case has to be set explicitly.
    chmod(name, GetParam().fileMode);
    EXPECT_EQ(GetParam().result, zv_accessx(name, GetParam().mode, GetParam().who));
    unlink(name);
}

// ALL needs the access in each class: 0775 fails for writing because others have only r-x. ANY is
// content with one class: 0700 passes for execution through the owner, 0600 has no execute bit at
// all. OTHERS looks at the last digit, so 0704 may be read and 0750 may not.
INSTANTIATE_TEST_SUITE_P(
    Modes, AccessClassTest,
    ::testing::Values(AccessCase{0777, R_OK | W_OK | X_OK, ZV_ACC_ALL, 0},
                      AccessCase{0775, W_OK, ZV_ACC_ALL, -1}, AccessCase{0755, R_OK | X_OK, ZV_ACC_ALL, 0},
                      AccessCase{0750, R_OK, ZV_ACC_OTHERS, -1}, AccessCase{0704, R_OK, ZV_ACC_OTHERS, 0},
                      AccessCase{0700, X_OK, ZV_ACC_ANY, 0}, AccessCase{0600, X_OK, ZV_ACC_ANY, -1},
                      AccessCase{0000, 0, ZV_ACC_ALL, 0},  // existence only
                      AccessCase{0644, R_OK, 3, -1}));     // no such class

TEST(LimitWrappers, ReadLowerAndRefuseUnknownResources) {
    // The limit is lowered in a child, so the test process keeps its own.
    EXPECT_EQ(0, in_child([] {
                  struct rlimit64 l;
                  if (zv_linux_getrlimit64(RLIMIT_CORE, &l) != 0) return 1;
                  l.rlim_cur = 4096;
                  // The soft limit may not exceed the hard one: with a hard limit of 1024 the
                  // value becomes 1024, with an unlimited one it stays 4096.
                  if (l.rlim_max != RLIM64_INFINITY && l.rlim_max < 4096) l.rlim_cur = l.rlim_max;
                  if (zv_linux_setrlimit64(RLIMIT_CORE, &l) != 0) return 2;
                  struct rlimit64 back;
                  if (zv_linux_getrlimit64(RLIMIT_CORE, &back) != 0 || back.rlim_cur != l.rlim_cur) return 3;
                  // The two refused numbers lie just outside the valid range, -1 below it and
                  // RLIMIT_NLIMITS one past its end.
                  if (zv_linux_getrlimit64(-1, &l) != -1 || errno != EINVAL) return 4;
                  if (zv_linux_setrlimit64(RLIMIT_NLIMITS, &l) != -1 || errno != EINVAL) return 5;
                  return 0;
              }));
}
