// A serial step run by the real starter for a real user, handed over by a stand-in execute-node
// daemon: the chain from prolog to epilog, what the task finds inside, the reports and the
// failures that end a step early.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "LoopbackBlocks.h"
#include "StarterHarness.h"
#include "TestMunged.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "api/CkptUpdateOutboundTransaction.h"
#include "model/answer/CkptUpdateData.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Rusage.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "stepfile/StatusFile.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"

using namespace zvtest;

namespace {

// Reads 63: the step id, then the step in a datum; records the step's state on n1.
bool readStatus(ZvStream &s, PeerRecord &r) {
    // Fills strings[0] with the step id, strings[1] with the joined messages, ints[0] with the
    // state on n1 and ints[1] with the first usage counter. states(), lastMessage() and the check
    // of the final report rely on these positions.
    s.decode();
    string id;
    datum d;
    if (!s.route(id) || !s.route(d) || !s.skiprecord()) return false;
    r.strings.push_back(id.c_str());
    ZvStream in(d);
    free(d.dptr);
    // The datum holds a whole encoded step, so it is decoded through a second stream with its own
    // route flag. The connection's stream has already finished its record by then.
    in.decode();
    in.routeFlag(0x5400003F);
    Element *e = nullptr;
    if (!Element::route_decode(in, e) || !e) return false;
    Step *st = dynamic_cast<Step *>(e);
    // A step without a status for n1 is recorded as -1 and still answered, so the mistake shows in
    // states() and not as a broken connection.
    Status *status = st ? st->getStatus(string("n1")) : nullptr;
    r.ints.push_back(status ? status->state_code : -1);
    string msgs;
    if (status)
        for (int i = 0; i < status->messages.size(); i++) msgs += status->messages[i];
    r.strings.push_back(msgs.c_str());
    // The -1 keeps a report that carries no usage apart from one whose counter is 0.
    r.ints.push_back(status && status->task_rusage ? status->task_rusage->counters[0] : -1);
    zv_release_element(e);
    return true;
}

}  // namespace

// A test sets the members that describe the job, calls configure() and starts the starter with a
// step id. The starter asks for the job with 88, and the leg builds it from those members through
// makeJob(). What happened is then read from the peer's records, the starter's log and the files
// that the scripts leave in the two homes.
class StarterStepTest : public StarterTest {
protected:
    static inline ScopedTestUser *owner = nullptr;
    static inline ScopedTestUser *admin = nullptr;
    static void SetUpTestSuite() {
        // Only root can make accounts. Otherwise both pointers stay null and SetUp() skips each
        // test.
        if (geteuid() != 0) return;
        owner = new ScopedTestUser("zvso", "/nonexistent", true);
        admin = new ScopedTestUser("zvsa", "/nonexistent", false);
    }
    static void TearDownTestSuite() {
        delete owner;
        delete admin;
        owner = admin = nullptr;
    }

    void SetUp() override {
        StarterTest::SetUp();
        if (IsSkipped()) return;
        if (!owner || !owner->made() || !admin || !admin->made())
            GTEST_SKIP() << "cannot make test users (useradd)";
        home = dir + "/home";
        admin_home = dir + "/admin";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(admin_home);
        std::filesystem::create_directories(dir + "/bin");
        // Each account gets a home of its own inside the test's directory. The task writes its
        // files in one, the prolog and epilog in the other, so neither account depends on rights
        // in the other's directory.
        chown(home.c_str(), owner->user().uid, owner->user().gid);
        chown(admin_home.c_str(), admin->user().uid, admin->user().gid);
        chmod(home.c_str(), 0755);
        usermod(owner->name(), home);
        usermod(admin->name(), admin_home);
        // The privilege check sits beside the configured starter program.
        std::filesystem::copy_file(zvTestBinDir() + "/zvcheckpriv", dir + "/bin/zvcheckpriv");
        chmod((dir + "/bin/zvcheckpriv").c_str(), 0755);
        // The script puts the user id on the first line and the environment below it. The
        // existence of prolog.out shows that the prolog ran, and its first line as whom. PROLOG_RC
        // is used if the environment has it; otherwise the script returns 0.
        writeScript(admin_home + "/prolog",
                    "#!/bin/sh\n{ id -u; env; } > " + admin_home + "/prolog.out\nexit ${PROLOG_RC:-0}\n");
        // Writes no output file and just fails. The case for a failing prolog names it in place of
        // the one above.
        writeScript(admin_home + "/prolog1", "#!/bin/sh\nexit 1\n");
        writeScript(admin_home + "/epilog",
                    "#!/bin/sh\n{ id -u; pwd; env; } > " + admin_home + "/epilog.out\n");
        chown((admin_home + "/prolog").c_str(), admin->user().uid, admin->user().gid);
        chown((admin_home + "/epilog").c_str(), admin->user().uid, admin->user().gid);
        startd->leg(63, "StarterStatus", &readStatus, TestPeer::answers({1}));
        startd->leg(117, "UserTasksTerminated", TestPeer::fields("s"), TestPeer::answers({1}));
        // The exchange goes back and forth three times: the answer 1 in its own record, then the
        // job, then an integer from the starter. That last value is read but not compared; only
        // its arrival counts.
        startd->leg(88, "SendJobStep", TestPeer::fields("s"), [this](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            int a = 1;
            if (!s.route(a) || !s.endofrecord(true)) return false;
            Job *job = nullptr;
            {
                // makeJob() reads members that the test body writes on another thread, so it runs
                // under the lock. Encoding works on the finished job, which belongs to this thread
                // alone, and needs no lock.
                std::lock_guard<std::mutex> g(job_m);
                job = makeJob();
            }
            unsigned int saved = s.routeFlag();
            // The last byte, 0x58, is 88, the number of this transaction. The flag applies to the
            // job only, and the connection's former one is put back before the starter's integer
            // is read.
            s.routeFlag(0x45000058);
            bool ok = Element::route_encode(s, job) && s.endofrecord(true);
            s.routeFlag(saved);
            zv_release_element(job);
            s.decode();
            int got = -1;
            return ok && s.route(got) && s.skiprecord();
        });
        // Comes last, when the legs for 63, 117 and 88 are in place, because a starter may connect
        // from here on.
        listenAsStartd();
    }

