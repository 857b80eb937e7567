// The command driver on a real socket pair: what it counts, what it runs and what it answers for a
// sender that could not be validated, a filtered transaction and a failing one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestLog.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/TransActionCounter.h"
#include "fwork/TransStream.h"
#include "fwork/ZvUserCommand.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CmdParms.h"
#include "stream/FileDesc.h"

namespace {

// The receiving end of a connected socket pair, as a listener hands it to a driver.
struct Connection {
    // Must stay ahead of s: members are initialized in declaration order, and the initializer of s
    // calls socketpair, which fills this array. Declared after s, it would be set back to -1 and
    // the peer's descriptor lost.
    int sv[2] = {-1, -1};
    TransStream s{new FileDesc(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0 ? sv[0] : -1), 4096u, 4096u, 5};
    // The stream takes charge of sv[0], so the destructor below closes only the other end.
    Connection() { s.setOwnsSocket(true); }
    ~Connection() {
        if (sv[1] >= 0) close(sv[1]);
    }
};

struct Seen {
    int runs = 0;
    int validate = 0;
};
// The driver builds the command object itself and the test never holds it, so what the command did
// is recorded in this global. The wanted behaviour reaches it the same way, through g_behaviour.
Seen g_seen;

enum Behaviour { RUN_OK, RUN_FAIL, FILTERED };
Behaviour g_behaviour = RUN_OK;

class ProbeCommand : public ZvUserCommand {
public:
    ProbeCommand(ZvStream &s, ZvMachine *m) : ZvUserCommand(s, m) {}
    int commandFilter() override { return g_behaviour == FILTERED ? 1 : 0; }
    // Counts the call and then passes it on, so the base class still gives its usual answer to the
    // sender.
    int validateFailure() override {
        g_seen.validate++;
        return ZvUserCommand::validateFailure();
    }
    int do_command() override {
        g_seen.runs++;
        // Failure is told through status_ while the return value stays 1. The "fails" case
        // therefore shows that the driver's result of 0 follows the status.
        if (g_behaviour == RUN_FAIL) status_ = 0;
        return 1;
    }
};

struct DriverCase {
    const char *name;
    Behaviour behaviour;
    bool invalid_sender;
    // The result is what run() returns; runs and validate are calls counted in g_seen; in and
    // failed_in are the machine's TOTAL_IN and FAILED_IN afterwards.
    int result, runs, validate, in, failed_in;
};

class DriverTest : public ::testing::TestWithParam<DriverCase> {};

}  // namespace

TEST_P(DriverTest, CountsRunsAndAnswers) {
    const DriverCase &c = GetParam();
    Connection conn;
    TransStream &s = conn.s;
    s.setAuthenticated(true);
    s.setUserName("someone");
    ZvMachine m;
    TransActionCounter *counter = TransActionCounter::of(&m);
    g_seen = Seen();
    g_behaviour = c.behaviour;
    // The marker takes the machine's place as the argument, so in that case nothing may be counted
    // on m.
    Machine *arg = c.invalid_sender ? validationFailureMarker() : &m;
    zvtest::TestLog log(D_LOCKING | D_DAEMON);
    EXPECT_EQ(CommandDriver<ProbeCommand>::run(s, arg, nullptr), c.result);
    // The driver's own reference is the only one: the traces show 1, then one less, 0.
    const std::string sig = "static int CommandDriver<CMD>::run(ZvStream&, Machine*, void*) [with CMD = ";
    // Two lines carry the driver's signature, one for taking the reference and one for dropping
    // it. The text follows GCC's form of a template function's name and stops before the type.
    EXPECT_EQ(log.matching(sig).size(), 2u);
    EXPECT_EQ(log.matching(": Transaction reference count incremented to 1\n").size(), 1u);
    EXPECT_EQ(log.matching(": Transaction reference count decremented to 0\n").size(), 1u);
    EXPECT_EQ(log.matching(": Filter prevented transaction from executing.\n").size(),
              c.behaviour == FILTERED ? 1u : 0u);
    EXPECT_EQ(g_seen.runs, c.runs);
    EXPECT_EQ(g_seen.validate, c.validate);
    EXPECT_EQ(counter->getCount(TransActionCounter::TOTAL_IN), c.in);
    EXPECT_EQ(counter->getCount(TransActionCounter::FAILED_IN), c.failed_in);
    // The machine must let go of the counter before it is deleted, or m would keep a dangling
    // pointer until its own end.
    m.transactionCounter(nullptr);
    delete counter;
}

