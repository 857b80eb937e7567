// Steps run through the real daemon and the real starter for a real user: a stand-in job queue
// daemon on the central manager's machine sends start and step orders and takes the status
// reports (63) and accounting updates (60) the node sends back.
#ifndef ZV_STARTD_TESTS_STEPSHARNESS_H
#define ZV_STARTD_TESTS_STEPSHARNESS_H

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "StartdHarness.h"
#include "StepGroups.h"
#include "TestPaths.h"
#include "TestUsers.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskInstance.h"
#include "model/job/TaskVars.h"
#include "model/request/CkptParms.h"
#include "stream/FileDesc.h"
#include "stream/NetFile.h"

namespace zvtest {

// One report as the stand-in job queue daemon read it.
struct Report {
    int number;
    std::string step;
    int code;
    std::string messages;
};

// A start order: the job in its stream form, then the node's answer.
class StartOrder : public OutboundTransAction {
public:
    StartOrder(Job *job, Event *done) : OutboundTransAction(3, SOCKET_STREAM), job_(job), done_(done) {
        routeCodes(2, 4);
        job_->get_ref(nullptr);
    }
    ~StartOrder() override {
        job_->rel_ref(nullptr);
        done_->do_post(answer_);
    }
    int do_command() override {
        stream_->encode();
        unsigned int saved = stream_->routeFlag();
        stream_->setRouteFlag(0x24000003);
        bool ok = Element::route_encode(*stream_, job_) && stream_->endofrecord(true);
        stream_->setRouteFlag(saved);
        stream_->decode();
        int a = -100;
        ok = ok && stream_->route(a) && stream_->skiprecord();
        if (ok) answer_ = a;
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    Job *job_;
    Event *done_;
    int answer_ = -100;
};

// A step order: the step id, optional ints, and an int answer when one is read.
class StepOrderAsk : public OutboundTransAction {
public:
    StepOrderAsk(int number, std::string step, std::vector<int> ints, bool answered, Event *done)
        : OutboundTransAction(number, SOCKET_STREAM),
          step_(std::move(step)),
          ints_(std::move(ints)),
          answered_(answered),
          done_(done) {
        routeCodes(2, 4);
    }
    ~StepOrderAsk() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        string id(step_.c_str());
        bool ok = stream_->route(id);
        for (int v : ints_) ok = ok && stream_->route(v);
        ok = ok && stream_->endofrecord(true);
        if (ok && answered_) {
            stream_->decode();
            int a = -100;
            ok = stream_->route(a) && stream_->skiprecord();
            if (ok) answer_ = a;
        } else if (ok) {
            answer_ = 0;
        }
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    std::string step_;
    std::vector<int> ints_;
    bool answered_;
    Event *done_;
    int answer_ = -100;
};

// 94 from the stand-in job queue daemon: a checkpoint order for the step; no answer.
class CkptOrderOut : public OutboundTransAction {
public:
    CkptOrderOut(const std::string &step, Event *done, int type = CkptParms::CONTINUE)
        : OutboundTransAction(94, SOCKET_STREAM), done_(done) {
        routeCodes(2, 4);
        p_ = new CkptParms();
        p_->step_id = string(step.c_str());
        p_->ckpt_type = type;
    }
    ~CkptOrderOut() override {
        zv_release_element(p_);
        done_->do_post(status_);
    }
    int do_command() override {
        stream_->encode();
        return status_ = Element::route_encode(*stream_, p_) && stream_->endofrecord(true) ? 1 : 0;
    }
    int reInit(int) override { return 0; }
    CkptParms *parms() { return p_; }

private:
    CkptParms *p_;
    Event *done_;
};

// The containers a step's starter made, left on the node: named after the step, the node and the
// starter's process id, so that other tests' steps of the same id, run alongside, are not counted.
inline std::vector<std::string> containersOf(const std::string &step, int starter, bool accounting = false) {
    std::vector<std::string> out;
    std::string name = containerName(step, "n1", starter);
    for (const std::string &p : containerParents(accounting)) {
        std::error_code ec;
        for (auto &e : std::filesystem::directory_iterator(p, ec))
            if (e.path().filename().string() == name) out.push_back(e.path().string());
    }
    return out;
}

class StepsTest : public StartdTest {
protected:
    static inline ScopedTestUser *owner = nullptr;
    static inline ScopedTestUser *admin = nullptr;
    static void SetUpTestSuite() {
        StartdTest::SetUpTestSuite();
        if (geteuid() != 0) return;
        owner = new ScopedTestUser("zvsd", "/nonexistent", false);
        admin = new ScopedTestUser("zvsa", "/nonexistent", false);
    }
    static void TearDownTestSuite() {
        delete owner;
        delete admin;
        owner = admin = nullptr;
        StartdTest::TearDownTestSuite();
    }

