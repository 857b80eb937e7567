// The execute directory's start-up scan and the sweep of "terminated", on real files owned by a
// real test user.
#include "startd/step/ExecuteDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "TestUsers.h"

using namespace zvtest;
namespace fs = std::filesystem;

// Builds a scratch execute directory holding both root's files and a test user's, so that the scan
// meets the mixed ownership it has to tell apart. SetUp makes the directory, the helpers fill it,
// and each test then runs cleanup() and checks what is left. Without root or a test user, SetUp
// skips and the test body does not run.
class ExecuteDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the scan removes files as their owners; the test needs root";
        if (!user.made()) GTEST_SKIP() << "cannot make a test user (useradd)";
        // The test user needs search permission on the parent too, or removal under that user's
        // identity could not reach the execute directory.
        chmod(tmp.path().c_str(), 0755);
        exec = tmp.path() + "/execute";
        fs::create_directories(exec);
        chmod(exec.c_str(), 0755);
    }
    // The file stays root's unless users is set; the temporary stream is closed before the chown.
    void file(const std::string &path, bool users = false) {
        std::ofstream(path) << "x\n";
        if (users) chown(path.c_str(), user.user().uid, user.user().gid);
    }
    void userDir(const std::string &path) {
        fs::create_directories(path + "/sub");
        file(path + "/sub/out", true);
        chown((path + "/sub").c_str(), user.user().uid, user.user().gid);
        chown(path.c_str(), user.user().uid, user.user().gid);
    }
    bool there(const std::string &name) {
        // symlink_status does not follow links, so a link counts as present even when its target
        // is missing.
        return fs::symlink_status(exec + "/" + name).type() != fs::file_type::not_found;
    }

    TempDir tmp{"zv-execdir"};
    ScopedTestUser user{"zvex", "/nonexistent", false};
    std::string exec;
};

TEST_F(ExecuteDirectoryTest, RemovesOnlyTheDaemonsOwnOrphans) {
    // Step h.1.0 has a status file, which keeps its usage file and directory. h.2.0 and h.3.0 have
    // none, so their leftovers go.
    file(exec + "/job_status.h.1.0");
    file(exec + "/job_usage.h.1.0");
    file(exec + "/job_usage.h.2.0");
    userDir(exec + "/h.1.0");
    userDir(exec + "/h.3.0");
    userDir(exec + "/photos");
    file(exec + "/notes.txt", true);
    file(exec + "/core", true);
    file(tmp.path() + "/precious");
    fs::create_symlink(tmp.path() + "/precious", exec + "/job_usage.h.5.0");
    fs::create_directories(tmp.path() + "/elsewhere");
    // Unlike the file link above, a directory link with a step's name is left in place, though no
    // status file exists for h.6.0.
    fs::create_directory_symlink(tmp.path() + "/elsewhere", exec + "/h.6.0");

    ExecuteDirectory d(string(exec.c_str()));
    ASSERT_EQ(d.cleanup(), 0);
    EXPECT_TRUE(fs::is_directory(exec + "/terminated"));
    for (const char *kept :
         {"job_status.h.1.0", "job_usage.h.1.0", "h.1.0", "photos", "notes.txt", "core", "h.6.0"})
        EXPECT_TRUE(there(kept)) << kept;
    for (const char *gone : {"job_usage.h.2.0", "h.3.0", "job_usage.h.5.0"})
        EXPECT_FALSE(there(gone)) << gone;
    // A link is removed itself, never what it points at.
    EXPECT_TRUE(fs::exists(tmp.path() + "/precious"));
    EXPECT_TRUE(fs::exists(tmp.path() + "/elsewhere"));
}

TEST_F(ExecuteDirectoryTest, RefusesADirectoryThatIsALinkOrNotRoots) {
    // The target is the directory the other tests scan successfully, so only the link can cause
    // the refusal.
    fs::create_symlink(exec, tmp.path() + "/link");
    EXPECT_EQ(ExecuteDirectory(string((tmp.path() + "/link").c_str())).cleanup(), -1);
    std::string users = tmp.path() + "/users";
    fs::create_directories(users);
    file(users + "/job_usage.h.2.0");
    chown(users.c_str(), user.user().uid, user.user().gid);
    EXPECT_EQ(ExecuteDirectory(string((users).c_str())).cleanup(), -1);
    // The orphan survives, which shows that the refusal comes before anything is removed.
    EXPECT_TRUE(fs::exists(users + "/job_usage.h.2.0"));
    EXPECT_EQ(ExecuteDirectory(string((tmp.path() + "/missing").c_str())).cleanup(), -1);
}

TEST_F(ExecuteDirectoryTest, TerminatedKeepsStatusFilesAndNamesTheOldOnes) {
    ExecuteDirectory d(string(exec.c_str()));
    // cleanup() has to run first: it creates the "terminated" directory the files below go into.
    ASSERT_EQ(d.cleanup(), 0);
    std::string t = d.terminatedDir().c_str();
    file(t + "/job_status.h.7.0");
    file(t + "/job_usage.h.7.0");
    file(t + "/job_status.h.8.0");
    file(t + "/job_usage.h.9.0");
    // Backdated 3700 seconds, h.7.0 lands in stale; h.8.0, just written, lands in fresh.
    struct utimbuf old = {time(nullptr) - 3700, time(nullptr) - 3700};
    utime((t + "/job_status.h.7.0").c_str(), &old);
    std::vector<string> stale, fresh;
    ASSERT_EQ(d.checkTerminated(&stale, &fresh), 0);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(std::string(stale[0].c_str()), t + "/job_status.h.7.0");
    // The younger ends are named apart: the daemon's start reports them again.
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(std::string(fresh[0].c_str()), t + "/job_status.h.8.0");
    EXPECT_TRUE(fs::exists(t + "/job_usage.h.7.0"));
    // h.9.0 has a usage file without a status file, so the sweep deletes it and names it in
    // neither list.
    EXPECT_FALSE(fs::exists(t + "/job_usage.h.9.0"));
    // Takes the bare step id and removes both files of that step only.
    d.deleteStatusFiles(string("h.7.0"));
    EXPECT_FALSE(fs::exists(t + "/job_status.h.7.0"));
    EXPECT_FALSE(fs::exists(t + "/job_usage.h.7.0"));
    EXPECT_TRUE(fs::exists(t + "/job_status.h.8.0"));
}

TEST(StepIdTest, Names) {
    EXPECT_TRUE(ExecuteDirectory::isStepId("host.12.0"));
    // The host part may itself contain dots: here it is a.b.c, and the last two fields are the
    // numbers.
    EXPECT_TRUE(ExecuteDirectory::isStepId("a.b.c.12.3"));
    // The rejected names lack a host, have an empty or non-numeric field, or have no dots at all.
    for (const char *no : {"12.0", ".12.0", "host.12.", "host..0", "host.x.0", "photos", "terminated"})
        EXPECT_FALSE(ExecuteDirectory::isStepId(no)) << no;
}
