// The real job queue daemon with the real negotiator: the negotiator places the daemon's jobs on an
// execute node (a stand-in, which reports its machine and the steps' progress) and the two daemons
// carry each step from its start order to its end, with the reports both ways, history and mail.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <memory>

#include "LoopbackBlocks.h"
#include "ScheddFixture.h"
#include "ScheddStandIn.h"
#include "SerialNode.h"
#include "StartdStandIn.h"
#include "TestChild.h"
#include "TestPaths.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/Status.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "store/HistoryReader.h"

using namespace zvtest;

namespace {

class Pair : public ScheddFixture {
protected:
    void SetUp() override {
        ScheddFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The real negotiator takes the central manager's address and ports.
        cm.reset();
        std::string block = zvtest::loopback_block("127.16");
        node_addr = block + "5";
        startd_port = free_port(node_addr);
        master = std::make_unique<MasterStandIn>("zcm", cm_addr);
        // Port 0 lets the system choose; the number that comes back goes into the configuration,
        // so the master has to listen before that is written.
        master_port = master->listen(0);
        ASSERT_GT(master_port, 0);
        std::ofstream(tmp / "hosts") << schedd_addr << " zs1\n"
                                     << cm_addr << " zcm\n"
                                     << submit_addr << " zsub\n"
                                     << node_addr << " zx1\n";
        std::ofstream(tmp / "Zelva_admin") << "default: type = user\n  maxjobs = -1\n";
        mkdir((tmp / "mail").c_str(), 0700);
        std::string sink = tmp / "mailsink";
        // Stands in for the mail program and saves its standard input. $$ is the process id of the
        // shell, so a run with id 4711 writes m.4711 and mails() can count the files.
        std::ofstream(sink) << "#!/bin/sh\nexec cat > \"" << (tmp / "mail") << "/m.$$\"\n";
        // The temporary stream above closed at the end of its statement, so the script is complete
        // by the time it becomes executable.
        chmod(sink.c_str(), 0755);
        writeConfig("MACHINE_LIST = zs1 zcm zsub zx1\nSTARTD_STREAM_PORT = " + std::to_string(startd_port) +
                    "\nMASTER_STREAM_PORT = " + std::to_string(master_port) +
                    "\nADMIN_FILE = " + (tmp / "Zelva_admin") + "\nCOMM = " + tmp.path() +
                    "\nNEGOTIATOR_LOG = " + (tmp / "NegotiatorLog") +
                    "\nNEGOTIATOR_DEBUG = D_FULLDEBUG D_NEGOTIATE\nMAIL_PROGRAM = " + (tmp / "mailsink") +
                    "\nNEGOTIATOR_INTERVAL = 1\nZELVA_ADMIN = root\n");
        node = std::make_unique<StartdStandIn>("zx1", node_addr);
        ASSERT_EQ(node->listen(startd_port), startd_port);
    }
    void TearDown() override {
        // The check matters: negotiator is -1 until startPair has run, and kill with -1 would
        // signal every process the test may signal.
        if (negotiator > 0) {
            kill(negotiator, SIGTERM);
            waitpid(negotiator, nullptr, 0);
            negotiator = -1;
        }
        ScheddFixture::TearDown();
        // Neither daemon may leave a sanitizer's report.
        for (const char *program : {"Zelva_schedd", "Zelva_negotiator"}) {
            // Read after the shutdowns, because a sanitizer may write its report, for leaks for
            // instance, only when the process exits.
            std::string err = slurp(tmp / (std::string(program) + ".stderr"));
            EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << program << ":\n" << err;
            EXPECT_EQ(err.find("runtime error"), std::string::npos) << program << ":\n" << err;
        }
        node.reset();
        master.reset();
    }

