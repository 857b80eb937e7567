// The master's watch of its log directory's file system, a small tmpfs of the test's own: filled
// across the notify marks it mails the administrators, space back mails again, and filled across
// the terminate marks it stops the node. Each reading of the configuration (SIGHUP) checks at once,
// so the test makes the master look when it has changed the file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class FsMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        log = c.machine(0).log();
        if (mount("tmpfs", log.c_str(), "tmpfs", 0, "size=16m,nr_inodes=400,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs on " << log << ": " << strerror(errno);
        mounted = true;
        c.set("FS_INTERVAL = 60");
        c.set("FS_NOTIFY = 6MB, 10MB");
        c.set("FS_TERMINATE = 2MB, 3MB");
        c.set("INODE_NOTIFY = 150, 250");
        c.writeConfig();
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
    }
    void TearDown() override {
        c.teardown();
        if (mounted) umount2(log.c_str(), MNT_DETACH);
    }
    // A file that leaves about `left` bytes free on the log directory's file system.
    bool fill(const std::string &name, long long left) {
        struct statfs st;
        if (statfs(log.c_str(), &st) != 0) return false;
        long long bytes = static_cast<long long>(st.f_bfree) * st.f_bsize - left;
        if (bytes <= 0) return false;
        int fd = open((log + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0) return false;
        bool ok = fallocate(fd, 0, 0, bytes) == 0;
        close(fd);
        return ok;
    }
    int passes() {
        std::string t = c.log(0, "MasterLog");
        int n = 0;
        for (size_t at = t.find(kPass); at != std::string::npos; at = t.find(kPass, at + 1)) n++;
        return n;
    }
    // A new reading of the configuration, and the checks it makes at once.
    void look() {
        int before = passes();
        kill(c.machine(0).master, SIGHUP);
        ASSERT_TRUE(c.waitFor("a check of the file systems", [&] { return passes() > before; }));
    }
    static constexpr const char *kPass = "FileSystemMonitor::check(): FileSystemMonitor for";

    Cluster c;
    std::string log;
    bool mounted = false;
};

TEST_F(FsMonitor, NotifyMarksMailAndTerminateMarksStopTheNode) {
    EXPECT_EQ(c.mailsWith("File System Size Low"), 0);
    ASSERT_TRUE(fill("ballast", 4LL << 20));
    look();
    ASSERT_TRUE(c.waitFor("the low space mail", [&] { return c.mailsWith("File System Size Low") == 1; }));
    // Still low at the next look: no second mail; the next mail waits for the upper mark.
    look();
    EXPECT_EQ(c.mailsWith("File System Size Low"), 1);
    unlink((log + "/ballast").c_str());
    look();
    ASSERT_TRUE(
        c.waitFor("the recovery mail", [&] { return c.mailsWith("Filesystem Space recovered") == 1; }));
    EXPECT_EQ(c.mailsWith("File System Size Low"), 1);

    ASSERT_TRUE(fill("ballast", 1LL << 20));
    look();
    ASSERT_TRUE(c.waitFor("the termination mail", [&] { return c.mailsWith("Zelvane terminated") == 1; }));
    ASSERT_TRUE(c.waitFor(
        "the master's end", [&] { return c.masterEnded(0); }, 150));
    EXPECT_EQ(c.masterExit(0), 0);
    EXPECT_EQ(c.mailsWith("has fallen below the specified lower Terminate threshhold"), 1);
    unlink((log + "/ballast").c_str());
}

TEST_F(FsMonitor, ManySmallFilesCrossTheInodeMarks) {
    std::string dir = log + "/many";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    int made = 0;
    for (; made < 300; made++) {
        int fd = open((dir + "/f" + std::to_string(made)).c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0) break;
        close(fd);
    }
    ASSERT_GT(made, 260);
    look();
    ASSERT_TRUE(c.waitFor("the low inode mail", [&] { return c.mailsWith("Available Inodes Low") == 1; }));
    for (int i = 0; i < made; i++) unlink((dir + "/f" + std::to_string(i)).c_str());
    look();
    ASSERT_TRUE(c.waitFor("the inode recovery mail", [&] {
        return c.mailsWith("Filesystem Space recovered") == 1 &&
               c.mailsWith("Available Inodes has recovered") == 1;
    }));
    EXPECT_EQ(c.mailsWith("File System Size Low"), 0);
}

}  // namespace
