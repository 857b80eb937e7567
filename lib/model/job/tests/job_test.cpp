// A whole job in its stream form: three steps with nodes, tasks, instances, statuses and step
// variables; attributes held back by route and by the writer's filter; broken streams.
#include "model/job/Job.h"

#include <gtest/gtest.h>

#include <string>

#include "TestLog.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "model/tests/model_support.h"

using modeltest::decode;
using modeltest::encode;
using modeltest::release;
using modeltest::route;

namespace {

// A job of three steps as the schedd holds it.
class ThreeStepJob : public ::testing::Test {
protected:
    // Each step differs from its neighbours in something the tests can check: its number, state,
    // instance count, environment entry or dependency. A decoder that mixed up steps or repeated
    // the first one would therefore be noticed.
    void SetUp() override {
        job = Job::allocate();
        job->name = "weather";
        job->job_no = 41;
        job->schedd_host = "nodeA";
        job->submit_host = "login1";
        job->queue_date = 1700000000;
        // The value needs more than 32 bits, so a field cut to an int on the way would not compare
        // equal.
        job->cluster_file_flags = 0x1234567890LL;
        Credential *c = Credential::allocate();
        c->uname = "ann";
        c->gname = "staff";
        c->uid = 1001;
        c->gid = 100;
        job->setCredential(c);
        ClusterInfo *ci = ClusterInfo::allocate();
        ci->submitting_cluster = "north";
        ci->requested_clusters.insert("south");
        ci->remote = 1;
        job->setClusterInfo(ci);
        for (int i = 0; i < 3; i++) {
            JobStep *s = static_cast<JobStep *>(Step::allocate());
            s->step_no = i;
            s->name = string::format("step%d", i);
            s->state_code = i == 0 ? Step::STATE_RUNNING : Step::STATE_IDLE;
            // All three steps carry the hold bit, but only step 2 also has the dependency bit,
            // matching the dependency text set on the next line.
            s->step_flags = Step::USER_HOLD | (i == 2 ? static_cast<unsigned int>(Step::DEPENDENT_STEP) : 0u);
            s->dependency = i == 2 ? "step1 == 0" : "";
            s->stepVars()->class_name = "batch";
            s->stepVars()->wallClockLimit = 3600;
            s->stepVars()->limit(ZvLimit::CPU)->hard = 600;
            s->stepVars()->env.insert(string::format("STEP=%d", i));
            Node *n = Node::allocate();
            // Steps 0, 1 and 2 ask for 1, 2 and 3 instances.
            n->minInstances = n->maxInstances = i + 1;
            n->requirements = "(Arch == \"x86_64\")";
            Task *t = Task::allocate();
            t->num_tasks = 2;
            t->parallelType = Task::MASTER;
            t->taskVars()->executable = "/bin/model";
            // Two instances match num_tasks above, on exec0 and exec1. The node itself gets only
            // exec0 as a machine.
            for (int k = 0; k < 2; k++) {
                TaskInstance *ti = TaskInstance::allocate();
                ti->index = k;
                ti->machine_name = string::format("exec%d", k);
                t->instances->append(ti);
            }
            n->tasks->append(t);
            n->addMachine("exec0");
            s->nodes->append(n);
            // Only the running step has a machine status; the idle ones keep an empty list.
            if (i == 0) {
                Status *st = Status::allocate();
                st->machine_name = "exec0";
                st->state(Status::RUNNING);
                st->setMessage("started", Status::MSG_INFO);
                s->machines->append(st);
            }
            job->addStep(s);
        }
    }
    void TearDown() override { delete job; }

    // Encodes the fixture's job and decodes the bytes under the same route word. The result is a
    // separate object that the caller deletes. It is null when decoding fails or yields something
    // other than a Job, and the EXPECT here does not stop the test, so callers assert on it before
    // use.
    Job *roundTrip(unsigned int word, RouteFilter *filter = nullptr) {
        std::string bytes = encode(job, word, filter);
        EXPECT_FALSE(bytes.empty());
        Element *e = decode(bytes, word);
        Job *j = dynamic_cast<Job *>(e);
        EXPECT_NE(j, nullptr);
        return j;
    }

