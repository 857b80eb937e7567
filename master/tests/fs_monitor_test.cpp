// The file-system monitor's crossing test and its grouping of directories by file system, on real
// directories of the test's own scratch space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "master/FileSystemMonitor.h"
#include "master/Threshhold.h"

namespace {

// Drives thresholds in two ways: directly, with a table of value sequences, and through
// FileSystemMonitor on real directories. The subclass turns each action into a letter in acts, so
// one string comparison checks both how many actions ran and in which order.
class Counting : public Threshhold {
public:
    Counting(long long low, long long high) : Threshhold("File System Size", "B", low, high, nullptr) {}
    int kind() const override { return 9; }
    void lowAction(string &) override { acts += "L"; }
    void highAction(string &) override { acts += "H"; }
    std::string acts;
};

struct CrossingCase {
    const char *name;
    long long low, high;
    std::vector<long long> values;
    const char *acts;  // one letter per action, in order
};

// The long long type keeps products such as 6 * G in 64 bits; cut to 32 bits, the last case's
// values would compare wrongly.
const long long G = 1LL << 30;
// An action needs a value strictly beyond its mark, and the opposite action must come before it
// can repeat. With marks 100 and 200, the third row acts at 50 (L), 201 (H) and 99 (L); 150 and
// 199 do nothing.
const CrossingCase kCrossings[] = {
    {"first value already low acts once", 100, 200, {50, 40, 30}, "L"},
    {"equal to the marks is no crossing", 100, 200, {100, 150, 50, 200, 201}, "LH"},
    {"between the marks nothing happens", 100, 200, {50, 150, 199, 150, 201, 150, 99}, "LHL"},
    {"falls and recovers twice", 100, 200, {300, 99, 300, 99, 300}, "LHLH"},
    {"values above two gibibytes compare in full", 3 * G, 5 * G, {6 * G, 3 * G - 1, 4 * G, 5 * G + 1}, "LH"},
};

TEST(FsThreshold, CrossingsRunEachActionOncePerCrossing) {
    for (const CrossingCase &c : kCrossings) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh object, because a threshold remembers its last crossing between
        // checks.
        Counting t(c.low, c.high);
        string d("Filesystem ID = 1 2\nDirectory(ies) =/x");
        for (long long v : c.values) t.check(v, d);
        EXPECT_EQ(t.acts, c.acts);
        EXPECT_EQ(t.lastValue, c.values.back());
    }
}

TEST(FsMonitor, DirectoriesOfOneFileSystemShareOneMonitorOfEachKind) {
    zvtest::TempDir tmp;
    string a((tmp.path() + "/a").c_str()), b((tmp.path() + "/b").c_str());
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    std::vector<FileSystemMonitor *> sizes;
    FileSystemMonitor *m1 = FileSystemMonitor::create(FileSystemMonitor::SIZE, a, sizes);
    FileSystemMonitor *m2 = FileSystemMonitor::create(FileSystemMonitor::SIZE, b, sizes);
    // Repeating b must neither make a monitor nor list the directory twice: dirs stays at 2.
    FileSystemMonitor *m3 = FileSystemMonitor::create(FileSystemMonitor::SIZE, b, sizes);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(m1, m3);
    ASSERT_EQ(sizes.size(), 1u);
    ASSERT_EQ(m1->dirs.size(), 2u);
    Counting *t = new Counting(0, 1);
    m1->addThreshhold(t);
    m1->check();
    std::string desc = m1->description.c_str();
    EXPECT_EQ(desc.find("Filesystem ID = "), 0u);
    EXPECT_NE(desc.find("\nDirectory(ies) =" + std::string(a.c_str()) + ", " + b.c_str()), std::string::npos)
        << desc;
    EXPECT_GT(t->value, 0);
    // A directory that cannot be measured gets no monitor.
    EXPECT_EQ(
        FileSystemMonitor::create(FileSystemMonitor::INODE, string((tmp.path() + "/none").c_str()), sizes),
        nullptr);
    // Delete through the list, which holds the shared monitor once; m1, m2 and m3 are the same
    // pointer.
    for (FileSystemMonitor *m : sizes) delete m;
}

TEST(FsMonitor, AFailedMeasurementLeavesTheThresholdsAsTheyWere) {
    zvtest::TempDir tmp;
    string a((tmp.path() + "/gone").c_str());
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    std::vector<FileSystemMonitor *> list;
    FileSystemMonitor *m = FileSystemMonitor::create(FileSystemMonitor::SIZE, a, list);
    ASSERT_NE(m, nullptr);
    // Free space is always above a mark of -1: no action, only the value.
    Counting *t = new Counting(-1, 0);
    m->addThreshhold(t);
    m->check();
    long long seen = t->lastValue;
    EXPECT_GT(seen, 0);
    // The directory must exist until here, since create returns null for one it cannot measure.
    rmdir(a.c_str());
    m->check();
    EXPECT_EQ(t->lastValue, seen);
    EXPECT_EQ(t->state, 1);
    // Free space is above the high mark of 0 too, but without an earlier low there is no H.
    EXPECT_EQ(t->acts, "");
    delete m;
}

}  // namespace
