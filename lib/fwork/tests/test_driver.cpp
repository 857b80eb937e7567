// The command driver on a real socket pair: what it counts, what it runs and what it answers for a
// sender that could not be validated, a filtered transaction and a failing one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/TransActionCounter.h"
#include "fwork/TransStream.h"
#include "fwork/ZvUserCommand.h"
#include "model/ZvMachine.h"
#include "stream/FileDesc.h"

namespace {

// Runs CommandDriver on one end of a socket pair and checks what it calls, returns and counts.
// ProbeCommand acts as g_behaviour tells it and notes its calls in g_seen; both are globals
// because the driver builds the command itself, so a test has to set them before it calls run. The
// other tests cover the sender's uid, the bounds of the command table and the match against a list
// of administrators.
struct Seen {
    int runs = 0;
    int validate = 0;
};
Seen g_seen;

enum Behaviour { RUN_OK, RUN_FAIL, FILTERED };
Behaviour g_behaviour = RUN_OK;

// A non-zero answer from commandFilter keeps do_command from running. validateFailure notes the
// call and then goes on to the base class, so the ordinary handling of an unvalidated sender still
// takes place.
class ProbeCommand : public ZvUserCommand {
public:
    ProbeCommand(ZvStream &s, ZvMachine *m) : ZvUserCommand(s, m) {}
    int commandFilter() override { return g_behaviour == FILTERED ? 1 : 0; }
    int validateFailure() override {
        g_seen.validate++;
        return ZvUserCommand::validateFailure();
    }
    int do_command() override {
        g_seen.runs++;
        // Failure travels through status_, not through the return value, which is 1 either way:
        // the "fails" row expects run to return 0 and one failed transaction.
        if (g_behaviour == RUN_FAIL) status_ = 0;
        return 1;
    }
};

struct DriverCase {
    const char *name;
    Behaviour behaviour;
    bool invalid_sender;
    int result, runs, validate, in, failed_in;
};

class DriverTest : public ::testing::TestWithParam<DriverCase> {};

}  // namespace

TEST_P(DriverTest, CountsRunsAndAnswers) {
    const DriverCase &c = GetParam();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TransStream s(new FileDesc(sv[0]), 4096u, 4096u, 5);
    // The stream takes charge of sv[0], which is why only sv[1] is closed by hand at the end.
    s.setOwnsSocket(true);
    s.setAuthenticated(true);
    s.setUserName("someone");
    ZvMachine m;
    TransActionCounter *counter = TransActionCounter::of(&m);
    g_seen = Seen();
    g_behaviour = c.behaviour;
    // The marker stands in the machine's place and tells the driver that validation failed. No
    // machine is known then, so the counter of m stays at zero in that row.
    Machine *arg = c.invalid_sender ? validationFailureMarker() : &m;
    EXPECT_EQ(CommandDriver<ProbeCommand>::run(s, arg, nullptr), c.result);
    EXPECT_EQ(g_seen.runs, c.runs);
    EXPECT_EQ(g_seen.validate, c.validate);
    EXPECT_EQ(counter->getCount(TransActionCounter::TOTAL_IN), c.in);
    EXPECT_EQ(counter->getCount(TransActionCounter::FAILED_IN), c.failed_in);
    close(sv[1]);
    // The counter is detached before it is deleted, so m does not go out of scope holding a
    // dangling pointer.
    m.transactionCounter(nullptr);
    delete counter;
}

// A filtered transaction counts as received but not as failed, and run still returns 1 although
// do_command was not reached.
INSTANTIATE_TEST_SUITE_P(Cases, DriverTest,
                         ::testing::Values(DriverCase{"runs", RUN_OK, false, 1, 1, 0, 1, 0},
                                           DriverCase{"fails", RUN_FAIL, false, 0, 1, 0, 1, 1},
                                           DriverCase{"filtered", FILTERED, false, 1, 0, 0, 1, 0},
                                           DriverCase{"unvalidated", RUN_OK, true, 1, 0, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<DriverCase> &i) { return std::string(i.param.name); });

TEST(PeerPolicyTest, DaemonTransactionFromAnOrdinaryUserIsRefused) {
    // Derives straight from InboundTransAction, without the user command layer, which makes it a
    // transaction for daemons: uid 1000 is refused and uid 0 runs.
    class DaemonOnly : public InboundTransAction {
    public:
        DaemonOnly(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
        int do_command() override {
            g_seen.runs++;
            return 1;
        }
    };
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TransStream s(new FileDesc(sv[0]), 4096u, 4096u, 5);
    s.setOwnsSocket(true);
    ZvMachine m;
    g_seen = Seen();
    for (int uid : {1000, 0}) {
        s.setAuthenticated(true);
        s.setPeerIds(uid, uid);
        CommandDriver<DaemonOnly>::run(s, &m, nullptr);
    }
    EXPECT_EQ(g_seen.runs, 1);  // only root's
    close(sv[1]);
    // The test made no counter itself; one that the driver attached to m has to be freed here.
    delete m.transactionCounter();
    m.transactionCounter(nullptr);
}

TEST(CommandTableTest, RegisteringANumberTwiceLeavesOneEntry) {
    CommandTable t;
    EXPECT_TRUE(t.registerCommand(21, "CleanMachCmd", &CommandDriver<ProbeCommand>::run));
    // Registering a taken number again succeeds and count stays at 1, whereas 150 and -1 lie
    // outside the table and are refused.
    EXPECT_TRUE(t.registerCommand(21, "CleanMachCmd", &CommandDriver<ProbeCommand>::run));
    EXPECT_FALSE(t.registerCommand(150, "TooFar", &CommandDriver<ProbeCommand>::run));
    EXPECT_FALSE(t.registerCommand(-1, "TooLow", &CommandDriver<ProbeCommand>::run));
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.name(21), "CleanMachCmd");
    EXPECT_EQ(t.driver(20), nullptr);
}

TEST(AdminMatchTest, ComparesTheAuthenticatedSender) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TransStream s(new FileDesc(sv[0]), 4096u, 4096u, 5);
    s.setOwnsSocket(true);
    s.setUserName("alice");
    ProbeCommand t(s, nullptr);
    Vector<string> admins(0, 5), empty(0, 5);
    admins[0] = "bob";
    admins[1] = "alice";
    EXPECT_TRUE(t.admin_match(&admins));
    EXPECT_FALSE(t.admin_match(&empty));
    EXPECT_FALSE(t.admin_match(nullptr));
    // The name is read from the stream at the time of the call: the same command object matched as
    // alice and no longer matches now.
    s.setUserName("mallory");
    EXPECT_FALSE(t.admin_match(&admins));
    close(sv[1]);
}
