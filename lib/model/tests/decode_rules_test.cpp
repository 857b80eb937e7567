// What a receiver takes from a peer's record: only the attributes the writer's kind writes, and,
// read into a scratch record, the list of the numbers that arrived. Records go through a real
// record stream (a socketpair), the route word first, as a listener reads them.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "TestLog.h"
#include "model/core/Context.h"
#include "model/core/ScratchRecord.h"
#include "model/machine/ZvMachine.h"
#include "stream/FileDesc.h"
#include "stream/ZvStream.h"

namespace {

class DecodeRules : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        out_ = new ZvStream(new FileDesc(sv[0]), 4096, 4096, 30);
        in_ = new ZvStream(new FileDesc(sv[1]), 4096, 4096, 30);
        out_->setOwnsSocket(true);
        in_->setOwnsSocket(true);
    }
    void TearDown() override {
        delete out_;
        delete in_;
    }

    // A machine with a value in every attribute the cases look at.
    static ZvMachine *sample() {
        ZvMachine *m = new ZvMachine("node7.example.org");
        m->set_architecture("x86_64");
        m->set_cpus(16);
        m->scheddTotalJobs(5);
        m->schedd_fenced(1);
        m->max_starters(3);
        m->max_jobs_scheduled(9);
        m->machine_mode("batch");
        return m;
    }

    // Sends m as one record: the route word claiming writer `claimed`, then m as a writer of kind
    // `encoder` writes it (a peer that claims one kind and writes what another may).
    void send(ZvMachine *m, int claimed, int encoder) {
        out_->encode();
        unsigned int word = zv_route_word(claimed, ZV_KIND_NEGOTIATOR, 19);
        out_->routeFlag(zv_route_word(encoder, ZV_KIND_NEGOTIATOR, 19));
        ASSERT_TRUE(out_->route(word));
        ASSERT_TRUE(Element::route_encode(*out_, m));
        ASSERT_TRUE(out_->endofrecord(true));
    }

    // Opens the next record and puts its route word in force, as the listener does.
    void receive() {
        in_->decode();
        ASSERT_TRUE(in_->skiprecord());
        unsigned int word = 0;
        ASSERT_TRUE(in_->route(word));
        in_->routeFlag(word);
    }

    ZvStream *out_ = nullptr;
    ZvStream *in_ = nullptr;
};

// A job queue daemon that sends the central manager's settings of its machine: they are dropped,
// each with a line, and its own figures are taken.
TEST_F(DecodeRules, ScheddMayNotWriteTheCentralManagersSettings) {
    zvtest::TestLog log;
    ZvMachine *m = sample();
    send(m, ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR);
    receive();
    ZvMachine *mine = new ZvMachine("node7.example.org");
    mine->get_ref(nullptr);
    Element *e = mine;
    ASSERT_TRUE(Element::route_decode(*in_, e));
    EXPECT_EQ(mine->scheddTotalJobs(), 5);
    EXPECT_EQ(mine->schedd_fenced(), 0);
    EXPECT_EQ(mine->max_jobs_scheduled(), -1);
    EXPECT_EQ(mine->max_starters(), ZvMachine().max_starters());
    EXPECT_TRUE(mine->machine_mode().empty());
    EXPECT_EQ(mine->cpus(), 0);
    for (const char *name : {"SCHEDD_FENCED", "MAX_STARTERS", "MAX_JOBS_SCHEDULED"})
        EXPECT_EQ(log.matching(std::string(name) + " (").size(), 1u) << name;
    EXPECT_EQ(log.matching("from a schedd dropped").size(), log.matching("dropped").size());
    // The rest of the record was read in step: the stream is at the record's end.
    EXPECT_FALSE(in_->failed());
    mine->rel_ref(nullptr);
    delete m;
}

struct RuleCase {
    int writer;
    int spec;
    bool kept;
};

std::ostream &operator<<(std::ostream &o, const RuleCase &c) {
    return o << "writer " << c.writer << ", attribute " << c.spec << (c.kept ? ", kept" : ", dropped");
}

class DecodeRuleTable : public DecodeRules, public ::testing::WithParamInterface<RuleCase> {};

// Encoded by the central manager (which writes every attribute), received under the case's writer.
TEST_P(DecodeRuleTable, KeptOnlyWhenTheWritersKindWritesIt) {
    const RuleCase &c = GetParam();
    zvtest::TestLog log;
    ZvMachine *m = sample();
    send(m, c.writer, ZV_KIND_NEGOTIATOR);
    receive();
    ScratchRecord scratch(ZV_MACHINE_TYPE);
    ASSERT_TRUE(scratch.decode(*in_));
    EXPECT_EQ(scratch.hasArrived(c.spec), c.kept);
    EXPECT_TRUE(scratch.hasArrived(ZV_MACHINE_NAME));  // every kind names the machine
    // A dropped attribute leaves the scratch record's own value.
    ZvMachine fresh;
    Element *got = scratch.record()->fetch(static_cast<ZV_Specification>(c.spec));
    Element *def = fresh.fetch(static_cast<ZV_Specification>(c.spec));
    Element *sent = m->fetch(static_cast<ZV_Specification>(c.spec));
    string g, d, s;
    got->to_string(g);
    def->to_string(d);
    sent->to_string(s);
    EXPECT_STREQ(g.c_str(), c.kept ? s.c_str() : d.c_str());
    got->deallocate();
    def->deallocate();
    sent->deallocate();
    EXPECT_EQ(log.matching("(" + std::to_string(c.spec) + ") of ").size(), c.kept ? 0u : 1u);
    delete m;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeRuleTable,
                         ::testing::Values(RuleCase{ZV_KIND_SCHEDD, ZV_MACHINE_SCHEDD_FENCED, false},
                                           RuleCase{ZV_KIND_SCHEDD, ZV_MACHINE_MAX_STARTERS, false},
                                           RuleCase{ZV_KIND_SCHEDD, ZV_MACHINE_MAX_JOBS_SCHEDULED, false},
                                           RuleCase{ZV_KIND_SCHEDD, ZV_MACHINE_SCHEDD_QUEUED, true},
                                           RuleCase{ZV_KIND_SCHEDD, ZV_MACHINE_CPUS, false},
                                           RuleCase{ZV_KIND_STARTD, ZV_MACHINE_CPUS, true},
                                           RuleCase{ZV_KIND_STARTD, ZV_MACHINE_SCHEDD_QUEUED, false},
                                           RuleCase{ZV_KIND_STARTD, ZV_MACHINE_SCHEDD_FENCED, false},
                                           RuleCase{ZV_KIND_NEGOTIATOR, ZV_MACHINE_SCHEDD_FENCED, true},
                                           RuleCase{ZV_KIND_NEGOTIATOR, ZV_MACHINE_MAX_STARTERS, true},
                                           RuleCase{ZV_KIND_CLIENT, ZV_MACHINE_MAX_JOBS_SCHEDULED, false},
                                           RuleCase{ZV_KIND_ANY, ZV_MACHINE_SCHEDD_FENCED, false}));