    void SetUp() override {
        StartdTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!owner || !owner->made() || !admin || !admin->made())
            GTEST_SKIP() << "cannot make test users (useradd)";
        chmod(dir.c_str(), 0755);
        for (const char *d : {"comm", "log", "execute", "release"}) chmod((dir + "/" + d).c_str(), 0755);
        home = dir + "/home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir + "/spool");
        chown(home.c_str(), owner->user().uid, owner->user().gid);
        schedd = std::make_unique<TestPeer>("cm", cmAddr);
        listenAsSchedd();
    }
    void TearDown() override {
        StartdTest::TearDown();
        schedd.reset();
        if (owner && owner->made()) killProcessesOf(owner->user().uid);
    }
    static void killProcessesOf(uid_t uid) {
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t p = atoi(e.path().filename().c_str());
            struct stat st;
            if (p > 1 && stat(e.path().c_str(), &st) == 0 && st.st_uid == uid) kill(p, SIGKILL);
        }
    }

    // The job queue daemon's legs: 63 and 60 answered by answer63 (1 by default), 115 refused.
    void listenAsSchedd(int port = 0) {
        schedd->leg(63, "JobStatus", &StepsTest::readStatus, [this](ZvStream &s, const PeerRecord &, int) {
            s.encode();
            int a = answer63;
            return s.route(a) && s.endofrecord(true);
        });
        schedd->leg(60, "AcctUpdate", &StepsTest::readAcct, TestPeer::answers({1}));
        schedd->leg(115, "SendJobObject", TestPeer::fields("s"), TestPeer::answers({0}));
        // The step's staged executable: the script its job was given.
        schedd->leg(
            59, "GetExecutable", TestPeer::fields("s"), [this](ZvStream &s, const PeerRecord &r, int) {
                std::string path = dir + "/spool/" + (r.strings.empty() ? std::string("none") : r.strings[0]);
                s.encode();
                int found = std::filesystem::exists(path) ? 1 : 0;
                if (!s.route(found) || !s.endofrecord(true)) return false;
                if (!found) return true;
                FileDesc *fd = FileDesc::open(path.c_str(), O_RDONLY);
                NetFile nf(string(path.c_str()), fd, &s);
                bool ok = nf.send() > 0;
                delete fd;
                return ok;
            });
        scheddPort = schedd->listen(port);
        ASSERT_GT(scheddPort, 0);
    }
    static void fromStatus(Element *e, PeerRecord &r) {
        Status *st = dynamic_cast<Status *>(e);
        r.ints.push_back(st ? st->state_code : -1);
        std::string msgs;
        if (st)
            for (int i = 0; i < st->messages.size(); i++) msgs += st->messages[i].c_str();
        r.strings.push_back(msgs);
    }
    // 63: step id, dispatch time, the status, end of record, an empty record.
    static bool readStatus(ZvStream &s, PeerRecord &r) {
        s.decode();
        string id;
        int dispatch = 0;
        Element *e = nullptr;
        if (!s.route(id) || !s.route(dispatch) || !Element::route_decode(s, e) || !s.skiprecord())
            return false;
        r.strings.push_back(id.c_str());
        fromStatus(e, r);
        zv_release_element(e);
        return s.skiprecord();
    }
    // 60: step id, the status with its usage.
    static bool readAcct(ZvStream &s, PeerRecord &r) {
        s.decode();
        string id;
        Element *e = nullptr;
        if (!s.route(id) || !Element::route_decode(s, e) || !s.skiprecord()) return false;
        r.strings.push_back(id.c_str());
        fromStatus(e, r);
        Status *st = dynamic_cast<Status *>(e);
        r.ints.push_back(st && st->dispatchUsage ? 1 : 0);
        zv_release_element(e);
        return true;
    }

    // The node runs the real starter; classes small and tiny are served here.
    void configure(const std::string &extra = "") {
        writeConfig("STARTER = " + zvTestBinDir() +
                    "/Zelva_starter\nCLASS = small(2) tiny(1)\nSCHEDD_STREAM_PORT = " +
                    std::to_string(scheddPort) + "\nSTARTER_LOG = " + dir +
                    "/log/StarterLog\nSTARTER_DEBUG = D_FULLDEBUG\n"
                    "PRESTARTED_STARTERS = 0\nZELVA_USER = " +
                    admin->name() + "\n" + extra);
    }