    pid_t spawn(const char *program, const char *host) {
        std::string bin = zvTestBinDir();
        bin += std::string("/") + program;
        // TearDown opens the stderr file by the same rule, program name plus .stderr, so the two
        // have to stay in step.
        std::string cfg = tmp / "Zelva_config", err = tmp / (std::string(program) + ".stderr");
        return spawn_program(bin, {program, "-f"},
                             {"ZELVA_CONFIG=" + cfg, std::string("ZELVA_HOSTNAME=") + host}, err);
    }
    std::string negotiatorLog() { return slurp(tmp / "NegotiatorLog"); }
    bool waitFor(const std::function<bool()> &cond) {
        // 600 rounds of 50 ms make about 30 s. The extra look after the loop catches a condition
        // that came true during the last sleep.
        for (int i = 0; i < 600; i++) {
            if (cond()) return true;
            usleep(50000);
        }
        return cond();
    }
    // Both daemons up, the execute node known to the negotiator.
    void startPair() {
        negotiator = spawn("Zelva_negotiator", "zcm");
        ASSERT_TRUE(master->peer().waitFor(67)) << negotiatorLog();
        child = spawn("Zelva_schedd", "zs1");
        ASSERT_TRUE(waitFor([&] { return log().find("STARTING UP") != std::string::npos; })) << log();
        // The negotiator learns of zx1 through this report, so no step can be placed there before
        // it.
        ASSERT_EQ(node->reportMachine("batch", 2, cm_addr, cport), 1);
    }
    // A job of the test user whose steps each run one task of class batch.
    int submitJob(int steps) {
        JobSubmitter s = submitter();
        string host;
        int number = -1;
        // Failures give -1, which the callers' check for a number above 0 catches.
        if (s.getJobId(host, number) != 0 || number < 0) return -1;
        Job *j = makeJob(number, steps, 1);
        j->submit_host = "zsub";
        j->submit_time = static_cast<int>(time(nullptr));
        UiLink<Step> *cur = nullptr;
        for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) {
            auto *js = dynamic_cast<JobStep *>(st);
            // The same class name that the node gives in its machine report; the two have to agree
            // for a placement.
            js->stepVars()->class_name = "batch";
            js->stepVars()->notification = 0;
            // Makes the step restartable, which the kill -9 test counts on when the step is placed
            // a second time.
            js->stepVars()->sv_flags |= StepVars::RESTART;
            st->nodes->append(zvtest::serial_node());
        }
        int first = -1, final_answer = -1;
        int r = s.sendJob(j, {executable("exe", 100)}, first, final_answer);
        j->rel_ref(nullptr);
        return r == 0 ? number : -1;
    }
    // Runs the step the negotiator placed on the node, as the node would, to its completion.
    void runToCompletion(const std::string &id, int starts) {
        // The node keeps reporting its machine, as a real one does on its interval.
        ASSERT_EQ(node->reportMachine("batch", 2, cm_addr, cport), 1);
        // starts is the number of start orders the node has had in the whole test, not for this
        // step. In the first test the serial step is start 1 and the two steps of the next job are
        // 2 and 3.
        ASSERT_TRUE(node->waitFor(3, starts)) << log() << negotiatorLog();
        Job *sent = node->startedJobs().at(static_cast<size_t>(starts - 1));
        UiLink<Step> *cur = nullptr;
        Step *s = sent->getFirstStep(cur);
        ASSERT_NE(s, nullptr);
        // This also fixes the order of placement: step .0 of the two-step job has to be the second
        // start and .1 the third.
        ASSERT_EQ(std::string(s->id().c_str()), id);
        // Taken from the start order, so that the reports below belong to this start and not to an
        // earlier one of the same step.
        int dt = s->dispatch_time;
        ASSERT_EQ(node->sendStatus(id, dt, Status::READY, schedd_addr, sport), 1);
        ASSERT_EQ(node->sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
        ASSERT_TRUE(waitFor([&] { return change(id, "Running") != std::string::npos; })) << negotiatorLog();
        ASSERT_EQ(node->sendStatus(id, dt, Status::COMPLETED, schedd_addr, sport), 1);
        // The 17s are counted over the whole test as well: after the kill -9 the second start
        // waits for two of them, although only one run completed.
        ASSERT_TRUE(node->waitFor(17, starts));
    }
    // Where the negotiator's log shows the step moving to the state (npos when it does not).
    size_t change(const std::string &id, const std::string &to) {
        // For zs1.12.0 and Running this looks for a line with "zs1.12.0 state change " and,
        // further on, "(cur)->Running(new)". The result is a position in the log, so two calls can
        // be compared to see which change came first.
        std::string l = negotiatorLog(), line = id + " state change ", want = "(cur)->" + to + "(new)";
        for (size_t p = l.find(line); p != std::string::npos; p = l.find(line, p + 1)) {
            // Keeps the search for the state within one line; otherwise a later change, even of
            // another step, would match. On a last line without a newline end is npos, and substr
            // cuts the oversized length at the end of the text.
            size_t end = l.find('\n', p);
            // The first matching line wins, so a step that enters a state twice gives the earlier
            // position.
            if (l.substr(p, end - p).find(want) != std::string::npos) return p;
        }
        return std::string::npos;
    }
    int historyRecords() {
        HistoryReader r((tmp / "history").c_str());
        // A history that cannot be read yet counts as no records, so a caller can poll from before
        // the first job ends.
        if (!r.valid()) return 0;
        int n = 0;
        std::string rec;
        while (r.next(rec) == 1) n++;
        return n;
    }
    int mails() {
        int n = 0;
        // A directory that cannot be opened counts as no mail; names with a leading dot are
        // skipped, which covers the entries . and .. too.
        if (DIR *d = opendir((tmp / "mail").c_str())) {
            while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

    std::string node_addr;
    int startd_port = 0, master_port = 0;
    std::unique_ptr<MasterStandIn> master;
    std::unique_ptr<StartdStandIn> node;
    pid_t negotiator = -1;
};

TEST_F(Pair, TheRealNegotiatorAndDaemonRunASerialAndATwoStepJobToTheirEnd) {
    startPair();
    int serial = submitJob(1);
    ASSERT_GT(serial, 0);
    std::string id = "zs1." + std::to_string(serial) + ".0";
    runToCompletion(id, 1);
    // The first job has to be in the history before the second is submitted, so the start numbers
    // 2 and 3 belong to the second job.
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    int two = submitJob(2);
    ASSERT_GT(two, 0);
    for (int k = 0; k < 2; k++)
        runToCompletion("zs1." + std::to_string(two) + "." + std::to_string(k), 2 + k);
    // History has one record for a job, not for a step: the two-step job takes the count from 1 to
    // 2.
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 2; })) << log();
    // Mail goes by step instead: one for the serial job and two for the other make 3.
    EXPECT_TRUE(waitFor([&] { return mails() == 3; }));
    // The negotiator took each report in order: started, then completed.
    for (const std::string &sid :
         {id, "zs1." + std::to_string(two) + ".0", "zs1." + std::to_string(two) + ".1"}) {
        ASSERT_TRUE(waitFor([&] { return change(sid, "Completed") != std::string::npos; }))
            << sid << negotiatorLog();
        // npos is the largest size_t, so a Running that was never logged fails this comparison as
        // well.
        EXPECT_LT(change(sid, "Running"), change(sid, "Completed")) << sid;
    }
}

