// The cluster and multi-cluster records as data-model records: written under a route, read back by
// another program into its own subclass, with the attributes the route does not carry left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestLog.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"
#include "config/ZvMClusterUsage.h"
#include "model/answer/QclusterReturnData.h"
#include "model/core/Context.h"
#include "model/tests/model_support.h"
#include "stream/ZvStream.h"

namespace {

const char *kConfig =
    "NEGOTIATOR_INTERVAL = 45\n"
    "SCHEDULER_TYPE = 1\n"
    "PREEMPTION_SUPPORT = 1\n"
    "SCHEDULE_BY_RESOURCES = licA, ConsumableCpus\n"
    "FLOATING_RESOURCES = licA(5) licB(12)\n"
    "SYSPRIO = 0 - (QDate)\n"
    "ZELVA_ADMIN = root zvadmin\n"
    "SYSPRIO_THRESHOLD_TO_IGNORE_STEP = -500\n"
    "MUNGE_SOCKET = /run/test/munge.sock\n";
const char *kAdmin =
    "cm1: type = machine\n  central_manager = true\n  schedd_host = true\n"
    "cm2: type = machine\n  central_manager = alt\n"
    "exec1: type = machine\n"
    "here: type = cluster\n  local = true\n  inbound_hosts = cm1\n  outbound_hosts = cm1\n"
    "east: type = cluster\n  inbound_hosts = e1 e2\n  outbound_hosts = e3\n  exclude_users = mallory\n"
    "west: type = cluster\n  inbound_hosts = w1\n";

// The reading program's own cluster record: counts the records alive.
class ReaderCluster : public ZvCluster {
public:
    ReaderCluster() { live++; }
    ~ReaderCluster() override { live--; }
    static ZvCluster *alloc() { return new ReaderCluster; }
    static int live;
};
int ReaderCluster::live = 0;

std::vector<std::string> texts(const SimpleVector<string> &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

class ClusterStream : public ::testing::Test {
protected:
    void SetUp() override {
        ZvCluster::registerAlloc(&ReaderCluster::alloc);
        g_.loadText(kConfig, kAdmin, "cm1");
    }
    void TearDown() override { ZvCluster::registerAlloc(nullptr); }

    // The record as another program reads it; null when the read fails or gives another kind.
    static ZvCluster *roundTrip(ZvCluster &c, unsigned int word, RouteFilter *filter = nullptr) {
        std::string bytes = modeltest::encode(&c, word, filter);
        EXPECT_FALSE(bytes.empty());
        Element *e = modeltest::decode(bytes, word);
        ZvCluster *got = dynamic_cast<ZvCluster *>(e);
        if (!got && e) modeltest::release(e);
        return got;
    }

    ConfigGeneration g_;
};

// The cluster query's answer: the negotiator writes the record whole to the asking command.
TEST_F(ClusterStream, QueryAnswerCarriesTheRecordWhole) {
    ZvCluster &c = g_.cluster();
    c.active_cm_name = "cm2";  // the negotiator says which central manager serves
    ZvCluster *got = roundTrip(c, 0x38000012u);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(dynamic_cast<ReaderCluster *>(got), nullptr) << "decoded into the reader's subclass";
    EXPECT_EQ(got->sub_type(), ZV_CLUSTER_TYPE);
    EXPECT_EQ(got->negotiator_interval, 45);
    EXPECT_EQ(got->scheduler_type, BACKFILL);
    EXPECT_EQ(got->preempt_support_type, 1);
    EXPECT_EQ(got->active_cm_name, "cm2");
    EXPECT_EQ(texts(got->central_managers), (std::vector<std::string>{"cm1", "cm2"}));
    EXPECT_EQ(texts(got->machine_list), (std::vector<std::string>{"cm1", "cm2", "exec1"}));
    EXPECT_EQ(texts(got->schedd_hosts), (std::vector<std::string>{"cm1"}));
    EXPECT_EQ(texts(got->schedule_by_resources), (std::vector<std::string>{"licA", "ConsumableCpus"}));
    EXPECT_EQ(texts(got->admin_list), (std::vector<std::string>{"root", "zvadmin"}));
    ASSERT_EQ(got->floating_resources.size(), 2u);
    EXPECT_EQ(got->floating_resources[1].name, "licB");
    EXPECT_EQ(got->floating_resources[1].total, 12);
    EXPECT_EQ(got->sysprio_text, "0 - (QDate)");
    EXPECT_EQ(got->sysprio_threshold, -500);
    EXPECT_EQ(got->multicluster_enabled, 1);
    // Local settings stay at home.
    EXPECT_EQ(got->munge_socket, "/run/munge/munge.socket.2");
    EXPECT_TRUE(got->mclusters.empty());

    // The decoded record is counted like any other: the last release deletes it.
    EXPECT_EQ(ReaderCluster::live, 1);
    got->get_ref("test");
    EXPECT_EQ(got->rel_ref("test"), 0);
    EXPECT_EQ(ReaderCluster::live, 0);
}

struct RouteCase {
    const char *name;
    int writer;
    int reader;
    bool carried;
};

class ClusterRoutes : public ClusterStream, public ::testing::WithParamInterface<RouteCase> {};

// Only the programs that hold the configuration in force write the record's attributes.
TEST_P(ClusterRoutes, AttributesGoOnlyFromTheConfigurationsHolders) {
    const RouteCase &rc = GetParam();
    ZvCluster *got = roundTrip(g_.cluster(), zv_route_word(rc.writer, rc.reader, 18));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->negotiator_interval, rc.carried ? 45 : 60);
    EXPECT_EQ(got->machine_list.size(), rc.carried ? 3 : 0);
    EXPECT_EQ(got->scheduler_type, rc.carried ? BACKFILL : ZV_DEFAULT);
    modeltest::release(got);
    EXPECT_EQ(ReaderCluster::live, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ClusterRoutes,
    ::testing::Values(RouteCase{"negotiator_to_client", ZV_KIND_NEGOTIATOR, ZV_KIND_SESSION, true},
                      RouteCase{"schedd_relay", ZV_KIND_SCHEDD, ZV_KIND_SCHEDD, true},
                      RouteCase{"master", ZV_KIND_MASTER, ZV_KIND_CLIENT, true},
                      RouteCase{"startd", ZV_KIND_STARTD, ZV_KIND_NEGOTIATOR, false},
                      RouteCase{"client", ZV_KIND_CLIENT, ZV_KIND_NEGOTIATOR, false},
                      RouteCase{"job_queue_file", ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, true}),
    [](const ::testing::TestParamInfo<RouteCase> &i) { return std::string(i.param.name); });

// A writer that asks for some numbers only: the 120 and 51 answers' scheduler type.
class OnlySchedulerType : public RouteFilter {
public:
    OnlySchedulerType() { wanted_.insert(ZV_CLUSTER_SCHEDULER_TYPE); }
    const Vector<int> *specificationVector() override { return &wanted_; }

private:
    Vector<int> wanted_;
};

TEST_F(ClusterStream, WantedNumbersLimitTheAttributes) {
    OnlySchedulerType f;
    ZvCluster *got = roundTrip(g_.cluster(), 0x38000012u, &f);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->scheduler_type, BACKFILL);
    EXPECT_EQ(got->negotiator_interval, 60);
    EXPECT_EQ(got->preempt_support_type, 0);
    modeltest::release(got);
}

TEST_F(ClusterStream, TruncatedRecordFailsWithoutLeaving) {
    std::string bytes = modeltest::encode(&g_.cluster(), 0x38000012u);
    ASSERT_GT(bytes.size(), 40u);
    for (size_t cut : {bytes.size() - 4, bytes.size() / 2, size_t(12)}) {
        Element *e = modeltest::decode(bytes.substr(0, cut), 0x38000012u);
        EXPECT_EQ(e, nullptr) << "cut at " << cut;
    }
    EXPECT_EQ(ReaderCluster::live, 0) << "a failed read gives its record back";
}

// A job queue daemon relays another cluster's answer: the cluster records travel in its return record.
TEST_F(ClusterStream, RelayedAnswerCarriesClusterRecords) {
    QclusterReturnData *rd = QclusterReturnData::allocate();
    rd->get_ref(nullptr);
    ZvCluster *answer = roundTrip(g_.cluster(), 0x38000012u);  // as the relaying daemon received it
    ASSERT_NE(answer, nullptr);
    answer->active_cm_name = "cm1.remote";  // the central manager as the relaying daemon knows it
    rd->clusters->append(answer);

    unsigned int word = zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_SCHEDD, 136);
    Element *e = modeltest::decode(modeltest::encode(rd, word), word);
    rd->rel_ref(nullptr);
    QclusterReturnData *got = dynamic_cast<QclusterReturnData *>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref(nullptr);
    ASSERT_EQ(got->clusters->count(), 1);
    UiList<ZvCluster>::cursor_t cur = nullptr;
    ZvCluster *c = got->clusters->first(cur);
    EXPECT_EQ(c->active_cm_name, "cm1.remote");
    EXPECT_EQ(c->negotiator_interval, 45);
    EXPECT_EQ(ReaderCluster::live, 1) << "the relayed list took its record with it";
    got->rel_ref(nullptr);
    EXPECT_EQ(ReaderCluster::live, 0);
}