    // A step of job cm.<job> for the owner: one task on n1 running the script.
    Job *makeJob(int job, const std::string &script, int dispatch = 1000) {
        Job *j = Job::allocate();
        j->get_ref(nullptr);
        j->submit_host = "cm";
        j->schedd_host = string(schedd_host.c_str());
        j->name = "job";
        j->job_no = job;
        Credential *c = Credential::allocate();
        c->uname = owner->name().c_str();
        c->uid = uid >= 0 ? uid : static_cast<int>(owner->user().uid);
        c->gid = static_cast<int>(owner->user().gid);
        j->setCredential(c);
        JobStep *s = static_cast<JobStep *>(Step::allocate());
        s->step_no = 0;
        s->_id = string::format("cm.%d.0", job);
        s->name = "step";
        s->dispatch_time = dispatch;
        s->job_key = job_key;
        s->step_mode = Step::SERIAL;
        StepVars *v = s->stepVars();
        v->iwd = home.c_str();
        v->in = "/dev/null";
        v->out = "task.out";
        v->err = "task.err";
        v->class_name = string(job_class.c_str());
        v->checkpoint = checkpoint;
        Node *n = Node::allocate();
        Task *t = Task::allocate();
        t->num_tasks = 1;
        t->parallelType = Task::MASTER;
        // The job queue daemon hands the starter the script as the step's executable.
        std::string spooled = dir + "/spool/" + string::format("cm.%d.0", job).c_str();
        std::ofstream(spooled) << "#!/bin/sh\n" << script << "\n";
        chmod(spooled.c_str(), 0755);
        t->taskVars()->executable = "/spool/prog";
        TaskInstance *ti = TaskInstance::allocate();
        ti->index = 0;
        ti->machine_name = "n1";
        t->instances->append(ti);
        n->tasks->append(t);
        s->nodes->append(n);
        if (!status_machine.empty()) {
            Status *st = Status::allocate();
            st->machine_name = status_machine.c_str();
            st->state_code = Status::PENDING;
            st->dispatch_time = dispatch;
            s->machines->append(st);
        }
        j->addStep(s);
        return j;
    }
    int startOrder(Job *job) {
        Event done;
        schedd->send(new StartOrder(job, &done), nodeAddr, startdPort);
        int a = done.wait();
        job->rel_ref(nullptr);
        return a;
    }
    int order(int number, const std::string &step, std::vector<int> ints = {}, bool answered = true) {
        Event done;
        schedd->send(new StepOrderAsk(number, step, std::move(ints), answered, &done), nodeAddr, startdPort);
        return done.wait();
    }

    std::vector<Report> reports(int number = 63) {
        std::vector<Report> out;
        for (auto &r : schedd->records())
            if (r.number == number && !r.strings.empty() && !r.ints.empty())
                out.push_back({r.number, r.strings[0], static_cast<int>(r.ints[0]),
                               r.strings.size() > 1 ? r.strings[1] : std::string()});
        return out;
    }
    std::vector<int> codes(const std::string &step, int number = 63) {
        std::vector<int> out;
        for (auto &r : reports(number))
            if (r.step == step) out.push_back(r.code);
        return out;
    }
    bool reported(const std::string &step, int code, int number = 63, int ms = 60000) {
        return eventually(
            [&] {
                for (int c : codes(step, number))
                    if (c == code) return true;
                return false;
            },
            ms);
    }
    std::string message(const std::string &step, int code) {
        for (auto &r : reports())
            if (r.step == step && r.code == code) return r.messages;
        return "";
    }
    // Every starter log, for a failure's message.
    // The daemon merges a starter's own log into the common one (appended, then removed): each
    // starter's own is read first and the common one last, so a merge in between loses no line.
    std::string starterLogs() const {
        std::vector<std::string> names;
        for (auto &e : std::filesystem::directory_iterator(dir + "/log"))
            if (e.path().filename().string().rfind("StarterLog", 0) == 0)
                names.push_back(e.path().filename());
        // A starter's own log is "StarterLog." and its pid.
        auto common = [](const std::string &n) {
            const std::string own = "StarterLog.";
            return n.size() <= own.size() || n.compare(0, own.size(), own) != 0 ||
                   !isdigit(static_cast<unsigned char>(n[own.size()]));
        };
        std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
            return std::make_pair(common(a), a) < std::make_pair(common(b), b);
        });
        std::string out;
        for (const std::string &n : names) out += "--- " + n + "\n" + slurp(dir + "/log/" + n);
        return out;
    }
    // Whether the process of that pid and start time still runs.
    static bool runs(pid_t pid, unsigned long long start) { return start && startTimeOf(pid) == start; }
    // The running processes of a user.
    static int processesOfOwner(uid_t uid) {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t p = atoi(e.path().filename().c_str());
            struct stat st;
            if (p > 1 && stat(e.path().c_str(), &st) == 0 && st.st_uid == uid && startTimeOf(p)) n++;
        }
        return n;
    }
    bool exists(const std::string &rel) const { return std::filesystem::exists(dir + "/" + rel); }
    // The starter's process id of a step, from the daemon's log.
    int starterOf(const std::string &step) {
        std::string l = log();
        std::string key = "JOB_START: Step " + step + ": Starting. Starter process id = ";
        size_t at = l.rfind(key);
        return at == std::string::npos ? -1 : atoi(l.c_str() + at + key.size());
    }

public:
    std::unique_ptr<TestPeer> schedd;
    int scheddPort = -1;
    std::atomic<int> answer63{1};
    std::string home;
    std::string schedd_host = "cm";
    std::string status_machine = "n1";
    std::string job_class = "small";
    int checkpoint = 2;
    int job_key = -1;
    int uid = -1;
};

}  // namespace zvtest

#endif