    Job *job = nullptr;
};

TEST_F(ThreeStepJob, RoundTripKeepsStepsAndTheirParts) {
    Job *j = roundTrip(route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0));
    ASSERT_NE(j, nullptr);
    // The job's id is built from schedd_host and job_no, here nodeA and 41.
    EXPECT_EQ(std::string(j->id().c_str()), "nodeA.41");
    EXPECT_EQ(std::string(j->owner().c_str()), "ann");
    EXPECT_TRUE(j->isRemote());
    // The target comes from the requested clusters, not from the submitting cluster "north".
    EXPECT_EQ(std::string(j->cluster_info->targetCluster().c_str()), "south");
    EXPECT_EQ(j->cluster_file_flags, 0x1234567890LL);
    ASSERT_EQ(j->stepCount(), 3);
    UiLink<Step> *cur = nullptr;
    int i = 0;
    // The cursor starts null and is moved on by getNextStep(), while i counts along. Since the
    // step count was asserted to be 3, the body sees i as 0, 1 and 2, in the order the steps were
    // added.
    for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur), i++) {
        JobStep *js = dynamic_cast<JobStep *>(s);
        ASSERT_NE(js, nullptr);
        // The back pointer must lead to the decoded job, not to the fixture's job the bytes came
        // from.
        EXPECT_EQ(s->job(), j);
        // A step's id is the job's id with the step number added, so the last one is nodeA.41.2.
        EXPECT_EQ(std::string(s->id().c_str()), "nodeA.41." + std::to_string(i));
        EXPECT_EQ(s->state_code, i == 0 ? Step::STATE_RUNNING : Step::STATE_IDLE);
        EXPECT_TRUE(s->flags() & Step::USER_HOLD);
        EXPECT_EQ((s->flags() & Step::DEPENDENT_STEP) != 0, i == 2);
        EXPECT_EQ(std::string(js->stepVars()->class_name.c_str()), "batch");
        EXPECT_EQ(js->stepVars()->wallClockLimit, 3600);
        EXPECT_EQ(js->stepVars()->limit(ZvLimit::CPU)->hard, 600);
        ASSERT_EQ(js->stepVars()->env.size(), 1);
        EXPECT_EQ(std::string(js->stepVars()->env[0].c_str()), "STEP=" + std::to_string(i));
        UiLink<Node> *nc = nullptr;
        Node *n = s->getFirstNode(nc);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->maxInstances, i + 1);
        EXPECT_EQ(n->initiatorCount(0), 1);  // its one task is the master: one initiator at least
        ASSERT_NE(n->findMachine("exec0"), nullptr);
        EXPECT_EQ(n->findMachine("exec0")->count, 1);
        Task *t = s->masterTask();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->numTasks(), 2);
        EXPECT_EQ(std::string(t->taskVars()->executable.c_str()), "/bin/model");
        EXPECT_EQ(t->instances->count(), 2);
        EXPECT_EQ(s->machines->count(), i == 0 ? 1 : 0);
    }
    // The loop has used up its cursor, so a fresh one is needed to return to step 0, the only step
    // with a status.
    UiLink<Step> *c0 = nullptr;
    Step *first = j->getFirstStep(c0);
    UiLink<Status> *sc = nullptr;
    Status *st = first->machines->first(sc);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->state_code, Status::RUNNING);
    ASSERT_EQ(st->messages.size(), 1);
    EXPECT_EQ(st->msg_level_code, Status::MSG_INFO);
    delete j;
}

