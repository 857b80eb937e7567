// The public query calls against a scripted central manager: what a request carries, what the
// answer gives through zv_get_data, the administrator flag, the routing and the failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "LoopbackBlocks.h"
#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestPeer.h"
#include "api/ApiReport.h"
#include "api/ZvQuery.h"
#include "api/zvapi.h"
#include "config/ConfigGeneration.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/ApiProcess.h"
#include "model/core/Context.h"
#include "model/core/spec_numbers.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Reservation.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"
#include "security/AuthSettings.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

using namespace zvtest;

namespace {

// Drives the public query calls from end to end in one process, with a TestPeer playing the daemon
// on a loopback address. A test scripts the reply with answer() or a leg of its own, then goes
// through zv_query, zv_set_request and zv_get_objs, reads data with zv_get_data and moves on with
// zv_next_obj. Objects belong to the query that fetched them, so they are read before zv_free_objs
// or zv_deallocate. The installed configuration is what leads a query to the peer's port, so a
// test that changes the port or the daemon calls configure() again before it queries.
class QueryCallsTest : public ::testing::Test {
protected:
    static SuiteMunged suite;
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override {
        if (!suite.ok) GTEST_SKIP() << suite.why;
        AuthSettings::setEnabled(true);
        // An earlier test may leave this variable set, and it decides which cluster a query goes
        // to.
        unsetenv("ZV_CLUSTER_LIST");
        std::string block = zvtest::loopback_block("127.24");
        client_addr = block + "5";
        cm_addr = block + "6";
        std::ofstream(tmp / "hosts") << client_addr << " c1\n" << cm_addr << " p1\n";
        peer = std::make_unique<TestPeer>("p1", cm_addr);
        // Listening comes before configure(), which writes the port just assigned into the
        // configuration.
        port = peer->listen(0);
        ASSERT_GT(port, 0);
        configure("CENTRAL_MANAGER_LIST = p1\n");
    }
    // Builds and installs a whole new configuration, so settings from an earlier call do not carry
    // over: whatever a test needs beyond the shared machine list, hosts file, negotiator port and
    // log directory must be in more.
    void configure(const std::string &more) {
        std::string cfg = "MACHINE_LIST = c1 p1\nHOSTS_FILE = " + (tmp / "hosts") +
                          "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(port) + "\nLOG = " + tmp.path() +
                          "\n" + more;
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "c1");
        ZvConfig::install(g);
        setenv("ZELVA_HOSTNAME", "c1", 1);
    }
    // The central manager answers number with the objects make gives, then ending.
    void answer(int number, std::function<std::vector<Element *>()> make, int ending) {
        // make runs inside the script, once for each request served, so two queries against one
        // answer() get separate objects. It is held by value because the script outlives this
        // call.
        peer->leg(number, "Query", TestPeer::fields("e"),
                  [make, ending, number](ZvStream &s, const PeerRecord &, int) {
                      s.encode();
                      s.setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, number));
                      bool ok = true;
                      for (Element *e : make()) {
                          // After a failed encode the rest is no longer written, yet each object
                          // still reaches the release below.
                          ok = ok && Element::route_encode(s, e);
                          // What the test made holds one reference; a fresh object none.
                          Context *c = dynamic_cast<Context *>(e);
                          // The job of twoStepJob() carries the reference taken there and loses it
                          // here; the machine and cluster records made with new take the other
                          // branch.
                          if (c && c->display_ref() > 0)
                              c->rel_ref(nullptr);
                          else
                              zv_release_element(e);
                      }
                      // The closing integer ends the list of objects. The tests see it again as
                      // the administrator flag: 1 makes isAdministrator() true, 0 makes it false.
                      Element *end = Element::allocate_int(ending);
                      ok = ok && Element::route_encode(s, end) && s.endofrecord(true);
                      end->deallocate();
                      return ok;
                  });
    }
    // Builds job 7 of c1 with steps 0 and 1, which differ in state (3 and 0), priority (40 and 41)
    // and class (batch and short), so a test can tell which step it was given. The step ids come
    // out as c1.7.0 and c1.7.1.
    static Job *twoStepJob() {
        Job *j = Job::allocate();
        j->job_no = 7;
        j->schedd_host = "c1";
        j->name = "nightly";
        j->queue_date = 1000;
        Credential *c = Credential::allocate();
        c->uname = "alice";
        c->gname = "staff";
        j->setCredential(c);
        for (int i = 0; i < 2; i++) {
            Step *s = Step::allocate();
            s->step_no = i;
            s->state_code = i == 0 ? 3 : 0;
            s->user_priority = 40 + i;
            static_cast<JobStep *>(s)->stepVars()->class_name = i == 0 ? "batch" : "short";
            j->addStep(s);
        }
        // answer() drops this reference after the encode.
        j->get_ref(nullptr);
        return j;
    }

    TempDir tmp{"zv-query"};
    std::string client_addr, cm_addr;
    std::unique_ptr<TestPeer> peer;
    int port = 0;
};