    void TearDown() override {
        StarterTest::TearDown();
        // What a failed test left running as its users (made by this test) goes with it.
        for (ScopedTestUser *u : {owner, admin})
            if (u && u->made()) killProcessesOf(u->user().uid);
    }
    static void killProcessesOf(uid_t uid) {
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t p = atoi(e.path().filename().c_str());
            struct stat st;
            // p > 1 does more than skip names that are no pids: kill() with 0 would hit the test's
            // own process group. A process that has already gone fails in stat() and is passed
            // over.
            if (p > 1 && stat(e.path().c_str(), &st) == 0 && st.st_uid == uid) kill(p, SIGKILL);
        }
    }
    static void usermod(const std::string &user, const std::string &h) {
        system(("usermod -d " + h + " -s /bin/sh " + user + " >/dev/null 2>&1").c_str());
    }
    static void writeScript(const std::string &path, const std::string &text) {
        // The stream is a temporary, so the file is closed at the end of this statement. A script
        // still open for writing could not be executed.
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
    }
    // The extra lines go last, so a test can name a setting again to replace it. The case of the
    // failing prolog does this with JOB_PROLOG. ZELVA_USER makes admin the account under which the
    // prolog and epilog are expected to run.
    void configure(const std::string &extra = "") {
        writeConfig("STARTER = " + dir + "/bin/Zelva_starter\nZELVA_USER = " + admin->name() +
                    "\nJOB_PROLOG = " + admin_home + "/prolog\nJOB_EPILOG = " + admin_home + "/epilog\n" +
                    extra);
    }

    // What the test body set for the job is read by the leg's connection thread once the starter
    // asks for it: every start hands it over under this lock, and the starter's end hands it back
    // before the body sets the next.
    std::mutex job_m;
    pid_t start(std::vector<std::string> args, bool orphan = false) {
        { std::lock_guard<std::mutex> g(job_m); }
        return StarterTest::start(std::move(args), orphan);
    }
    // Tests have to wait through this method and not the base one. The short lock orders the leg's
    // reads of the job members before whatever the test body writes to them next.
    int waitExit(int ms = 30000) {
        int rc = StarterTest::waitExit(ms);
        { std::lock_guard<std::mutex> g(job_m); }
        return rc;
    }

    // The step: one node, one master task running the task script as the owner.
    Job *makeJob() {
        // Builds a new job from the current members. An empty string or a negative number means
        // the default, so 0 is a real value: it is how a case asks for uid 0 or gid 0. The caller
        // owns the result and either releases it or passes it to HandJob.
        Job *job = Job::allocate();
        job->submit_host = "n1";
        job->name = "jobname";
        Credential *c = Credential::allocate();
        c->uname = owner_name.empty() ? owner->name().c_str() : owner_name.c_str();
        c->uid = owner_uid >= 0 ? owner_uid : static_cast<int>(owner->user().uid);
        c->gid = owner_gid >= 0 ? owner_gid : static_cast<int>(owner->user().gid);
        c->flags = credential_flags;
        job->setCredential(c);
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = 0;
        s->_id = "n1.7.0";
        s->name = "stepname";
        s->step_mode = mode;
        // Masks write for the group and everything for others. The task reports it as 0027.
        s->umask = "----W-RWX";
        StepVars *v = s->stepVars();
        v->iwd = iwd.empty() ? home.c_str() : iwd.c_str();
        v->in = in.c_str();
        v->out = out.c_str();
        v->err = err.c_str();
        v->shell = shell.c_str();
        if (notification >= 0) v->notification = notification;
        s->node_usage = node_usage;
        v->class_name = "small";
        v->env.insert("MYVAR=fromjob");
        // Each entry holds the hard limit first and the soft one second. Resources that are not in
        // the map keep what the new step came with.
        for (auto &l : limits) {
            v->limit(l.first)->hard = l.second.first;
            v->limit(l.first)->soft = l.second.second;
        }
        Node *n = Node::allocate();
        Task *t = Task::allocate();
        t->num_tasks = 1;
        t->parallelType = Task::MASTER;
        t->taskVars()->executable = executable.c_str();
        t->taskVars()->execArgs = task.c_str();
        v->checkpoint = checkpoint;
        job->schedd_host = "s1";
        TaskInstance *ti = TaskInstance::allocate();
        ti->index = 0;
        ti->machine_name = "n1";
        s->rsetReq()->requestType(rset_type);
        s->rsetReq()->mcmReq().mem_affinity(mem_affinity);
        // The CPUs can travel in two ways, on the node's machine usage or on the task instance.
        // Modules go only with the second, so task_mcms has no effect when cpus_in_usage is set.
        // With no CPUs given, neither is attached.
        if (!task_cpus.empty() && cpus_in_usage) {
            // As the negotiator's start order has them: on the node's use of the machine.
            NodeMachineUsage *nu = NodeMachineUsage::allocate();
            nu->machine_name = "n1";
            nu->count = 1;
            for (int c : task_cpus) nu->cpu_usages.insert(c);
            nu->cpu_usages.insert(-1);
            n->machine_usages->append(nu);
        } else if (!task_cpus.empty()) {
            CpuUsage *u = new CpuUsage;
            // The array needs one bit more than the highest CPU number. For CPUs 1 and 3 it has
            // four bits, 0 to 3.
            u->cpuBArray() = BitArray(*std::max_element(task_cpus.begin(), task_cpus.end()) + 1);
            for (int c : task_cpus) u->cpuBArray().set(c);
            for (int m : task_mcms) u->addMcmIds(m);
            ti->cpuUsage(u);
        }
        t->instances->append(ti);
        n->tasks->append(t);
        s->nodes->append(n);
        job->addStep(s);
        return job;
    }

    // The states the stand-in was told, in order.
    std::vector<long long> states() {
        std::vector<long long> out;
        for (auto &r : startd->records())
            if (r.number == 63) out.push_back(r.ints[0]);
        return out;
    }
    // Returns the text of the newest 63, even if that is not a final report, and an empty string
    // when none has come.
    std::string lastMessage() {
        std::string m;
        for (auto &r : startd->records())
            if (r.number == 63) m = r.strings[1];
        return m;
    }
    // With -s the starter is told its step and asks for the job itself. The result is the
    // starter's own exit status, which the tests expect to be 0 even when the step fails. How the
    // step ended is found in states().
    int runStep() {
        start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
        return waitExit(60000);
    }
    int count(int number) {
        int n = 0;
        for (auto &r : startd->records()) n += r.number == number;
        return n;
    }

    std::string home, admin_home;
    // Goes to /bin/sh as its arguments. The file ran, left in the step's directory, is the sign
    // that the task was executed, and many tests check just for that.
    std::string task = "-c \"touch ran\"";
    std::string in = "/dev/null";
    std::string out = "task.out", err = "task.err";
    std::string iwd, shell;
    int notification = StepVars::NOTIFY_NEVER;
    int node_usage = Step::SHARED;
    std::string owner_name;
    int owner_uid = -1;
    int owner_gid = -1;
    int mode = Step::SERIAL;
    int checkpoint = 0;
    unsigned int credential_flags = 0;
    std::string executable = "/bin/sh";
    // By resource: the hard limit, then the soft one.
    std::map<int, std::pair<long long, long long>> limits;
    // The instance's CPU usage (none when empty) and the step's resource-set request.
    std::vector<int> task_cpus, task_mcms;
    int rset_type = RSetReq::RSET_ABSENT;
    int mem_affinity = McmReq::NOT_GIVEN;
    bool cpus_in_usage = false;  // on the node's machine usage instead of the instance
};