// What a job brings to the negotiator with it (JobNew): each step's resource-set request with its
// module options, and the cluster record of a job of this cluster that names where it goes.
TEST_F(ThreeStepJob, ResourceSetsAndClusterRecordReachTheNegotiator) {
    // The fixture marks the job as remote. Clearing that makes it a job of this cluster, while the
    // requested cluster "south" stays in the record and must still be reported as the target.
    job->cluster_info->remote = 0;
    job->cluster_info->metric_request = 1;
    UiLink<Step> *cur = nullptr;
    // This call only places the cursor on step 0; the next one gives step 1. Step 0 is left
    // without a request of its own, to show the default case below.
    job->getFirstStep(cur);
    Step *second = job->getNextStep(cur);
    RSetReq *r = second->rsetReq();
    r->setFromKeyword("rset_mcm_affinity");
    r->cpuReq(2);
    r->mcmReq().allocation(McmReq::MCM_DISTRIBUTE);
    r->mcmReq().mem_affinity(McmReq::MCM_MEM_PREF);
    r->mcmReq().sni_affinity(McmReq::MCM_SNI_REQ);

    Job *j = roundTrip(route(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 7));
    ASSERT_NE(j, nullptr);
    ASSERT_NE(j->cluster_info, nullptr);
    EXPECT_FALSE(j->isRemote());
    EXPECT_EQ(j->cluster_info->metric_request, 1);
    EXPECT_EQ(std::string(j->cluster_info->targetCluster().c_str()), "south");
    UiLink<Step> *c = nullptr;
    Step *s0 = j->getFirstStep(c);
    Step *s1 = j->getNextStep(c);
    ASSERT_NE(s1, nullptr);
    // The default set is read as none, not kept.
    EXPECT_EQ(s0->rset_req, nullptr);
    ASSERT_NE(s1->rset_req, nullptr);
    EXPECT_EQ(s1->rset_req->requestType(), RSetReq::RSET_MCM_AFFINITY);
    EXPECT_EQ(std::string(s1->rset_req->name().c_str()), "rset_mcm_affinity");
    EXPECT_EQ(s1->rset_req->cpuReq(), 2);
    EXPECT_EQ(s1->rset_req->mcmReq().allocation(), McmReq::MCM_DISTRIBUTE);
    EXPECT_EQ(s1->rset_req->mcmReq().mem_affinity(), McmReq::MCM_MEM_PREF);
    EXPECT_EQ(s1->rset_req->mcmReq().sni_affinity(), McmReq::MCM_SNI_REQ);
    EXPECT_TRUE(s1->rset_req->needsSniAffinity());
    // The 2 was set on the request itself, and the module options must give the same number after
    // decoding.
    EXPECT_EQ(s1->rset_req->mcmReq().cpuReq(), 2);
    delete j;
}

// The cluster-file staging flags are written to the job queue file and to nobody else.
TEST_F(ThreeStepJob, AttributeHeldBackByRoute) {
    struct Case {
        unsigned int word;
        long long expected;
    };
    // All four rows have the schedd as writer, so only the receiving side decides whether the
    // flags travel. An expected 0 is what the decoded job shows when they were held back.
    const Case cases[] = {
        {route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0), 0x1234567890LL},
        {route(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, 3), 0},
        {route(ZV_KIND_SCHEDD, ZV_KIND_STARTD, 3), 0},
        {route(ZV_KIND_SCHEDD, ZV_KIND_HISTORY, 0), 0},
    };
    for (const Case &c : cases) {
        Job *j = roundTrip(c.word);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->cluster_file_flags, c.expected) << std::hex << c.word;
        // Holding back one attribute must not cost the job its steps.
        EXPECT_EQ(j->stepCount(), 3);
        delete j;
    }
}

// A writer that wants only some attributes, and no steps past the first.
class OnlyFirstStep : public RouteFilter {
public:
    // Elements that are not steps make the cast null and pass. Steps pass only with number 0, so
    // steps 1 and 2 of the fixture are dropped.
    int enableRoute(Element *e) override {
        Step *s = dynamic_cast<Step *>(e);
        return !s || s->step_no == 0;
    }
    // An empty list is reported as null, which leaves the attributes unrestricted. Otherwise the
    // pointer leads into this object, so the filter has to stay alive while the job is encoded.
    const Vector<int> *specificationVector() override { return wanted.size() ? &wanted : nullptr; }
    Vector<int> wanted;
};