// The multi-cluster answer: the local record with its associations, each carrying its remote
// record, in the tagged and in the compact form.
class MClusterForms : public ClusterStream, public ::testing::WithParamInterface<bool> {};

TEST_P(MClusterForms, LocalRecordKeepsItsAssociations) {
    bool fast = GetParam();
    ZvMCluster *mine = g_.cluster().getMCluster();
    ASSERT_NE(mine, nullptr);
    ZvMCluster *got = nullptr;
    if (fast) {
        ZvStream out(ZvStream::growable);
        out.routeFlag(0x24000000u | 141);
        ASSERT_TRUE(mine->routeFastPath(out));
        ZvStream in(out.bufferData(), out.bufferSize());
        in.decode();
        got = new ZvMCluster();
        ASSERT_TRUE(got->routeFastPath(in));
        got->get_ref(nullptr);
    } else {
        Element *e = modeltest::decode(modeltest::encode(mine, 0x24000000u | 141));
        got = dynamic_cast<ZvMCluster *>(e);
        ASSERT_NE(got, nullptr);
        got->get_ref(nullptr);
    }
    EXPECT_EQ(got->name, "here");
    EXPECT_EQ(got->local, 1);
    EXPECT_TRUE(got->isOutbound("CM1"));
    EXPECT_EQ(got->associations->ownsElements, 0);
    ASSERT_EQ(got->associations->count(), 2);
    UiList<ZvMClusterUsage>::cursor_t cur = nullptr;
    ZvMClusterUsage *east = got->associations->first(cur);
    ZvMClusterUsage *west = got->associations->next(cur);
    ASSERT_NE(east->cluster(), nullptr);
    EXPECT_EQ(east->clusterName(), "east");
    EXPECT_TRUE(east->usable());
    EXPECT_EQ(east->inbound.size(), 2);
    EXPECT_STREQ(east->cluster()->exclude_users[0].c_str(), "mallory");
    EXPECT_EQ(west->clusterName(), "west");
    EXPECT_FALSE(west->usable()) << "no outbound daemons";
    // The usage records and their remote records go with the decoded record.
    got->rel_ref(nullptr);
    mine->rel_ref(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, MClusterForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "compact" : "tagged";
                         });

