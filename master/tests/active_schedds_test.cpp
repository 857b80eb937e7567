// The master's list of active job queue daemons: the growing request interval, the rotation of
// the public daemons in the answers to 15, and the central manager's answer to 14 read from a
// real record stream.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "master/Master.h"
#include "master/MasterCommands.h"
#include "master/ScheddHostTimer.h"
#include "model/core/Element.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "stream/FileDesc.h"
#include "stream/ZvStream.h"
#include "thread/ZvClock.h"

namespace {

// Calls the expiry action by hand instead of waiting for it. Nine calls after the first interval
// give ten values; 320000 would double to 640000 and is held at 600000.
TEST(ScheddHostTimerTest, IntervalDoublesFromFiveSecondsToTenMinutes) {
    ZvClock::drive(1700000000LL * 1000000LL);
    {
        ScheddHostTimer t;
        t.update_interval(ScheddHostTimer::FIRST_MS);
        std::vector<int> seen{t.interval()};
        for (int i = 0; i < 9; i++) {
            t.IntervalAction();
            seen.push_back(t.interval());
        }
        EXPECT_EQ(seen, (std::vector<int>{5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000,
                                          600000}));
        // Handing back stops the requests.
        t.update_interval(0);
        // An expiry that still arrives after the stop must not set the timer going again.
        t.IntervalAction();
        EXPECT_EQ(t.interval(), 0);
    }
    // The inner scope has destroyed the timer by now, so it does not outlive the driven clock.
    ZvClock::release();
}

// Joins two record streams over a socket pair: cm_ plays the central manager and master_ is the
// end the transaction reads. Machines made here carry the prefix "as-", which lets TearDown find
// them in the shared registry.
class ActiveSchedds : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the host lookup, so the made-up names resolve without a network. TearDown puts
        // the real one back for later tests.
        Machine::resolveHost = &fakeResolve;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        cm_ = new ZvStream(new FileDesc(sv[0]), 4096, 4096, 30);
        master_ = new ZvStream(new FileDesc(sv[1]), 4096, 4096, 30);
        cm_->setOwnsSocket(true);
        master_->setOwnsSocket(true);
        // A fresh record stream reads once its first record is opened, as a connection's first
        // read does.
        master_->decode();
        master_->skiprecord();
    }
    void TearDown() override {
        SimpleVector<ZvMachine *> none;
        // An empty list makes the master release its machine references before the machines are
        // removed from the registry below.
        master.setActiveSchedds(none);
        delete cm_;
        delete master_;
        SimpleVector<ZvMachine *> all;
        Machine::machineList(all);
        for (int i = 0; i < all.size(); i++)
            if (all[i]->name().startsWith("as-")) Machine::remove_machine(all[i]);
        Machine::resolveHost = &Machine::get_host_entry;
    }
    static bool fakeResolve(const char *name, string &official, Vector<string> &addrs) {
        official = name;
        std::string n(name);
        // The last number comes from a hash of the name, modulo 250, so a name gets the same
        // address each time within a run.
        addrs.insert(string(("192.0.2." + std::to_string(std::hash<std::string>{}(n) % 250)).c_str()));
        return true;
    }
    static ZvMachine *machine(const std::string &name, int pub) {
        ZvMachine *m = Machine::get_machine(("as-" + name).c_str());
        m->public_schedd(pub);
        return m;
    }
    void active(const std::vector<std::pair<std::string, int>> &list) {
        SimpleVector<ZvMachine *> v;
        for (auto &p : list) v.insert(machine(p.first, p.second));
        master.setActiveSchedds(v);
    }
    // Asks once, which also moves the cursor, so repeated calls show the rotation. The + 3 skips
    // "as-", and "as-m2" is shown as "m2".
    std::string answer() {
        Vector<string> *names = master.getActivePublicSchedds();
        std::string s;
        for (int i = 0; i < names->size(); i++)
            s += (s.empty() ? "" : " ") + std::string((*names)[i].c_str() + 3);
        delete names;
        return s;
    }
    // The central manager's reply to 14: one string element per name, then the ending integer.
    void reply(const std::vector<std::string> &names) {
        cm_->encode();
        for (const std::string &n : names) {
            Element *e = Element::allocate_string(string(n.c_str()));
            ASSERT_TRUE(cm_->route(e));
            zv_release_element(e);
        }
        Element *end = Element::allocate_int(0);
        ASSERT_TRUE(cm_->route(end));
        zv_release_element(end);
        ASSERT_TRUE(cm_->endofrecord(true));
    }
    // The whole list in its stored order; unlike answer, it does not move the cursor and can be
    // called at any point.
    std::string all() {
        Vector<string> *names = master.getActiveSchedds();
        std::string s;
        for (int i = 0; i < names->size(); i++)
            s += (s.empty() ? "" : " ") + std::string((*names)[i].c_str() + 3);
        delete names;
        return s;
    }
    // The tests write the reply first, so it already waits in the socket and one thread can play
    // both sides.
    int ask() {
        GetActiveScheddsOutboundTransaction t;
        t.stream(master_);
        int r = t.do_command();
        // The stream belongs to the fixture and serves the next request too, so it is detached
        // before the transaction ends.
        t.stream(nullptr);
        return r;
    }

    Master master;
    ZvStream *cm_ = nullptr;
    ZvStream *master_ = nullptr;
};

