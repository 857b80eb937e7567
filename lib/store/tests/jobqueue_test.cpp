/*
 * Exercises the record-level interface of the job and reservation queues against real files:
 * opaque byte records go in, and what a later open, scan or fetch returns is compared with the
 * same bytes generated again. Most fixture tests close the writer, by scope or reset, before
 * opening the queue again, because a second writer is refused and because only a reopened queue
 * shows what reached the disk. A table of damaged or mismatched queues then checks that the
 * constructor throws and leaves the record file as it was. The last test fills a small file
 * system, which needs root and is skipped otherwise.
 */
#include "store/JobQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>

#include "TempDir.h"
#include "store/ReservationQueue.h"

using zvtest::TempDir;

namespace {

// Builds a record that depends only on its arguments, so a test can make the expected bytes again
// instead of keeping them. The prefix tells key, part and version apart: key 1, part -1, version 0
// starts with "k1p-1v0:". Filler then brings it to the given size; a prefix already longer than
// the size is not cut.
std::string blob(int key, int part, int version, size_t size) {
    std::string s =
        "k" + std::to_string(key) + "p" + std::to_string(part) + "v" + std::to_string(version) + ":";
    while (s.size() < size) s += static_cast<char>('a' + (s.size() * 7 + key) % 26);
    // With size 200 the zero byte lands at index 100, so code that handled the record as a C
    // string would lose its second half and fail the comparisons.
    s[s.size() / 2] = '\0';  // records are bytes, not texts
    return s;
}

// Part -1 is the job's own record and parts 0 and up are its steps, each of the given size. A job
// therefore holds (steps + 1) * size bytes: job(1, 3) is four records of 200, 800 bytes in all.
// The size tests count on this.
JobQueue::Records job(int key, int steps, int version = 0, size_t size = 200) {
    JobQueue::Records r;
    r.key = key;
    r.job = blob(key, -1, version, size);
    for (int i = 0; i < steps; i++) r.steps.push_back(blob(key, i, version, size));
    return r;
}

// Replaces the whole content, which lets the bad-queue cases swap a valid header or record file
// for another one.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A file that does not exist reads as an empty string, so comparing before and after also works
// for queues that were never created.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// googletest builds a new fixture object for each test, so each one starts with its own directory
// and no queue in it.
class JobQueueTest : public ::testing::Test {
protected:
    TempDir dir;
    // This is the base name only; the queue's files are this name with .dir, .pag and, while
    // SQLite keeps a log, .pag-wal added.
    std::string name() const { return dir / "job_queue"; }
    // Returns an owning pointer so that a test can close the queue with reset() at a chosen
    // moment. A refused open leaves the constructor as a thrown ZvError pointer.
    std::unique_ptr<JobQueue> open(int flags = O_RDWR | O_CREAT) {
        return std::make_unique<JobQueue>(name().c_str(), flags, 0660);
    }
};

TEST_F(JobQueueTest, RecordsSurviveReopenAndFollowEachOperation) {
    {
        auto q = open();
        ASSERT_EQ(0, q->storeRecords(job(1, 3)));
        ASSERT_EQ(0, q->storeRecords(job(2, 1)));
        // Replaces the last of the steps 0 to 2 with a shorter record; the fetch after the reopen
        // must give exactly these 50 bytes, with no rest of the old 200.
        ASSERT_EQ(0, q->updateStepRecord(1, 2, blob(1, 2, 5, 50)));
        ASSERT_EQ(0, q->updateJobRecord(2, blob(2, -1, 7, 10)));
        ASSERT_EQ(0, q->storeRecords(job(3, 20)));
        ASSERT_EQ(0, q->removeRecords(3));
    }
    struct stat st;
    ASSERT_EQ(0, stat((name() + ".pag").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((name() + ".dir").c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);

    auto q = open();
    JobQueue::Records r;
    // The same r is used for several fetches, so a fetch has to replace its content rather than
    // add to it; the count of one step further down depends on that.
    ASSERT_EQ(0, q->fetchRecords(1, r));
    EXPECT_EQ(blob(1, -1, 0, 200), r.job);
    ASSERT_EQ(3u, r.steps.size());
    EXPECT_EQ(blob(1, 1, 0, 200), r.steps[1]);
    EXPECT_EQ(blob(1, 2, 5, 50), r.steps[2]);
    ASSERT_EQ(0, q->fetchRecords(2, r));
    EXPECT_EQ(blob(2, -1, 7, 10), r.job);
    EXPECT_EQ(-1, q->fetchRecords(3, r));
    EXPECT_EQ(ENOENT, errno);

    // Storing again replaces the whole job, fewer steps included.
    ASSERT_EQ(0, q->storeRecords(job(1, 1, 9)));
    ASSERT_EQ(0, q->fetchRecords(1, r));
    EXPECT_EQ(1u, r.steps.size());

    std::vector<int> seen;
    // A callback that returns 0 lets the scan go on, and the scan then returns 0 itself. The keys
    // arrive in ascending order.
    EXPECT_EQ(0, q->scanRecords([&](const JobQueue::Records &x) {
        seen.push_back(x.key);
        return 0;
    }));
    EXPECT_EQ((std::vector<int>{1, 2}), seen);
    seen.clear();
    // A negative answer ends the scan at once and becomes its result: -5 comes back after one job,
    // although two are stored.
    EXPECT_EQ(-5, q->scanRecords([&](const JobQueue::Records &x) {
        seen.push_back(x.key);
        return -5;
    }));
    EXPECT_EQ(1u, seen.size());
}

TEST_F(JobQueueTest, UpdatesOfAJobNotStoredAreRefused) {
    auto q = open();
    // An update changes only what is already stored. It never creates a job, and it reports the
    // missing one as ENOENT.
    EXPECT_EQ(-1, q->updateJobRecord(4, "x"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, q->updateStepRecord(4, 0, "x"));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, q->removeRecords(4));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_TRUE(q->keys().empty());  // no orphan step became a job
}

TEST_F(JobQueueTest, CounterNeverRepeatsAcrossRestartsAndThreads) {
    {
        auto q = open();
        EXPECT_EQ(1, q->getCluster());
        EXPECT_EQ(2, q->getCluster());
        EXPECT_EQ(0, q->setCluster(40));
        // A lower value is accepted with 0 but leaves the counter at 40, which is why the next
        // number after the reopen is 41.
        EXPECT_EQ(0, q->setCluster(10));  // never goes back
    }
    auto q = open();
    EXPECT_EQ(41, q->getCluster());

    std::mutex m;
    std::set<int> got;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 25; i++) {
                int n = q->getCluster();
                std::lock_guard<std::mutex> g(m);
                got.insert(n);
            }
        });
    for (auto &t : ts) t.join();
    // Four threads take 25 numbers each. A set of 100 entries means that none was handed out
    // twice, and the bounds 42 and 141 mean that none was skipped after 41.
    EXPECT_EQ(100u, got.size());
    EXPECT_EQ(42, *got.begin());
    EXPECT_EQ(141, *got.rbegin());
}

