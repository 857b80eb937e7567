#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "model/job/Job.h"
#include "model/job/Rusage.h"
#include "model/job/Step.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"
#include "stream/ZvStream.h"

using zvtest::TempDir;

namespace {

std::string record(int i) {
    std::string s = "job." + std::to_string(i) + ":";
    s.append(static_cast<size_t>(i * 37 % 5000), static_cast<char>(i));
    return s;
}

std::vector<std::string> read_all(const std::string &path, long long *torn = nullptr) {
    HistoryReader r(path.c_str());
    std::vector<std::string> out;
    std::string rec;
    while (r.next(rec) == 1) out.push_back(rec);
    if (torn) *torn = r.tornBytes();
    return out;
}

off_t size_of(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string read_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

unsigned int word_at(const std::string &b, size_t at) {
    return (unsigned int)(unsigned char)b[at] << 24 | (unsigned int)(unsigned char)b[at + 1] << 16 |
           (unsigned int)(unsigned char)b[at + 2] << 8 | (unsigned char)b[at + 3];
}

// Whether want appears in got in its order, other records (damage read as one) between them.
bool in_order(const std::vector<std::string> &want, const std::vector<std::string> &got) {
    size_t i = 0;
    for (const std::string &g : got)
        if (i < want.size() && g == want[i]) i++;
    return i == want.size();
}

}  // namespace

TEST(HistoryFile, RecordsReadBackInOrderAcrossReopens) {
    TempDir dir;
    std::string path = dir / "history";
    std::vector<std::string> want;
    for (int round = 0; round < 3; round++) {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        for (int i = 0; i < 20; i++) {
            want.push_back(record(round * 20 + i));
            ASSERT_EQ(0, w.append(want.back().data(), want.back().size()));
        }
    }
    want.push_back("");
    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        ASSERT_EQ(0, w.append("", 0));  // an empty record is still a record
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    long long torn = -1;
    EXPECT_EQ(want, read_all(path, &torn));
    EXPECT_EQ(0, torn);
}

TEST(HistoryFile, FramingIsRecordMarking) {
    std::string f = HistoryWriter::frame("abc", 3);
    EXPECT_EQ(std::string("\x80\x00\x00\x03"
                          "abc",
                          7),
              f);
}

TEST(HistoryFile, ReaderJoinsFragmentsAsARecordStreamWritesThem) {
    TempDir dir;
    std::string path = dir / "history";
    // Two fragments, then one: what a 4096-byte record stream writes for longer records.
    std::string bytes = std::string(
                            "\x00\x00\x00\x02"
                            "ab",
                            6) +
                        std::string(
                            "\x80\x00\x00\x01"
                            "c",
                            5) +
                        std::string(
                            "\x80\x00\x00\x02"
                            "de",
                            6);
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ((std::vector<std::string>{"abc", "de"}), read_all(path));
}

TEST(HistoryFile, RecordsGoThroughARecordStreamOf4096ByteBuffers) {
    TempDir dir;
    std::string path = dir / "history";
    std::string big(10000, 'b');
    Job *job = Job::allocate();
    job->get_ref(nullptr);
    job->name = "history.job";
    job->job_no = 17;
    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        ASSERT_EQ(0, w.append(big.data(), big.size()));
        ASSERT_EQ(0, w.append(job));
    }
    job->rel_ref(nullptr);
    std::string bytes = read_bytes(path);
    // Two full fragments, then the rest as the last one.
    EXPECT_EQ(4096u, word_at(bytes, 0));
    EXPECT_EQ(4096u, word_at(bytes, 4100));
    EXPECT_EQ(0x80000000u | 1808u, word_at(bytes, 8200));
    EXPECT_EQ(HistoryWriter::frame(big.data(), big.size()), bytes.substr(0, 10012));

    std::vector<std::string> got = read_all(path);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(big, got[0]);
    ZvStream s(got[1].data(), (unsigned int)got[1].size());
    s.decode();
    s.setRouteFlag(0x27000000);
    Element *e = nullptr;
    ASSERT_TRUE(s.route(e));
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(ZV_JOB_TYPE, e->sub_type());
    EXPECT_STREQ("history.job", static_cast<Job *>(e)->name.c_str());
    EXPECT_EQ(17, static_cast<Job *>(e)->job_no);
    zv_release_element(e);
}