// One complete run, checked from three sides: what the task printed about itself, what the
// administrator's prolog and epilog left behind, and the order of the reports. The run must be
// over before anything is read, which runStep() sees to.
TEST_F(StarterStepTest, SerialStepRunsAsItsOwnerWithItsEnvironmentLimitsAndFiles) {
    // The script needs no interpreter line, since /bin/sh is the executable and gets the name
    // task.sh as its argument. The relative name is found because the step starts in home. Field 5
    // of the process's stat file is its process group.
    writeScript(home + "/task.sh",
                "echo uid=$(id -u) gid=$(id -g) euid=$(id -u) groups=\"$(id -G)\"\n"
                "echo umask=$(umask)\n"
                "echo cwd=$(pwd)\n"
                "echo pgid=$(cut -d' ' -f5 /proc/$$/stat) pid=$$\n"
                "echo USER=$USER HOME=$HOME SHELL=$SHELL LOGNAME=$LOGNAME MYVAR=$MYVAR\n"
                "env | grep ^ZELVA_ | sort\n"
                "cat /proc/self/limits\n"
                "echo to-stderr >&2\n");
    task = "task.sh";
    // Hard and soft values differ wherever they are not 0, so a starter that swapped them or set
    // both to one value would be caught. CPU time, for instance, has 1000 hard and 900 soft.
    limits = {{ZvLimit::CPU, {1000, 900}},
              {ZvLimit::CORE, {0, 0}},
              {ZvLimit::FILE_SIZE, {1LL << 30, 1LL << 29}},
              {ZvLimit::RSS, {1LL << 33, 1LL << 32}},
              {ZvLimit::STACK, {1LL << 26, 1LL << 25}}};
#ifndef __SANITIZE_ADDRESS__
    // An instrumented starter cannot run on under a data limit: its shadow memory counts.
    limits[ZvLimit::DATA] = {1LL << 32, 1LL << 31};
#endif
    configure();
    ASSERT_EQ(runStep(), 0) << log();

    std::string out = slurpFile(home + "/task.out");
    const TestUser &u = owner->user();
    EXPECT_NE(out.find("uid=" + std::to_string(u.uid) + " gid=" + std::to_string(u.gid)), std::string::npos)
        << out << log();
    struct group *g = getgrnam(owner->group().c_str());
    ASSERT_NE(g, nullptr);
    EXPECT_NE(out.find(std::to_string(g->gr_gid)), std::string::npos) << "supplementary group\n" << out;
    EXPECT_NE(out.find("umask=0027"), std::string::npos) << out;
    EXPECT_NE(out.find("cwd=" + home), std::string::npos) << out;
    EXPECT_NE(out.find("USER=" + owner->name() + " HOME=" + home + " SHELL=/bin/sh LOGNAME=" + owner->name() +
                       " MYVAR=fromjob"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ZELVA_STEP_ID=n1.7.0"), std::string::npos) << out;
    EXPECT_NE(out.find("ZELVA_STEP_OWNER=" + owner->name()), std::string::npos) << out;
    EXPECT_NE(out.find("ZELVA_STEP_TYPE=SERIAL"), std::string::npos) << out;
    EXPECT_NE(out.find("ZELVA_JOB_NAME=jobname"), std::string::npos) << out;
    // The blank after n1 belongs to the value: the list puts one behind the machine's name, and
    // the match includes the end of the line.
    EXPECT_NE(out.find("ZELVA_PROCESSOR_LIST=n1 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("ZELVA_STEP_NICE=0"), std::string::npos) << out;
    // Its own process group.
    auto pg = out.find("pgid=");
    ASSERT_NE(pg, std::string::npos);
    // In "pgid=4711 pid=4711" with pg at 0, the number starts at 5 and the blank is at 9, so the
    // length is 9 - 0 - 5 = 4. The task leads its own group if the same number follows pid=.
    std::string pgid = out.substr(pg + 5, out.find(' ', pg) - pg - 5);
    EXPECT_NE(out.find("pid=" + pgid + "\n"), std::string::npos) << out;
    struct LimitRow {
        const char *name;
        const char *soft;
        const char *hard;
    };
    for (auto l : {LimitRow{"Max cpu time", "900", "1000"}, LimitRow{"Max core file size", "0", "0"},
#ifndef __SANITIZE_ADDRESS__
                   LimitRow{"Max data size", "2147483648", "4294967296"},
#endif
                   LimitRow{"Max file size", "536870912", "1073741824"},
                   LimitRow{"Max resident set", "4294967296", "8589934592"},
                   LimitRow{"Max stack size", "33554432", "67108864"}}) {
        auto at = out.find(l.name);
        ASSERT_NE(at, std::string::npos) << l.name << "\n" << out;
        // Cuts out one line of the limits table and drops the name, which contains blanks itself.
        // The first two words left are the soft and the hard value, whatever the width of the
        // columns.
        std::string row = out.substr(at, out.find('\n', at) - at);
        std::istringstream is(row.substr(strlen(l.name)));
        std::string soft, hard;
        is >> soft >> hard;
        EXPECT_EQ(soft, l.soft) << row;
        EXPECT_EQ(hard, l.hard) << row;
    }
    EXPECT_EQ(slurpFile(home + "/task.err"), "to-stderr\n");
    struct stat st;
    // Owned by the step's owner, although the starter that prepared it runs as root.
    ASSERT_EQ(stat((home + "/task.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, u.uid);

    // Prolog and epilog as the administrator account; the epilog in its home, without the job's variables.
    std::string pro = slurpFile(admin_home + "/prolog.out");
    // The scripts print the user id first, so the text up to the first line break is the account
    // they ran under.
    EXPECT_EQ(pro.substr(0, pro.find('\n')), std::to_string(admin->user().uid)) << pro;
    EXPECT_NE(pro.find("ZELVA_STEP_ID=n1.7.0"), std::string::npos) << pro;
    std::string epi = slurpFile(admin_home + "/epilog.out");
    EXPECT_EQ(epi.substr(0, epi.find('\n')), std::to_string(admin->user().uid)) << epi;
    EXPECT_NE(epi.find("\n" + admin_home + "\n"), std::string::npos) << epi;
    EXPECT_NE(epi.find("ZELVA_PROLOG_EXIT_CODE=0"), std::string::npos) << epi;
    EXPECT_NE(epi.find("ZELVA_JOB_STEP_EXIT_CODE=0"), std::string::npos) << epi;
    EXPECT_NE(epi.find("PATH=/bin:/usr/bin\n"), std::string::npos) << epi;
    EXPECT_EQ(epi.find("MYVAR"), std::string::npos) << epi;
    EXPECT_EQ(epi.find("PWD=" + home), std::string::npos) << epi;

    // Reports: ready, running, then 117, then the final completed.
    ASSERT_EQ(states(), (std::vector<long long>{Status::READY, Status::RUNNING, Status::COMPLETED}));
    EXPECT_NE(lastMessage().find("The program, /bin/sh, exited normally and returned an exit code of 0."),
              std::string::npos)
        << lastMessage();
    // The final report carries what the task used (its peak memory is never zero).
    EXPECT_GT(startd->records().back().ints[1], 0);
    auto log = startd->log();
    // Five transactions in all: the request for the job, READY, RUNNING, 117 and COMPLETED.
    // Counted from 0, the 117 is therefore number 3, between the last running report and the final
    // one.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(startd->records()[3].number, 117);
    EXPECT_EQ(startd->records()[3].strings[0], "n1.7.0");
    // The step's directory is the owner's; the execute directory stays root's.
    ASSERT_EQ(stat((dir + "/execute/n1.7.0").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, u.uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/execute").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// setsid puts the child in a new session and group, out of reach of a signal to the task's group.
// The child writes its pid before exec, which keeps that pid for sleep. The task waits until the
// file has content, so it cannot end before the child has escaped.
TEST_F(StarterStepTest, AGrandchildThatLeftTheGroupIsGoneWhenTheStepEnds) {
    writeScript(home + "/task.sh",
                "setsid sh -c 'echo $$ > escaped.pid; exec sleep 300' &\n"
                "while [ ! -s escaped.pid ]; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    ASSERT_EQ(runStep(), 0) << log();
    std::string pid = slurpFile(home + "/escaped.pid");
    // An empty file would give pid 0, and kill(0, 0) succeeds for the test's own group, so the
    // wait below could not come true.
    ASSERT_FALSE(pid.empty());
    pid_t p = atoi(pid.c_str());
    EXPECT_TRUE(eventually([&] { return kill(p, 0) != 0; })) << "pid " << p << " still runs";
}

// The text in what selects the preparation in the test body, so it has to match the comparison
// there letter by letter. A case whose text matches none would run an ordinary step.
struct FailCase {
    const char *what;
    int code;
    const char *message;  // in the final report
};

class StarterStepFailureTest : public StarterStepTest, public ::testing::WithParamInterface<FailCase> {};

// Every preparation is done before configure() and the start, because the job is built from the
// members when the starter asks for it. Even these runs must end with exit status 0: the failure
// belongs in the report, not in the starter's own result.
TEST_P(StarterStepFailureTest, EndsTheStepWithItsCode) {
    const FailCase &c = GetParam();
    std::string what = c.what;
    std::string extra;
    // Comes after the usual JOB_PROLOG line in the configuration and takes its place.
    if (what == "prolog exits 1") extra = "JOB_PROLOG = " + admin_home + "/prolog1\n";
    if (what == "no execute directory") std::filesystem::remove_all(dir + "/execute");
    if (what == "root owner") owner_name = "root", owner_uid = 0;
    // Neither this name nor its number comes from an account the test made, so the starter has
    // nothing to verify the credential against.
    if (what == "unknown owner") owner_name = "zvnosuchuser", owner_uid = 4242;
    // The name and uid stay those of the real owner. Only the group is wrong, so the case gets
    // past the uid check and fails at the gid.
    if (what == "group not the owner's") owner_gid = 0;
    if (what == "unreadable stdin") {
        // Belongs to root with mode 0600, so it can be opened only by a starter that forgets to
        // check with the owner's rights.
        std::ofstream(dir + "/secret") << "x";
        chmod((dir + "/secret").c_str(), 0600);
        in = dir + "/secret";
    }
    if (what == "unwritable stdout") {
        // The file already exists and is root's. The owner could create files in home, but mode
        // 0644 does not let it write to this one. The case for stderr works in the same way.
        std::ofstream(home + "/task.out") << "x";
        chown((home + "/task.out").c_str(), 0, 0);
        chmod((home + "/task.out").c_str(), 0644);
    }
    if (what == "unwritable stderr") {
        std::ofstream(home + "/task.err") << "x";
        chown((home + "/task.err").c_str(), 0, 0);
        chmod((home + "/task.err").c_str(), 0644);
    }
    if (what == "parallel step") mode = Step::PARALLEL;
    if (what == "initial directory closed") {
        // The privilege check opens the absolute files; only the task's own chdir fails.
        iwd = dir + "/closed";
        std::filesystem::create_directories(iwd);
        // Closed to the owner by mode 0700, since the test makes it as root. Both output files are
        // given absolute names in home, so they do not depend on this directory.
        chmod(iwd.c_str(), 0700);
        out = home + "/task.out";
        err = home + "/task.err";
    }
    if (what == "shell missing") shell = dir + "/nosuchshell";
    configure(extra);
    ASSERT_EQ(runStep(), 0) << log();
    auto st = states();
    ASSERT_FALSE(st.empty()) << log();
    EXPECT_EQ(st.back(), c.code) << log();
    EXPECT_NE(lastMessage().find(c.message), std::string::npos) << lastMessage() << "\n" << log();
    // The task never ran.
    EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
    if (what == "prolog exits 1") {
        std::string epi = slurpFile(admin_home + "/epilog.out");
        // The variable holds the raw wait status, in which the exit code sits one byte up: 1 * 256
        // = 256.
        EXPECT_NE(epi.find("ZELVA_PROLOG_EXIT_CODE=256"), std::string::npos) << epi;
    }
    // These two are turned down before the prolog starts, so its output file must be absent.
    if (what == "root owner" || what == "parallel step") {
        EXPECT_FALSE(std::filesystem::exists(admin_home + "/prolog.out")) << "no prolog ran";
    }
    if (what == "unknown owner" || what == "group not the owner's") {
        // The owner is verified after the prolog, and the epilog follows the failure.
        EXPECT_TRUE(std::filesystem::exists(admin_home + "/prolog.out")) << log();
        EXPECT_TRUE(std::filesystem::exists(admin_home + "/epilog.out")) << log();
    }
}

// Named by index, since test names cannot hold the blanks and the apostrophe in these texts.
INSTANTIATE_TEST_SUITE_P(
    Failures, StarterStepFailureTest,
    ::testing::Values(
        FailCase{"prolog exits 1", Status::REMOVED, "exited with an exit status of 1"},
        FailCase{"no execute directory", Status::REJECTED, "Cannot chdir to execute directory"},
        FailCase{"root owner", Status::REJECTED, "Cannot run a job for root, uid=0"},
        FailCase{"unknown owner", Status::REJECTED, "Uid cannot be verified on n1"},
        FailCase{"group not the owner's", Status::REJECTED, "Gid cannot be verified on n1"},
        FailCase{"unreadable stdin", Status::REJECTED, "Cannot open stdin file."},
        FailCase{"unwritable stdout", Status::REJECTED, "Cannot open stdout file."},
        FailCase{"unwritable stderr", Status::REJECTED, "Cannot open stderr file."},
        // The master task's node asks the job queue daemon for the whole job; here none answers.
        FailCase{"parallel step", Status::REJECTED, "Cannot receive job data from schedd on"},
        FailCase{"initial directory closed", Status::REJECTED, "Cannot chdir to initial working directory"},
        FailCase{"shell missing", Status::REJECTED, "Cannot exec process for program. errno=2"}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::to_string(i.index); });

// Standard files that would hold an open, or are no file: a FIFO, a terminal, another device and
// a directory are each refused at once, their kind named; the null device is taken.
struct StdFileCase {
    const char *what;
    int code;
    const char *message;  // in the final report; empty when the step runs
};

class StarterStdFileTest : public StarterStepTest, public ::testing::WithParamInterface<StdFileCase> {};

TEST_P(StarterStdFileTest, EndsAtOnceWithTheCheckCodeOrRuns) {
    const StdFileCase &c = GetParam();
    std::string what = c.what;
    std::string fifo = home + "/fifo";
    // Matches the three cases whose text begins with "fifo"; the lines below then decide which
    // stream gets it. The FIFO belongs to the owner, so a refusal comes from its kind and not from
    // missing rights. Nobody opens the other end, so a plain open for reading or writing would
    // hang.
    if (what.rfind("fifo", 0) == 0) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        chown(fifo.c_str(), owner->user().uid, owner->user().gid);
    }
    if (what == "fifo stdout") out = fifo;
    if (what == "fifo stderr") err = fifo;
    if (what == "fifo stdin") in = fifo;
    if (what == "terminal stdin") in = "/dev/tty";
    if (what == "device stdout") out = "/dev/zero";
    // With all three streams on the null device there is no output to read, so only the file ran
    // can show that the task was executed.
    if (what == "null device") in = out = err = "/dev/null";
    if (what == "directory stdout") {
        // Made the owner's for the same reason as the FIFO: the refusal has to be about what it
        // is.
        std::filesystem::create_directories(home + "/adir");
        chown((home + "/adir").c_str(), owner->user().uid, owner->user().gid);
        out = home + "/adir";
    }
    configure();
    ASSERT_EQ(runStep(), 0) << log();
    auto st = states();
    ASSERT_FALSE(st.empty()) << log();
    EXPECT_EQ(st.back(), c.code) << log();
    // An empty message marks the case that must run. The others have to fail before the task, so
    // ran is checked in opposite directions.
    if (*c.message) {
        EXPECT_NE(lastMessage().find(c.message), std::string::npos) << lastMessage() << "\n" << log();
        EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
    } else {
        EXPECT_TRUE(std::filesystem::exists(home + "/ran")) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    StdFiles, StarterStdFileTest,
    ::testing::Values(StdFileCase{"fifo stdout", Status::REJECTED, "Cannot open stdout file."},
                      StdFileCase{"fifo stderr", Status::REJECTED, "/fifo: it is a FIFO"},
                      StdFileCase{"fifo stdin", Status::REJECTED, "Cannot open stdin file."},
                      StdFileCase{"terminal stdin", Status::REJECTED, "/dev/tty: it is a character device"},
                      StdFileCase{"directory stdout", Status::REJECTED, "/adir: it is a directory"},
                      StdFileCase{"device stdout", Status::REJECTED, "/dev/zero: it is a character device"},
                      StdFileCase{"null device", Status::COMPLETED, ""}),
    [](const ::testing::TestParamInfo<StdFileCase> &i) { return std::to_string(i.index); });

// A privilege check that takes its time holds no order up: the starter answers while it runs,
// and a kill ends the step at once.
TEST_F(StarterStepTest, AKillWhileThePrivilegeCheckRunsIsCarriedOutAtOnce) {
    // The real check is replaced by a script that reports its start through one file and then
    // waits for another. It cannot finish by itself, so the question and the kill below are sure
    // to meet a check in progress.
    std::filesystem::remove(dir + "/bin/zvcheckpriv");
    writeScript(dir + "/bin/zvcheckpriv", "#!/bin/sh\ntouch " + home + "/checking\nwhile [ ! -e " + home +
                                              "/go ]; do sleep 0.1; done\n");
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/checking"); })) << log();
    // An answer while the script is still waiting shows that the starter serves its socket during
    // the check.
    EXPECT_EQ(ask(75), 1) << log();
    kill(pid, SIGINT);
    EXPECT_EQ(waitExit(30000), 0) << log();
    auto st = states();
    ASSERT_FALSE(st.empty()) << log();
    // Either final code is accepted here. What counts is that the step ended soon and that its
    // task did not run.
    EXPECT_TRUE(st.back() == Status::REMOVED || st.back() == Status::REJECTED) << st.back() << "\n" << log();
    EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
    // Lets the script out of its loop if it has outlived the starter.
    std::ofstream(home + "/go") << "";
}

// Sends the orders 95, 96 and 89 to one running step, which gives PREEMPTED, RUNNING again and
// COMPLETED. Each effect is awaited through its report before the next order goes out, so the
// final list of states is exact.
TEST_F(StarterStepTest, OrdersFromTheExecuteNodeDaemonReachTheRunningStep) {
    writeScript(home + "/task.sh", "echo up > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    // Two reports are READY and RUNNING. The file up adds that the task has reached its loop.
    ASSERT_TRUE(eventually([&] { return states().size() >= 2; })) << log();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up"); }));
    EXPECT_EQ(ask(75), 1);
    ask(95, {}, false);
    ASSERT_TRUE(eventually([&] { return lastOf(states()) == Status::PREEMPTED; })) << log();
    ask(96, {}, false);
    ASSERT_TRUE(eventually([&] { return lastOf(states()) == Status::RUNNING && states().size() >= 4; }))
        << log();
    // Stopping and resuming the task must not count as its end: 117 is due once, after the order
    // that finishes the step.
    EXPECT_EQ(count(117), 0);
    ask(89, {}, false);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_EQ(states(), (std::vector<long long>{Status::READY, Status::RUNNING, Status::PREEMPTED,
                                                Status::RUNNING, Status::COMPLETED}));
    EXPECT_EQ(count(117), 1);
}

TEST_F(StarterStepTest, SigintRemovesTheRunningStep) {
    writeScript(home + "/task.sh", "echo up > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    // Both conditions are needed: the file shows that the task is in its loop, the second report
    // that RUNNING was sent before the signal.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }));
    kill(pid, SIGINT);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_EQ(lastOf(states()), Status::REMOVED);
}

// The user prolog hands variables over by printing lines of the form "env NAME=value", and the
// value runs to the end of the line, blanks included. They are meant for programs run as the
// owner. The administrator's epilog runs under another account and must see none of them.
TEST_F(StarterStepTest, UserPrologVariablesReachTheTaskAndTheUserEpilogButNotTheEpilog) {
    writeScript(home + "/ueprolog",
                "#!/bin/sh\necho 'env FROMPROLOG=yes it is'\necho 'env LD_PRELOAD=/tmp/evil.so'\n"
                "echo 'bogus line'\necho 'env PATH=/tmp/evil'\n");
    // id and env are called by their full paths because the prolog also sets PATH, and the epilog
    // may inherit that value. pwd is built into the shell.
    writeScript(home + "/ueepilog",
                "#!/bin/sh\n{ /usr/bin/id -u; pwd; /usr/bin/env; } > " + home + "/ueepilog.out\n");
    writeScript(home + "/task.sh", "echo FROMPROLOG=$FROMPROLOG\n");
    task = "task.sh";
    configure("JOB_USER_PROLOG = " + home + "/ueprolog\nJOB_USER_EPILOG = " + home + "/ueepilog\n");
    ASSERT_EQ(runStep(), 0) << log();
    EXPECT_NE(slurpFile(home + "/task.out").find("FROMPROLOG=yes it is"), std::string::npos) << log();
    std::string ue = slurpFile(home + "/ueepilog.out");
    EXPECT_EQ(ue.substr(0, ue.find('\n')), std::to_string(owner->user().uid)) << ue;
    EXPECT_NE(ue.find("FROMPROLOG=yes it is"), std::string::npos) << ue;
    EXPECT_NE(ue.find("\n" + home + "\n"), std::string::npos) << "runs in the user's PWD\n" << ue;
    std::string epi = slurpFile(admin_home + "/epilog.out");
    // The checks below look for things that must be absent and would all pass on an empty text, so
    // the epilog has to have written something first.
    ASSERT_FALSE(epi.empty());
    EXPECT_EQ(epi.find("PWD=" + home), std::string::npos) << epi;
    EXPECT_EQ(epi.find("FROMPROLOG"), std::string::npos) << epi;
    EXPECT_EQ(epi.find("LD_PRELOAD"), std::string::npos) << epi;
    EXPECT_EQ(epi.find("/tmp/evil"), std::string::npos) << epi;
    EXPECT_NE(log().find("Unknown command from user environment prolog: bogus line"), std::string::npos)
        << log();
}

TEST_F(StarterStepTest, FailingUserPrologRemovesTheStepAndSkipsTheTask) {
    // Exit code 3 appears in two forms: as 3 in the message to the user and as the wait status 3 *
    // 256 = 768 in the epilog's environment. The epilog runs although the task was skipped.
    writeScript(home + "/ueprolog", "#!/bin/sh\nexit 3\n");
    configure("JOB_USER_PROLOG = " + home + "/ueprolog\n");
    ASSERT_EQ(runStep(), 0) << log();
    EXPECT_EQ(lastOf(states()), Status::REMOVED);
    EXPECT_NE(lastMessage().find("exited with an exit status of 3"), std::string::npos) << lastMessage();
    EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
    EXPECT_NE(slurpFile(admin_home + "/epilog.out").find("ZELVA_USER_PROLOG_EXIT_CODE=768"),
              std::string::npos);
}

// SIGKILL gives the first starter no chance to clean up or report. The second is started for the
// same step with -r and works from what the first left in the execute directory. It has to find
// that the task is gone, report the step as vacated and run the epilog.
TEST_F(StarterStepTest, RecoveryStarterEndsADeadStartersStepAndRunsItsEpilog) {
    writeScript(home + "/task.sh", "echo $$ > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }))
        << log();
    kill(pid, SIGKILL);
    // The result is of no interest, as the starter died by a signal, but it has to be gone before
    // the next one is started for the same step.
    waitExit();
    pid_t task_pid = atoi(slurpFile(home + "/up").c_str());
    // The task leads its own process group, so the shell's pid, negated, also reaches the sleep it
    // is running.
    kill(-task_pid, SIGKILL);

    start({"-p", "111", "-s", "n1.7.0", "-c", comm(), "-r"});
    ASSERT_EQ(waitExit(), 0) << log();
    EXPECT_NE(log().find("Starter is running in recovery mode."), std::string::npos);
    EXPECT_EQ(lastOf(states()), Status::VACATED) << log();
    EXPECT_NE(lastMessage().find("The job step is vacated."), std::string::npos) << lastMessage();
    // The epilog was still due; it runs with the saved prolog environment.
    EXPECT_NE(slurpFile(admin_home + "/epilog.out").find("ZELVA_STEP_ID=n1.7.0"), std::string::npos);
}

// The user epilog runs as the step's owner, so a recovering starter needs the owner's credentials
// for it. With nobody answering at s1 it cannot get them and must leave that epilog out. The
// administrator's epilog does not depend on them and still runs.
TEST_F(StarterStepTest, RecoveryRunsTheUserEpilogOnlyWithCredentialsFromTheJobQueueDaemon) {
    writeScript(home + "/ueprolog", "#!/bin/sh\nexit 0\n");
    writeScript(home + "/ueepilog", "#!/bin/sh\nid -u > " + home + "/ueepilog.out\n");
    writeScript(home + "/task.sh", "echo $$ > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    // No job queue daemon answers for the job: nothing listens at its address.
    std::ofstream(dir + "/hosts") << "127.0.0.1 n1\n" << zvtest::loopback_block("127.62") << "9 s1\n";
    configure("MACHINE_LIST = n1 s1\nJOB_USER_PROLOG = " + home + "/ueprolog\nJOB_USER_EPILOG = " + home +
              "/ueepilog\n");
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }))
        << log();
    kill(pid, SIGKILL);
    waitExit();
    // Ends the task and its children as a group, so that the recovering starter finds none of them
    // alive.
    kill(-atoi(slurpFile(home + "/up").c_str()), SIGKILL);

    start({"-p", "111", "-s", "n1.7.0", "-c", comm(), "-r"});
    ASSERT_EQ(waitExit(), 0) << log();
    EXPECT_EQ(lastOf(states()), Status::VACATED) << log();
    EXPECT_TRUE(std::filesystem::exists(admin_home + "/epilog.out")) << log();
    EXPECT_FALSE(std::filesystem::exists(home + "/ueepilog.out")) << log();
}

TEST_F(StarterStepTest, RecoveryKeepsAFinalCodeTheStatusFileHolds) {
    // The script records its pid and then sleeps unless the file go exists. On the first run it
    // holds the starter in its epilog, when the task has already ended and its code is settled. On
    // the second run it returns at once.
    writeScript(admin_home + "/epilog", "#!/bin/sh\necho $$ > " + admin_home + "/epilog.pid\n[ -e " +
                                            admin_home + "/go ] || sleep 300\n");
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(admin_home + "/epilog.pid"); })) << log();
    kill(pid, SIGKILL);
    waitExit();
    kill(atoi(slurpFile(admin_home + "/epilog.pid").c_str()), SIGKILL);
    // Has to exist before the recovering starter is started, or its epilog would sleep for 300
    // seconds as well.
    std::ofstream(admin_home + "/go") << "";

    start({"-p", "111", "-s", "n1.7.0", "-c", comm(), "-r"});
    ASSERT_EQ(waitExit(), 0) << log();
    // The state kept from before the crash wins. The recovery test with a task that was still
    // running ends in VACATED instead.
    EXPECT_EQ(lastOf(states()), Status::COMPLETED) << log();
    EXPECT_EQ(lastMessage().find("vacated"), std::string::npos) << lastMessage();
}

namespace {

// 128 as the execute-node daemon sends it to a waiting starter: the job, then the starter's ack.
class HandJob : public OutboundTransAction {
public:
    // Owns the job from here on and releases it in the destructor, as the caller of makeJob() no
    // longer does. The event has to live until the post.
    HandJob(Job *job, Event *done) : OutboundTransAction(128, SOCKET_STREAM), job_(job), done_(done) {
        routeCodes(4, 5);
    }
    ~HandJob() override {
        zv_release_element(job_);
        // Runs on failure too, and ack_ is still -100 when the exchange broke before the ack could
        // be read. A waiter therefore does not hang.
        done_->do_post(ack_);
    }
    int do_command() override {
        stream_->encode();
        unsigned int saved = stream_->routeFlag();
        // 0x80 is 128, this transaction's number. The flag covers only the job, and the former one
        // is put back for reading the ack.
        stream_->routeFlag(0x45000080);
        bool ok = Element::route_encode(*stream_, job_) && stream_->endofrecord(true);
        stream_->routeFlag(saved);
        stream_->decode();
        ok = ok && stream_->route(ack_) && stream_->skiprecord();
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Job *job_;
    Event *done_;
    int ack_ = -100;
};

}  // namespace

// The end of a run is kept until a daemon that holds the step takes it: an execute-node daemon
// that does not know the step yet (it answers -1 while it recovers) gets the same report again.
TEST_F(StarterStepTest, AFinalReportAnsweredMinusOneIsSentAgain) {
    // Counts the final reports. The count is last in the condition, so READY and RUNNING do not
    // raise it. The first two final reports find 0 and 1 and are answered -1; the third finds 2
    // and is answered 1.
    int refused = 0;
    startd->leg(63, "StarterStatus", &readStatus, [&refused](ZvStream &s, const PeerRecord &r, int) {
        int v = 1;
        if (!r.ints.empty() && Status::isTerminated(static_cast<int>(r.ints[0])) && refused++ < 2) v = -1;
        s.encode();
        return s.route(v) && s.endofrecord(true);
    });
    configure();
    ASSERT_EQ(runStep(), 0) << log();
    // COMPLETED three times: two refused and one taken. The repeats carry the same state, and
    // READY and RUNNING are not sent again.
    EXPECT_EQ(states(), (std::vector<long long>{Status::READY, Status::RUNNING, Status::COMPLETED,
                                                Status::COMPLETED, Status::COMPLETED}))
        << log();
    EXPECT_NE(log().find("Status COMPLETED not taken by the Startd (answer -1)"), std::string::npos) << log();
    EXPECT_TRUE(std::filesystem::exists(home + "/ran"));
}

// Without -s the starter has no step to ask for. It announces itself with 129 and waits on its
// socket until the job comes to it with 128. From there the reports are the same as in an ordinary
// run.
TEST_F(StarterStepTest, PrestartedStarterRunsTheStepHandedToIt) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    configure();
    start({"-p", "111", "-c", comm()});
    ASSERT_TRUE(startd->waitFor(129)) << log();
    // The starter opens its socket before it announces itself, so waiting for 129 is enough to
    // know that the job can be sent.
    MachineQueue *q =
        new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(starterSocket().c_str()), 0);
    Event done;
    q->enQueue(new HandJob(makeJob(), &done), nullptr);
    EXPECT_EQ(done.wait(), 1);
    // The queue is let go only after the wait, when the transaction has been destroyed and done
    // posted to.
    q->rel_ref(nullptr);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_EQ(states(), (std::vector<long long>{Status::READY, Status::RUNNING, Status::COMPLETED}));
    EXPECT_TRUE(std::filesystem::exists(home + "/ran"));
    // Nothing went to standard error: the empty file is removed, the output stays.
    EXPECT_FALSE(std::filesystem::exists(home + "/task.err"));
    EXPECT_TRUE(std::filesystem::exists(home + "/task.out"));
}

// Well-formed orders from the wrong sender: the owner may run the step but not command its
// starter. Both sockets are tried, the one for the daemon with 89 and the one for the step's child
// with 87.
TEST_F(StarterStepTest, OrdersFromAnotherLocalUserAreRefused) {
    writeScript(home + "/task.sh", "echo up > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }))
        << log();
    // The owner itself sends a complete order on the execute-node daemon's socket, and a start-up
    // failure report from outside the step on the child socket.
    std::vector<std::string> paths = {starterSocket(), comm() + "/.n1.7.0_child_sun"};
    // The connections are made as the owner on a thread of their own, so the test itself stays
    // root for the orders that follow. The number of accepted orders comes back as the result.
    int accepted = as_user_on_thread(owner->user(), [&] {
        int ok = 0;
        for (const std::string &path : paths) {
            MachineQueue *mq =
                new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(path.c_str()), 0);
            mq->setSynchronous(true);
            Event ev;
            mq->enQueue(new StarterAsk(path == paths[0] ? 89 : 87, &ev, {1}), nullptr);
            // Only an answer of 1 counts as accepted. A refusal and a broken connection both leave
            // the count as it is.
            if (ev.wait() == 1) ok++;
            mq->rel_ref(nullptr);
        }
        return ok;
    });
    EXPECT_EQ(accepted, 0);
    // Nothing changed: the step still runs.
    EXPECT_EQ(lastOf(states()), Status::RUNNING);
    EXPECT_EQ(ask(75), 1);
    EXPECT_NE(log().find("Transaction 89 refused"), std::string::npos) << log();
    EXPECT_NE(log().find("Startup failure report from uid " + std::to_string(owner->user().uid)),
              std::string::npos)
        << log();
    // The same order 89, this time sent by root, ends the step. This shows that the earlier
    // refusal was about the sender and not about the order or the state of the step.
    ask(89, {}, false);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_EQ(lastOf(states()), Status::COMPLETED);
}

// The starter fetches the executable from s1 with 59, stores it in the step's directory under
// execute and runs that copy as the owner. The path in the job gives only the name of the copy,
// here prog.
TEST_F(StarterStepTest, StepThatIsNotCheckpointableRunsTheExecutablePulledFromTheJobQueueDaemon) {
    TestMunged munged;
    std::string why;
    if (!munged.start(&why)) GTEST_SKIP() << why;
    // Two processes have to agree on the munge socket: the test process, which plays s1 and gets
    // it here and in the text loaded below, and the starter, which gets it through configure().
    AuthSettings::setMungeSocket(munged.socket().c_str());
    std::string sAddr = zvtest::loopback_block("127.62") + "2";
    std::ofstream(dir + "/hosts") << "127.0.0.1 n1\n" << sAddr << " s1\n";
    ConfigGeneration *g = new ConfigGeneration();
    std::string cfg =
        "MACHINE_LIST = n1 s1\nHOSTS_FILE = " + dir + "/hosts\nMUNGE_SOCKET = " + munged.socket() + "\n";
    g->loadText(cfg.c_str(), "", "n1");
    ZvConfig::install(g);
    std::string spooled = dir + "/spooled";
    // Leaves its mark in the working directory with the user id, so staged.out proves both that
    // the fetched copy ran and as whom.
    writeScript(spooled, "#!/bin/sh\necho staged $(id -u) > staged.out\n");
    TestPeer schedd("s1", sAddr);
    schedd.leg(59, "GetExecutable", TestPeer::fields("s"), [&](ZvStream &s, const PeerRecord &, int) {
        // The 1 says that the file exists and ends its own record. The content is sent after it on
        // the same connection.
        s.encode();
        int found = 1;
        if (!s.route(found) || !s.endofrecord(true)) return false;
        FileDesc *fd = FileDesc::open(spooled.c_str(), O_RDONLY);
        NetFile nf(string(spooled.c_str()), fd, &s);
        bool ok = nf.send() > 0;
        delete fd;
        return ok;
    });
    int port = schedd.listen(0);
    ASSERT_GT(port, 0);
    checkpoint = 2;
    // Not a file on this machine that the test has made: the program's content comes over leg 59.
    // The empty task means that it gets no arguments.
    executable = "/home/somewhere/prog";
    task = "";
    // Written only now because the port is known only once the peer listens.
    configure("MACHINE_LIST = n1 s1\nSCHEDD_STREAM_PORT = " + std::to_string(port) +
              "\nMUNGE_SOCKET = " + munged.socket() + "\n");
    ASSERT_EQ(runStep(), 0) << log();
    ASSERT_TRUE(schedd.waitFor(59));
    EXPECT_EQ(schedd.records()[0].strings[0], "n1.7.0");
    EXPECT_EQ(schedd.records()[0].uid, 0) << "the connection is root's";
    EXPECT_EQ(slurpFile(home + "/staged.out"), "staged " + std::to_string(owner->user().uid) + "\n") << log();
    struct stat st;
    // The copy has the last part of the job's path as its name. It must belong to the owner,
    // although root fetched it.
    ASSERT_EQ(stat((dir + "/execute/n1.7.0/prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner->user().uid);
    EXPECT_EQ(lastOf(states()), Status::COMPLETED);
    AuthSettings::reset();
}

// Two rounds with the same job, whose flag makes the starter ask s1 for the credentials. In the
// second round the peer listens but has no leg for 81, so the step is rejected for want of an
// answer, not because nobody could be reached.
TEST_F(StarterStepTest, CredentialsTheJobQueueDaemonHoldsAreFetchedOrTheStepIsRejected) {
    TestMunged munged;
    std::string why;
    if (!munged.start(&why)) GTEST_SKIP() << why;
    AuthSettings::setMungeSocket(munged.socket().c_str());
    std::string sAddr = zvtest::loopback_block("127.62") + "3";
    std::ofstream(dir + "/hosts") << "127.0.0.1 n1\n" << sAddr << " s1\n";
    ConfigGeneration *g = new ConfigGeneration();
    std::string cfg =
        "MACHINE_LIST = n1 s1\nHOSTS_FILE = " + dir + "/hosts\nMUNGE_SOCKET = " + munged.socket() + "\n";
    g->loadText(cfg.c_str(), "", "n1");
    ZvConfig::install(g);
    credential_flags = 0x1;
    for (bool answered : {true, false}) {
        // A new peer in each round, so the second one starts without the leg and without old
        // records. Its port can differ, which is why the configuration is written again below.
        TestPeer schedd("s1", sAddr);
        if (answered)
            schedd.leg(81, "GetCredentials", TestPeer::fields("s"),
                       [&](ZvStream &s, const PeerRecord &, int) {
                           Credential *c = Credential::allocate();
                           c->uname = owner->name().c_str();
                           c->uid = static_cast<int>(owner->user().uid);
                           c->gid = static_cast<int>(owner->user().gid);
                           s.encode();
                           bool ok = Element::route_encode(s, c) && s.endofrecord(true);
                           zv_release_element(c);
                           return ok;
                       });
        int port = schedd.listen(0);
        ASSERT_GT(port, 0);
        configure("MACHINE_LIST = n1 s1\nSCHEDD_STREAM_PORT = " + std::to_string(port) +
                  "\nMUNGE_SOCKET = " + munged.socket() + "\n");
        ASSERT_EQ(runStep(), 0) << log();
        if (answered) {
            ASSERT_TRUE(schedd.waitFor(81));
            EXPECT_EQ(schedd.records()[0].strings[0], "n1.7.0");
            EXPECT_EQ(schedd.records()[0].uid, 0);
            EXPECT_EQ(lastOf(states()), Status::COMPLETED) << log();
            EXPECT_TRUE(std::filesystem::exists(home + "/ran"));
            // Removed so that the check for its absence in the second round tells something about
            // that round.
            std::filesystem::remove(home + "/ran");
        } else {
            EXPECT_EQ(lastOf(states()), Status::REJECTED) << log();
            EXPECT_NE(lastMessage().find("Cannot get user credentials from Schedd."), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
        }
    }
    AuthSettings::reset();
}

TEST_F(StarterStepTest, StartupMailAndTheClassNiceFollowTheStepsSettings) {
    // The entry applies because makeJob() puts the step in class small. Its nice value of 5 should
    // reach both the process and the variable the task sees.
    std::ofstream(dir + "/Zelva_admin") << "small: type = class\n    nice = 5\n";
    // Field 19 of the stat file is the nice value. Counting by blanks works because the shell's
    // name, in field 2, contains none. With a value of 5 the line reads "nice=5 5".
    writeScript(home + "/task.sh", "echo nice=$(cut -d' ' -f19 /proc/$$/stat) $ZELVA_STEP_NICE\n");
    task = "task.sh";
    for (int n : {StepVars::NOTIFY_START, StepVars::NOTIFY_NEVER}) {
        // Emptied in each round, or the mail of the first would be counted in the second, which
        // expects none.
        std::filesystem::remove_all(dir + "/mail");
        std::filesystem::create_directories(dir + "/mail");
        notification = n;
        configure("ADMIN_FILE = " + dir + "/Zelva_admin\n");
        ASSERT_EQ(runStep(), 0) << log();
        EXPECT_EQ(slurpFile(home + "/task.out"), "nice=5 5\n") << log();
        std::vector<std::string> mails;
        for (auto &e : std::filesystem::directory_iterator(dir + "/mail"))
            mails.push_back(slurpFile(e.path()));
        if (n == StepVars::NOTIFY_NEVER) {
            // The text after the check is evaluated only when it fails, and then there is a first
            // mail to show.
            EXPECT_TRUE(mails.empty()) << mails[0];
            continue;
        }
        ASSERT_EQ(mails.size(), 1u) << log();
        const std::string &m = mails[0];
        EXPECT_NE(m.find("To: " + owner->name()), std::string::npos) << m;
        EXPECT_NE(m.find("Subject: jobname"), std::string::npos) << m;
        for (const char *line : {"Zelvane Job Step: stepname", "Your job step, \"n1.7.0\" has started.",
                                 "Starter Information:", "       Executable: /bin/sh",
                                 "    Job Step Type: NonParallel", "     Machine Name: n1"})
            EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
    }
}

TEST_F(StarterStepTest, AccountingProgramThatCannotStartLeavesTheStepRunningAndAccountingOff) {
    // The step asks for the node for itself, and the configuration below turns on accounting for
    // such steps. Together they make the starter try to run a program that it cannot start here.
    node_usage = Step::NOT_SHARED;
    configure("TS_EXCLUSIVE_ACCOUNTING = true\n");
    ASSERT_EQ(runStep(), 0) << log();
    EXPECT_EQ(lastOf(states()), Status::COMPLETED) << log();
    EXPECT_TRUE(std::filesystem::exists(home + "/ran"));
    EXPECT_TRUE(std::filesystem::exists(admin_home + "/prolog.out")) << "the prolog still ran";
    EXPECT_NE(lastMessage().find("start TS exclusive accounting"), std::string::npos) << lastMessage();
    // Recorded off: no program turns it off at the end.
    EXPECT_EQ(log().find("EJEJEJEJ"), std::string::npos) << log();
    StatusFile f(string("n1.7.0"), string((dir + "/execute").c_str()));
    // Set to -1 so that a restore that fills in nothing is not mistaken for a recorded 0.
    int on = -1;
    EXPECT_EQ(f.restore(7, on), 0);
    EXPECT_EQ(on, 0);
}

namespace {

// 78 as the execute-node daemon sends it: the limit's type, then the limit record; no answer.
class LimitOrder : public OutboundTransAction {
public:
    // The limit is allocated here and released in the destructor, so the caller passes plain
    // numbers only. The event is the caller's.
    LimitOrder(int type, int resource, long long soft, long long hard, Event *done)
        : OutboundTransAction(78, SOCKET_STREAM), type_(type), done_(done) {
        routeCodes(4, 5);
        limit_ = ZvLimit::allocate();
        limit_->resource = resource;
        limit_->setLabels();
        limit_->soft = soft;
        limit_->hard = hard;
    }
    ~LimitOrder() override {
        zv_release_element(limit_);
        // This order has no answer, so what is posted is the transaction's own status. 1 means
        // that the record was sent, not that the starter has acted on it.
        done_->do_post(status_);
    }
    int do_command() override {
        stream_->encode();
        bool ok =
            stream_->route(type_) && Element::route_encode(*stream_, limit_) && stream_->endofrecord(true);
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    int type_;
    ZvLimit *limit_;
    Event *done_;
};

struct LimitCase {
    int type;         // what the daemon found exceeded
    const char *sig;  // what the task saw (its trap), empty: nothing it could catch
    int final_state;
    const char *message;
};

}  // namespace

class StarterLimitTest : public StarterStepTest, public ::testing::WithParamInterface<LimitCase> {};

// The trap notes the signal, restores the default and sends it to the shell again, so the task
// really dies by SIGXCPU. Leaving the trap with exit would look like a normal end. A hard limit
// leaves no trace in sig, because its signal cannot be caught.
TEST_P(StarterLimitTest, ExceededStepLimitEndsTheStepAsTheLimitSays) {
    const LimitCase &c = GetParam();
    // A soft limit's SIGXCPU ends the task by that signal; a hard limit's SIGKILL cannot be caught.
    writeScript(home + "/task.sh",
                "trap 'echo XCPU >> sig; trap - XCPU; kill -XCPU $$' XCPU\n"
                "echo up > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }))
        << log();
    MachineQueue *q =
        new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(starterSocket().c_str()), 0);
    Event done;
    // The order alone sets things going: the task has not used 60 seconds of CPU time. Both
    // numbers return in the message as "Soft limit 60, Hard limit 120".
    q->enQueue(new LimitOrder(c.type, ZvLimit::TASK_CPU, 60, 120, &done), nullptr);
    EXPECT_EQ(done.wait(), 1);
    q->rel_ref(nullptr);
    EXPECT_EQ(waitExit(), 0) << log();
    EXPECT_EQ(lastOf(states()), c.final_state) << log();
    EXPECT_NE(lastMessage().find(c.message), std::string::npos) << lastMessage();
    EXPECT_EQ(slurpFile(home + "/sig"), c.sig);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StarterLimitTest,
    ::testing::Values(LimitCase{0, "", Status::REMOVED,
                                "Hard taskCpuLimit limit exceeded. Soft limit 60, Hard limit 120"},
                      LimitCase{1, "XCPU\n", Status::REMOVED,
                                "Soft taskCpuLimit limit exceeded. Soft limit 60, Hard limit 120"}),
    [](const ::testing::TestParamInfo<LimitCase> &i) { return std::to_string(i.param.type); });

// The task is stopped when the removal comes. The order must reach it all the same, and the last
// report has to name the removal and not the state it was in.
TEST_F(StarterStepTest, PreemptedStepThatIsRemovedEndsRemovedNotPreempted) {
    writeScript(home + "/task.sh", "echo up > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }))
        << log();
    ask(95, {}, false);
    ASSERT_TRUE(eventually([&] { return lastOf(states()) == Status::PREEMPTED; })) << log();
    // A second preempt changes nothing and sends nothing.
    ask(95, {}, false);
    EXPECT_EQ(ask(75), 1);
    kill(pid, SIGINT);
    EXPECT_EQ(waitExit(), 0) << log();
    // The exact list shows that the second preempt sent no second PREEMPTED, and that the step was
    // not reported as RUNNING on its way out.
    EXPECT_EQ(states(),
              (std::vector<long long>{Status::READY, Status::RUNNING, Status::PREEMPTED, Status::REMOVED}));
}

// The task's CPUs: the CPU usage its instance brought with the start order becomes the task's
// affinity (and, with memory affinity required, its memory policy) before its program runs.
struct RSetCase {
    const char *name;
    int setting;            // RSET_SUPPORT of the node
    int type;               // the step's rset
    int memory;             // its memory affinity
    std::vector<int> cpus;  // positions in the CPUs this test may use; -1: a CPU no machine has
    std::vector<int> mcms;  // the usage's modules
    bool bound;             // the task runs on exactly those CPUs
    bool bias;              // NUMA_BIAS=MCM in its environment
    bool bind;              // its memory is bound
    const char *refusal;    // the start fails with this (empty: it runs)
    bool in_usage = false;  // the CPUs come on the node's machine usage, not the instance
};

class StarterRSetTest : public StarterStepTest, public ::testing::WithParamInterface<RSetCase> {};

TEST_P(StarterRSetTest, TheTaskRunsOnTheCpusOfItsInstance) {
    const RSetCase &c = GetParam();
    // The CPUs are taken from what this process may use and not from what the machine has, so the
    // test also works where it is confined to a part of them.
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &mine)) allowed.push_back(i);
    // Four, because the highest position in the table is 3.
    if (allowed.size() < 4) GTEST_SKIP() << "the test needs 4 CPUs it may use; it has " << allowed.size();
    BitArray want(CPU_SETSIZE), all(CPU_SETSIZE);
    for (int p : c.cpus) {
        // With CPUs 4 to 7 allowed, the positions 1 and 3 become CPUs 5 and 7. A negative position
        // becomes 4000, which lies outside CPU_SETSIZE and so is kept out of want.
        task_cpus.push_back(p < 0 ? 4000 : allowed[p]);
        if (p >= 0) want.set(allowed[p]);
    }
    for (int a : allowed) all.set(a);
    task_mcms = c.mcms;
    cpus_in_usage = c.in_usage;
    rset_type = c.type;
    mem_affinity = c.memory;
    // grep is a child of the task's shell and inherits its CPUs, so its own status shows what the
    // task got. grep -c prints 0 when no mapping is bound. The last line is needed because this
    // script replaces the default task that makes ran.
    writeScript(home + "/task.sh",
                "grep Cpus_allowed_list /proc/self/status\n"
                "echo NUMA_BIAS=$NUMA_BIAS\n"
                "echo bound=$(grep -c bind: /proc/self/numa_maps)\n"
                "touch ran\n");
    task = "task.sh";
    configure("RSET_SUPPORT = " + std::to_string(c.setting) + "\n");
    ASSERT_EQ(runStep(), 0) << log();
    auto st = states();
    ASSERT_FALSE(st.empty()) << log();
    // A refused case ends here, as there is no output to look at. Its bound, bias and bind values
    // are therefore not checked.
    if (*c.refusal) {
        EXPECT_EQ(st.back(), Status::REJECTED) << log();
        EXPECT_NE(lastMessage().find(c.refusal), std::string::npos) << lastMessage() << "\n" << log();
        EXPECT_FALSE(std::filesystem::exists(home + "/ran"));
        return;
    }
    EXPECT_EQ(st.back(), Status::COMPLETED) << log();
    std::string out = slurpFile(home + "/task.out");
    // A task that is not bound keeps the CPUs the starter inherited from this process, which is
    // the full set collected above.
    std::string cpus = static_cast<string>(c.bound ? want : all).c_str();
    EXPECT_NE(out.find("Cpus_allowed_list:\t" + cpus + "\n"), std::string::npos) << cpus << "\n" << out;
    EXPECT_NE(out.find(c.bias ? "NUMA_BIAS=MCM\n" : "NUMA_BIAS=\n"), std::string::npos) << out;
    // Compares two truths: "bound=0" is missing exactly when the memory should be bound. The
    // number of bound mappings itself does not matter.
    EXPECT_EQ(out.find("bound=0\n") == std::string::npos, c.bind) << out;
    // The sets are recorded while the tasks run and given back once they have ended.
    if (c.bound && c.setting != 2) {
        EXPECT_NE(log().find("resource set n1.7.0.0 of zelva given back"), std::string::npos) << log();
    }
}

// These names become the test names, so they are single words of letters and digits. In the two
// refused cases the number in the message is the one the case asked for: module 63, and CPU 4000
// for the position -1.
INSTANTIATE_TEST_SUITE_P(
    RSets, StarterRSetTest,
    ::testing::Values(
        RSetCase{"ConsumableCpus",
                 1,
                 RSetReq::RSET_CONSUMABLE_CPUS,
                 McmReq::NOT_GIVEN,
                 {1, 3},
                 {},
                 true,
                 false,
                 false,
                 ""},
        RSetCase{"McmPreferredMemory",
                 0,
                 RSetReq::RSET_MCM_AFFINITY,
                 McmReq::MCM_MEM_PREF,
                 {0, 1},
                 {0},
                 true,
                 true,
                 false,
                 ""},
        RSetCase{"McmRequiredMemory",
                 0,
                 RSetReq::RSET_MCM_AFFINITY,
                 McmReq::MCM_MEM_REQ,
                 {2},
                 {0},
                 true,
                 true,
                 true,
                 ""},
        // Without modules in the usage the nodes come from the node tree (here the machine's own).
        RSetCase{"McmRequiredMemoryNodesOfTheCpus",
                 0,
                 RSetReq::RSET_MCM_AFFINITY,
                 McmReq::MCM_MEM_REQ,
                 {1, 3},
                 {},
                 true,
                 true,
                 true,
                 ""},
        RSetCase{"CpusOnTheNodesMachineUsage",
                 1,
                 RSetReq::RSET_CONSUMABLE_CPUS,
                 McmReq::NOT_GIVEN,
                 {0, 2},
                 {},
                 true,
                 false,
                 false,
                 "",
                 true},
        RSetCase{"MadeNotRecorded",
                 2,
                 RSetReq::RSET_CONSUMABLE_CPUS,
                 McmReq::NOT_GIVEN,
                 {0},
                 {},
                 true,
                 false,
                 false,
                 ""},
        RSetCase{
            "NotUsed", 3, RSetReq::RSET_CONSUMABLE_CPUS, McmReq::NOT_GIVEN, {1}, {}, false, false, false, ""},
        RSetCase{"MemoryOnAMissingNode",
                 0,
                 RSetReq::RSET_MCM_AFFINITY,
                 McmReq::MCM_MEM_REQ,
                 {0},
                 {63},
                 true,
                 true,
                 true,
                 "Cannot attach task 0 to its resource set: memory nodes 63 cannot be bound"},
        RSetCase{"ACpuNoMachineHas",
                 1,
                 RSetReq::RSET_CONSUMABLE_CPUS,
                 McmReq::NOT_GIVEN,
                 {-1},
                 {},
                 true,
                 false,
                 false,
                 "Cannot attach task 0 to its resource set: CPUs 4000 cannot be taken"}),
    [](const ::testing::TestParamInfo<RSetCase> &i) { return std::string(i.param.name); });

// A checkpoint record sent to the real starter on its socket, as another program of the node
// would: the library's sender reads the answer to a request into the record.
namespace {
class CkptRecordToStarter : public CkptUpdateOutboundTransaction {
public:
    // Takes a reference of its own, so the record lasts until the destructor, whatever the caller
    // does with its own.
    CkptRecordToStarter(CkptUpdateData *u, Event *done)
        : CkptUpdateOutboundTransaction(u, 4, 5), u_(u), done_(done) {
        u_->get_ref(nullptr);
    }
    ~CkptRecordToStarter() override {
        // The answer is read from the record before the reference is given up. It counts only if
        // the exchange succeeded; otherwise the waiter gets -100, which differs from both a
        // consent (1) and a refusal (0).
        done_->do_post(status_ == 1 ? u_->accepted : -100);
        u_->rel_ref(nullptr);
    }
    int reInit(int) override { return 0; }

private:
    CkptUpdateData *u_;
    Event *done_;
};

// Records the event alone, with -1 for an element of another type. The leg decides by this value
// whether an answer is due.
bool readCkptEvent(ZvStream &s, PeerRecord &r) {
    s.decode();
    Element *e = nullptr;
    if (!Element::route_decode(s, e) || !e) return false;
    auto *u = dynamic_cast<CkptUpdateData *>(e);
    r.ints = {u ? u->event : -1};
    zv_release_element(e);
    return s.skiprecord();
}
}  // namespace

TEST_F(StarterStepTest, ACheckpointRequestToTheStarterIsAnsweredWithTheNodesConsent) {
    writeScript(home + "/task.sh", "env > env.out\necho up > up\nwhile :; do sleep 0.05; done\n");
    task = "task.sh";
    configure();
    startd->leg(93, "CkptUpdate", &readCkptEvent, [](ZvStream &s, const PeerRecord &r, int) {
        // Only a request is answered. For other events nothing is written, and true says that the
        // exchange was in order.
        if (r.ints.empty() || r.ints[0] != CkptUpdateData::REQUEST) return true;
        s.encode();
        int v = 1;
        return s.route(v) && s.endofrecord(true);
    });
    start({"-p", "111", "-s", "n1.7.0", "-c", comm()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up") && states().size() >= 2; }))
        << log();
    // The step can be checkpointed: its task is told so.
    EXPECT_NE(slurpFile(home + "/env.out").find("\nCHECKPOINT=yes\n"), std::string::npos)
        << slurpFile(home + "/env.out");
    // Sends one request and returns what the starter put into accepted. The record is kept by the
    // reference taken here until the answer has been read, and each call uses its own record and
    // queue.
    auto request = [&] {
        CkptUpdateData *u = CkptUpdateData::allocate();
        u->get_ref(nullptr);
        u->step_id = "n1.7.0";
        u->event = CkptUpdateData::REQUEST;
        u->start_time = 1000;
        MachineQueue *q =
            new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, string(starterSocket().c_str()), 0);
        Event done;
        q->enQueue(new CkptRecordToStarter(u, &done), nullptr);
        int a = done.wait();
        q->rel_ref(nullptr);
        u->rel_ref(nullptr);
        return a;
    };
    // The starter asks its node (the stand-in consents) and answers 1; a second one is pending.
    EXPECT_EQ(request(), 1) << log();
    EXPECT_EQ(count(93), 1);
    // The starter answers this one itself while the first is pending. The count of 93 stays at 1,
    // so the node was not asked again.
    EXPECT_EQ(request(), 0) << log();
    EXPECT_EQ(count(93), 1);
    ask(89, {}, false);
    EXPECT_EQ(waitExit(), 0) << log();
}

namespace {

// A starter started with these ignored, as a master started under nohup or from a script has them.
const int kIgnoredAtStart[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};

// The two cases need the default action of different signals: one for the kill order, the other
// for the file-size limit.
struct IgnoredCase {
    const char *what;
    const char *body;  // the task's script after it noted its signals and wrote "up"
    bool killOrder;    // the node's kill order (SIGQUIT to the starter) once the task is up
    int final_state;
    const char *message;
};

// GoogleTest finds this function by its name and prints the case with it. Without it the parameter
// would be shown as raw bytes.
void PrintTo(const IgnoredCase &c, std::ostream *os) { *os << c.what; }

}  // namespace

class StarterIgnoredSignalsTest : public StarterStepTest, public ::testing::WithParamInterface<IgnoredCase> {
protected:
    // The starter inherits what the test process ignores at the fork: set around it only.
    pid_t startIgnoring(std::vector<std::string> args) {
        struct sigaction ign {
        }, old[std::size(kIgnoredAtStart)];
        ign.sa_handler = SIG_IGN;
        // An ignored signal stays ignored across fork and exec, while a handler would be reset.
        // The old actions are kept one by one and put back as soon as start() has returned, so the
        // test process ignores these signals only for that moment.
        for (size_t i = 0; i < std::size(kIgnoredAtStart); i++) sigaction(kIgnoredAtStart[i], &ign, &old[i]);
        pid_t p = start(std::move(args));
        for (size_t i = 0; i < std::size(kIgnoredAtStart); i++)
            sigaction(kIgnoredAtStart[i], &old[i], nullptr);
        return p;
    }
};

// Whatever the starter was started with, its task starts with every signal at its default and
// none blocked: a kill order ends it at once (not at the exit timer's SIGKILL two minutes later),
// and a file-size limit ends it by its signal, reported as that limit.
TEST_P(StarterIgnoredSignalsTest, TheTaskStartsWithDefaultSignals) {
    const IgnoredCase &c = GetParam();
    writeScript(home + "/task.sh",
                // Read by the shell itself (a child it forks may catch it with every
                // signal blocked around the fork).
                std::string("while read k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; done "
                            "< /proc/$$/status > sigs\necho up > up\n") +
                    c.body + "\n");
    task = "task.sh";
    // 8192 bytes hard and 4096 soft. head tries to write 16777216 and runs into the soft limit.
    // With SIGXFSZ ignored the write would just return an error, and head would end with an exit
    // code. The exec in that case makes head the task's own process, so its signal is the task's.
    limits[ZvLimit::FILE_SIZE] = {8192, 4096};
    configure();
    ASSERT_GT(startIgnoring({"-p", "111", "-s", "n1.7.0", "-c", comm()}), 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home + "/up"); })) << log();
    // Each mask has 16 hexadecimal digits, one bit per signal. All zeros means that nothing the
    // starter ignores or blocks was passed on.
    EXPECT_EQ(slurpFile(home + "/sigs"), "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n");
    if (c.killOrder) {
        // Only the kill order has to wait for the RUNNING report. The other task may end by itself
        // soon after it has written up.
        ASSERT_TRUE(eventually([&] { return states().size() >= 2; })) << log();
        kill(pid, SIGQUIT);
    }
    // Well inside the exit timer's two minutes, however busy the machine.
    EXPECT_EQ(waitExit(std::min(scaled_seconds(30), 100) * 1000), 0) << log();
    EXPECT_EQ(lastOf(states()), c.final_state) << log();
    EXPECT_NE(lastMessage().find(c.message), std::string::npos) << lastMessage();
}

// The empty message of the first case matches any text, so only its state is checked. The second
// ends as COMPLETED, and the limit is named in the message.
INSTANTIATE_TEST_SUITE_P(
    Ignored, StarterIgnoredSignalsTest,
    ::testing::Values(IgnoredCase{"kill order", "while :; do sleep 0.05; done", true, Status::REMOVED, ""},
                      IgnoredCase{"file-size limit", "exec head -c 16777216 /dev/zero > big", false,
                                  Status::COMPLETED, "Soft file limit exceeded."}),
    [](const ::testing::TestParamInfo<IgnoredCase> &i) { return std::to_string(i.index); });

// A prestarted starter told to vacate (or flush) its step before it holds its job has nothing to
// vacate: it ends, instead of staying on with its step vacating on the node for good.
TEST_F(StarterStepTest, APrestartedStarterVacatedBeforeItHoldsItsJobEnds) {
    startd->leg(129, "AvailableStarter", TestPeer::fields("i"), TestPeer::answers({1}));
    configure();
    // The two signals stand for the two orders: SIGTSTP is logged as a vacate, SIGUSR2 as a flush.
    // The starter must end with status 0 in both cases.
    for (int sig : {SIGTSTP, SIGUSR2}) {
        SCOPED_TRACE(strsignal(sig));
        // The peer's records add up over both rounds. Comparing with the count before the start
        // keeps the second round from taking the first starter's announcement for its own.
        int announced = count(129);
        start({"-p", "111", "-c", comm()});
        ASSERT_TRUE(eventually([&] { return count(129) > announced; })) << log();
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(waitExit(), 0) << log();
        EXPECT_NE(log().find(sig == SIGTSTP ? "received a vacate order before it holds its job"
                                            : "received a flush order before it holds its job"),
                  std::string::npos)
            << log();
        EXPECT_EQ(count(63), 0) << "nothing ran, nothing to report";
    }
}