TEST_F(Pair, AfterItsKill9TheDaemonVerifiesTheStepAndTheNegotiatorPlacesItAgain) {
    startPair();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job) + ".0";
    ASSERT_TRUE(node->waitFor(3)) << log() << negotiatorLog();
    UiLink<Step> *cur = nullptr;
    int dt = node->startedJobs().at(0)->getFirstStep(cur)->dispatch_time;
    ASSERT_EQ(node->sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_TRUE(waitFor([&] { return change(id, "Running") != std::string::npos; })) << negotiatorLog();
    kill(child, SIGKILL);
    // Reaps the killed daemon before its successor starts with the same configuration.
    waitpid(child, nullptr, 0);
    // The node lost the step meanwhile.
    node->answerVerify({0});
    // The new process id replaces the old one in child, so what follows acts on the restarted
    // daemon.
    child = spawn("Zelva_schedd", "zs1");
    // After the restart the daemon asks the node about the step with 55, and the 0 set above is
    // the node's answer.
    ASSERT_TRUE(node->waitFor(55)) << log();
    // Vacated back to Idle (12), the negotiator places it again and the node runs it to its end.
    ASSERT_TRUE(waitFor([&] { return change(id, "Idle") != std::string::npos; })) << log() << negotiatorLog();
    runToCompletion(id, 2);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    ASSERT_TRUE(waitFor([&] { return change(id, "Completed") != std::string::npos; })) << negotiatorLog();
}