TEST_F(JobQueueTest, CompressGivesBackDeadSpaceAndKeepsTheLiveJobs) {
    auto q = open();
    for (int k = 1; k <= 200; k++) ASSERT_EQ(0, q->storeRecords(job(k, 4, 0, 1000)));
    ASSERT_EQ(0, q->compress());
    // Measured after a first compress, so that the later comparison is with a file already packed
    // and not with space left over from the stores.
    int full = q->fileSize();
    for (int k = 1; k <= 200; k++)
        if (k % 10) {
            ASSERT_EQ(0, q->removeRecords(k));
        }
    EXPECT_LT(q->efficiency(), 50);
    // The jobs 10, 20 up to 200 remain: 20 jobs of 5 records with 1000 bytes each, 100000 bytes.
    // Dead space does not count as data.
    EXPECT_EQ(20 * 5 * 1000, q->dataSize());
    ASSERT_EQ(0, q->compress());
    EXPECT_LT(q->fileSize(), full / 4);
    EXPECT_GE(q->efficiency(), 80);
    // The reset has to come first. In a plain q = open() the new queue would be opened while the
    // old writer still existed, and it would be refused.
    q.reset();
    q = open();
    EXPECT_EQ(20u, q->keys().size());
    JobQueue::Records r;
    ASSERT_EQ(0, q->fetchRecords(150, r));
    // Part 3 is the last step of a job that outlived the removals around it, so this shows that
    // compressing moved its bytes unchanged.
    EXPECT_EQ(blob(150, 3, 0, 1000), r.steps[3]);
}

