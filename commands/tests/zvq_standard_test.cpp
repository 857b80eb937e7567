// The step states, the fitted id texts and the order of the standard listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/ZvqRecords.h"
#include "common/ZvqStandard.h"

namespace {

// Checks the functions behind the standard listing with tables of cases and one small sort. An id
// must fit its column, a step's state, flags and reason give a code, a name and a sort key, and
// finished lines are ordered by that key first. The functions are called directly on plain values,
// so no job, command or peer is needed.
struct IdCase {
    const char *host;
    int job, step;
    const char *expected;
};

class IdStringTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdStringTest, FitsTheStandardColumn) {
    const IdCase &c = GetParam();
    _zvq_step s;
    s.host = const_cast<char *>(c.host);
    s.job_no = c.job;
    s.step_no = c.step;
    // 24 is the full width. When both parts are too long, the host gets 18 characters and the
    // number 5, and with the dot between them 18 + 1 + 5 = 24.
    std::string id = CreateIdString(&s, 24, 18, 5);
    // The record does not own the text that host points at, so the pointer is taken out again
    // before the record is destroyed.
    s.host = nullptr;
    EXPECT_EQ(id, c.expected);
    EXPECT_LE(id.size(), 24u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdStringTest,
    ::testing::Values(IdCase{"node12.example.org", 4711, 0, "node12.4711.0"},
                      // 30 characters of host, a 9-character number: both cut, each ending in "-".
                      IdCase{"abcdefghijabcdefghijabcdefghij", 123456, 12, "abcdefghijabcdefg-.1234-"},
                      // The number fits: the host alone is cut to 24 - 3 - 1 characters.
                      IdCase{"abcdefghijabcdefghijkl", 5, 0, "abcdefghijabcdefghi-.5.0"},
                      // 20 + 1 + 3 = 24 fits as it is.
                      IdCase{"abcdefghijabcdefghij", 5, 0, "abcdefghijabcdefghij.5.0"},
                      IdCase{"", 7, 1, ".7.1"}));

// The input is state, flags and reason; the rest is the expected result.
struct StateCase {
    int state;
    int flags;
    const char *reason;
    const char *code;
    const char *name;
    int key;
};

class StepStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StepStateTest, CodeNameAndSortKey) {
    const StateCase &c = GetParam();
    // Starting at -1 makes a value that was never set fail, since the comparisons below expect 0
    // or 1.
    int active = -1, idle = -1;
    // Form 2 gives the short code and form 1 the long name; the second call also shows that both
    // output pointers may be null.
    EXPECT_STREQ(GetStepStatus(c.state, c.flags, 2, &active, &idle, c.reason), c.code);
    EXPECT_STREQ(GetStepStatus(c.state, c.flags, 1, nullptr, nullptr, c.reason), c.name);
    EXPECT_EQ(active, c.state >= 1 && c.state <= 3);
    // Both outputs follow the state alone: a step in state 0 with a user hold shows "H" but still
    // counts as idle here. The sort key ignores the flags too, so it stays 12.
    EXPECT_EQ(idle, c.state == 0 || c.state == 15);
    EXPECT_EQ(StepSortKey(c.state), c.key);
}

INSTANTIATE_TEST_SUITE_P(
    States, StepStateTest,
    ::testing::Values(
        StateCase{0, 0, "", "I", "Idle", 12}, StateCase{1, 0, "", "P", "Pending", 13},
        StateCase{2, 0, "", "ST", "Starting", 14}, StateCase{3, 0, "", "R", "Running", 15},
        StateCase{3, ZVQ_CHECKPOINTING, "", "CK", "Checkpointing", 15},
        StateCase{4, 0, "", "CP", "Complete Pending", 6}, StateCase{6, 0, "", "RP", "Remove Pending", 3},
        StateCase{8, 0, "", "C", "Completed", 1}, StateCase{10, 0, "", "RM", "Removed", 2},
        StateCase{15, 0, "", "I", "Idle", 11}, StateCase{17, 0, "", "H", "User Hold", 10},
        StateCase{0, ZVQ_USER_HOLD, "", "H", "User Hold", 12},
        StateCase{0, ZVQ_SYSTEM_HOLD, "", "S", "System Hold", 12},
        StateCase{0, ZVQ_SYSTEM_HOLD | ZVQ_MOVEJOB_HOLD, "", "S", "System Hold (MoveJob)", 12},
        StateCase{17, ZVQ_USER_HOLD | ZVQ_SYSTEM_HOLD, "", "HS", "User & System Hold", 10},
        StateCase{15, ZVQ_USER_HOLD | ZVQ_MOVEJOB_HOLD, "", "HS", "User & System Hold (Move Job)", 11},
        StateCase{18, 0, "", "D", "Deferred", 6}, StateCase{19, 0, "", "NQ", "Not Queued", 9},
        StateCase{20, 0, "", "E", "Preempted (user-initiated)", 6},
        StateCase{20, 0, "lower priority", "E", "Preempted (system-initiated-lower priority)", 6},
        StateCase{21, 0, "", "EP", "Preempt Pending (user-initiated)", 6},
        StateCase{21, 0, "x", "EP", "Preempt Pending (system-initiated)", 6},
        StateCase{22, 0, "", "MP", "Resume Pending", 6}, StateCase{25, 0, "", "?", "Unknown", 6}),
    [](const ::testing::TestParamInfo<StateCase> &i) { return "s" + std::to_string(i.index); });

TEST(StatusFlagsTest, HoldBitsOfTheStepFlagWord) {
    EXPECT_TRUE(ZVQ_StatusFlags(0x10, 0, 0, false) & ZVQ_USER_HOLD);
    // Bit 0x2 must set two flags, the system hold and the move hold, while 0x10 gives the user
    // hold.
    int move = ZVQ_StatusFlags(0x2, 0, 0, false);
    EXPECT_TRUE(move & ZVQ_SYSTEM_HOLD);
    EXPECT_TRUE(move & ZVQ_MOVEJOB_HOLD);
    EXPECT_FALSE(ZVQ_StatusFlags(0x8, 0, 0, false) & ZVQ_MOVEJOB_HOLD);
}

TEST(QueryStatusLinesTest, OrderByKeyThenPriorityThenJobAndStep) {
    std::vector<QueryStatusLine> lines = {
        {12, 5, "h", 2, 0, "idle job 2"}, {15, 0, "h", 9, 0, "running"},  {12, 5, "h", 1, 1, "idle job 1.1"},
        {12, 9, "h", 3, 0, "idle high"},  {1, 0, "h", 1, 0, "completed"}, {12, 5, "h", 1, 0, "idle job 1.0"},
    };
    // Key and priority sort downwards, job and step upwards. Key 15 leads although its priority is
    // 0; within key 12, priority 9 precedes 5, and the three lines with 5 follow as 1.0, 1.1 and
    // 2.0.
    std::sort(lines.begin(), lines.end(), Comp_QS_Lines);
    std::vector<std::string> got;
    for (auto &l : lines) got.push_back(l.text);
    EXPECT_EQ(got, (std::vector<std::string>{"running", "idle high", "idle job 1.0", "idle job 1.1",
                                             "idle job 2", "completed"}));
}

}  // namespace
