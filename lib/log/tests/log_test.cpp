/*
 * Writes real log lines and checks what reaches a temporary file, the capture routine, standard
 * error or a counting printer object. The default printer and the capture routine belong to the
 * whole process, so the fixture clears both after its tests, and the fixtureless tests that
 * install a default printer set it back to null themselves. Printers are reference counted: a new
 * one starts with no reference, setDefPrinter takes one and drops its predecessor's, and a test
 * that goes on using a pointer holds a reference of its own until rel_ref.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestPaths.h"
#include "log/Catalog.h"
#include "log/Printer.h"
#include "log/VelosErrorLog.h"
#include "log/dprintf.h"
#include "log/zvexcept.h"

namespace {

// Copies each line it is handed, so the lines can be compared after the printer has freed its own
// buffer.
struct Captured {
    std::vector<std::string> lines;
    static void take(const char *line, void *arg) { static_cast<Captured *>(arg)->lines.emplace_back(line); }
};

// A printer over a temporary file that the test reads back.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The final 0 keeps a ZV_SHARE_DIR that is already set in the environment.
        setenv("ZV_SHARE_DIR", zvTestShareDir().c_str(), 0);
        path_ = tmp_ / "test.log";
    }
    void TearDown() override {
        Printer::setDefPrinter(nullptr);
        // The capture argument points to a local variable of the test that has just ended; left in
        // place, the next written line would go through a dangling pointer.
        dprintf_set_capture(nullptr, nullptr);
    }
    static std::string slurp(const std::string &p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Must be declared before dir_, whose initializer reads tmp_.path().
    zvtest::TempDir tmp_{"zvlog"};
    std::string dir_ = tmp_.path(), path_;
};

TEST_F(LogTest, LineWrittenOnlyWhenAFlagOfItsMaskIsEnabled) {
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS | D_LOCKING, 0, true);
    ASSERT_NE(p, nullptr);
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "always %d\n", 1);
    dprintfx(D_LOCKING | D_NOHEADER, 0, "locking\n");
    dprintfx(D_FULLDEBUG | D_NOHEADER, 0, "full debug\n");
    // D_REFCOUNT is bit 33: a mask cut to 32 bits anywhere on the way would lose it.
    dprintfx(D_REFCOUNT | D_NOHEADER, 0, "high word\n");
    // This replaces the enabled set instead of adding to it, so D_LOCKING goes off while D_ALWAYS
    // stays on.
    dprintf_set_flags(D_REFCOUNT);
    dprintfx(D_REFCOUNT | D_NOHEADER, 0, "high word now\n");
    dprintfx(D_LOCKING | D_NOHEADER, 0, "locking off\n");
    EXPECT_EQ(slurp(path_), "always 1\nlocking\nhigh word now\n");
    EXPECT_TRUE(dprintf_flag_is_set(D_ALWAYS));
    EXPECT_FALSE(dprintf_flag_is_set(D_LOCKING));
    p->rel_ref();
}

// The error log's entries reach the test's file whole, with their source position, and a text
// holding a format directive is printed as it stands.
TEST_F(LogTest, ErrorLogEntriesGoToTheTestSink) {
    std::string sink = dir_ + "/errors";
    VelosErrorLogFile(sink.c_str());
    // The argument itself contains %s: formatting the finished text a second time would read an
    // argument that does not exist. The code 0x7a is expected as eight upper-case hex digits,
    // 0000007A.
    VelosErrorLog(0x7a, "master.cpp", 42, "1.0", "Cannot start %s", "a %s daemon");
    VelosErrorLogFile(nullptr);
    std::string got = slurp(sink);
    // The search starts at the colon, so whatever the entry has before it is not compared.
    EXPECT_NE(got.find(": 0000007A master.cpp:42 1.0 Cannot start a %s daemon\n"), std::string::npos) << got;
}

TEST_F(LogTest, HeaderUnlessNoHeader) {
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS, 0, true);
    dprintfx(D_ALWAYS, 0, "with header\n");
    std::string s = slurp(path_);
    // "MM/DD HH:MM:SS with header"
    ASSERT_GE(s.size(), 15u);
    EXPECT_EQ(s[2], '/');
    // Date, blank, time and blank take 5 + 1 + 8 + 1 = 15 characters, so the text starts at index
    // 15.
    EXPECT_EQ(s.substr(15), "with header\n");
    p->rel_ref();
}

TEST_F(LogTest, CatalogTextOrDefault) {
    Captured c;
    dprintf_set_capture(&Captured::take, &c);
    Printer *p = new Printer(new PrinterToFile(path_.c_str(), 0, true), D_ALWAYS);
    p->catalog("zelva.cat", "Zelvane");
    // The test's own reference, given back by rel_ref at the end; the default printer's is
    // separate and goes in TearDown.
    p->get_ref();
    Printer::setDefPrinter(p);
    ASSERT_TRUE(p->getCatalog().isOpen())
        << "zelva.cat not found; ZV_SHARE_DIR=" << (getenv("ZV_SHARE_DIR") ?: "");
    // Present in the catalog: the catalog's text is used, not the one given here.
    dprintfx(D_ALWAYS | D_NOHEADER | D_NLS, 0, 1, 122, "built-in %1$s\n", "alpha");
    // Missing from the catalog: the built-in text.
    dprintfx(D_ALWAYS | D_NOHEADER | D_NLS, 0, 1, 9999, "%1$s: 2512-999 fallback %2$d.\n", "zvq", 7);
    // Here the whole set is absent, not just one number in a known set; both must fall back to the
    // built-in text.
    dprintfx(D_ALWAYS | D_NOHEADER | D_NLS, 0, 777, 1, "unknown set %1$s\n", "x");
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0], "=================== Cluster alpha ====================================\n\n");
    EXPECT_EQ(c.lines[1], "zvq: 2512-999 fallback 7.\n");
    EXPECT_EQ(c.lines[2], "unknown set x\n");
    p->rel_ref();
}

// A catalog that failed to open stays usable: text() hands back the default it was given.
TEST_F(LogTest, NoCatalogAtAllStillPrintsDefaults) {
    Catalog cat;
    EXPECT_FALSE(cat.open("/nonexistent/zelva.cat"));
    EXPECT_STREQ(cat.text(1, 1, "default"), "default");
}

TEST_F(LogTest, VersionLineFromCatalog) {
    string buf;
    // The first field is padded to 16 columns: "zvq" gets 13 blanks, and the separating blank
    // makes 14 before the version.
    dprintfToBuf(buf, D_ALWAYS | D_NLS, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", "zvq", "1.0.0", "0",
                 "2026-12-27", "Linux", 110);
    EXPECT_STREQ(buf.c_str(), "zvq              1.0.0  0  2026-12-27  Linux  110\n");
}

TEST_F(LogTest, LogFileKeepsOneOlderCopyWhenFull) {
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS, 100, true);
    for (int i = 0; i < 30; ++i) dprintfx(D_ALWAYS | D_NOHEADER, 0, "line %02d of the log\n", i);
    std::string cur = slurp(path_), old = slurp(path_ + ".old");
    EXPECT_LE(cur.size(), 200u);
    EXPECT_NE(old.find("Saving log file to"), std::string::npos);
    // The last line is in the current file, or ended the old one when it passed the bound.
    EXPECT_NE((old + cur).find("line 29 of the log"), std::string::npos);
    p->rel_ref();
}

// The bound is checked after each line: the line that passes it ends the old file, and the new
// file starts empty.
TEST_F(LogTest, LineThatPassesTheBoundIsTheOldFilesLast) {
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS, 100, true);
    ASSERT_NE(p, nullptr);
    const std::string line = "twenty-nine characters line\n";  // 29 characters
    for (int i = 0; i < 4; ++i) dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", line.c_str());
    // Three copies stay under 100 bytes and the fourth passes it. The notice is added after the
    // bound was passed, so it too ends up in the old file.
    EXPECT_EQ(slurp(path_ + ".old"),
              line + line + line + line + "Saving log file to \"" + path_ + ".old\"\n");
    EXPECT_EQ(slurp(path_), "");
    // Shows that the printer has moved on to the new file and does not keep writing to the saved
    // one.
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", line.c_str());
    EXPECT_EQ(slurp(path_), line);
    p->rel_ref();
}

TEST_F(LogTest, FileAlreadyPastTheBoundIsSavedOnOpen) {
    { std::ofstream(path_) << std::string(150, 'x') << "\n"; }
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS, 100, false);
    ASSERT_NE(p, nullptr);
    // The file holds 150 + 1 = 151 bytes, over the bound of 100. Both notices are added to it
    // before it becomes the old copy, so the log proper starts empty.
    EXPECT_EQ(
        slurp(path_ + ".old"),
        std::string(150, 'x') + "\nMaxLog = 100, length = 151\nSaving log file to \"" + path_ + ".old\"\n");
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "fresh\n");
    EXPECT_EQ(slurp(path_), "fresh\n");
    p->rel_ref();
}

TEST_F(LogTest, OpenFailuresAreToldOnStandardError) {
    std::string missing = dir_ + "/no/such/dir/log";
    ::testing::internal::CaptureStderr();
    // The directory is missing, hence errno 2 (ENOENT). No printer comes back, so there is no
    // reference to release.
    EXPECT_EQ(Printer::openLogFile(missing.c_str(), D_ALWAYS, 0, false), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not open DebugFile <" + missing + ">. errno = 2\n");

    // In this style the child process runs the test again from its beginning, with a temporary
    // directory of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = path_;
    std::string dir = dir_;
    // The child lowers its limit to 64 descriptors and duplicates standard error until none is
    // left, so opening the log fails with errno 24 (EMFILE). Standard error itself stays open for
    // the message, and the exit code is 0 only when get_fp() is null.
    EXPECT_EXIT(
        {
            struct rlimit r;
            getrlimit(RLIMIT_NOFILE, &r);
            r.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &r);
            while (dup(2) >= 0) {
            }
            PrinterToFile f(path.c_str(), 0, false);
            int code = f.get_fp() ? 1 : 0;
            // This process ran the test's set-up itself and ends without its tear-down.
            unlink(path.c_str());
            rmdir(dir.c_str());
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "Out of file descriptors for log file .*test.log. errno = 24");
}

TEST_F(LogTest, OverlongLineIsCut) {
    Captured c;
    dprintf_set_capture(&Captured::take, &c);
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS, 0, true);
    ASSERT_NE(p, nullptr);
    std::string big(30000, 'y');
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", big.c_str());
    // A line of exactly the maximum length must pass uncut; the longer one must come out equal to
    // it, with nothing added at the cut.
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", big.substr(0, DPRINTF_LINE_MAX).c_str());
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0], big.substr(0, DPRINTF_LINE_MAX));
    EXPECT_EQ(c.lines[1], c.lines[0]);
    p->rel_ref();
}

TEST_F(LogTest, SignalsHeldOffOnlyWhileALineIsWritten) {
    Printer *p = Printer::openLogFile(path_.c_str(), D_ALWAYS, 0, true);
    ASSERT_NE(p, nullptr);
    sigset_t before, after;
    // With a null new set the call only reads the mask, and its first argument is ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    dprintfx(D_ALWAYS, 0, "a line\n");
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    p->rel_ref();
}

TEST_F(LogTest, LogFileIsNotFollowedThroughALink) {
    std::string target = dir_ + "/victim";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
    // The open itself must fail; the target is then read to show that it was neither truncated nor
    // appended to.
    EXPECT_EQ(Printer::openLogFile(path_.c_str(), D_ALWAYS, 0, true), nullptr);
    EXPECT_EQ(slurp(target), "keep");
}

// Names match in either case and may be separated by blanks or commas, and an unknown name does
// not stop the ones after it. "d_fulldebug, D_SCHEDD" gives bits 17 and 20, 0x120000. Empty text
// gives 0, without D_ALWAYS.
TEST(DebugFlagNames, ParsedByName) {
    struct Case {
        const char *text;
        unsigned long long flags;
    } cases[] = {
        {"D_ALWAYS", D_ALWAYS},
        {"D_LOCKING D_REFCOUNT", D_LOCKING | D_REFCOUNT},
        {"d_fulldebug, D_SCHEDD", D_FULLDEBUG | D_SCHEDD},
        {"D_NOSUCH D_QUEUE", D_QUEUE},
        {"", 0},
        {"D_RESERVED2", 1ULL << 63},
    };
    for (const Case &c : cases) EXPECT_EQ(dprintf_parse_flags(c.text), c.flags) << c.text;
}

TEST(PrinterRefs, ReleaseBelowZeroAborts) {
    // No reference was ever taken on q, so its release would bring the count below zero. The empty
    // pattern accepts any output.
    EXPECT_DEATH(
        {
            auto *p = new Printer(new PrinterToStdout, D_ALWAYS);
            p->get_ref();
            p->rel_ref();  // deleted here
            Printer q(new PrinterToStdout, D_ALWAYS);
            q.rel_ref();
        },
        "");
}

TEST(Zvexcept, LogsPositionAndEnds) {
    // The line number is left open in the pattern, so that edits above this test do not break it.
    EXPECT_DEATH({ ZVEXCEPT("Step %s not in hold queue.", "h.1.0"); },
                 "log_test.cpp: [0-9]+: Step h.1.0 not in hold queue.");
}

}  // namespace

#include <atomic>
#include <thread>

namespace {

// A printer object that tells when it is destroyed and counts what it wrote.
struct CountingObj : PrinterObj {
    // The counter is incremented in the destructor, so it must outlive every printer that holds
    // this object.
    explicit CountingObj(std::atomic<int> *gone) : gone_(gone) {}
    ~CountingObj() override { ++*gone_; }
    int open(const char *) override { return 0; }
    // The object owns the line it is handed and has to delete it.
    int dprintfx(string *line) override {
        ++lines;
        delete line;
        return 1;
    }
    int dcopy(const char *) override { return -1; }
    const string &getName() override { return name_; }
    std::atomic<int> *gone_;
    // Atomic because several threads may write through one object at once.
    std::atomic<int> lines{0};
    string name_{"counting"};
};

TEST(DefaultPrinter, HoldsAReferenceAndReleasesTheOneItReplaces) {
    std::atomic<int> gone{0};
    auto *a = new Printer(new CountingObj(&gone), D_ALWAYS);
    a->get_ref();  // the creator's
    Printer::setDefPrinter(a);
    // The count goes 1 (creator), 2 (default), then 1 here, so the object must still exist.
    a->rel_ref();  // the creator lets go; the default keeps it
    EXPECT_EQ(gone.load(), 0);
    dprintfx(D_ALWAYS, 0, "into a\n");
    auto *b = new Printer(new CountingObj(&gone), D_ALWAYS);
    Printer::setDefPrinter(b);  // a's last reference goes
    EXPECT_EQ(gone.load(), 1);
    // b never had a creator's reference; the default's was its only one, so clearing the default
    // destroys it.
    Printer::setDefPrinter(nullptr);
    EXPECT_EQ(gone.load(), 2);
}

TEST(DefaultPrinter, ReplacedWhileOtherThreadsWrite) {
    std::atomic<int> gone{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            while (!stop) dprintfx(D_ALWAYS | D_NOHEADER, 0, "line from a writer %d\n", t);
        });
    // A writer may still be inside a printer that has just been replaced, so the number destroyed
    // is not certain until the writers have ended.
    for (int i = 0; i < 200; ++i) Printer::setDefPrinter(new Printer(new CountingObj(&gone), D_ALWAYS));
    stop = true;
    for (auto &w : writers) w.join();
    Printer::setDefPrinter(nullptr);
    // Fewer than 200 would mean a leaked printer, more a printer destroyed twice.
    EXPECT_EQ(gone.load(), 200);
}

// A printer object whose writes wait until the test lets them go.
struct StuckObj : CountingObj {
    using CountingObj::CountingObj;
    int dprintfx(string *line) override {
        std::unique_lock<std::mutex> g(m);
        inside = true;
        cv.notify_all();
        // Waiting gives up m, which lets the test see inside and set released.
        cv.wait(g, [this] { return released; });
        return CountingObj::dprintfx(line);
    }
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m.
    bool inside = false, released = false;
};

TEST(DefaultPrinter, ReplacedWhileALineIsStuckInTheOldOne) {
    std::atomic<int> gone{0};
    // This raw pointer is good only while the writer's line is held inside the object; it must not
    // be used once released is set and m is let go.
    auto *stuck = new StuckObj(&gone);
    Printer::setDefPrinter(new Printer(stuck, D_ALWAYS));
    std::thread writer([] { dprintfx(D_ALWAYS, 0, "a line that waits\n"); });
    {
        std::unique_lock<std::mutex> g(stuck->m);
        // Makes sure the line is in the old printer before the replacement starts; the predicate
        // also covers a writer that got there first.
        stuck->cv.wait(g, [&] { return stuck->inside; });
    }
    // The replacement returns while the old printer is still busy; the old one lives until the
    // line in it is done.
    auto replaced = std::async(
        std::launch::async, [&] { Printer::setDefPrinter(new Printer(new CountingObj(&gone), D_ALWAYS)); });
    // The time limit turns a replacement that waits for the stuck line into a failure instead of a
    // hang. The checks here are EXPECT, since leaving the test early would destroy a thread that
    // was not joined.
    bool done = replaced.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(done);
    EXPECT_EQ(gone.load(), 0);
    {
        std::lock_guard<std::mutex> g(stuck->m);
        stuck->released = true;
        // Notified while m is held: the writer cannot leave its wait, and so cannot bring about
        // the object's destruction, before this call is done.
        stuck->cv.notify_all();
    }
    writer.join();
    replaced.wait();
    // Checked only after both threads are done, since the old printer may live until the writer
    // lets go of it.
    EXPECT_EQ(gone.load(), 1);
    Printer::setDefPrinter(nullptr);
    EXPECT_EQ(gone.load(), 2);
}

}  // namespace