// The live size is kept by each write, never read from the whole queue again: after stores,
// replacements, updates, removals, refused writes and a batch with a failing operation in it, it
// is what a fresh count of the reopened file gives.
TEST_F(JobQueueTest, TheLiveSizeFollowsEveryWrite) {
    auto q = open();
    long long want = 0;
    for (int k = 1; k <= 6; k++) {
        // Three records of 100 bytes per job, so six jobs make 1800.
        ASSERT_EQ(0, q->storeRecords(job(k, 2, 0, 100)));
        want += 300;
    }
    EXPECT_EQ(want, q->dataSize());
    ASSERT_EQ(0, q->storeRecords(job(2, 3, 1, 50)));  // replaces 300 bytes by 200
    want -= 100;
    // A 400-byte job record replaces one of 100, while the job's two step records keep their size:
    // 1700 becomes 2000.
    ASSERT_EQ(0, q->updateJobRecord(3, blob(3, -1, 2, 400)));
    want += 300;
    ASSERT_EQ(0, q->updateStepRecord(4, 1, blob(4, 1, 2, 10)));
    ASSERT_EQ(0, q->updateStepRecord(4, 2, blob(4, 2, 2, 10)));  // a new step record
    // Step 1 shrinks from 100 bytes to 10, and step 2 is new with 10 bytes: 2000 becomes 1920.
    want += -90 + 10;
    ASSERT_EQ(0, q->removeRecords(5));
    want -= 300;
    // A refused write must leave the running total alone; adding these 500 bytes before finding
    // out that the job is missing would show in the next check.
    EXPECT_EQ(-1, q->updateJobRecord(99, blob(99, -1, 0, 500)));
    EXPECT_EQ(-1, q->removeRecords(99));
    EXPECT_EQ(want, q->dataSize());
    // The callback answers 0 although one operation in it fails, so the other two still take
    // effect: 200 bytes come and 300 go, 1620 becomes 1520. The checks inside are EXPECT because
    // ASSERT returns without a value, which does not compile in a lambda that returns int.
    ASSERT_EQ(0, q->batch([&]() -> int {
        EXPECT_EQ(0, q->storeRecords(job(7, 1, 0, 100)));
        EXPECT_EQ(-1, q->updateStepRecord(98, 0, blob(98, 0, 0, 100)));
        EXPECT_EQ(0, q->removeRecords(6));
        return 0;
    }));
    want += 200 - 300;
    EXPECT_EQ(want, q->dataSize());
    q.reset();
    // The reopened queue has no running total from before, so its figure has to come from the
    // file.
    EXPECT_EQ(want, open()->dataSize());
}

TEST_F(JobQueueTest, ReadOnlyOpenReadsAndRefusesWrites) {
    // The temporary queue is destroyed at the end of this statement, so the writer is closed
    // before the reader opens.
    open()->storeRecords(job(5, 2));
    chmod(dir.path().c_str(), 0755);
    JobQueue q(name().c_str(), O_RDONLY, 0600);
    EXPECT_EQ(std::vector<int>{5}, q.keys());
    EXPECT_EQ(-1, q.storeRecords(job(6, 1)));
    EXPECT_EQ(EROFS, errno);
}

// A writer that stops leaves its last changes in the WAL beside N.pag; once a reader has had the
// queue open, the two files alone hold everything and can be moved as the converter does.
TEST_F(JobQueueTest, AReaderFoldsAStoppedWritersWalBackSoTheFilesCanMove) {
    pid_t pid = fork();
    if (pid == 0) {
        auto *q = new JobQueue(name().c_str(), O_RDWR | O_CREAT, 0660);
        q->storeRecords(job(8, 2));
        // Skips the destructors and exit handlers, as a killed writer would. It also keeps the
        // child from running on into the test framework copied from its parent.
        _exit(0);  // no close: the WAL stays
    }
    waitpid(pid, nullptr, 0);
    struct stat st;
    ASSERT_EQ(0, stat((name() + ".pag-wal").c_str(), &st));
    // Makes sure that there is something to fold back; with an empty WAL the rest of the test
    // would prove nothing.
    ASSERT_GT(st.st_size, 0);
    {
        JobQueue reader(name().c_str(), O_RDONLY, 0600);
        EXPECT_EQ(std::vector<int>{8}, reader.keys());
    }
    std::string moved = dir / "job_queue_in";
    // Only the .dir and .pag files are moved. Changes still sitting in the old name's WAL would
    // stay behind, and key 8 would be missing under the new name.
    ASSERT_EQ(0, rename((name() + ".dir").c_str(), (moved + ".dir").c_str()));
    ASSERT_EQ(0, rename((name() + ".pag").c_str(), (moved + ".pag").c_str()));
    JobQueue q(moved.c_str(), O_RDONLY, 0600);
    EXPECT_EQ(std::vector<int>{8}, q.keys());
}