// One record in one fragment, as older files hold them.
std::string oneFragment(const std::string &data) {
    uint32_t word = 0x80000000u | static_cast<uint32_t>(data.size());
    char h[4] = {(char)(word >> 24), (char)(word >> 16), (char)(word >> 8), (char)word};
    return std::string(h, 4) + data;
}

// Files written one fragment per record read as before, and take new records after them.
TEST(HistoryFile, FilesOfOneFragmentPerRecordStayReadable) {
    TempDir dir;
    std::string path = dir / "history";
    std::string mega(1 << 20, 'm');
    std::string old = oneFragment(std::string(9000, 'o')) + oneFragment("two") + oneFragment(mega);
    std::ofstream(path, std::ios::binary) << old;
    HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
    ASSERT_EQ(0, w.open(0660));
    ASSERT_EQ(0, w.append("three", 5));
    EXPECT_EQ((std::vector<std::string>{std::string(9000, 'o'), "two", mega, "three"}), read_all(path));
}

TEST(HistoryFile, IsNeverOpenedThroughASymbolicLink) {
    TempDir dir;
    std::string target = dir / "elsewhere";
    std::ofstream(target) << "keep";
    std::string path = dir / "history";
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    for (HistoryWriter::Kind kind : {HistoryWriter::RECORDS, HistoryWriter::TEXT}) {
        HistoryWriter w(path.c_str(), kind);
        EXPECT_EQ(-1, w.open(0660));
        EXPECT_EQ(ELOOP, errno);
        EXPECT_EQ(-1, w.append("x", 1));
    }
    EXPECT_FALSE(HistoryReader(path.c_str()).valid());
    EXPECT_EQ("keep", read_bytes(target));
}

// One damaged header inside a file of five records: the writer's next open keeps the records after
// it, and readers pass over the damage alone.
struct DamageCase {
    const char *label;
    void (*damage)(std::string &header);  // the second record's first header
    bool exact;                           // the damaged record is gone without a trace
    bool tornTail;                        // a stop in the middle of an append as well
};

class DamagedMiddleTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMiddleTest, LaterRecordsStayAndOnlyTheTornTailIsCut) {
    TempDir dir;
    std::string path = dir / "history";
    std::vector<std::string> recs = {record(1), record(2), std::string(6000, 'm'), record(4), record(5)};
    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        for (const std::string &r : recs) ASSERT_EQ(0, w.append(r.data(), r.size()));
    }
    std::string bytes = read_bytes(path);
    size_t second = 4 + recs[0].size();
    std::string h = bytes.substr(second, 4);
    GetParam().damage(h);
    bytes.replace(second, 4, h);
    if (GetParam().tornTail)
        bytes += std::string(
            "\x80\x00\x01\x00"
            "abc",
            7);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    off_t damaged_size = size_of(path);

    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        ASSERT_EQ(0, w.append("six", 3));
    }
    EXPECT_EQ(damaged_size - (GetParam().tornTail ? 7 : 0) + 7, size_of(path));
    std::vector<std::string> want = {recs[0], recs[2], recs[3], recs[4], "six"};
    HistoryReader r(path.c_str());
    std::vector<std::string> got;
    std::string rec;
    while (r.next(rec) == 1) got.push_back(rec);
    if (GetParam().exact) {
        EXPECT_EQ(want, got);
    } else {
        EXPECT_TRUE(in_order(want, got)) << got.size() << " records read";
    }
    EXPECT_GT(r.damagedBytes(), 0);
    EXPECT_EQ(1, r.damagedPlaces());
    EXPECT_EQ(0, r.tornBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DamagedMiddleTest,
    ::testing::Values(
        DamageCase{"length_far_past_the_end", [](std::string &h) { h[1] ^= 0x40; }, true, false},
        DamageCase{"length_one_short", [](std::string &h) { h[3] = (char)(h[3] - 1); }, false, false},
        DamageCase{"length_one_long", [](std::string &h) { h[3] = (char)(h[3] + 1); }, false, false},
        DamageCase{"length_a_word_long", [](std::string &h) { h[3] = (char)(h[3] + 4); }, false, false},
        DamageCase{"header_zeroed", [](std::string &h) { h.assign(4, '\0'); }, false, false},
        DamageCase{"and_a_torn_tail", [](std::string &h) { h[1] ^= 0x40; }, true, true}),
    [](const auto &info) { return std::string(info.param.label); });