// A filtered transaction counts as received, not as failed, and still answers 1 though nothing
// ran. An unvalidated sender also gets 1, but through validateFailure(), with both counters left
// at 0.
INSTANTIATE_TEST_SUITE_P(Cases, DriverTest,
                         ::testing::Values(DriverCase{"runs", RUN_OK, false, 1, 1, 0, 1, 0},
                                           DriverCase{"fails", RUN_FAIL, false, 0, 1, 0, 1, 1},
                                           DriverCase{"filtered", FILTERED, false, 1, 0, 0, 1, 0},
                                           DriverCase{"unvalidated", RUN_OK, true, 1, 0, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<DriverCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(PeerPolicyTest, DaemonTransactionFromAnOrdinaryUserIsRefused) {
    // Derived from InboundTransAction directly, not from ZvUserCommand, so it is not a request
    // that ordinary users may send.
    class DaemonOnly : public InboundTransAction {
    public:
        DaemonOnly(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
        int do_command() override {
            g_seen.runs++;
            return 1;
        }
    };
    Connection conn;
    TransStream &s = conn.s;
    ZvMachine m;
    g_seen = Seen();
    // Both senders are authenticated and differ only in uid, so the one run counted at the end can
    // only be due to the uid.
    for (int uid : {1000, 0}) {
        s.setAuthenticated(true);
        s.setPeerIds(uid, uid);
        CommandDriver<DaemonOnly>::run(s, &m, nullptr);
    }
    EXPECT_EQ(g_seen.runs, 1);  // only root's
    delete m.transactionCounter();
    m.transactionCounter(nullptr);
}

TEST(CommandTableTest, RegisteringANumberTwiceLeavesOneEntry) {
    CommandTable t;
    EXPECT_TRUE(t.registerCommand(21, "CleanMachCmd", &CommandDriver<ProbeCommand>::run));
    // Registering the number again still answers true, but count() stays at 1: the entry is taken
    // once.
    EXPECT_TRUE(t.registerCommand(21, "CleanMachCmd", &CommandDriver<ProbeCommand>::run));
    EXPECT_FALSE(t.registerCommand(150, "TooFar", &CommandDriver<ProbeCommand>::run));
    EXPECT_FALSE(t.registerCommand(-1, "TooLow", &CommandDriver<ProbeCommand>::run));
    EXPECT_EQ(t.count(), 1);
    EXPECT_EQ(t.name(21), "CleanMachCmd");
    // The slot next to 21 is still empty, so the table is addressed by the number itself.
    EXPECT_EQ(t.driver(20), nullptr);
}

TEST(AdminMatchTest, ComparesTheAuthenticatedSender) {
    Connection conn;
    TransStream &s = conn.s;
    s.setUserName("alice");
    ProbeCommand t(s, nullptr);
    Vector<string> admins(0, 5), empty(0, 5);
    admins[0] = "bob";
    // The match sits in the second place, so a search that looked at the first entry only would
    // fail.
    admins[1] = "alice";
    EXPECT_TRUE(t.admin_match(&admins));
    EXPECT_FALSE(t.admin_match(&empty));
    EXPECT_FALSE(t.admin_match(nullptr));
    // The same command object now gives another answer: the name is read from the stream at each
    // call, not kept from construction.
    s.setUserName("mallory");
    EXPECT_FALSE(t.admin_match(&admins));
}

// Who a user request acts for, and what that user may do to a step.
struct BindCase {
    const char *name;
    const char *sender;
    int sender_uid;
    bool admin;
    const char *record_user;
    int bound;  // initialize_for_usercommand's answer
    // Checked only when bound is 1, as is permission. A refused request leaves both at an empty
    // name and 0.
    const char *acts_for;
    int permission;  // check_permission of that user on a step owned by "alice"
};

class BindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindTest, RequestIsBoundToItsSender) {
    const BindCase &c = GetParam();
    Connection conn;
    TransStream &s = conn.s;
    s.setAuthenticated(true);
    s.setUserName(c.sender);
    s.setPeerIds(c.sender_uid, c.sender_uid);
    s.setAdministrator(c.admin);
    ProbeCommand t(s, nullptr);
    CmdParms parms;
    parms.user_name = c.record_user;
    EXPECT_EQ(t.initialize_for_usercommand(&parms), c.bound);
    if (c.bound) {
        EXPECT_EQ(t.requestUser(), c.acts_for);
        Job job;
        Credential *cred = new Credential;
        cred->uname = "alice";
        job.setCredential(cred);
        // The owner is found through the step's job and that job's credential, so all three have
        // to be linked before permission is asked for.
        Step step;
        step.job(&job);
        EXPECT_EQ(t.check_permission(t.requestUser(), &step), c.permission);
        // With no step there is no owner to compare with. The owner's 1 drops to 0, and only the 2
        // of an administrator remains.
        EXPECT_EQ(t.check_permission(t.requestUser(), nullptr), c.permission == 2 ? 2 : 0);
    }
}

// Carol, an administrator, may name bob and keeps permission 2. Root naming bob gets 0 on alice's
// step although the administrator flag is set, because uid 0 is taken as relaying for that user.
// Mallory, neither of the two, is refused for naming alice.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindTest,
    ::testing::Values(BindCase{"owner", "alice", 1000, false, "alice", 1, "alice", 1},
                      BindCase{"unnamed_record", "alice", 1000, false, "", 1, "alice", 1},
                      BindCase{"other_user", "bob", 1001, false, "bob", 1, "bob", 0},
                      BindCase{"claims_another", "mallory", 1002, false, "alice", 0, "", 0},
                      BindCase{"administrator", "carol", 1003, true, "bob", 1, "bob", 2},
                      // Root names the user it relays for: the request has that user's rights.
                      BindCase{"root_relays", "root", 0, true, "bob", 1, "bob", 0},
                      BindCase{"daemon_relay", "root", 0, false, "alice", 1, "alice", 1}),
    [](const ::testing::TestParamInfo<BindCase> &i) { return std::string(i.param.name); });

TEST(BindTest, UnauthenticatedOrMissingRecordIsRefused) {
    Connection conn;
    TransStream &s = conn.s;
    s.setUserName("alice");
    ProbeCommand t(s, nullptr);
    CmdParms parms;
    parms.user_name = "alice";
    // The names agree, but the stream is not authenticated, so the sender's name counts for
    // nothing yet.
    EXPECT_EQ(t.initialize_for_usercommand(&parms), 0);
    s.setAuthenticated(true);
    EXPECT_EQ(t.initialize_for_usercommand(nullptr), 0);
    // The same command and record are accepted now, so the refusals came from what was lacking and
    // left no trace in the object.
    EXPECT_EQ(t.initialize_for_usercommand(&parms), 1);
}