// The daemon makes its queues under a file-creation mask of 0; whatever the mask, the files that
// make up a queue get the mode asked for, so that the group can read them.
TEST_F(JobQueueTest, EveryFileOfTheQueueHasTheModeAskedFor) {
    // A mask of 077 would turn 0660 into 0600 if the mode were only passed on at creation. The
    // mask belongs to the whole process, so it is put back as soon as the constructor is done.
    mode_t old = umask(077);
    {
        JobQueue q(name().c_str(), O_RDWR | O_CREAT, 0660);
        umask(old);
        ASSERT_EQ(0, q.storeRecords(job(3, 1)));
        for (const char *suffix : {".dir", ".pag", ".pag-wal"}) {
            struct stat st;
            ASSERT_EQ(0, stat((name() + suffix).c_str(), &st)) << suffix;
            EXPECT_EQ(0660u, st.st_mode & 0777) << suffix;
        }
    }
    umask(old);
}

TEST_F(JobQueueTest, ALostHeaderIsWrittenAgainFromTheRecords) {
    open()->storeRecords(job(5, 2));
    // Only the header is lost here. The record file still holds the format and level, from which
    // the header can be written again; the opposite loss is refused, as the case
    // header_without_records shows.
    ASSERT_EQ(0, unlink((name() + ".dir").c_str()));
    auto q = open();
    EXPECT_EQ(std::vector<int>{5}, q->keys());
    EXPECT_NE(std::string::npos,
              read_file(name() + ".dir").find("format " + std::to_string(JobQueue::FORMAT)));
}

// A queue of the first format, one row per part under a separate key index and 4 KiB pages, as
// queues were written before: it opens, takes every operation and stays of its format.
TEST_F(JobQueueTest, AQueueOfTheFirstFormatIsReadAndWrittenInItsOwnLayout) {
    {
        // Builds the file with SQLite directly, because a queue created through JobQueue gets the
        // current layout.
        sqlite3 *db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open((name() + ".pag").c_str(), &db));
        const char *sql =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE zv_meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
            "CREATE TABLE zv_record(qkey INTEGER NOT NULL, part INTEGER NOT NULL, data BLOB NOT NULL,"
            " PRIMARY KEY(qkey, part));"
            "INSERT INTO zv_meta VALUES('format',1),('level',110),('counter',7);"
            "INSERT INTO zv_record VALUES(2,-1,x'6a6f6232'),(2,0,x'73746570');";
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
        sqlite3_close(db);
        write_file(name() + ".dir", "Zelvane queue\nformat 1\nlevel 110\n");
    }
    // These copies are changed along with the queue below, so at the end the stored job can be
    // compared with them as a whole.
    JobQueue::Records three = job(3, 3), four = job(4, 1);
    {
        auto q = open();
        EXPECT_EQ(1, q->format());
        // The file was made with the counter at 7, so the next number is 8. After the reopen it is
        // 9: the counter is kept in the old layout too.
        EXPECT_EQ(8, q->getCluster());
        ASSERT_EQ(0, q->storeRecords(three));
        ASSERT_EQ(0, q->storeRecords(four));
        three.steps[1] = blob(3, 1, 1, 300);
        ASSERT_EQ(0, q->updateStepRecord(3, 1, three.steps[1]));
        three.job = blob(3, -1, 1, 100);
        ASSERT_EQ(0, q->updateJobRecord(3, three.job));
        ASSERT_EQ(0, q->removeRecords(4));
    }
    auto q = open();
    EXPECT_EQ(1, q->format());
    EXPECT_EQ((std::vector<int>{2, 3}), q->keys());
    JobQueue::Records got;
    ASSERT_EQ(0, q->fetchRecords(2, got));
    EXPECT_EQ("job2", got.job);
    EXPECT_EQ(std::vector<std::string>{"step"}, got.steps);
    ASSERT_EQ(0, q->fetchRecords(3, got));
    EXPECT_EQ(three.job, got.job);
    EXPECT_EQ(three.steps, got.steps);
    EXPECT_EQ(-1, q->fetchRecords(4, got));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(9, q->getCluster());
    EXPECT_NE(std::string::npos, read_file(name() + ".dir").find("format 1"));
}

