// A stand-in for the step starter, run by the execute-node daemon in its tests. It notes its
// command line, its CHECKPOINT setting and the signals it gets in "<COMM>/starter.<pid>.events",
// announces itself as a prestarted starter (129 with its pid on the daemon's Unix stream socket)
// and ends on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/StartdSockets.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"

namespace {

std::string events;

void note(const std::string &line) {
    FILE *f = fopen(events.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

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
    int reInit(int attempts) override { return attempts < 20 ? 1 : 0; }

private:
    Event *done_;
};

}  // namespace

int main(int argc, char **argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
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
    events = comm + "/starter." + std::to_string(getpid()) + ".events";
    note(line);
    const char *ck = getenv("CHECKPOINT");
    note(std::string("CHECKPOINT=") + (ck ? ck : ""));
    note("euid=" + std::to_string(geteuid()));
    if (step.empty() && !recovery) {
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
