// zvsummary over a history file the job queue daemon's writer made: the section tables, the long
// form, the selections, and the refused options.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "model/job/Rusage.h"
#include "store/HistoryWriter.h"

using namespace zvtest;

namespace {

// Checks the zvsummary command from the outside: a history file is written through HistoryWriter,
// the command runs on it, and its status and text are compared. SetUp makes three jobs with four
// steps, and the table tests and the option cases read their numbers from that one set, so a
// change to a job changes the expected text in both. The last test writes its own file of six
// one-step jobs, damages a fresh copy of it for each case and looks at which jobs the long form
// still lists.
constexpr long long kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC

// The three jobs differ in what the options select by: queue day, owner, class and CPU seconds. An
// assertion that fails in SetUp keeps the test body from running, so no test reads a half-written
// file.
class ZvsummaryTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // A skip asked for in the base SetUp ends just that function, so it has to be looked at
        // again here before anything is written.
        if (IsSkipped()) return;
        HistoryWriter w((tmp / "history").c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(w.open(0644), 0);
        using S = StepSpec;
        // One value in cpu belongs to each entry of steps, by position; a shorter cpu list would
        // be read past its end in the loop below.
        struct J {
            int no;
            const char *owner;
            long long queued;
            std::vector<S> steps;
            std::vector<int> cpu;
        };
        // The CPU seconds add up to 90 + 30 + 3600 + 0 = 3720, which the tables show as 01:02:00
        // and the numeric report as 3720. Job 2 has a step in each class, so it counts once in
        // batch and once in short.
        std::vector<J> jobs = {{1, "alice", kNewYear, {S{0, 8, 0, 0, "batch", "zc1"}}, {90}},
                               {2,
                                "alice",
                                kNewYear + 86400,
                                {S{0, 8, 0, 0, "batch", "zc1"}, S{1, 8, 0, 0, "short", "zc1"}},
                                {30, 3600}},
                               {3, "bob", kNewYear + 2 * 86400, {S{0, 10, 0, 0, "short", nullptr}}, {0}}};
        for (J &j : jobs) {
            Job *job = CommandsFixture::job("zc1", j.no, j.owner, j.queued, j.steps);
            UiLink<Step> *c = nullptr;
            size_t i = 0;
            // The link c carries the place in the step list from one call to the next, while i
            // keeps pace to pick the CPU value of the same step.
            for (Step *s = job->getFirstStep(c); s; s = job->getNextStep(c), i++) {
                Rusage *r = Rusage::allocate();
                r->get_ref(nullptr);
                r->ru_utime_sec = j.cpu[i];
                s->step_rusage = r;
                // Ten minutes after queueing keeps both times of a job on the same UTC day, so a
                // one-day range takes in the whole job or none of it.
                s->completion_date = static_cast<int>(j.queued + 600);
            }
            ASSERT_EQ(w.append(job), 0);
            // The job is let go once append has written it; the file is what the tests work on.
            job->rel_ref(nullptr);
        }
        w.close();
    }
};