// A usage record held elsewhere outlives the local record that listed it.
TEST_F(ClusterStream, UsageHeldElsewhereOutlivesItsList) {
    ZvMClusterUsage *kept = nullptr;
    {
        ConfigGeneration g;
        g.loadText("", kAdmin, "cm1");
        ZvMCluster *mine = g.cluster().getMCluster();
        ASSERT_NE(mine, nullptr);
        UiList<ZvMClusterUsage>::cursor_t cur = nullptr;
        kept = mine->associations->first(cur);
        kept->get_ref(nullptr);
        mine->rel_ref(nullptr);
    }
    EXPECT_EQ(kept->display_ref(), 1);
    EXPECT_EQ(kept->clusterName(), "east");
    EXPECT_EQ(kept->rel_ref(nullptr), 0);
}

}  // namespace

// PREEMPTABLE_RESOURCES: what a suspended step lends; never its memory, whatever the list says.
TEST(PreemptableResources, MarkFromTheConfiguration) {
    const struct {
        const char *line;  // null: the keyword is absent
        std::vector<std::string> kept;
        bool refused;  // a memory resource was named: logged, left out
    } cases[] = {
        {nullptr, {"ConsumableCpus"}, false},
        {"PREEMPTABLE_RESOURCES =\n", {}, false},
        {"PREEMPTABLE_RESOURCES = ConsumableCpus ConsumableMemory licA\n", {"ConsumableCpus", "licA"}, true},
        {"PREEMPTABLE_RESOURCES = ConsumableVirtualMemory\n", {}, true},
        {"PREEMPTABLE_RESOURCES = noSuchThing\n", {"noSuchThing"}, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.line ? k.line : "(absent)");
        zvtest::TestLog log;
        ConfigGeneration g;
        g.loadText((std::string(kConfig) + (k.line ? k.line : "")).c_str(), kAdmin, "cm1");
        ZvCluster &c = g.cluster();
        EXPECT_EQ(texts(c.preemptable_resources), k.kept);
        for (const std::string &name : k.kept) EXPECT_TRUE(c.isPreemptable(name.c_str())) << name;
        EXPECT_FALSE(c.isPreemptable("ConsumableMemory"));
        EXPECT_FALSE(c.isPreemptable("licB"));
        EXPECT_EQ(log.matching("is not marked preemptable").empty(), !k.refused) << log.all();
    }
}