// Keys far apart, negative and at the ends of the range keep their records apart.
TEST_F(JobQueueTest, RecordsOfKeysAtTheEndsOfTheRangeStayApart) {
    // The lowest int is written as a difference because 2147483648 on its own does not fit an int.
    // The keys next to each other, around zero and at both ends, would be the first to mix if key
    // and part were combined wrongly.
    const int keys[] = {-2147483647 - 1, -1, 0, 1, 2, 2147483646, 2147483647};
    {
        auto q = open();
        for (int k : keys) ASSERT_EQ(0, q->storeRecords(job(k, 2)));
        // The highest key and its last step: a range computed one past this key would overflow an
        // int.
        ASSERT_EQ(0, q->updateStepRecord(2147483647, 1, "last"));
        // Removing key 0 must not reach into the records of its neighbours -1 and 1.
        ASSERT_EQ(0, q->removeRecords(0));
    }
    auto q = open();
    // The order is that of signed numbers, negative keys first.
    EXPECT_EQ((std::vector<int>{-2147483647 - 1, -1, 1, 2, 2147483646, 2147483647}), q->keys());
    for (int k : keys) {
        JobQueue::Records got;
        if (k == 0) {
            EXPECT_EQ(-1, q->fetchRecords(k, got));
            continue;
        }
        ASSERT_EQ(0, q->fetchRecords(k, got)) << k;
        JobQueue::Records want = job(k, 2);
        if (k == 2147483647) want.steps[1] = "last";
        EXPECT_EQ(want.job, got.job) << k;
        EXPECT_EQ(want.steps, got.steps) << k;
    }
}

// A second writer would hand out the same job numbers and overwrite the first one's records.
TEST_F(JobQueueTest, ASecondWriterIsRefusedWhileTheFirstHasTheQueueOpen) {
    // Tries to open the queue as one more writer and gives the error's code, or 0 if the open
    // succeeded. The error is thrown as a pointer, so it is deleted here once its code is read.
    auto refused_here = [&](int flags) {
        try {
            JobQueue second(name().c_str(), flags, 0660);
        } catch (ZvError *e) {
            int code = e->code();
            delete e;
            return code;
        }
        return 0;
    };
    // Another process, started before the first writer opens the queue, tries once it is open.
    int go[2], done[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(done));
    // Forked before the first open: a child forked later would start with a copy of the open queue
    // and its descriptors and would not stand for an independent process.
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        // Blocks until the parent has opened the queue and stored a job. Exit code 0 means refused
        // with EBUSY, 1 any other outcome, 2 a pipe that failed.
        if (read(go[0], &c, 1) != 1) _exit(2);
        int code = refused_here(O_RDWR);
        if (write(done[1], "x", 1) != 1) _exit(2);
        _exit(code == EBUSY ? 0 : 1);
    }
    auto first = open();
    ASSERT_EQ(0, first->storeRecords(job(1, 1)));
    ASSERT_EQ(1, write(go[1], "x", 1));
    char c;
    // Waits until the child has made its attempt, which keeps the first writer open for all of it.
    ASSERT_EQ(1, read(done[0], &c, 1));
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);

    EXPECT_EQ(EBUSY, refused_here(O_RDWR | O_CREAT));  // and a second writer in this process
    {
        JobQueue reader(name().c_str(), O_RDONLY, 0600);  // readers are not writers
        EXPECT_EQ(std::vector<int>{1}, reader.keys());
    }
    EXPECT_EQ(0, first->storeRecords(job(2, 1)));  // the refusals took nothing from the first
    first.reset();
    auto again = open();  // the lock goes with the writer
    EXPECT_EQ((std::vector<int>{1, 2}), again->keys());
}