// The whole output is compared, so column widths, the order of the sections and the blank line
// after each count too. The user table totals 3 jobs, but the class table totals 4, because job 2
// stands in both class rows. Batch has 90 + 30 = 120 seconds, or 00:02:00, and short has 3600 + 0,
// or 01:00:00.
TEST_F(ZvsummaryTest, SectionTablesOfAHistoryFile) {
    CommandResult r = run({"zvsummary", "-d", "user", "-d", "class", tmp / "history"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const char *expected =
        "                User   Jobs  Steps        Job Cpu\n"
        "               alice      2      3       01:02:00\n"
        "                 bob      1      1       00:00:00\n"
        "               TOTAL      3      4       01:02:00\n"
        "\n"
        "               Class   Jobs  Steps        Job Cpu\n"
        "               batch      2      2       00:02:00\n"
        "               short      2      2       01:00:00\n"
        "               TOTAL      4      4       01:02:00\n"
        "\n";
    EXPECT_EQ(r.out, expected);
}

// One command line and what it must give: the exit status, a text that has to appear in either
// stream, and a text that must not appear in the standard output.
struct SummaryCase {
    std::vector<std::string> args;
    int status;
    const char *text;
    const char *absent;
};

// WithParamInterface adds the parameter alone. The test base already comes in through
// ZvsummaryTest, and TestWithParam would bring in a second one.
class ZvsummaryOptionTest : public ZvsummaryTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(ZvsummaryOptionTest, SelectionsAndRefusals) {
    std::vector<std::string> args = {"zvsummary"};
    // The cases are built before a test's temporary directory is known, so they write HIST and the
    // real path is put in here.
    for (auto &a : GetParam().args) args.push_back(a == "HIST" ? tmp / "history" : a);
    CommandResult r = run(args);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(GetParam().text), std::string::npos) << r.out << r.err;
    // An empty text is found at position 0 of any string, so without this condition a case that
    // forbids nothing would fail.
    if (*GetParam().absent) {
        EXPECT_EQ(r.out.find(GetParam().absent), std::string::npos) << r.out;
    }
}

// Each case is named by its position, the first one c0, so a case put in the middle renames those
// after it. The one-day range 01/02/2026 picks job 2 alone: alice with 1 job and 2 steps. The long
// form shows the same job with 30 + 3600 = 3630 seconds, or 01:00:30.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZvsummaryOptionTest,
    ::testing::Values(
        SummaryCase{{"-u", "bob", "HIST"}, 0, "                 bob      1      1", "alice"},
        SummaryCase{{"-c", "short", "-d", "class", "HIST"}, 0, "               short      2      2", "batch"},
        SummaryCase{{"-r", "resource", "-r", "numeric", "-d", "user", "HIST"},
                    0,
                    "               alice      2      3           3720",
                    ""},
        SummaryCase{
            {"-r", "ALL", "-d", "user", "HIST"}, 0, "               TOTAL      3      4           3720", ""},
        SummaryCase{
            {"-j", "zc1.2", "-d", "jobid", "HIST"}, 0, "               zc1.2      1      2", "zc1.1 "},
        SummaryCase{{"-s", "01/02/2026", "to", "01/02/2026", "-d", "user", "HIST"},
                    0,
                    "               alice      1      2",
                    "bob"},
        SummaryCase{{"-l", "HIST"}, 0, "zc1.2                    alice            2       01:00:30", "TOTAL"},
        SummaryCase{{"-r", "fast", "HIST"}, 1, "2512-311 fast is not a valid option for the -r flag.", ""},
        SummaryCase{{"-d", "year", "HIST"}, 1, "2512-318 year is not a valid option for the -d flag.", ""},
        SummaryCase{{"-s", "01/02/2005", "to", "01/01/2005", "HIST"}, 1, "2512-313", ""},
        SummaryCase{{"-s", "01/02/2005", "to"}, 1, "2512-312", ""},
        SummaryCase{
            {"-s", "ALL", "HIST"},
            1,
            "zvsummary: 2512-125 Unable to convert \"date = 000000000000\" to a valid date/time format.\n"
            "zvsummary: Usage: zvsummary",
            ""},
        SummaryCase{{"-s", "01/02/2005", "to", "ALL", "HIST"},
                    1,
                    "2512-125 Unable to convert \"date = 000000235959\" to a valid date/time format.",
                    ""},
        SummaryCase{{"-q"}, 1, "Usage: zvsummary", ""}, SummaryCase{{"-?"}, 0, "Usage: zvsummary", ""},
        SummaryCase{{"-H"}, 0, "filelist", ""},
        SummaryCase{{"/no/such/history"}, 1, "/no/such/history", "TOTAL"}),
    [](const ::testing::TestParamInfo<SummaryCase> &i) { return "c" + std::to_string(i.index); });

}  // namespace

namespace {

// Reads four bytes, highest first. Each goes through unsigned char, since a plain char of 0x80 or
// more may be negative and would spread its sign over the upper bits. The caller makes sure that
// at + 3 is within the string.
unsigned int wordAt(const std::string &b, size_t at) {
    return static_cast<unsigned int>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<unsigned int>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<unsigned int>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<unsigned char>(b[at + 3]);
}

// The inverse of wordAt: the shifts run 24, 16, 8, 0, so the highest byte is stored first.
void putWord(std::string &b, size_t at, unsigned int w) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(w >> (24 - 8 * i));
}

