#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "store/HistoryReader.h"
#include "store/HistoryWriter.h"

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
    EXPECT_EQ(std::string("\x80\x00\x00\x03" "abc", 7), f);
}

TEST(HistoryFile, ReaderJoinsFragmentsAsARecordStreamWritesThem) {
    TempDir dir;
    std::string path = dir / "history";
    // Two fragments, then one: what a 4096-byte record stream writes for longer records.
    std::string bytes = std::string("\x00\x00\x00\x02" "ab", 6) + std::string("\x80\x00\x00\x01" "c", 5) +
                        std::string("\x80\x00\x00\x02" "de", 6);
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ((std::vector<std::string>{"abc", "de"}), read_all(path));
}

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

INSTANTIATE_TEST_SUITE_P(
    Tails, TornTailTest,
    ::testing::Values(TornCase{"half_a_header", std::string("\x80\x00", 2)},
                      TornCase{"short_fragment", std::string("\x80\x00\x00\x10" "abc", 7)},
                      TornCase{"no_last_fragment", std::string("\x00\x00\x00\x02" "ab", 6)},
                      TornCase{"huge_length", std::string("\xff\xff\xff\xff" "x", 5)}),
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
