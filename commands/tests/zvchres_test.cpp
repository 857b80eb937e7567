// zvchres as a program: its options, the change request it sends a stand-in central manager (an
// authenticated listener that records the record and answers it), and how it reports the answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CmStandInCommand.h"
#include "LoopbackBlocks.h"
#include "model/request/ZvChangeReservationParms.h"

using namespace zvtest;

namespace {

using Words = std::vector<std::string>;

// Copies the library vector in order, duplicates included, so that the checks can use range loops
// and compare plain std::string values. An empty vector gives an empty list.
Words words(const Vector<string> &v) {
    Words out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

// The request as a line: every part asked for, "op:value" (start and duration in seconds).
std::string describe(ZvChangeReservationParms *p) {
    // The reservation id always comes first and unconditionally. Each later part is added only
    // when its op or change field says it was asked for, so a part that slipped into the request
    // unasked shows up as extra text and fails the comparison.
    std::string s = std::string(p->reservation_id.c_str());
    // Joins with a comma and no blank, whatever separators the command line used: "alice,bob
    // carol" must arrive as three words and reads "alice,bob,carol" here.
    auto list = [](const Vector<string> &v) {
        std::string out;
        for (const std::string &w : words(v)) out += (out.empty() ? "" : ",") + w;
        return out;
    };
    // A negative op means the part was not asked for; 0 is a real operation. For op 0 the time is
    // written as "t", since the value for a date such as "12/24 10:00" depends on when and where
    // the test runs. A relative start is stable: "+60" minutes gives "1:3600".
    if (p->start_time_op >= 0)
        s += " start " + std::to_string(p->start_time_op) + ":" +
             (p->start_time_op == 0 ? "t" : std::to_string(p->start_time));
    // The sign travels in the value and not in the op: "+30" gives "3:1800" and "-30" gives
    // "3:-1800", while a plain "30" sets the duration with op 2.
    if (p->duration_op >= 0)
        s += " duration " + std::to_string(p->duration_op) + ":" + std::to_string(p->duration);
    if (p->node_op >= 0) {
        // The op decides which field holds the operand: the job step for 9, the count for 4 and 5,
        // the host list for the others. Reading the wrong field would print a leftover value, so a
        // new op must be placed here as well.
        s += " nodes " + std::to_string(p->node_op) + ":";
        s += p->node_op == 9                      ? std::string(p->job_step.c_str())
             : p->node_op == 4 || p->node_op == 5 ? std::to_string(p->number_of_nodes)
                                                  : list(p->node_list_input);
    }
    if (p->user_list_op >= 0) s += " users " + std::to_string(p->user_list_op) + ":" + list(p->user_list);
    if (p->group_list_op >= 0) s += " groups " + std::to_string(p->group_list_op) + ":" + list(p->group_list);
    // Here 0 is a request for "no", so the test is for 0 or more: "-s YES -i no" reads "shared 1
    // idle 0". The owner and group ops below differ, as 0 there counts as not asked.
    if (p->shared_change >= 0) s += " shared " + std::to_string(p->shared_change);
    if (p->remove_on_idle_change >= 0) s += " idle " + std::to_string(p->remove_on_idle_change);
    if (p->owner_op > 0) s += std::string(" owner ") + p->new_owner.c_str();
    if (p->group_op > 0) s += std::string(" group ") + p->new_group.c_str();
    return s;
}

// One row of either table. The zvmkres rows use the same type but leave sent null, because none of
// them gets as far as a request.
struct Case {
    Words args;
    int answer;        // the central manager's answer
    int status;        // the command's exit status
    const char *out;   // a text the output holds ("" for none)
    const char *sent;  // the request as describe() gives it (null: nothing sent)
};

}  // namespace

class ZvchresTest : public ::testing::TestWithParam<Case> {
protected:
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    // A skip here also keeps the test body from running, which matters because "at" is still null
    // at that point.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the commands' credential daemon runs as root here; run as root";
        if (!suite.ok) GTEST_SKIP() << suite.why;
        at = std::make_unique<CmStandInCommand>("zv-chres", zvtest::loopback_block("127.25"));
    }

    std::unique_ptr<CmStandInCommand> at;
};

SuiteMunged ZvchresTest::suite;