TEST_F(JobQueueTest, ReservationQueueKeepsOneRecordPerNumber) {
    std::string rn = dir / "reservation_queue";
    {
        ReservationQueue rq(rn.c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_EQ(0, rq.setCluster(7));
        ASSERT_EQ(8, rq.getCluster());
        ASSERT_EQ(0, rq.storeRecord(8, "res-8"));
        ASSERT_EQ(0, rq.storeRecord(3, "res-3"));
        ASSERT_EQ(0, rq.updateRecord(3, "res-3b"));
        ASSERT_EQ(-1, rq.updateRecord(4, "nope"));
        // Eliminates the record with the number handed out last. The counter does not fall back
        // with it: after the reopen the next number is 9, not 8 again.
        ASSERT_EQ(0, rq.eliminateRecord(8));
    }
    ReservationQueue rq(rn.c_str(), O_RDWR | O_CREAT, 0660);
    std::vector<std::pair<int, std::string>> all;
    rq.scanReservations([&](int rid, const std::string &rec) {
        all.emplace_back(rid, rec);
        return 0;
    });
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(3, all[0].first);
    EXPECT_EQ("res-3b", all[0].second);
    EXPECT_EQ(9, rq.getCluster());
}

// Queues that must not be opened: each is refused with a message and nothing in it is touched.
struct BadQueue {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores only.
    const char *label;
    // Prepares the bad queue under the given base name. It is a plain function pointer, so the
    // lambdas in the table cannot capture anything.
    void (*make)(const std::string &name);
    // The flags for the open that has to fail, not for the one that prepares the files.
    int flags;
    const char *words;  // part of the message
};

// Each case leaves the queue wrong in one way and names words its message must contain, so a
// refusal for another reason fails too. The second case shows that O_CREAT together with O_RDONLY
// creates nothing.
const BadQueue bad_queues[] = {
    {"missing_without_create", [](const std::string &) {}, O_RDWR, "do not exist"},
    {"missing_read_only", [](const std::string &) {}, O_RDONLY | O_CREAT, "do not exist"},
    {"header_without_records",
     [](const std::string &n) {
         // The temporary queue is closed at the end of the statement, so the file is removed only
         // after the records are complete. The header alone cannot bring them back, and O_CREAT
         // must not start an empty queue in their place.
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         unlink((n + ".pag").c_str());
     },
     O_RDWR | O_CREAT, "missing"},
    {"other_level_header",
     [](const std::string &n) {
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         // The format given here differs from that of the records as well, yet the message has to
         // name the level.
         write_file(n + ".dir", "Zelvane queue\nformat 1\nlevel 90\n");
     },
     O_RDWR | O_CREAT, "release level 90"},
    {"other_format_header",
     [](const std::string &n) {
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         // The level is one that is accepted elsewhere, which leaves the unknown format as the
         // reason for the refusal.
         write_file(n + ".dir", "Zelvane queue\nformat 3\nlevel 110\n");
     },
     O_RDWR | O_CREAT, "format 3"},
    {"header_of_another_format_than_the_records",
     [](const std::string &n) {
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         // Format 1 and this level are both readable on their own, as the test of the first format
         // shows. Here they contradict the records, which were written in the current format.
         write_file(n + ".dir", "Zelvane queue\nformat 1\nlevel 110\n");
     },
     O_RDWR | O_CREAT, "says format 1"},
    {"foreign_header",
     [](const std::string &n) {
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         // The length is passed because the text begins with a zero byte; without it the string
         // would be empty.
         write_file(n + ".dir", std::string("\x00\x01\x02garbage", 10));
     },
     O_RDWR | O_CREAT, "not a queue header"},
    {"records_not_a_database",
     [](const std::string &n) {
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         write_file(n + ".pag", std::string(8192, 'x'));
     },
     O_RDWR | O_CREAT, "damaged or is not a queue file"},
    {"records_cut_short",
     [](const std::string &n) {
         {
             JobQueue q(n.c_str(), O_RDWR | O_CREAT, 0600);
             // 49 jobs of four 2000-byte records are about 392000 bytes, so the cut at 40000 takes
             // away most of the database but leaves its beginning readable.
             for (int k = 1; k < 50; k++) q.storeRecords(job(k, 3, 0, 2000));
         }
         ASSERT_EQ(0, truncate((n + ".pag").c_str(), 40000));
     },
     O_RDWR | O_CREAT, "damaged"},
    {"records_overwritten_inside",
     [](const std::string &n) {
         {
             JobQueue q(n.c_str(), O_RDWR | O_CREAT, 0600);
             for (int k = 1; k < 50; k++) q.storeRecords(job(k, 3, 0, 2000));
         }
         int fd = ::open((n + ".pag").c_str(), O_WRONLY);
         std::string junk(16384, '\xff');
         // Bytes 16384 to 32767 are overwritten. The start of the file, where SQLite keeps its own
         // header, stays valid, so the damage shows only when the pages behind it are read.
         ASSERT_EQ(16384, pwrite(fd, junk.data(), junk.size(), 16384));  // the first table pages
         close(fd);
     },
     O_RDWR | O_CREAT, "queue"},
    {"records_of_another_level",
     [](const std::string &n) {
         JobQueue(n.c_str(), O_RDWR | O_CREAT, 0600).storeRecords(job(1, 1));
         // A header that agrees with the release but records written by another one.
         std::string cmd = "sqlite3 '" + n + ".pag' \"UPDATE zv_meta SET value=99 WHERE name='level'\"";
         // The skip returns from this lambda only; the test itself has to ask whether it was
         // skipped before it goes on.
         if (system(cmd.c_str()) != 0) GTEST_SKIP() << "the sqlite3 program is not installed";
     },
     O_RDWR | O_CREAT, "release level 99"},
};

class BadQueueTest : public ::testing::TestWithParam<BadQueue> {};

TEST_P(BadQueueTest, IsRefusedWithAMessage) {
    TempDir dir;
    std::string n = dir / "job_queue";
    GetParam().make(n);
    if (::testing::Test::IsSkipped()) return;
    // Taken after the damage is done and before the open, so it is the state that a refused open
    // has to leave behind.
    std::string before = read_file(n + ".pag");
    try {
        JobQueue q(n.c_str(), GetParam().flags, 0600);
        FAIL() << "opened a bad queue";
    } catch (ZvError *e) {
        // The caller chains the error to its own, as the daemon does when it cannot make its queue.
        ZvError own(D_ALWAYS, 1, e, "%s: Cannot create job queue.", "createJobQueue");
        std::string text = e->text().c_str();
        EXPECT_NE(std::string::npos, text.find(GetParam().words)) << text;
        EXPECT_NE(0, e->code());
        EXPECT_EQ(1, e->severity());
        // The static err holds the same message without the newline that the thrown error's text
        // ends with.
        EXPECT_EQ(text, std::string(JobQueue::err.c_str()) + "\n");
        string all;
        own.explain(all);
        // The chained error is explained first and its newline separates the two, so the cause
        // stands above the caller's own message.
        EXPECT_EQ(text + "createJobQueue: Cannot create job queue.", std::string(all.c_str()));
    }
    EXPECT_EQ(before, read_file(n + ".pag"));  // nothing rewritten
}

INSTANTIATE_TEST_SUITE_P(Files, BadQueueTest, ::testing::ValuesIn(bad_queues),
                         [](const auto &info) { return std::string(info.param.label); });

// A full file system during a store: the store fails with ENOSPC, what was stored before stays.
TEST(JobQueueDiskFull, StoreFailsCleanlyAndEarlierJobsStay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    TempDir dir;
    // One job is 15000 bytes of records, so about 70 of them exceed the 1 MiB; the loop below
    // stops long before its limit of 10000.
    if (mount("zvstore", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    std::string n = dir / "job_queue";
    int stored = 0;
    int failErrno = 0;
    {
        JobQueue q(n.c_str(), O_RDWR | O_CREAT, 0660);
        for (int k = 1; k < 10000; k++) {
            if (q.storeRecords(job(k, 4, 0, 3000)) != 0) {
                // Saved at once, because later calls may change errno before it is checked.
                failErrno = errno;
                break;
            }
            stored = k;
        }
        ASSERT_GT(stored, 0);
        EXPECT_EQ(ENOSPC, failErrno);
        JobQueue::Records r;
        // The job that failed must be absent as a whole, not present with some of its steps.
        EXPECT_EQ(-1, q.fetchRecords(stored + 1, r));
    }
    {
        // The file system is still full here, so opening an existing queue has to work without
        // free space.
        JobQueue q(n.c_str(), O_RDWR | O_CREAT, 0660);
        auto keys = q.keys();
        // Keys were given out from 1 without gaps, so the number of keys must equal the last key
        // that was stored.
        EXPECT_EQ(static_cast<size_t>(stored), keys.size());
        JobQueue::Records r;
        for (int k = 1; k <= stored; k++) {
            ASSERT_EQ(0, q.fetchRecords(k, r)) << k;
            ASSERT_EQ(job(k, 4, 0, 3000).steps, r.steps);
        }
    }
    // Detaches the mount even if something still uses it, and does so before dir is destroyed at
    // the end of the test.
    umount2(dir.path().c_str(), MNT_DETACH);
}