SuiteMunged QueryCallsTest::suite;

// Takes over a text result of zv_get_data, which the caller has to free, and returns a copy. A
// null pointer becomes "(null)", so a comparison fails with a readable message instead of reading
// through null.
std::string take(char *s) {
    std::string r = s ? s : "(null)";
    free(s);
    return r;
}

TEST_F(QueryCallsTest, JobQueryOfTheCentralManager) {
    answer(
        31, [] { return std::vector<Element *>{twoStepJob()}; }, 1);
    void *q = zv_query(0);
    ASSERT_NE(q, nullptr);
    // The list ends with a null pointer. Flag 8 goes with a selection by user, as the request
    // checked at the end shows.
    char *users[] = {const_cast<char *>("alice"), nullptr};
    EXPECT_EQ(zv_set_request(q, 8, users, 0), 0);
    int count = -1, err = -1;
    // The second argument picks the daemon: 2 asks the central manager, 1 the job queue daemon.
    // count and err start at -1, so the values 1 and 0 must have been written by the call.
    void *job = zv_get_objs(q, 2, nullptr, &count, &err);
    ASSERT_NE(job, nullptr) << err;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(static_cast<ZvQuery *>(q)->isAdministrator());
    EXPECT_EQ(static_cast<ZvQuery *>(q)->hostAsked(), "p1");
    EXPECT_STREQ(ApiProcess::theApiProcess->centralManager().c_str(), "p1");

    char *text = nullptr;
    ASSERT_EQ(zv_get_data(job, ZV_DATA_JOB_NAME, &text), 0);
    EXPECT_EQ(take(text), "nightly");
    int when = 0;
    ASSERT_EQ(zv_get_data(job, ZV_DATA_JOB_SUBMIT_TIME, &when), 0);
    EXPECT_EQ(when, 1000);
    // The credential is itself an object handle, good for further zv_get_data calls; unlike the
    // texts, it is not freed here.
    void *cred = nullptr;
    ASSERT_EQ(zv_get_data(job, ZV_DATA_JOB_CREDENTIAL, &cred), 0);
    ASSERT_EQ(zv_get_data(cred, ZV_DATA_CRED_USER_NAME, &text), 0);
    EXPECT_EQ(take(text), "alice");
    ASSERT_EQ(zv_get_data(cred, ZV_DATA_CRED_GROUP_NAME, &text), 0);
    EXPECT_EQ(take(text), "staff");

    std::vector<std::string> steps;
    void *step = nullptr;
    // FIRST starts the walk and NEXT advances it. The position is kept by the library, not by the
    // caller, and the loop ends when a call returns nonzero or gives no step, which happens after
    // the second step.
    for (int rc = zv_get_data(job, ZV_DATA_JOB_FIRST_STEP, &step); rc == 0 && step;
         rc = zv_get_data(job, ZV_DATA_JOB_NEXT_STEP, &step)) {
        int state = -1, prio = -1;
        char *id = nullptr, *cls = nullptr;
        ASSERT_EQ(zv_get_data(step, ZV_DATA_STEP_ID, &id), 0);
        ASSERT_EQ(zv_get_data(step, ZV_DATA_STEP_STATE, &state), 0);
        ASSERT_EQ(zv_get_data(step, ZV_DATA_STEP_PRIORITY, &prio), 0);
        ASSERT_EQ(zv_get_data(step, ZV_DATA_STEP_CLASS, &cls), 0);
        steps.push_back(take(id) + " " + std::to_string(state) + " " + std::to_string(prio) + " " +
                        take(cls));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"c1.7.0 3 40 batch", "c1.7.1 0 41 short"}));
    EXPECT_EQ(zv_get_data(job, ZV_DATA_MACH_LOADAVG, &when), -1);
    EXPECT_EQ(zv_next_obj(q), nullptr);

    // The request named the user and the selection the caller made.
    ASSERT_TRUE(peer->waitFor(31));
    // The request travelled as one QueryParms element. The checks read the peer's decoded copy, so
    // they see what was sent and not the query's own state.
    PeerRecord rec = peer->records()[0];
    ASSERT_EQ(rec.elements.size(), 1u);
    QueryParms *p = dynamic_cast<QueryParms *>(rec.elements[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->query_flags, 8u);
    ASSERT_EQ(p->users.size(), 1);
    EXPECT_STREQ(p->users[0].c_str(), "alice");
    EXPECT_EQ(zv_free_objs(q), 0);
    EXPECT_EQ(zv_deallocate(q), 0);
}