// Tails that a stop in the middle of an append leaves: the reader skips them, and the next
// writer cuts them off so that its records are found.
struct TornCase {
    const char *label;
    std::string tail;
};

class TornTailTest : public ::testing::TestWithParam<TornCase> {};

TEST_P(TornTailTest, IsSkippedAndCutBeforeTheNextAppend) {
    TempDir dir;
    std::string path = dir / "history";
    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        ASSERT_EQ(0, w.append("one", 3));
        ASSERT_EQ(0, w.append("two", 3));
    }
    std::ofstream(path, std::ios::binary | std::ios::app) << GetParam().tail;
    long long torn = 0;
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), read_all(path, &torn));
    EXPECT_EQ(static_cast<long long>(GetParam().tail.size()), torn);

    HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
    ASSERT_EQ(0, w.open(0660));
    ASSERT_EQ(0, w.append("three", 5));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), read_all(path, &torn));
    EXPECT_EQ(0, torn);
}

INSTANTIATE_TEST_SUITE_P(Tails, TornTailTest,
                         ::testing::Values(TornCase{"half_a_header", std::string("\x80\x00", 2)},
                                           TornCase{"short_fragment", std::string("\x80\x00\x00\x10"
                                                                                  "abc",
                                                                                  7)},
                                           TornCase{"no_last_fragment", std::string("\x00\x00\x00\x02"
                                                                                    "ab",
                                                                                    6)},
                                           TornCase{"huge_length", std::string("\xff\xff\xff\xff"
                                                                               "x",
                                                                               5)}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(HistoryFile, AFailedAppendLeavesTheFileAsItWas) {
    TempDir dir;
    std::string path = dir / "history";
    HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
    ASSERT_EQ(0, w.open(0660));
    ASSERT_EQ(0, w.append("one", 3));
    off_t before = size_of(path);
    // A file size limit makes the next write fail part way, as a full disk would.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit l = {static_cast<rlim_t>(before + 100), static_cast<rlim_t>(before + 100)};
        setrlimit(RLIMIT_FSIZE, &l);
        std::string big(5000, 'x');
        int rc = w.append(big.data(), big.size());
        _exit(rc == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, size_of(path));
    ASSERT_EQ(0, w.append("two", 3));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), read_all(path));
}

TEST(HistoryFile, ReservationEntriesAreTextAsGivenAndEmptyingStartsAgain) {
    TempDir dir;
    std::string path = dir / "reservation_history";
    HistoryWriter w(path.c_str(), HistoryWriter::TEXT);
    ASSERT_EQ(0, w.open(0640));
    ASSERT_EQ(0, w.append("r1!", 3));
    ASSERT_EQ(0, w.append("r2!", 3));
    EXPECT_EQ(6, w.size());
    std::ifstream f(path);
    EXPECT_EQ("r1!r2!", std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    ASSERT_EQ(0, w.empty());
    EXPECT_EQ(0, w.size());
    ASSERT_EQ(0, w.append("r3!", 3));
    EXPECT_EQ(3, size_of(path));

    HistoryWriter closed(path.c_str(), HistoryWriter::TEXT);
    EXPECT_EQ(-1, closed.append("x", 1));
    EXPECT_EQ(EBADF, errno);
}

// Job records long enough to take several fragments each, side by side: every one reads back
// whole, none is taken for damage.
TEST(HistoryFile, JobRecordsOfSeveralFragmentsAllReadBack) {
    TempDir dir;
    std::string path = dir / "history";
    const int jobs = 30;
    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        for (int n = 1; n <= jobs; n++) {
            Job *j = Job::allocate();
            j->job_no = n;
            j->schedd_host = "zm1";
            j->name = std::string(static_cast<size_t>(n * 300), static_cast<char>('a' + n % 26)).c_str();
            for (int k = 0; k < n % 7 + 1; k++) {
                Step *s = Step::allocate();
                s->step_no = k;
                j->addStep(s);
            }
            j->get_ref(nullptr);
            ASSERT_EQ(0, w.append(j));
            j->rel_ref(nullptr);
        }
    }
    HistoryReader r(path.c_str());
    std::string rec;
    std::vector<int> seen;
    while (r.next(rec) == 1) {
        Element *e = HistoryReader::decode(rec);
        Job *j = dynamic_cast<Job *>(e);
        if (j) seen.push_back(j->job_no);
        if (e) zv_release_element(e);
    }
    EXPECT_EQ(static_cast<int>(seen.size()), jobs);
    EXPECT_EQ(0, r.damagedPlaces());
}