TEST_P(ZvchresTest, OptionsAndTheRequestSent) {
    const Case &c = GetParam();
    // The answer is set up before the listener opens, and the port that listen() returns is handed
    // to the command, so the order leg, listen, run has to stay.
    at->cm->leg(124, "ChangeReservation", TestPeer::fields("e"), TestPeer::answers({c.answer}));
    int port = at->cm->listen(0);
    ASSERT_GT(port, 0);
    ChildOutput r = at->run(suite, "zvchres", c.args, port);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.out) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    std::vector<PeerRecord> got = at->cm->records();
    // A null request is a claim of its own: the options must be refused, or the usage shown,
    // before the manager is contacted.
    if (!c.sent) {
        EXPECT_TRUE(got.empty()) << "a request went out";
        return;
    }
    // These checks are fatal because the lines below index the record and its element and then
    // read through the cast pointer.
    ASSERT_EQ(got.size(), 1u) << r.out;
    EXPECT_EQ(got[0].number, 124);
    ASSERT_EQ(got[0].elements.size(), 1u);
    auto *p = dynamic_cast<ZvChangeReservationParms *>(got[0].elements[0]);
    ASSERT_NE(p, nullptr) << "the request holds no change record";
    // The whole line is compared, not a part of it, so both a missing change and an unwanted one
    // fail.
    EXPECT_EQ(describe(p), c.sent);
}

