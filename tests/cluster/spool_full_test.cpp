// The job queue daemon's spool and history on a small tmpfs of the test's own, filled to its last
// block while steps end, then freed: the ends the file could not take are stored once there is
// room, the manager frees the machine meanwhile so the jobs behind run, every step leaves the
// listing, and no step runs twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

class SpoolFull : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (std::string p = unbuilt({"zvsubmit", "zvq"}); !p.empty()) GTEST_SKIP() << p << " is not built";
        c.machines(1);
        c.set("MAX_STARTERS = 4");
        // Job ends the history could not take are tried again on each tick.
        c.set("SCHEDD_INTERVAL = 10");
        ASSERT_TRUE(c.prepare(&why)) << why;
        small = c.machine(0).dir + "/small";
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=6m,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs on " << small << ": " << strerror(errno);
        mounted = true;
        struct stat st;
        std::string was = c.machine(0).spool();
        ASSERT_EQ(stat(was.c_str(), &st), 0) << was;
        spool = small + "/spool";
        ASSERT_EQ(mkdir(spool.c_str(), st.st_mode & 07777), 0);
        ASSERT_EQ(chown(spool.c_str(), st.st_uid, st.st_gid), 0);
        chmod(spool.c_str(), st.st_mode & 07777);
        c.machine(0).stanza += "\tSPOOL = " + spool + "\n\tHISTORY = " + spool + "/history\n";
        c.writeConfig();
        u = c.user("zvspf");
        ASSERT_FALSE(u.name.empty()) << "useradd failed";
        c.writeFile(u, "hold.cmd",
                    "#!/bin/sh\n# @ output = /dev/null\n# @ error = /dev/null\n# @ queue\n"
                    "echo \"start $ZELVA_STEP_ID\" >> \"$HOME/ledger\"\n"
                    "while [ ! -e \"$HOME/release\" ]; do sleep 0.2; done\n");
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp() && c.machinesKnown(); }));
    }
    void TearDown() override {
        c.teardown();
        if (mounted) {
            umount2(small.c_str(), MNT_DETACH);
            c.removeDir();
        }
    }
    // A file that takes every free block of the small file system, written until it takes no
    // byte more.
    bool fill() {
        int fd = open((small + "/ballast").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0) return false;
        std::vector<char> buf(1 << 20, 'x');
        bool full = true;
        for (size_t chunk = buf.size(); chunk >= 1; chunk /= 2) {
            while (write(fd, buf.data(), chunk) > 0) {
            }
            if (errno != ENOSPC) full = false;
        }
        close(fd);
        struct statfs st;
        return full && statfs(small.c_str(), &st) == 0 && st.f_bavail == 0;
    }
    std::map<std::string, int> starts() {
        std::map<std::string, int> out;
        std::stringstream l(slurp(c.home(u) + "/ledger"));
        for (std::string w, id; l >> w >> id;) out[id]++;
        return out;
    }

    Cluster c;
    ClusterUser u;
    std::string small, spool;
    bool mounted = false;
};

TEST_F(SpoolFull, EndsNotStoredAreStoredOnceThereIsRoomAndTheJobsBehindRun) {
    const int kJobs = 10;
    std::vector<std::string> jobs;
    for (int k = 0; k < kJobs; k++) {
        std::string id = c.submit(u, 0, "hold.cmd");
        ASSERT_FALSE(id.empty());
        jobs.push_back(id);
    }
    ASSERT_TRUE(c.waitFor(
        "four steps started", [&] { return starts().size() == 4; }, 120))
        << c.listing();
    ASSERT_TRUE(fill());
    c.writeFile(u, "release", "");
    // The ends find no room; the manager hears of them, so the steps behind start while it is full.
    ASSERT_TRUE(c.logHas(0, "SchedLog", "the Job Queue did not take its change", 120)) << c.listing();
    ASSERT_TRUE(c.waitFor(
        "a fifth step started", [&] { return starts().size() > 4; }, 120))
        << c.listing() << tail(c.log(0, "SchedLog"), 40) << tail(c.log(0, "NegotiatorLog"), 20);
    unlink((small + "/ballast").c_str());
    ASSERT_TRUE(c.waitFor(
        "every job out of the listing",
        [&] {
            std::string l = c.commandAs(u, 0, {"zvq"});
            for (const std::string &j : jobs)
                if (l.find(j + ".0 ") != std::string::npos) return false;
            return true;
        },
        240))
        << c.commandAs(u, 0, {"zvq"}) << tail(c.log(0, "SchedLog"), 40);
    auto s = starts();
    EXPECT_EQ(s.size(), static_cast<size_t>(kJobs));
    for (auto &[id, n] : s) EXPECT_EQ(n, 1) << id << " ran " << n << " times";
    EXPECT_TRUE(c.waitFor("every job in the history",
                          [&] { return Cluster::recordsIn(spool + "/history") == kJobs; }));
    EXPECT_NE(c.log(0, "SchedLog").find("its change is in the Job Queue now"), std::string::npos);
}

}  // namespace
