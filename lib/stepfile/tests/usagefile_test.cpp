/*
 * Checks that a step's usage file carries a DispatchUsage record to disk and back, and that a file
 * which fails a check leaves the reading record alone. A UsageFile is built on a step id, a
 * directory and a record; fileWrite stores that record and fileRead fills it. The refusal test
 * plants missing, damaged or misplaced files and expects the same answer, 1, with a log line that
 * tells the reason.
 */
#include "stepfile/UsageFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "TestLog.h"
#include "model/job/DispatchUsage.h"
#include "model/job/Rusage.h"

namespace {

const char *kStep = "node1.7.1";

std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spill(const std::string &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Holds one reference for its scope, so the record is given back even where a failed ASSERT leaves
// the test early.
struct Usage {
    Usage() : du(DispatchUsage::allocate()) { du->get_ref(nullptr); }
    ~Usage() { du->rel_ref(nullptr); }
    DispatchUsage *du;
};

class UsageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "usage files are root's; run the tests as root to check them";
    }
    zvtest::TempDir dir{"zvusage"};
    std::string path() const { return dir / (std::string("job_usage.") + kStep); }
};

TEST_F(UsageFileTest, WrittenUsageReadsBackIntoAFreshRecord) {
    Usage u;
    u.du->starter_usage->ru_utime_sec = 3;
    u.du->job_usage->ru_utime_sec = 120;
    u.du->job_usage->ru_stime_usec = 999999;
    u.du->job_usage->counters[5] = 42;
    u.du->update_usage(1, "started", nullptr, nullptr);
    u.du->update_usage(1, "preempt_start", nullptr, nullptr);
    UsageFile w(string(kStep), string(dir.path().c_str()), u.du);
    // Would turn a plainly created 0644 file into 0600, so the mode check shows that the umask
    // does not decide.
    mode_t old = umask(077);
    ASSERT_EQ(w.fileWrite(), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    // A later write replaces the earlier one.
    u.du->job_usage->ru_utime_sec = 121;
    // The record was changed after w was built, so the 121 read back below shows that fileWrite
    // takes the values at the time of the call.
    ASSERT_EQ(w.fileWrite(), 0);

    Usage back;
    UsageFile r(string(kStep), string(dir.path().c_str()), back.du);
    ASSERT_EQ(r.fileRead(), 0);
    EXPECT_EQ(back.du->starter_usage->ru_utime_sec, 3);
    EXPECT_EQ(back.du->job_usage->ru_utime_sec, 121);
    EXPECT_EQ(back.du->job_usage->ru_stime_usec, 999999);
    EXPECT_EQ(back.du->job_usage->counters[5], 42);
    ASSERT_EQ(back.du->event_names.size(), 2);
    EXPECT_STREQ(back.du->event_names[0].c_str(), "started");
    EXPECT_STREQ(back.du->event_names[1].c_str(), "preempt_start");
    EXPECT_STREQ(back.du->last_acct_event.c_str(), "preempt_start");
}

// A file that cannot be trusted is read as no usage, with a log line, and the record stays.
TEST_F(UsageFileTest, RefusedFilesReadAsNone) {
    Usage u;
    // The file says 50 and the reading record starts at 7, so a refused read that still filled in
    // something would show.
    u.du->job_usage->ru_utime_sec = 50;
    UsageFile w(string(kStep), string(dir.path().c_str()), u.du);
    ASSERT_EQ(w.fileWrite(), 0);
    const std::string bytes = slurp(path());
    UsageFile other(string("node1.7.2"), string(dir.path().c_str()), u.du);
    std::string otherPath(other.path().c_str());

    // A null file means that nothing is planted; self and other choose the path, and line is the
    // part of the log line that names the reason.
    struct Case {
        const char *name;
        std::string bytes;
        const char *file;
        const char *line;
        bool chownIt;
    } cases[] = {
        {"missing", "", nullptr, "does not exist", false},
        {"cut short", bytes.substr(0, bytes.size() - 3), "self", "cut short", false},
        {"another format", "job usage: 12 seconds\n", "self", "another format", false},
        {"flipped byte",
         [&] {
             std::string b = bytes;
             b[b.size() / 2] ^= 1;
             return b;
         }(),
         "self", "check sum", false},
        {"not root's", bytes, "self", "not owned by root", true},
        {"another step's", bytes, "other", "holds the usage of step", false},
    };
    for (const auto &c : cases) {
        // Removed first because spill keeps the owner of an existing file.
        unlink(path().c_str());
        unlink(otherPath.c_str());
        std::string target = c.file && std::string(c.file) == "other" ? otherPath : path();
        if (c.file) spill(target, c.bytes);
        if (c.chownIt) {
            ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
        }
        Usage back;
        back.du->job_usage->ru_utime_sec = 7;
        // The reader is built for the step the path names. In the last case that is node1.7.2
        // while the contents belong to node1.7.1.
        std::string step = target == otherPath ? "node1.7.2" : kStep;
        UsageFile r(string(step.c_str()), string(dir.path().c_str()), back.du);
        zvtest::TestLog log;
        EXPECT_EQ(r.fileRead(), 1) << c.name;
        EXPECT_FALSE(log.matching(c.line).empty()) << c.name;
        EXPECT_EQ(back.du->job_usage->ru_utime_sec, 7) << c.name;
    }
}

}  // namespace