// One list of names with their public flags, and the answers expected from consecutive requests.
struct RotationCase {
    const char *name;
    std::vector<std::pair<std::string, int>> list;
    std::vector<std::string> answers;
};

TEST_F(ActiveSchedds, AnswersRotateOverThePublicDaemons) {
    const RotationCase cases[] = {
        {"all public", {{"m1", 1}, {"m2", 1}, {"m3", 1}}, {"m1 m2 m3", "m2 m3 m1", "m3 m1 m2", "m1 m2 m3"}},
        {"x not public", {{"m1", 1}, {"x", 0}, {"m3", 1}}, {"m1 m3", "m3 m1", "m1 m3"}},
        {"none public", {{"m1", 0}, {"x", 0}}, {"", ""}},
    };
    for (const RotationCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its search at index 0, whatever the case before left behind.
        master.scheddCursor = -1;
        active(c.list);
        for (const std::string &want : c.answers) EXPECT_EQ(answer(), want);
    }
    // No public daemon leaves the cursor at -1: the next search starts at index 0.
    EXPECT_EQ(master.scheddCursor, -1);
}

// The third answer leaves the cursor at 2. With two daemons left the next start would be 3, past
// the end, so the search begins at m1 again and then rotates as usual.
TEST_F(ActiveSchedds, AShrunkListRestartsTheSearchAtTheFirstDaemon) {
    active({{"m1", 1}, {"m2", 1}, {"m3", 1}});
    EXPECT_EQ(answer(), "m1 m2 m3");
    EXPECT_EQ(answer(), "m2 m3 m1");
    EXPECT_EQ(answer(), "m3 m1 m2");
    active({{"m1", 1}, {"m2", 1}});
    EXPECT_EQ(answer(), "m1 m2");
    EXPECT_EQ(answer(), "m2 m1");
}

// The return value tells whether the answer was read to its end, not whether the list changed:
// replies without a known name still give 1.
TEST_F(ActiveSchedds, TheCentralManagersAnswerReplacesTheListUnlessItNamesNoKnownMachine) {
    // Both machines must be registered before the reply is read, since names not in the registry
    // are ignored.
    machine("m1", 1);
    machine("m2", 1);
    reply({"as-m2", "as-m1"});
    EXPECT_EQ(ask(), 1);
    // The order is that of the reply, not that of registration.
    EXPECT_EQ(all(), "m2 m1");
    // Names the registry does not know, or none at all: the list stays.
    reply({"as-unknown-1", "as-unknown-2"});
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(all(), "m2 m1");
    reply({});
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(all(), "m2 m1");
    // A known name among unknown ones is taken alone.
    reply({"as-unknown-3", "as-m1"});
    EXPECT_EQ(ask(), 1);
    // The list is replaced and not merged, so m2 is gone although no reply withdrew it.
    EXPECT_EQ(all(), "m1");
    // An answer that breaks off leaves the list.
    cm_->encode();
    // Sends one valid name without the integer that ends a reply. The name is known, so the
    // unchanged list below shows that a partial answer is not applied.
    Element *e = Element::allocate_string(string("as-m2"));
    ASSERT_TRUE(cm_->route(e));
    zv_release_element(e);
    ASSERT_TRUE(cm_->endofrecord(true));
    ::shutdown(cm_->get_fd(), SHUT_WR);
    // With the writing side shut down, the read meets the end of the stream instead of waiting for
    // more, and the transaction reports failure.
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(all(), "m1");
}

}  // namespace
