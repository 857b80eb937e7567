// A stand-in for the step starter, run by the execute-node daemon in its tests. It notes its
// command line, its CHECKPOINT setting and the signals it gets in "<COMM>/starter.<pid>.events",
// announces itself as a prestarted starter (129 with its pid on the daemon's Unix stream socket)
// and ends on SIGTERM. Started for a step while "<COMM>/test_starter.mode" says "quick", it asks
// for the step (88), reports it completed (63) and exits at once; "switch" first reports windows
// 3 and 5 of adapter "sn0" that could not be cleaned (92) and notes the answer.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/StartdSockets.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/Status.h"
#include "model/job/Step.h"
#include "stream/NetRecordStream.h"
#include "stream/Vector.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"

namespace {

// Plays the starter's side of its exchanges with the daemon. Each OutboundTransAction subclass is
// one exchange: it is queued on a MachineQueue bound to the daemon's Unix socket, and its
// destructor posts the outcome to an Event on which the caller waits. main() chooses the path from
// its arguments: with a step and without -r it may run the quick exchange and exit, with neither
// it announces itself, and otherwise it goes on to the signal loop. The path held here must be set
// before the first note().
std::string events;

void note(const std::string &line) {
    FILE *f = fopen(events.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// The result is posted from the destructor, so the waiter wakes when the transaction is finished
// with and not after a single failed attempt. The Event is borrowed and must outlive the
// transaction; main() ensures this by waiting on it.
class Available : public OutboundTransAction {
public:
    explicit Available(Event *done) : OutboundTransAction(129, SOCKET_STREAM), done_(done) {
        routeCodes(5, 4);
    }
    ~Available() override { done_->do_post(status_); }
    int do_command() override {
        stream_->encode();
        int pid = getpid();
        status_ = stream_->route(pid) && stream_->endofrecord(true) ? 1 : 0;
        return status_;
    }
    // Answers 1 for attempts below 20 and 0 from 20 on. The step's own exchanges answer 0 at once,
    // so they are not repeated.
    int reInit(int attempts) override { return attempts < 20 ? 1 : 0; }

private:
    Event *done_;
};

// 88: the step id out, the daemon's answer and the job back, then an ack.
class GetStep : public OutboundTransAction {
public:
    GetStep(std::string id, Job **out, Event *done)
        : OutboundTransAction(88, SOCKET_STREAM), id_(std::move(id)), out_(out), done_(done) {
        routeCodes(5, 4);
    }
    ~GetStep() override { done_->do_post(status_); }
    int do_command() override {
        status_ = 0;
        stream_->encode();
        string id(id_.c_str());
        if (!stream_->route(id) || !stream_->endofrecord(true)) return 0;
        stream_->decode();
        int a = 0;
        // The job is read only after an answer of 1; on any other answer status_ stays 0 and the
        // caller's pointer is left alone.
        if (!stream_->route(a) || !stream_->skiprecord() || a != 1) return 0;
        stream_->setRouteFlag(0x45000058);
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e) || !stream_->skiprecord()) return 0;
        // An element of another type turns into null here, which stops the ack from being sent and
        // makes the exchange fail.
        Job *job = dynamic_cast<Job *>(e);
        stream_->encode();
        int one = 1;
        status_ = job && stream_->route(one) && stream_->endofrecord(true) ? 1 : 0;
        // Written only after the ack has gone out, so a status of 1 means that the caller's
        // pointer is set.
        if (status_) *out_ = job;
        return status_;
    }
    int reInit(int) override { return 0; }

private:
    std::string id_;
    Job **out_;
    Event *done_;
};

// 63: the step id and the step with its new status in a data block.
class Report : public OutboundTransAction {
public:
    Report(std::string id, std::string buf, Event *done)
        : OutboundTransAction(63, SOCKET_STREAM), id_(std::move(id)), buf_(std::move(buf)), done_(done) {
        routeCodes(5, 4);
    }
    ~Report() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        string id(id_.c_str());
        datum d;
        // The datum borrows the bytes of buf_, which this object owns, so they stay valid for the
        // whole send.
        d.dptr = &buf_[0];
        d.dsize = static_cast<int>(buf_.size());
        if (!stream_->route(id) || !stream_->route(d) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int a = -100;
        if (!stream_->route(a) || !stream_->skiprecord()) return status_ = 0;
        answer_ = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

private:
    std::string id_, buf_;
    Event *done_;
    // Stays at -100 when the exchange breaks off before an answer is read, so the waiter can tell
    // that from an answer of the daemon.
    int answer_ = -100;
};

// 92: an adapter's windows that could not be cleaned.
class SwitchFailure : public OutboundTransAction {
public:
    explicit SwitchFailure(Event *done) : OutboundTransAction(92, SOCKET_STREAM), done_(done) {
        routeCodes(5, 4);
    }
    ~SwitchFailure() override { done_->do_post(answer_); }
    int do_command() override {
        stream_->encode();
        string adapter("sn0");
        Vector<int> windows(0, 5);
        windows.insert(3);
        windows.insert(5);
        if (!stream_->route(adapter) || !windows.route(*stream_) || !stream_->endofrecord(true))
            return status_ = 0;
        stream_->decode();
        int a = -100;
        if (!stream_->route(a) || !stream_->skiprecord()) return status_ = 0;
        answer_ = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

private:
    Event *done_;
    int answer_ = -100;
};

// Gets the step and reports it completed; true when the daemon took the report.
bool runQuick(const std::string &comm, const std::string &step, bool switch_failure) {
    string sock((comm + "/" + StartdUnixStreamFileName).c_str());
    MachineQueue *q = new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM, sock, 0);
    Event got;
    Job *job = nullptr;
    q->enQueue(new GetStep(step, &job, &got), nullptr);
    // job is written by the transaction, so it may be read only once wait() has returned.
    bool ok = got.wait() == 1 && job;
    UiLink<Step> *cur = nullptr;
    Step *st = ok ? job->getFirstStep(cur) : nullptr;
    UiLink<Status> *sc = nullptr;
    Status *status = st ? st->machines->first(sc) : nullptr;
    if (!status) {
        note("no step");
        q->rel_ref(nullptr);
        return false;
    }
    if (switch_failure) {
        Event answered;
        q->enQueue(new SwitchFailure(&answered), nullptr);
        // Waiting here keeps the order fixed: the switch failure is answered before the completed
        // step is reported.
        note("switch table failure answered " + std::to_string(answered.wait()));
    }
    // The state must change before the step is encoded below, since the report carries the encoded
    // bytes and not the object.
    status->state_code = Status::COMPLETED;
    ZvStream out(NetRecordStream::growable);
    out.encode();
    out.routeFlag(0x5400003F);
    if (!Element::route_encode(out, st)) return false;
    // The encoded bytes are copied by length, as they may hold zeros, and Report then owns its own
    // copy.
    std::string buf(out.bufferData(), out.bufferSize());
    Event done;
    q->enQueue(new Report(step, buf, &done), nullptr);
    int a = done.wait();
    note("reported " + std::to_string(a));
    q->rel_ref(nullptr);
    return a == 1;
}

}  // namespace

int main(int argc, char **argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocked before a queue is made, so threads started later inherit the mask and the signals
    // stay pending for sigwait() below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::string comm, step;
    bool recovery = false;
    std::string line = "argv";
    for (int i = 0; i < argc; i++) {
        line += std::string(" ") + argv[i];
        if (!strcmp(argv[i], "-c") && i + 1 < argc) comm = argv[i + 1];
        if (!strcmp(argv[i], "-s") && i + 1 < argc) step = argv[i + 1];
        if (!strcmp(argv[i], "-r")) recovery = true;
    }
    if (comm.empty()) return 2;
    // The pid in the name gives each running starter a file of its own.
    events = comm + "/starter." + std::to_string(getpid()) + ".events";
    note(line);
    const char *ck = getenv("CHECKPOINT");
    note(std::string("CHECKPOINT=") + (ck ? ck : ""));
    note("euid=" + std::to_string(geteuid()));
    if (!step.empty() && !recovery) {
        FILE *f = fopen((comm + "/test_starter.mode").c_str(), "r");
        char mode[32] = "", logBase[4096] = "";
        if (f) {
            // A missing or empty mode file leaves mode empty, and the starter then goes on to wait
            // for signals. fgets() keeps the newline, hence the prefix comparisons below.
            if (!fgets(mode, sizeof mode, f)) mode[0] = 0;
            // A second line names the starter log: the stand-in leaves a log of its own there.
            if (fgets(logBase, sizeof logBase, f)) logBase[strcspn(logBase, "\n")] = 0;
            fclose(f);
        }
        if (logBase[0]) {
            FILE *l = fopen((std::string(logBase) + "." + std::to_string(getpid())).c_str(), "a");
            if (l) {
                fprintf(l, "stand-in starter %d for %s\n", static_cast<int>(getpid()), step.c_str());
                fclose(l);
            }
        }
        if (!strncmp(mode, "quick", 5) || !strncmp(mode, "switch", 6)) {
            runQuick(comm, step, !strncmp(mode, "switch", 6));
            fflush(nullptr);
            // _exit() skips destructors and exit handlers, so stdio is flushed by hand just
            // before.
            _exit(0);
        }
    }
    if (step.empty() && !recovery) {
        // Set before the queue exists, to keep the pauses between up to 20 announcement attempts
        // short.
        MachineQueue::retry_base_ms = 50;
        MachineQueue::retry_max_ms = 200;
        Event done;
        MachineQueue *q = new MachineQueue(MachineQueue::UNIX_QUEUE, SOCKET_STREAM,
                                           string((comm + "/" + StartdUnixStreamFileName).c_str()), 0);
        q->enQueue(new Available(&done), nullptr);
        note(done.wait() == 1 ? "announced" : "not announced");
        q->rel_ref(nullptr);
    }
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGHUP) note("SIGHUP");
        if (sig == SIGTERM) {
            note("SIGTERM");
            fflush(nullptr);
            _exit(0);
        }
    }
}