// Each query walks its own job's steps: releasing another query leaves the walk where it was, and
// a released query's job answers no further step (and is not looked at).
TEST_F(QueryCallsTest, AStepWalkBelongsToItsQuery) {
    answer(
        31, [] { return std::vector<Element *>{twoStepJob()}; }, 1);
    char *users[] = {const_cast<char *>("alice"), nullptr};
    int count = 0, err = 0;
    void *a = zv_query(0);
    ASSERT_EQ(zv_set_request(a, 8, users, 0), 0);
    void *jobA = zv_get_objs(a, 2, nullptr, &count, &err);
    ASSERT_NE(jobA, nullptr) << err;
    void *step = nullptr;
    ASSERT_EQ(zv_get_data(jobA, ZV_DATA_JOB_FIRST_STEP, &step), 0);

    void *b = zv_query(0);
    ASSERT_EQ(zv_set_request(b, 8, users, 0), 0);
    void *jobB = zv_get_objs(b, 2, nullptr, &count, &err);
    ASSERT_NE(jobB, nullptr) << err;
    ASSERT_EQ(zv_get_data(jobB, ZV_DATA_JOB_FIRST_STEP, &step), 0);
    // Both queries stand on their first step at this point; releasing b must neither move nor end
    // the walk of a.
    EXPECT_EQ(zv_free_objs(b), 0);
    EXPECT_EQ(zv_deallocate(b), 0);

    // a goes on from its own first step, so the id is c1.7.1, and with two steps in the job the
    // next call returns -1.
    ASSERT_EQ(zv_get_data(jobA, ZV_DATA_JOB_NEXT_STEP, &step), 0);
    char *id = nullptr;
    ASSERT_EQ(zv_get_data(step, ZV_DATA_STEP_ID, &id), 0);
    EXPECT_EQ(take(id), "c1.7.1");
    EXPECT_EQ(zv_get_data(jobA, ZV_DATA_JOB_NEXT_STEP, &step), -1);

    // Restarts the exhausted walk, so the -1 after zv_free_objs() comes from the release and not
    // from having run out of steps.
    ASSERT_EQ(zv_get_data(jobA, ZV_DATA_JOB_FIRST_STEP, &step), 0);
    EXPECT_EQ(zv_free_objs(a), 0);
    // Cleared first, so the check after the refused call shows that it handed out no step.
    step = nullptr;
    EXPECT_EQ(zv_get_data(jobA, ZV_DATA_JOB_NEXT_STEP, &step), -1);
    EXPECT_EQ(step, nullptr);
    EXPECT_EQ(zv_deallocate(a), 0);
}

