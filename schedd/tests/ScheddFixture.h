// The real job queue daemon on loopback addresses of its own, with the negotiator stand-in, a
// private munged, a test user who owns the jobs and a submitter on a third address.
#ifndef ZV_SCHEDD_TESTS_SCHEDDFIXTURE_H
#define ZV_SCHEDD_TESTS_SCHEDDFIXTURE_H

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FreePort.h"
#include "LoopbackBlocks.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "api/JobSubmitter.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/machine/Machine.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"
#include "util/SimpleVector.h"

namespace zvtest {

inline std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ScheddFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        munged = new TestMunged;
        have_munge = munged->start(&why);
        if (have_munge) AuthSettings::setMungeSocket(munged->socket().c_str());
        owner = new ScopedTestUser("zvsd", "/nonexistent", false);
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
    }
    static void TearDownTestSuite() {
        // The registry lives as long as the process: the machines made here stay reachable.
        static SimpleVector<ZvMachine *> *held = new SimpleVector<ZvMachine *>;
        Machine::machineList(*held);
        delete owner;
        owner = nullptr;
        delete munged;
        munged = nullptr;
        HostsFile::usePath("");
    }

    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's peers must be root on their machines; run the tests as root";
        if (!have_munge) GTEST_SKIP() << why;
        if (!owner || !owner->made()) GTEST_SKIP() << "no test user could be made (useradd)";
        AuthSettings::setEnabled(true);
        // A block of addresses per test process, so that test programs run side by side.
        std::string block = zvtest::loopback_block("127.16");
        schedd_addr = block + "2";
        cm_addr = block + "3";
        submit_addr = block + "4";
        cm = std::make_unique<TestNegotiator>("zcm", cm_addr);
        nport = cm->listen(0);
        cport = cm->listen(0);
        ASSERT_GT(nport, 0);
        ASSERT_GT(cport, 0);
        sport = free_port(schedd_addr);
        stport = free_port(schedd_addr);
        mkdir(spool().c_str(), 0700);
        std::ofstream(tmp / "hosts") << schedd_addr << " zs1\n"
                                     << cm_addr << " zcm\n"
                                     << submit_addr << " zsub\n";
        writeConfig("");
        fixture_timeout = NetRecordStream::timeout_interval;
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            child = -1;
        }
        cm.reset();
        // The stand-in's threads are gone: the fixture's time-out comes back for the next case.
        if (fixture_timeout > 0 && NetRecordStream::timeout_interval != fixture_timeout)
            NetRecordStream::timeout_interval = fixture_timeout;
    }

    // The stream time-out of this process's connections (the stand-in's and the test's own
    // commands) for one case, before the daemon starts. The stand-in is made again on its ports
    // with it, as its threads read the time-out for every connection they take.
    void useStreamTimeout(int seconds) {
        cm.reset();
        NetRecordStream::timeout_interval = seconds;
        cm = std::make_unique<TestNegotiator>("zcm", cm_addr);
        ASSERT_EQ(cm->listen(nport), nport);
        ASSERT_EQ(cm->listen(cport), cport);
    }

    void writeConfig(const std::string &more) {
        std::ofstream(tmp / "Zelva_config")
            << "MACHINE_LIST = zs1 zcm zsub\nCENTRAL_MANAGER_LIST = zcm\nHOSTS_FILE = " << (tmp / "hosts")
            << "\nMUNGE_SOCKET = " << munged->socket() << "\nNEGOTIATOR_STREAM_PORT = " << nport
            << "\nCOLLECTOR_STREAM_PORT = " << cport << "\nSCHEDD_STREAM_PORT = " << sport
            << "\nSCHEDD_STATUS_PORT = " << stport << "\nSPOOL = " << spool()
            << "\nSCHEDD_LOG = " << (tmp / "SchedLog")
            << "\nSCHEDD_DEBUG = D_SCHEDD D_FULLDEBUG\nHISTORY = " << (tmp / "history")
            << "\nLOG = " << tmp.path()
            << "\nprint_btree_info_schedd = true\nSCHEDD_INTERVAL = 0\nACCT = A_ON\nOUTBOUND_RETRY_BASE = "
               "1\nOUTBOUND_RETRY_CAP = 1\n"
            << more;
        ASSERT_GE(ZvConfig::load((tmp / "Zelva_config").c_str()), 0);
    }

    std::string spool() const { return tmp / "spool"; }
    std::string log() const { return slurp(tmp / "SchedLog"); }

    // Starts the daemon and waits for its reset (the count-th 22 the stand-in has had).
    void start() {
        resets++;
        std::string bin = zvTestBinDir();
        bin += "/Zelva_schedd";
        std::vector<std::string> env = {"ZELVA_CONFIG=" + (tmp / "Zelva_config"), "ZELVA_HOSTNAME=zs1"};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "ZELVA_", 6) != 0) env.push_back(*e);
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execle(bin.c_str(), "Zelva_schedd", "-f", static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        ASSERT_TRUE(cm->waitFor(22, resets)) << "the daemon did not come up:\n" << log();
    }
    // Ends it with sig and answers its exit status (as TestChild's exit_code).
    int stop(int sig) {
        kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
    }

    JobSubmitter submitter() {
        JobSubmitter s(schedd_addr, sport);
        s.setSourceAddress(submit_addr);
        return s;
    }
    // A batch job of the test user with steps and executables.
    // Job 41 of this daemon with all its steps completed, as the queue would hold it.
    static Job *completedJob(int steps) {
        Job *j = makeJob(41, steps, 1);
        j->schedd_host = "zs1";
        j->jobqueue_key = 41;
        UiLink<Step> *cur = nullptr;
        for (Step *s = j->getFirstStep(cur); s; s = j->getNextStep(cur)) {
            s->job(j);
            s->state_code = Step::STATE_COMPLETED;
        }
        return j;
    }
    static Job *makeJob(int number, int steps, int exes) {
        Job *j = Job::allocate();
        j->job_no = number;
        j->schedd_host = "elsewhere";
        j->name = "t";
        Credential *c = Credential::allocate();
        c->uname = owner->user().name.c_str();
        c->uid = (int)owner->user().uid;
        c->gid = (int)owner->user().gid;
        j->setCredential(c);
        for (int i = 0; i < steps; i++) {
            Step *s = Step::allocate();
            s->step_no = i;
            s->state_code = Step::STATE_RUNNING;  // the daemon takes every step as Idle
            j->addStep(s);
        }
        j->executables = exes;
        j->get_ref(nullptr);
        return j;
    }
    std::string executable(const std::string &name, size_t bytes) {
        std::string path = tmp / name;
        std::ofstream f(path);
        for (size_t i = 0; i < bytes; i++) f.put(static_cast<char>('a' + i % 26));
        return path;
    }
    // Submits a job of n steps with one executable; answers its number, -1 when refused.
    int submit(int steps = 1) {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        if (s.getJobId(host, number) != 0 || number < 0) return -1;
        Job *j = makeJob(number, steps, 1);
        int first = -1, final_answer = -1;
        int r = s.sendJob(j, {executable("exe", 1000)}, first, final_answer);
        j->rel_ref(nullptr);
        return r == 0 ? number : -1;
    }
    // The spool's job files (the job queue's own files left out).
    std::set<std::string> spoolFiles() {
        std::set<std::string> out;
        if (DIR *d = opendir(spool().c_str())) {
            while (dirent *e = readdir(d))
                if (!strncmp(e->d_name, "job", 3) && strncmp(e->d_name, "job_queue", 9))
                    out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }
    // The jobs the daemon holds, as 25 gives them (the queue is let go again with 118).
    std::vector<std::string> heldJobs() {
        std::vector<std::string> ids;
        EXPECT_TRUE(cm->sendAllJobs(schedd_addr, sport, ids));
        EXPECT_EQ(cm->sendEmpty(118, schedd_addr, sport), 1);
        return ids;
    }

    int fixture_timeout = 0;
    static TestMunged *munged;
    static bool have_munge;
    static std::string why;
    static ScopedTestUser *owner;

    TempDir tmp{"zv-schedd"};
    std::string schedd_addr, cm_addr, submit_addr;
    std::unique_ptr<TestNegotiator> cm;
    int nport = 0, cport = 0, sport = 0, stport = 0;
    pid_t child = -1;
    int resets = 0;
};

inline TestMunged *ScheddFixture::munged = nullptr;
inline bool ScheddFixture::have_munge = false;
inline std::string ScheddFixture::why;
inline ScopedTestUser *ScheddFixture::owner = nullptr;

}  // namespace zvtest

#endif