// A node that refuses the step, and one that never answers: the step is rejected there (11) and
// the negotiator has it idle again; no step is left pending.
struct PairRejectCase {
    const char *name;
    // When false, the node still reports its machine to the negotiator, but nothing listens on its
    // port.
    bool listening;
};

class PairReject : public Pair, public ::testing::WithParamInterface<PairRejectCase> {};

TEST_P(PairReject, ARefusingOrSilentNodeRejectsTheStepBackToIdle) {
    const PairRejectCase &c = GetParam();
    // SetUp has already made a listening node; the assignment destroys it, and its successor never
    // calls listen.
    if (!c.listening) node = std::make_unique<StartdStandIn>("zx1", node_addr);  // reports, never answers
    // Set before the daemons start, so the answer is in place for the first start order.
    node->answerStart({0});
    startPair();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job) + ".0";
    ASSERT_TRUE(waitFor([&] { return log().find("JOB_START: Rejecting step " + id) != std::string::npos; }))
        << log();
    ASSERT_TRUE(waitFor([&] {
        return negotiatorLog().find("Got JobRejected command for " + id) != std::string::npos;
    })) << negotiatorLog();
    EXPECT_TRUE(waitFor([&] { return change(id, "Idle") != std::string::npos; })) << negotiatorLog();
    // The rejection has to carry the dispatch time the negotiator holds for the step; this message
    // in its log would show a mismatch.
    EXPECT_EQ(negotiatorLog().find("differs from dispatch time in command"), std::string::npos)
        << negotiatorLog();
}

INSTANTIATE_TEST_SUITE_P(Nodes, PairReject,
                         ::testing::Values(PairRejectCase{"refusing", true}, PairRejectCase{"silent", false}),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Pair, ACancelByTheCommandRemovesTheRunningStepFromItsNode) {
    startPair();
    int job = submitJob(1);
    ASSERT_GT(job, 0);
    std::string id = "zs1." + std::to_string(job) + ".0";
    ASSERT_TRUE(node->waitFor(3)) << log() << negotiatorLog();
    UiLink<Step> *cur = nullptr;
    int dt = node->startedJobs().at(0)->getFirstStep(cur)->dispatch_time;
    ASSERT_EQ(node->sendStatus(id, dt, Status::RUNNING, schedd_addr, sport), 1);
    ASSERT_TRUE(waitFor([&] { return change(id, "Running") != std::string::npos; })) << negotiatorLog();
    // The administrator's cancel goes to the negotiator, which orders the removal (6).
    std::string bin = std::string(zvTestBinDir()) + "/zvcancel";
    std::string cfg = tmp / "Zelva_config", out = tmp / "zvcancel.out";
    // The command runs as a process of its own on zsub, with the configuration the daemons use.
    pid_t p = spawn_program(bin, {"zvcancel", id}, {"ZELVA_CONFIG=" + cfg, "ZELVA_HOSTNAME=zsub"}, out);
    ASSERT_GT(p, 0);
    int st = 0;
    waitpid(p, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << slurp(out) << negotiatorLog();
    ASSERT_TRUE(node->waitFor(53)) << log() << negotiatorLog();
    ASSERT_EQ(node->sendStatus(id, dt, Status::REMOVED, schedd_addr, sport), 1);
    ASSERT_TRUE(waitFor([&] { return historyRecords() == 1; })) << log();
    EXPECT_TRUE(waitFor([&] {
        std::string l = negotiatorLog();
        return l.find("Got JobRemoved command for " + id) != std::string::npos;
    })) << negotiatorLog();
}

}  // namespace