TEST_F(QueryCallsTest, MachinesAndTheClusterRecord) {
    answer(
        32,
        [] {
            ZvMachine *m = new ZvMachine(string("c1"));
            m->set_architecture("x86_64");
            m->set_opsys("Linux");
            m->set_cpus(8);
            m->set_load_average(1.25);
            m->set_keyboard_idle(30);
            m->set_startd_state("Idle");
            m->schedd_state(1);
            m->scheddTotalJobs(4);
            return std::vector<Element *>{m};
        },
        0);
    void *q = zv_query(1);
    EXPECT_EQ(zv_set_request(q, 2, nullptr, 1), -1);  // not a machine selection
    // The refused selection does not spoil the query: a valid one is still accepted on the same
    // handle.
    ASSERT_EQ(zv_set_request(q, 1, nullptr, 1), 0);
    int count = 0, err = 0;
    void *m = zv_get_objs(q, 2, nullptr, &count, &err);
    ASSERT_NE(m, nullptr) << err;
    EXPECT_FALSE(static_cast<ZvQuery *>(q)->isAdministrator());
    char *text = nullptr;
    int n = 0;
    double load = 0;
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_NAME, &text), 0);
    EXPECT_EQ(take(text), "c1");
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_ARCH, &text), 0);
    EXPECT_EQ(take(text), "x86_64");
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_OPSYS, &text), 0);
    EXPECT_EQ(take(text), "Linux");
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_STARTD_STATE, &text), 0);
    EXPECT_EQ(take(text), "Idle");
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_CPUS, &n), 0);
    EXPECT_EQ(n, 8);
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_KBD_IDLE, &n), 0);
    EXPECT_EQ(n, 30);
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_SCHEDD_STATE, &n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_SCHEDD_QUEUED, &n), 0);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(zv_get_data(m, ZV_DATA_MACH_LOADAVG, &load), 0);
    EXPECT_DOUBLE_EQ(load, 1.25);
    // The job queue daemon does not answer machine queries.
    EXPECT_EQ(zv_get_objs(q, 1, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, ZvQuery::ERR_DAEMON);
    zv_deallocate(q);

    // Query type 3 travels as transaction 18, type 1 as 32 and type 0 as 31; the number scripted
    // has to be the one that the query type sends.
    answer(
        18,
        [] {
            ZvCluster *c = new ZvCluster();
            c->scheduler_type = BACKFILL;
            c->active_cm_name = "p1";
            // A floating resource of 3 of which the negotiator counts 2 in use.
            FloatingResource f;
            f.name = "lic";
            f.total = 3;
            f.used = 2;
            c->floating_resources.push_back(f);
            return std::vector<Element *>{c};
        },
        0);
    q = zv_query(3);
    EXPECT_EQ(zv_set_request(q, 0x40, nullptr, 0), -1);
    ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
    void *c = zv_get_objs(q, 2, nullptr, &count, &err);
    ASSERT_NE(c, nullptr) << err;
    EXPECT_EQ(count, 1);
    ASSERT_EQ(zv_get_data(c, ZV_DATA_CLUSTER_SCHEDULER_TYPE, &text), 0);
    EXPECT_EQ(take(text), "BACKFILL");
    void *r = nullptr;
    ASSERT_EQ(zv_get_data(c, ZV_DATA_CLUSTER_FIRST_RESOURCE, &r), 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RESOURCE_NAME, &text), 0);
    EXPECT_EQ(take(text), "lic");
    long long amount = 0;
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RESOURCE_TOTAL, &amount), 0);
    EXPECT_EQ(amount, 3);
    // Available is the total less what is in use: 3 - 2 = 1.
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RESOURCE_AVAILABLE, &amount), 0);
    EXPECT_EQ(amount, 1);
    EXPECT_EQ(zv_get_data(c, ZV_DATA_CLUSTER_NEXT_RESOURCE, &r), -1);
    // r held the first resource until the failed call, so null here shows that the call clears the
    // handle at the end of the walk.
    EXPECT_EQ(r, nullptr);
    zv_free_objs(q);
    zv_deallocate(q);
}

