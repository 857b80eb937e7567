// The master's watch of its log directory's file system, a small tmpfs of the test's own: filled
// across the notify marks it mails the administrators, space back mails again, and filled across
// the terminate marks it stops the node. Each reading of the configuration (SIGHUP) checks at once,
// so the test makes the master look when it has changed the file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <map>
#include <sstream>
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
        if (mounted) {
            umount2(log.c_str(), MNT_DETACH);
            c.removeDir();
        }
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

// The suspend marks on a file system that holds the log, spool, history and execute directories:
// low space drains the job queue daemon and the node and stops every daemon's log and the job
// accounting (after its mail), space back resumes them, across a re-reading of the configuration in between.
// An administrator's drain of the node made during the suspend outlives the watch's resume.
class FsSuspend : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvstatus", "zvctl"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        log = c.machine(0).log();
        if (mount("tmpfs", log.c_str(), "tmpfs", 0, "size=16m,nr_inodes=400,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs on " << log << ": " << strerror(errno);
        mounted = true;
        // The spool and execute directories move onto the small file system, as they were made.
        for (const auto &[kw, was] : {std::pair<std::string, std::string>{"SPOOL", c.machine(0).spool()},
                                      {"EXECUTE", c.machine(0).execute()}}) {
            struct stat st;
            ASSERT_EQ(stat(was.c_str(), &st), 0) << was;
            std::string now = log + "/" + kw;
            ASSERT_EQ(mkdir(now.c_str(), st.st_mode & 07777), 0);
            ASSERT_EQ(chown(now.c_str(), st.st_uid, st.st_gid), 0);
            chmod(now.c_str(), st.st_mode & 07777);
            c.machine(0).stanza += "\t" + kw + " = " + now + "\n";
        }
        c.machine(0).stanza += "\tHISTORY = " + log + "/SPOOL/history\n";
        c.set("FS_INTERVAL = 60");
        c.set("FS_SUSPEND = 6MB, 10MB");
        c.writeConfig();
        u = c.user("zvfss");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "quick.cmd",
                    "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\nexit 0\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp() && c.machinesKnown(); }));
    }
    void TearDown() override {
        c.teardown();
        if (mounted) {
            umount2(log.c_str(), MNT_DETACH);
            c.removeDir();
        }
    }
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
    // zvstatus's job queue daemon and execute node columns of zm1.
    std::pair<std::string, std::string> states() {
        std::stringstream lines(c.command(0, {"zvstatus"}));
        std::string l;
        while (std::getline(lines, l)) {
            std::stringstream f(l);
            std::string name, schedd, inq, act, startd;
            f >> name >> schedd >> inq >> act >> startd;
            if (name.rfind("zm1", 0) == 0 && !startd.empty()) return {schedd, startd};
        }
        return {"", ""};
    }
    static bool drained(const std::string &s) { return s.rfind("Dr", 0) == 0; }
    long long size(const std::string &file) {
        struct stat st;
        return stat((log + "/" + file).c_str(), &st) == 0 ? st.st_size : -1;
    }

    Cluster c;
    ClusterUser u;
    std::string log;
    bool mounted = false;
    const std::vector<std::string> logs = {"MasterLog", "NegotiatorLog", "SchedLog", "StartLog"};
};

TEST_F(FsSuspend, LowSpaceDrainsAndSilencesTheNodeAndSpaceBackResumesIt) {
    ASSERT_FALSE(c.submit(u, 0, "quick.cmd").empty());
    ASSERT_TRUE(fill("ballast", 4LL << 20));
    kill(c.machine(0).master, SIGHUP);
    ASSERT_TRUE(c.waitFor("the suspend mail", [&] { return c.mailsWith("Zelvane suspended") == 1; }));
    for (const char *line :
         {"has fallen below the specified lower Suspend threshhold of", "\nZelvane logs are being stopped",
          "\nSchedd is being drained", "\nStartd is being drained", "\nAccounting is being turned off"})
        EXPECT_EQ(c.mailsWith(line), 1) << line;
    // Every daemon's log ends with the line before its gap, and grows no more.
    ASSERT_TRUE(c.waitFor("every log stopped", [&] {
        for (const std::string &f : logs)
            if (c.log(0, f).find("Logs being turned off") == std::string::npos) return false;
        return true;
    })) << tail(c.log(0, "SchedLog"), 20);
    std::map<std::string, long long> sizes;
    for (const std::string &f : logs) sizes[f] = size(f);
    ASSERT_TRUE(c.waitFor("zvstatus shows both drained", [&] {
        auto s = states();
        return drained(s.first) && drained(s.second);
    })) << c.command(0, {"zvstatus"});
    std::string out;
    EXPECT_TRUE(c.submit(u, 0, "quick.cmd", &out).empty()) << "a drained job queue daemon took a job";
    // Drained by the watch, for space: the submitter is told so, not of an administrator's drain.
    EXPECT_NE(out.find("the job queue daemon on zm1 has no space"), std::string::npos) << out;
    EXPECT_EQ(out.find("is drained"), std::string::npos) << out;
    for (const std::string &f : logs) EXPECT_EQ(size(f), sizes[f]) << f << " grew while logging was off";

    // The administrator drains the node as well; a re-reading keeps the watch's suspend.
    int code = -1;
    out = c.command(0, {"zvctl", "-h", "zm1", "drain", "startd"}, &code);
    EXPECT_EQ(code, 0) << out;
    kill(c.machine(0).master, SIGHUP);
    unlink((log + "/ballast").c_str());
    kill(c.machine(0).master, SIGHUP);
    ASSERT_TRUE(c.waitFor("the resume mail", [&] { return c.mailsWith("Zelvane resumed") == 1; }));
    EXPECT_EQ(c.mailsWith("Zelvane suspended"), 1);
    for (const char *line :
         {"has risen above the upper Suspend threshhold of", "\nZelvane logs are being resumed",
          "\nSchedd is being resumed", "\nStartd is being resumed", "\nAccounting is being turned on"})
        EXPECT_EQ(c.mailsWith(line), 1) << line;
    ASSERT_TRUE(c.waitFor("every log resumed", [&] {
        for (const std::string &f : logs)
            if (c.log(0, f).find("Resuming logs") == std::string::npos) return false;
        return true;
    })) << tail(c.log(0, "SchedLog"), 20);
    // Accounting comes back after the log (its switch off came after the log's and is not in it).
    EXPECT_TRUE(c.waitFor("job accounting on again", [&] {
        std::string l = c.log(0, "SchedLog");
        size_t back = l.find("Resuming logs");
        return back != std::string::npos && l.find("Job accounting is on.", back) != std::string::npos;
    })) << tail(c.log(0, "SchedLog"), 20);
    ASSERT_TRUE(c.waitFor("the job queue daemon available", [&] { return states().first == "Avail"; }))
        << c.command(0, {"zvstatus"});
    EXPECT_TRUE(drained(states().second)) << "the administrator's drain ended with the watch's";
    ASSERT_FALSE(c.submit(u, 0, "quick.cmd", &out).empty()) << out;
    out = c.command(0, {"zvctl", "-h", "zm1", "resume", "startd"}, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(c.waitFor("the node available", [&] { return !drained(states().second); }))
        << c.command(0, {"zvstatus"});
}

}  // namespace