namespace {

const char *kSentLine = "The request to change reservation c1.3.r has been sent to Zelvane.";

// Repeats one harmless option to fill the change list: many(255) gives 2 + 510 words. The repeats
// fold into a single "shared 1" in the request, so only the number of changes is under test.
Words many(int n) {
    Words w = {"-R", "c1.3"};
    for (int i = 0; i < n; i++) w.insert(w.end(), {"-s", "yes"});
    return w;
}

// Columns are arguments, manager's answer, exit status, output text and request. In the last group
// 4294967326 is 2^32 + 30: cut to 32 bits it would pass for a valid 30, so the row fails if the
// range check is lost. 2147483648 and -2147483649 lie just one outside an int.
const Case kCases[] = {
    {{}, 0, 1, "2512-869", nullptr},
    {{"-d", "30"}, 0, 1, "2512-869", nullptr},
    {{"-R", "c1.3"}, 0, 0, "Usage: zvchres", nullptr},
    {{"-R"}, 0, 1, "2512-848 No reservation was specified.", nullptr},
    {{"-R", "c1.3", "-d", "30"}, 0, 0, kSentLine, "c1.3.r duration 2:1800"},
    {{"-R", "3", "-d", "+30"}, 0, 0, kSentLine, "c1.3.r duration 3:1800"},
    {{"-R", "c1.3.r", "-d", "-30"}, 0, 0, kSentLine, "c1.3.r duration 3:-1800"},
    {{"-R", "c1.3", "-d", "-", "30"}, 0, 0, kSentLine, "c1.3.r duration 3:-1800"},
    {{"-R", "c1.3", "-d", "-", "x"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-d"}, 0, 1, "2512-872 The argument for the -d option", nullptr},
    {{"-R", "c1.3", "-n", "-", "2", "-d", "30"}, 0, 0, kSentLine, "c1.3.r duration 2:1800 nodes 5:-2"},
    {{"-R", "c1.3", "-n", "4"}, 0, 0, kSentLine, "c1.3.r nodes 4:4"},
    {{"-R", "c1.3", "-t", "+60"}, 0, 0, kSentLine, "c1.3.r start 1:3600"},
    {{"-R", "c1.3", "-t", "12/24", "10:00"}, 0, 0, kSentLine, "c1.3.r start 0:t"},
    {{"-R", "c1.3", "-t"}, 0, 1, "2512-846", nullptr},
    {{"-R", "c1.3", "-U", "-alice", "bob"}, 0, 0, kSentLine, "c1.3.r users 13:alice,bob"},
    {{"-R", "c1.3", "-U", "-", "alice", "bob"}, 0, 0, kSentLine, "c1.3.r users 13:alice,bob"},
    {{"-R", "c1.3", "-U", "alice"}, 0, 0, kSentLine, "c1.3.r users 11:alice"},
    // A list given as one word is split at its commas and blanks.
    {{"-R", "c1.3", "-U", "alice,bob carol"}, 0, 0, kSentLine, "c1.3.r users 11:alice,bob,carol"},
    {{"-R", "c1.3", "-U", "+alice, bob", "dave"}, 0, 0, kSentLine, "c1.3.r users 12:alice,bob,dave"},
    {{"-R", "c1.3", "-U", ", ,"}, 0, 1, "2512-263", nullptr},
    {{"-R", "c1.3", "-G", "+staff"}, 0, 0, kSentLine, "c1.3.r groups 15:staff"},
    {{"-R", "c1.3", "-h", "all"}, 0, 0, kSentLine, "c1.3.r nodes 6:all"},
    {{"-R", "c1.3", "-h", "+cm1"}, 0, 0, kSentLine, "c1.3.r nodes 7:cm1"},
    {{"-R", "c1.3", "-h", "-", "cm1", "c1"}, 0, 0, kSentLine, "c1.3.r nodes 8:cm1,c1"},
    {{"-R", "c1.3", "-n", "2", "-h", "c1"}, 0, 1, "2512-039 The -h option is not compatible", nullptr},
    {{"-R", "c1.3", "-j", "5.0"}, 0, 0, kSentLine, "c1.3.r nodes 9:c1.5.0"},
    {{"-R", "c1.3", "-j", "cm1.5.0", "-f", "x.cmd"}, 0, 1, "2512-039 The -f option", nullptr},
    {{"-R", "c1.3", "-i"}, 0, 1, "2512-872 The argument for the -i option", nullptr},
    {{"-R", "c1.3", "-i", "maybe"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-s", "YES", "-i", "no"}, 0, 0, kSentLine, "c1.3.r shared 1 idle 0"},
    {{"-R", "c1.3", "-u", "bob", "-g", "staff"}, 0, 0, kSentLine, "c1.3.r owner bob group staff"},
    {{"-R", "c1.3", "-q", "-u", "bob"}, 0, 0, "", "c1.3.r owner bob"},
    {{"-R", "c1.3", "x"}, 0, 1, "Usage: zvchres", nullptr},
    // The central manager's refusals; -18 shows the short usage first.
    {{"-R", "c1.3", "-n", "0"}, -18, 1, "Usage: zvchres", "c1.3.r nodes 4:0"},
    {{"-R", "c1.3", "-d", "+5"},
     -21,
     1,
     "2512-867 Unable to complete the request. zv_change_reservation() returns",
     "c1.3.r duration 3:300"},
    // The list holds 255 changes; one more is refused before anything is sent.
    {many(255), 0, 0, kSentLine, "c1.3.r shared 1"},
    {many(256), 0, 1, "Usage: zvchres", nullptr},
    // Numbers out of an int are no numbers.
    {{"-R", "c1.3", "-d", "4294967326"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-d", "2147483648"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-d", "-2147483649"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-d", "-", "2147483649"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-n", "12345678901234567890"}, 0, 1, "Usage: zvchres", nullptr},
    {{"-R", "c1.3", "-t", "+4294967326"}, 0, 1, "Usage: zvchres", nullptr},
};

// zvmkres's numbers the same way: usage, exit 1, nothing sent.
const Case kMakeCases[] = {
    {{"-t", "12/24", "10:00", "-d", "4294967326", "-n", "1"}, 0, 1, "Usage: zvmkres", nullptr},
    {{"-t", "12/24", "10:00", "-d", "2147483648", "-n", "1"}, 0, 1, "Usage: zvmkres", nullptr},
    {{"-t", "12/24", "10:00", "-d", "30", "-n", "-2147483649"}, 0, 1, "Usage: zvmkres", nullptr},
    {{"-t", "12/24", "10:00", "-d", "12345678901234567890", "-n", "1"}, 0, 1, "Usage: zvmkres", nullptr},
};

}  // namespace

// Without a name function the cases are numbered by their position, so a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ZvchresTest, ::testing::ValuesIn(kCases));

// A type of its own, because every TEST_P of a fixture runs with every table bound to it; sharing
// ZvchresTest would send the zvmkres rows through zvchres.
class ZvmkresNumbersTest : public ZvchresTest {};

TEST_P(ZvmkresNumbersTest, OutOfAnIntIsTheUsage) {
    const Case &c = GetParam();
    at->cm->leg(123, "MakeReservation", TestPeer::fields("e"), TestPeer::answers({c.answer}));
    int port = at->cm->listen(0);
    ASSERT_GT(port, 0);
    ChildOutput r = at->run(suite, "zvmkres", c.args, port);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_TRUE(at->cm->records().empty()) << "a request went out";
}

INSTANTIATE_TEST_SUITE_P(Table, ZvmkresNumbersTest, ::testing::ValuesIn(kMakeCases));