TEST_F(QueryCallsTest, EmptyAnswersRoutingAndUnbuiltTypes) {
    // No objects, then the integer 0: a complete answer that matched nothing. It is reported as a
    // null object with ERR_NO_MATCH and count 0, not as a broken exchange.
    answer(
        31, [] { return std::vector<Element *>(); }, 0);
    void *q = zv_query(0);
    EXPECT_EQ(zv_set_request(q, 0, nullptr, 0), -1);
    ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
    int count = -1, err = 0;
    EXPECT_EQ(zv_get_objs(q, 2, nullptr, &count, &err), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(err, ZvQuery::ERR_NO_MATCH);

    setenv("ZV_CLUSTER_LIST", "faraway", 1);
    // The installed configuration has no cluster of that name, so the call ends with ERR_CLUSTER.
    EXPECT_EQ(zv_get_objs(q, 2, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, ZvQuery::ERR_CLUSTER);
    setenv("ZV_CLUSTER_LIST", "", 1);
    zv_get_objs(q, 2, nullptr, &count, &err);
    EXPECT_EQ(err, ZvQuery::ERR_NO_MATCH);
    zv_deallocate(q);

    // Types still to come fail with a report that zv_error prints.
    ChildOutput o = child_output(1, [] {
        // Runs in a child process so that its output can be compared as a whole; status 1 would
        // mean that type 9 was accepted.
        if (zv_query(9) != nullptr) return 1;
        zv_error(nullptr, 1);
        return 0;
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Queries of type 9 are not available.\n");
}

// The multi-cluster query of a job queue daemon: the two records of its answer, the records'
// data, and answers no daemon gives (a negative count, too many records, a record cut short).
TEST_F(QueryCallsTest, MultiClusterRecordsOfAJobQueueDaemon) {
    struct Case {
        const char *what;
        int count, sent;  // the count announced, the records sent
        int err, records;
        const char *text;
    } cases[] = {
        {"whole", 2, 2, 0, 2, ""},
        {"none", 0, 0, ZvQuery::ERR_NO_MATCH, 0, ""},
        {"negative count", -3, 0, ZvQuery::ERR_ANSWER, 0, "answered a count of -3"},
        {"too many", 100000, 0, ZvQuery::ERR_TOO_LARGE, 0, "announced 100000 cluster records"},
        {"cut short", 3, 1, ZvQuery::ERR_ANSWER, 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        int count = k.count, sent = k.sent;
        peer->leg(141, "QueryMClusterCmd", TestPeer::fields("e"),
                  [count, sent](ZvStream &s, const PeerRecord &, int) {
                      s.encode();
                      int n = count;
                      // The count closes a record of its own, and the cluster records follow in a
                      // second one. With count 3 and one record sent, the second ends early and
                      // the query reports ERR_ANSWER; for -3 and 100000 no cluster record follows,
                      // so the count decides the error.
                      if (!s.route(n) || !s.endofrecord(true)) return false;
                      bool ok = true;
                      for (int i = 0; i < sent; i++) {
                          ZvMCluster *m = ZvMCluster::allocate();
                          m->name = i == 0 ? "A" : "B";
                          m->local = i == 0;
                          m->inbound_hosts.insert(string("a1"));
                          m->inbound_hosts.insert(string("a2"));
                          // These records go out through routeFastPath() and not
                          // Element::route_encode(), and no closing integer follows them.
                          ok = ok && m->routeFastPath(s);
                          zv_release_element(m);
                      }
                      return ok && s.endofrecord(true);
                  });
        // Points the job queue daemon's port at the same peer; this query asks daemon 1 on host
        // p1, not the central manager.
        configure("SCHEDD_STREAM_PORT = " + std::to_string(port) + "\n");
        void *q = zv_query(8);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
        int got = -1, err = 0;
        char host[] = "p1";
        void *rec = zv_get_objs(q, 1, host, &got, &err);
        EXPECT_EQ(err, k.err) << ApiReport::text();
        EXPECT_EQ(got, k.records);
        EXPECT_NE(ApiReport::text().find(k.text), std::string::npos) << ApiReport::text();
        if (k.records > 0) {
            ASSERT_NE(rec, nullptr);
            char *name = nullptr, *hosts = nullptr, *users = nullptr;
            int local = -1;
            ASSERT_EQ(zv_get_data(rec, ZV_DATA_MC_NAME, &name), 0);
            EXPECT_EQ(take(name), "A");
            ASSERT_EQ(zv_get_data(rec, ZV_DATA_MC_LOCAL, &local), 0);
            EXPECT_EQ(local, 1);
            ASSERT_EQ(zv_get_data(rec, ZV_DATA_MC_INBOUND_HOSTS, &hosts), 0);
            // The set of hosts is handed out as one string, its names separated by a blank.
            EXPECT_EQ(take(hosts), "a1 a2");
            EXPECT_EQ(zv_get_data(rec, ZV_DATA_MC_INCLUDE_USERS, &users), -1) << "an empty list is not there";
            void *second = zv_next_obj(q);
            ASSERT_NE(second, nullptr);
            ASSERT_EQ(zv_get_data(second, ZV_DATA_MC_LOCAL, &local), 0);
            EXPECT_EQ(local, 0);
            EXPECT_EQ(zv_next_obj(q), nullptr);
        } else {
            EXPECT_EQ(rec, nullptr);
        }
        zv_deallocate(q);
    }
}

TEST_F(QueryCallsTest, ZelvaCmNamesTheServingCentralManager) {
    configure("CENTRAL_MANAGER_LIST = c1\n");  // the configured one is not serving
    // configure() set LOG to this directory, and the record in it wins: p1 is asked although c1 is
    // configured.
    std::ofstream(tmp / "Zelva_CM") << "p1\n";
    answer(
        31, [] { return std::vector<Element *>{twoStepJob()}; }, 0);
    void *q = zv_query(0);
    ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
    int count = 0, err = 0;
    EXPECT_NE(zv_get_objs(q, 2, nullptr, &count, &err), nullptr) << err;
    EXPECT_EQ(static_cast<ZvQuery *>(q)->hostAsked(), "p1");
    zv_deallocate(q);

    // With the record gone the query falls back to the configured c1. The peer listens on p1's
    // address, not on c1's, so the connection fails, and centralManager() still names the host
    // tried.
    unlink((tmp / "Zelva_CM").c_str());
    q = zv_query(0);
    ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
    EXPECT_EQ(zv_get_objs(q, 2, nullptr, &count, &err), nullptr);
    EXPECT_EQ(err, ZvQuery::ERR_CONNECT);
    EXPECT_STREQ(ApiProcess::theApiProcess->centralManager().c_str(), "c1");
    zv_deallocate(q);
}

// The reservation query's own framing: a record with the count, a record with the reservations.
// count_sent is what the first record says, whatever follows.
void answerReservations(TestPeer &peer, int count_sent, int made) {
    // Unlike answer(), this sends no closing integer, so the count is what tells the reader how
    // many reservations to expect. mutable is needed because route() takes a reference it may
    // write through, and captured copies are otherwise constant.
    peer.leg(127, "QueryReservations", TestPeer::fields("e"),
             [count_sent, made](ZvStream &s, const PeerRecord &, int) mutable {
                 s.encode();
                 s.setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_CLIENT, 127));
                 bool ok = s.route(count_sent) && s.endofrecord(true);
                 for (int i = 0; i < made; i++) {
                     Reservation *r = Reservation::allocate();
                     r->reservation_id = ("c1." + std::to_string(i + 1) + ".r").c_str();
                     r->owner = "alice";
                     r->zv_group = "staff";
                     r->start_time = 2000000000;
                     r->duration = 1800;
                     r->mode = Reservation::SHARED;
                     r->reservation_state_code = Reservation::ACTIVE;
                     r->reserved_nodes.insert(string("c1"));
                     r->reserved_nodes.insert(string("p1"));
                     ok = ok && Element::route_encode(s, r);
                     zv_release_element(r);
                 }
                 return ok && s.endofrecord(true);
             });
}

TEST_F(QueryCallsTest, ReservationsInTheirOwnFraming) {
    answerReservations(*peer, 2, 2);
    void *q = zv_query(7);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(zv_set_request(q, 2, nullptr, 0), -1);      // job ids: not a reservation selection
    EXPECT_EQ(zv_set_request(q, 0x801, nullptr, 0), -1);  // all and ids at once
    char *ids[] = {const_cast<char *>("c1.1.r"), const_cast<char *>("c1.2.r"), nullptr};
    // 0x800 selects by reservation id and takes the null-terminated list; the peer's record must
    // show the same flag and both ids.
    ASSERT_EQ(zv_set_request(q, 0x800, ids, 0), 0);
    int count = -1, err = -1;
    void *r = zv_get_objs(q, 2, nullptr, &count, &err);
    ASSERT_NE(r, nullptr) << err << " " << ApiReport::text();
    EXPECT_EQ(count, 2);
    char *text = nullptr;
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_ID, &text), 0);
    EXPECT_EQ(take(text), "c1.1.r");
    time_t start = 0;
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_START_TIME, &start), 0);
    EXPECT_EQ(start, 2000000000);
    int v = -1;
    // The reservation was made with 1800 seconds, which the call hands out as 1800 / 60 = 30.
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_DURATION, &v), 0);
    EXPECT_EQ(v, 30);  // minutes
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_SHARED, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_REMOVE_ON_IDLE, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_STATE, &v), 0);
    EXPECT_EQ(v, Reservation::ACTIVE);
    // The caller owns both the array and each string in it: take() frees the strings up to the
    // null end mark, then the array itself is freed.
    char **nodes = nullptr;
    ASSERT_EQ(zv_get_data(r, ZV_DATA_RES_NODES, &nodes), 0);
    ASSERT_NE(nodes, nullptr);
    std::vector<std::string> got;
    for (char **p = nodes; *p; p++) got.push_back(take(*p));
    free(nodes);
    EXPECT_EQ(got, (std::vector<std::string>{"c1", "p1"}));
    EXPECT_EQ(zv_get_data(r, ZV_DATA_JOB_NAME, &text), -1);
    void *second = zv_next_obj(q);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(zv_next_obj(q), nullptr);
    ASSERT_TRUE(peer->waitFor(127));
    QueryParms *p = dynamic_cast<QueryParms *>(peer->records()[0].elements[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->query_flags, 0x800u);
    EXPECT_EQ(p->reservations.size(), 2);
    zv_deallocate(q);
}