// The first pass has an empty list, so only enableRoute() has an effect: one step remains and the
// name arrives. The second pass also restricts the attributes.
TEST_F(ThreeStepJob, WritersFilterDropsElementsAndAttributes) {
    OnlyFirstStep filter;
    Job *j = roundTrip(route(ZV_KIND_NEGOTIATOR, ZV_KIND_SCHEDD, 31), &filter);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->stepCount(), 1);
    EXPECT_EQ(std::string(j->name.c_str()), "weather");
    delete j;

    // With the name as the only wanted attribute, the job number reads as 0 and the credential is
    // missing. Even step 0, which enableRoute() would let through, no longer arrives.
    filter.wanted.insert(ZV_JOB_NAME);
    j = roundTrip(route(ZV_KIND_NEGOTIATOR, ZV_KIND_SCHEDD, 31), &filter);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(std::string(j->name.c_str()), "weather");
    EXPECT_EQ(j->job_no, 0);
    EXPECT_EQ(j->stepCount(), 0);
    EXPECT_EQ(j->credential, nullptr);
    delete j;
}

// Every cut of the stream is refused without a crash or a leak.
TEST_F(ThreeStepJob, TruncatedStreamsFailCleanly) {
    std::string bytes = encode(job, route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0));
    ASSERT_GT(bytes.size(), 100u);
    // The first 64 cuts fall on every byte, where the stream begins. After that the step is 7,
    // giving 64, 71, 78 and 85, which fall at all four offsets within a four-byte word while
    // keeping the number of decodes low. The uncut stream is never tried, as n stays below the
    // size.
    for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 7)) {
        Element *e = decode(bytes.substr(0, n));
        EXPECT_EQ(e, nullptr) << "cut at " << n;
        release(e);
    }
}

// Changed bytes anywhere: the read may fail or give some object, but never crashes.
TEST_F(ThreeStepJob, CorruptStreamsNeverCrash) {
    std::string bytes = encode(job, route(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE, 0));
    // Only the low half of each word changes, so a corrupt count stays small enough to read.
    const unsigned char patterns[] = {0xff, 0x01, 0x80};
    int refused = 0;
    // Starting at 2 and stepping by 1 and 3 in turn visits 2, 3, 6, 7, 10, 11 and so on, the last
    // two bytes of each group of four.
    for (size_t pos = 2; pos < bytes.size(); pos += (pos % 4 == 2 ? 1 : 3))
        for (unsigned char p : patterns) {
            std::string bad = bytes;
            // No pattern is zero, so the byte really changes: 0xff flips all its bits, 0x01 the
            // lowest and 0x80 the highest. bad is a new copy each time, so exactly one byte
            // differs from the good stream.
            bad[pos] = static_cast<char>(bad[pos] ^ p);
            Element *e = decode(bad);
            if (!e) refused++;
            release(e);
        }
    // Single results are not judged, because a changed byte may still give a readable object. At
    // least one refusal is required, so a reader that accepts everything does not pass.
    EXPECT_GT(refused, 0);
}

// Builds a credential's form by hand: header, then (number, element) pairs, then the end.
std::string credentialWith(int extra_spec, int extra_type) {
    ZvStream out(ZvStream::growable);
    int t = ZV_CONTEXT_TYPE, st = ZV_CREDENTIAL_TYPE;
    out.route(t);
    out.route(st);
    int spec = extra_spec;
    out.route(spec);
    // The doubtful element is a type code followed by the value 7. With ZV_INT_TYPE it describes
    // itself as an integer; with an unknown code the reader cannot tell how long the value is.
    int et = extra_type, v = 7;
    out.route(et);
    out.route(v);
    // The user name comes after the doubtful pair on purpose. Reading "bob" proves that the reader
    // stepped over that pair to exactly the right byte.
    spec = ZV_CRED_USER_NAME;
    out.route(spec);
    StringElement name("bob");
    Element *const e = &name;
    out.route(e);
    int end = ZV_END_OF_LIST;
    out.route(end);
    // The length is passed along because the encoded numbers contain zero bytes, which would end a
    // plain C string.
    return std::string(out.bufferData(), out.bufferSize());
}

TEST(UnknownSpecification, SelfDescribingValueIsSkippedWithALogLine) {
    zvtest::TestLog log;
    Element *e = decode(credentialWith(99990, ZV_INT_TYPE));
    Credential *c = dynamic_cast<Credential *>(e);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->uname.c_str()), "bob");
    EXPECT_FALSE(log.matching("(99990) not recognized").empty()) << log.all();
    release(c);
}