// An execute node's report read into a scratch record: the numbers that arrived are those it sent,
// once each, in order; applying them changes only those attributes of the daemon's own record.
TEST_F(DecodeRules, ScratchRecordListsWhatArrivedAndAppliesOnlyThat) {
    ZvMachine *m = sample();
    send(m, ZV_KIND_STARTD, ZV_KIND_STARTD);
    receive();
    ScratchRecord scratch(ZV_MACHINE_TYPE);
    ASSERT_TRUE(scratch.decode(*in_));
    const Vector<int> &arrived = scratch.arrived();
    ASSERT_GT(arrived.size(), 2);
    EXPECT_EQ(arrived[0], ZV_MACHINE_NAME);
    EXPECT_TRUE(scratch.hasArrived(ZV_MACHINE_ARCHITECTURE));
    EXPECT_TRUE(scratch.hasArrived(ZV_MACHINE_CPUS));
    EXPECT_FALSE(scratch.hasArrived(ZV_MACHINE_SCHEDD_QUEUED));
    EXPECT_FALSE(scratch.hasArrived(ZV_MACHINE_SCHEDD_FENCED));
    for (int i = 0; i < arrived.size(); i++)
        for (int j = i + 1; j < arrived.size(); j++) EXPECT_NE(arrived[i], arrived[j]);

    ZvMachine mine("node7.example.org");
    mine.scheddTotalJobs(2);
    mine.schedd_fenced(1);
    mine.set_cpus(4);
    EXPECT_EQ(scratch.applyTo(mine), arrived.size());
    EXPECT_EQ(mine.cpus(), 16);
    EXPECT_STREQ(mine.architecture().c_str(), "x86_64");
    EXPECT_EQ(mine.scheddTotalJobs(), 2);
    EXPECT_EQ(mine.schedd_fenced(), 1);
    delete m;
}

// A record written by hand: a value of the wrong kind and a number the class does not know are
// read past but are not listed, so applying the record never copies the scratch's default.
TEST_F(DecodeRules, RefusedAndUnknownValuesAreNotListed) {
    zvtest::TestLog log;
    out_->encode();
    unsigned int word = zv_route_word(ZV_KIND_STARTD, ZV_KIND_NEGOTIATOR, 20);
    int type = ZV_CONTEXT_TYPE, sub = ZV_MACHINE_TYPE, end = ZV_END_OF_LIST;
    int cpus = ZV_MACHINE_CPUS, unknown = 25160, name = ZV_MACHINE_NAME;
    StringElement text("sixteen"), host("node7.example.org");
    IntElement one(1);
    ASSERT_TRUE(out_->route(word) && out_->route(type) && out_->route(sub));
    ASSERT_TRUE(out_->route(cpus) && Element::route_encode(*out_, &text));
    ASSERT_TRUE(out_->route(unknown) && Element::route_encode(*out_, &one));
    ASSERT_TRUE(out_->route(name) && Element::route_encode(*out_, &host));
    ASSERT_TRUE(out_->route(end) && out_->endofrecord(true));
    receive();
    ScratchRecord scratch(ZV_MACHINE_TYPE);
    ASSERT_TRUE(scratch.decode(*in_));
    ASSERT_EQ(scratch.arrived().size(), 1);
    EXPECT_EQ(scratch.arrived()[0], ZV_MACHINE_NAME);
    ZvMachine mine("old-name");
    mine.set_cpus(4);
    EXPECT_EQ(scratch.applyTo(mine), 1);
    EXPECT_EQ(mine.cpus(), 4);
    EXPECT_STREQ(mine.name().c_str(), "node7.example.org");
    EXPECT_EQ(log.matching("refused").size(), 1u);
    EXPECT_EQ(log.matching("skipped").size(), 1u);
}

// A record of another class is refused whole.
TEST_F(DecodeRules, ScratchRecordRefusesAnotherClass) {
    ZvMachine *m = sample();
    send(m, ZV_KIND_STARTD, ZV_KIND_STARTD);
    receive();
    ScratchRecord scratch(ZV_JOB_TYPE);
    EXPECT_FALSE(scratch.decode(*in_));
    delete m;
}

}  // namespace