TEST_F(QueryCallsTest, ReservationAnswersThatBreakTheirFraming) {
    struct Case {
        int count_sent, made, err;
    } cases[] = {
        {0, 0, ZvQuery::ERR_NO_MATCH},         // none: an empty second record
        {3, 1, ZvQuery::ERR_ANSWER},           // fewer than promised
        {-1, 0, ZvQuery::ERR_ANSWER},          // a count no answer has
        {2000000, 0, ZvQuery::ERR_TOO_LARGE},  // past the element cap, refused before reading on
    };
    for (const Case &c : cases) {
        // Each case has a peer of its own. The new one gets its own port, so configure() must
        // follow listen() again to send the query there.
        peer = std::make_unique<TestPeer>("p1", cm_addr);
        port = peer->listen(0);
        ASSERT_GT(port, 0);
        configure("CENTRAL_MANAGER_LIST = p1\n");
        answerReservations(*peer, c.count_sent, c.made);
        void *q = zv_query(7);
        ASSERT_EQ(zv_set_request(q, 1, nullptr, 0), 0);
        // Starts at -1, so the 0 expected after each of these failures must have been written by
        // the call.
        int count = -1, err = 0;
        EXPECT_EQ(zv_get_objs(q, 2, nullptr, &count, &err), nullptr) << c.count_sent;
        EXPECT_EQ(err, c.err) << c.count_sent;
        EXPECT_EQ(count, 0);
        zv_deallocate(q);
    }
}

}  // namespace