// Appends that come together share their sync; every one returns once its own record is in the
// file, whole, and a record written before a failed one outlives the failure.
TEST(HistoryFile, ConcurrentAppendsAllLandWholeOnce) {
    TempDir dir;
    std::string path = dir / "history";
    HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
    ASSERT_EQ(0, w.open(0660));
    const int writers = 8, each = 40;
    std::vector<std::thread> ts;
    std::atomic<int> failed{0};
    for (int t = 0; t < writers; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < each; i++) {
                std::string r = record(t * each + i);
                if (w.append(r.data(), r.size()) != 0) failed++;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(0, failed.load());
    std::multiset<std::string> want, got;
    for (int i = 0; i < writers * each; i++) want.insert(record(i));
    long long torn = -1;
    for (auto &r : read_all(path, &torn)) got.insert(r);
    EXPECT_EQ(want, got);
    EXPECT_EQ(0, torn);
}

TEST(HistoryFile, ARecordWrittenAndNotYetSyncedOutlivesALaterFailedWrite) {
    TempDir dir;
    std::string path = dir / "history";
    HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
    ASSERT_EQ(0, w.open(0660));
    ASSERT_EQ(0, w.append("one", 3));
    pid_t pid = fork();
    if (pid == 0) {
        Job *j = Job::allocate();
        j->job_no = 7;
        j->schedd_host = "zm1";
        j->get_ref(nullptr);
        auto b = w.write(j);
        if (!b) _exit(2);
        signal(SIGXFSZ, SIG_IGN);
        off_t now = size_of(path);
        struct rlimit l = {static_cast<rlim_t>(now + 100), static_cast<rlim_t>(now + 100)};
        setrlimit(RLIMIT_FSIZE, &l);
        std::string big(5000, 'x');
        if (w.append(big.data(), big.size()) != -1 || errno != EFBIG) _exit(3);
        if (size_of(path) != now) _exit(4);
        _exit(w.sync(b) == 0 ? 0 : 5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::vector<std::string> got = read_all(path);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("one", got[0]);
    Element *e = HistoryReader::decode(got[1]);
    Job *j = dynamic_cast<Job *>(e);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(7, j->job_no);
    zv_release_element(e);
}

// A history of three records cut at every length between two and three whole records, as a stop
// in the middle of the third append leaves it: the two whole records read, nothing is taken for
// damage, and the torn bytes are all the rest. Job records as the daemon writes them, and a first
// record of two fragments holding a word that frames the bytes up to its own last fragment (which
// a search for the next record start takes for a record).
struct CutCase {
    const char *label;
    void (*write)(HistoryWriter &w);
};

void jobRecordsUpTo(HistoryWriter &w, int count) {
    for (int n = 1; n <= count; n++) {
        Job *j = Job::allocate();
        j->job_no = n;
        j->schedd_host = "zm1";
        j->name = ("job" + std::to_string(n)).c_str();
        j->submit_time = 1767225600 + n;
        for (int k = 0; k < 2; k++) {
            Step *s = Step::allocate();
            s->step_no = k;
            s->dispatch_time = 1767225660 + k;
            s->completion_date = 1767226000 + k;
            Rusage *u = Rusage::allocate();
            u->get_ref(nullptr);
            u->ru_utime_sec = 30 * n + k;
            s->step_rusage = u;
            j->addStep(s);
        }
        j->get_ref(nullptr);
        ASSERT_EQ(0, w.append(j));
        j->rel_ref(nullptr);
    }
}

void jobRecords(HistoryWriter &w) { jobRecordsUpTo(w, 3); }

void innerFrame(HistoryWriter &w) {
    // Fragments of 4096 bytes: the second header sits at offset 4100 of the file. The word at
    // offset 12 frames the bytes up to it.
    std::string first(6000, 'a');
    const unsigned int len = 4100 - 12 - 4;
    first[8] = 0;
    first[9] = 0;
    first[10] = (char)(len >> 8);
    first[11] = (char)(len & 0xff);
    for (const std::string &r : {first, record(2), record(3)}) ASSERT_EQ(0, w.append(r.data(), r.size()));
}

class CutTailTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTailTest, EveryCutOfTheLastRecordKeepsTheWholeOnesBeforeIt) {
    TempDir dir;
    std::string whole = dir / "whole";
    {
        HistoryWriter w(whole.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        GetParam().write(w);
    }
    std::vector<long long> ends;
    std::vector<std::string> want;
    {
        HistoryReader r(whole.c_str());
        std::string rec;
        while (r.next(rec) == 1) {
            want.push_back(rec);
            ends.push_back(r.goodLength());
        }
        ASSERT_EQ(3u, want.size());
        ASSERT_EQ(0, r.damagedBytes());
    }
    want.pop_back();
    std::string bytes = read_bytes(whole);
    std::string path = dir / "cut";
    for (long long len = ends[1]; len < ends[2]; len++) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, static_cast<size_t>(len));
        HistoryReader r(path.c_str());
        std::vector<std::string> got;
        std::string rec;
        while (r.next(rec) == 1) got.push_back(rec);
        EXPECT_TRUE(want == got) << "cut at " << len << ": " << got.size() << " records";
        EXPECT_EQ(0, r.damagedBytes()) << "cut at " << len;
        EXPECT_EQ(len - ends[1], r.tornBytes()) << "cut at " << len;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutTailTest,
                         ::testing::Values(CutCase{"job_records", &jobRecords},
                                           CutCase{"inner_frame", &innerFrame}),
                         [](const auto &info) { return std::string(info.param.label); });

// A record whose last fragment ends inside a word, holding a word that frames the bytes up to the
// last whole word: the search for records inside it reads nothing past its own bounds (under
// ASan), and the record is read as it stands.
TEST(HistoryFile, ARecordEndingInsideAWordIsReadWithinItsBounds) {
    TempDir dir;
    std::string path = dir / "history";
    const std::string bytes("\x80\x00\x00\x09\x00\x00\x00\x04xxxxx", 13);
    std::ofstream(path, std::ios::binary) << bytes;
    long long torn = -1;
    EXPECT_EQ((std::vector<std::string>{bytes.substr(4)}), read_all(path, &torn));
    EXPECT_EQ(0, torn);
}

// Four job records in a new file, each read back with where it starts and where its good
// length ends.
void fourRecords(const std::string &whole, std::vector<long long> &starts, std::vector<long long> &ends,
                 std::vector<std::string> &recs) {
    {
        HistoryWriter w(whole.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(0, w.open(0660));
        jobRecordsUpTo(w, 4);
    }
    HistoryReader r(whole.c_str());
    std::string rec;
    while (r.next(rec) == 1) {
        recs.push_back(rec);
        starts.push_back(r.recordOffset());
        ends.push_back(r.goodLength());
    }
    ASSERT_EQ(4u, recs.size());
}

// Stray bytes put into a history of job records, at every offset from the start of its second
// record to the end of its third, and at its end: every record they do not fall inside reads back
// whole and in order, and what is passed over or cut is no more than the stray bytes and the one
// record they fell inside.
struct StrayCase {
    const char *label;
    std::string bytes;
};

class StrayBytesTest : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayBytesTest, EveryWholeRecordIsKept) {
    TempDir dir;
    std::string whole = dir / "whole";
    std::vector<long long> starts, ends;
    std::vector<std::string> recs;
    fourRecords(whole, starts, ends, recs);
    if (HasFatalFailure()) return;
    ASSERT_LT(starts[1], ends[2]) << starts[1] << " " << ends[2];
    const std::string stray = GetParam().bytes;
    const long long n = (long long)stray.size();
    std::string bytes = read_bytes(whole);
    std::string path = dir / "stray";
    // Every offset near the records' headers (each is of two fragments), a stride elsewhere.
    std::vector<long long> points;
    for (long long at = starts[1]; at <= ends[2]; at++) {
        long long in = at - starts[at < ends[1] ? 1 : 2];
        bool nearHeader = in < 12 || (in > 4090 && in < 4112) || ends[at < ends[1] ? 1 : 2] - at < 12;
        if (nearHeader || at % 53 == 0) points.push_back(at);
    }
    points.push_back(ends[3]);
    for (long long at : points) {
        std::string b = bytes;
        b.insert(static_cast<size_t>(at), stray);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
        std::vector<std::string> want;
        long long hit = 0;  // the length of the record the bytes fell inside
        std::string hitRecord;
        for (size_t i = 0; i < recs.size(); i++) {
            if (at > starts[i] && at < ends[i]) {
                hit = ends[i] - starts[i];
                hitRecord = recs[i];
            } else {
                want.push_back(recs[i]);
            }
        }
        HistoryReader r(path.c_str());
        std::vector<std::string> got;
        std::string rec;
        while (r.next(rec) == 1) {
            // What is not a job is reported as such; only the whole records are jobs.
            Element *e = HistoryReader::decode(rec);
            // Zero bytes inside a header can make an empty fragment: the record is whole still.
            if (dynamic_cast<Job *>(e) && rec != hitRecord) got.push_back(rec);
            if (e) zv_release_element(e);
        }
        EXPECT_TRUE(want == got) << "at " << at << ": " << got.size() << " records" << [&] {
            std::string t;
            for (size_t i = 0; i < got.size(); i++) t += " " + std::to_string(got[i].size());
            for (size_t i = 0; i < want.size(); i++) t += " w" + std::to_string(want[i].size());
            return t;
        }();
        if (at == ends[3]) {
            EXPECT_EQ(0, r.damagedBytes()) << "at the end";
            EXPECT_EQ(n, r.tornBytes()) << "at the end";
        } else if (hit == 0) {
            EXPECT_EQ(n, r.damagedBytes()) << "between, at " << at;
            EXPECT_EQ(1, r.damagedPlaces()) << "between, at " << at;
        } else {
            EXPECT_LE(r.damagedBytes(), hit + n) << "inside, at " << at;
        }
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Stray, StrayBytesTest,
                         ::testing::Values(StrayCase{"one_byte", std::string("\x5a", 1)},
                                           StrayCase{"three_zero_bytes", std::string(3, '\0')},
                                           StrayCase{"a_last_fragment_header",
                                                     std::string("\x80\x00\x00\x04", 4)},
                                           StrayCase{"a_word_of_ones", std::string(4, '\xff')}),
                         [](const auto &info) { return std::string(info.param.label); });

// A record cut short at one of its fragment boundaries, with whole records appended after it (a
// stop in the middle of an append, then a restart): the cut one's fragments and the next record's
// frame as one record. Every whole record reads back as itself, and only the cut bytes are passed
// over. A table of cuts: which record is cut, and after how many of its fragments.
struct FragmentCut {
    const char *label;
    int record;     // the index of the record that is cut
    int fragments;  // how many of its fragments stay
};

class FragmentCutTest : public ::testing::TestWithParam<FragmentCut> {};

TEST_P(FragmentCutTest, TheNextWholeRecordIsKept) {
    TempDir dir;
    std::string whole = dir / "whole";
    std::vector<long long> starts, ends;
    std::vector<std::string> recs;
    fourRecords(whole, starts, ends, recs);
    if (HasFatalFailure()) return;
    const FragmentCut c = GetParam();
    std::string bytes = read_bytes(whole);
    // The fragment boundary: past the kept fragments of the cut record.
    long long at = starts[c.record];
    for (int k = 0; k < c.fragments; k++) {
        unsigned int word = word_at(bytes, static_cast<size_t>(at));
        ASSERT_EQ(0u, word & 0x80000000u) << "the record has fewer fragments than the cut keeps";
        at += 4 + (word & 0x7fffffffu);
    }
    std::string cut =
        bytes.substr(0, static_cast<size_t>(at)) + bytes.substr(static_cast<size_t>(ends[c.record]));
    std::string path = dir / "cut";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << cut;
    std::vector<std::string> want = recs;
    want.erase(want.begin() + c.record);
    HistoryReader r(path.c_str());
    std::vector<std::string> got;
    std::string rec;
    while (r.next(rec) == 1) {
        Element *e = HistoryReader::decode(rec);
        if (dynamic_cast<Job *>(e)) got.push_back(rec);
        if (e) zv_release_element(e);
    }
    EXPECT_TRUE(want == got) << got.size() << " jobs read";
    EXPECT_EQ(at - starts[c.record], r.damagedBytes());
    EXPECT_EQ(0, r.tornBytes());
}

INSTANTIATE_TEST_SUITE_P(Cuts, FragmentCutTest,
                         ::testing::Values(FragmentCut{"first_record_after_one_fragment", 0, 1},
                                           FragmentCut{"second_record_after_one_fragment", 1, 1},
                                           FragmentCut{"third_record_after_one_fragment", 2, 1}),
                         [](const auto &info) { return std::string(info.param.label); });