// Damage done to the third of six records (offsets: where each record starts).
struct DamageCase {
    const char *name;
    void (*damage)(std::string &bytes, const std::vector<size_t> &at);
    std::vector<int> lost;  // the job numbers no longer read
};

}  // namespace

// A damaged place costs its own record only, and is told in one line with its offset.
TEST_F(ZvsummaryTest, DamagedHistoryIsReadAroundWithOneWarningPerPlace) {
    // The third record is job 13, as the numbers start at 11. In the swallowing case the length is
    // made to end at at[5], over jobs 14 and 15 as well, yet these two must still be listed. The
    // truncated case keeps 10 bytes of the last record, its length word and 6 more, and so loses
    // job 16.
    const DamageCase cases[] = {
        {"payload byte", [](std::string &b, const std::vector<size_t> &at) { b[at[2] + 4] ^= 0x5a; }, {13}},
        {"length word swallowing the next two records",
         [](std::string &b, const std::vector<size_t> &at) {
             putWord(b, at[2], 0x80000000u | static_cast<unsigned int>(at[5] - at[2] - 4));
         },
         {13}},
        {"length word a word short",
         [](std::string &b, const std::vector<size_t> &at) { putWord(b, at[2], wordAt(b, at[2]) - 4); },
         {13}},
        {"header zeroed", [](std::string &b, const std::vector<size_t> &at) { putWord(b, at[2], 0); }, {13}},
        {"truncated last record",
         [](std::string &b, const std::vector<size_t> &at) { b.resize(at[5] + 10); },
         {16}},
    };
    std::string path = tmp / "damaged";
    std::string clean;
    std::vector<size_t> at;
    {
        HistoryWriter w(path.c_str(), HistoryWriter::RECORDS);
        ASSERT_EQ(w.open(0644), 0);
        for (int n = 11; n <= 16; n++) {
            Job *job =
                CommandsFixture::job("zc1", n, "alice", kNewYear, {StepSpec{0, 8, 0, 0, "batch", "zc1"}});
            ASSERT_EQ(w.append(job), 0);
            job->rel_ref(nullptr);
        }
        w.close();
        std::ifstream f(path, std::ios::binary);
        clean.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        // A record is its length word and the bytes it counts; the top bit is no part of the
        // length. A word of 0x8000002C means 44 bytes, so the next record starts 4 + 44 = 48 bytes
        // further on.
        for (size_t p = 0; p < clean.size(); p += 4 + (wordAt(clean, p) & 0x7fffffffu)) at.push_back(p);
        ASSERT_EQ(at.size(), 6u);  // one fragment each
    }
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Damage goes to a new copy, so the cases do not add up and the offsets in at stay right
        // for each.
        std::string bytes = clean;
        c.damage(bytes, at);
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the command opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        chmod(path.c_str(), 0644);
        CommandResult r = run({"zvsummary", "-l", path});
        // Damage is no failure of the command: it warns and still ends with 0.
        EXPECT_EQ(r.status, 0) << r.err;
        for (int n = 11; n <= 16; n++) {
            bool lost = std::find(c.lost.begin(), c.lost.end(), n) != c.lost.end();
            // The blank after the number makes the match end with the job number.
            EXPECT_EQ(r.out.find("zc1." + std::to_string(n) + " ") != std::string::npos, !lost) << n << "\n"
                                                                                                << r.out;
        }
        size_t lines = 0;
        // Warnings are counted by the path and colon in them; going on from p + 1 keeps the search
        // from finding the same place again.
        for (size_t p = r.err.find(path + ": "); p != std::string::npos; p = r.err.find(path + ": ", p + 1))
            lines++;
        EXPECT_EQ(lines, 1u) << r.err;
        // Every line is the command's own: none starts with a log's time stamp.
        EXPECT_FALSE(std::regex_search(r.out + r.err,
                                       std::regex("(^|\n)[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ")))
            << r.out << r.err;
    }
}