TEST(UnknownSpecification, ValueOfUnknownKindFailsTheRead) {
    struct Case {
        int spec;
        int type;
    };
    // The first two rows have an unknown number with an unknown type. The last two carry a proper
    // integer, so it is their number that makes the read fail, unlike 99990 in the test before.
    const Case cases[] = {{99990, 999}, {99990, -4}, {0, ZV_INT_TYPE}, {123456789, ZV_INT_TYPE}};
    for (const Case &k : cases) {
        Element *e = decode(credentialWith(k.spec, k.type));
        EXPECT_EQ(e, nullptr) << k.spec << " " << k.type;
        release(e);
    }
}

// A value of the wrong kind for a known number is refused and the rest of the object kept.
TEST(KnownSpecification, WrongKindOfValueIsRefused) {
    zvtest::TestLog log;
    // The home attribute gets the integer 7 where it expects text.
    Element *e = decode(credentialWith(ZV_CRED_HOME, ZV_INT_TYPE));
    Credential *c = dynamic_cast<Credential *>(e);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->home.empty());
    EXPECT_EQ(std::string(c->uname.c_str()), "bob");
    EXPECT_FALSE(log.matching("refused").empty());
    release(c);
}

// An object received where a usage record wants plain values is given back, not kept or leaked.
int g_credentials_alive = 0;
// The count rises and falls with each object, so a value other than 0 after a read means that a
// credential was kept or leaked.
class CountedCredential : public Credential {
public:
    CountedCredential() { g_credentials_alive++; }
    ~CountedCredential() override { g_credentials_alive--; }
};

TEST(KnownSpecification, ObjectInPlaceOfUsageValuesIsGivenBack) {
    // The registration applies to the whole program, so credentials the decoder creates through
    // allocate() are counted as well.
    Credential::registerAlloc([]() -> Credential * { return new CountedCredential; });
    ZvStream out(ZvStream::growable);
    int t = ZV_CONTEXT_TYPE, st = ZV_RUSAGE_TYPE;
    out.route(t);
    out.route(st);
    int spec = ZV_RU_TIMES;
    out.route(spec);
    Credential *inner = Credential::allocate();
    inner->uname = "bob";
    Element *const e = inner;
    out.route(e);
    int end = ZV_END_OF_LIST;
    out.route(end);
    // The writer's own credential goes before the read, so whatever is counted afterwards was made
    // by the reader.
    delete inner;
    ASSERT_EQ(g_credentials_alive, 0);
    Element *got = decode(std::string(out.bufferData(), out.bufferSize()));
    // Taken back before the ASSERT below, which would leave the test at once on failure and keep
    // the counting class registered for later tests.
    Credential::registerAlloc(nullptr);
    ASSERT_NE(dynamic_cast<Rusage *>(got), nullptr);
    EXPECT_EQ(g_credentials_alive, 0);
    release(got);
}

// Objects nested without end are refused before the stack runs out.
TEST(NestedObjects, EndlessNestingIsRefused) {
    ZvStream out(ZvStream::growable);
    // Each round opens another job as the owner credential of the one before it and never closes
    // it, giving 500 levels.
    for (int i = 0; i < 500; i++) {
        int t = ZV_CONTEXT_TYPE, st = ZV_JOB_TYPE, spec = ZV_JOB_OWNER_CREDENTIAL;
        out.route(t);
        out.route(st);
        out.route(spec);
    }
    Element *e = decode(std::string(out.bufferData(), out.bufferSize()));
    EXPECT_EQ(e, nullptr);
}

}  // namespace

// This program uses no machine-side code of its own, yet a record of that side decodes here.
TEST(Registration, MachineSideTypesDecodeInAJobSideProgram) {
    for (int t :
         {ZV_MACHINE_TYPE, ZV_ADAPTER_TYPE, ZV_RUNPOLICY_TYPE, ZV_RESOURCE_TYPE, ZV_GANG_MATRIX_TYPE}) {
        Context *c = Context::allocate_context(t);
        ASSERT_NE(c, nullptr) << t;
        // Comparing the type catches a creator that was registered under another type's number.
        EXPECT_EQ(c->sub_type(), t);
        delete c;
    }
}
