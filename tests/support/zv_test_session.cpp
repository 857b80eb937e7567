// An interactive session for the tests, on the library's ZvSession: it submits the job command
// file as an interactive job to the job queue daemon at <host>:<port>, appends each notice to
// <record> as "<step>|<state name>|<message>" (after "port <port>" and "submitted <job id>"; a
// refused connection adds "refused <count>"), and
//   complete: completes the job (89) once every step is Running, or once a step has ended
//             (Not Run, Removed, ...), writing "complete <answer>"; ends after its steps ended;
//   wait:     never completes (the test ends it).
// ZELVA_CONFIG and ZELVA_HOSTNAME name the cluster and the machine; ZV_MUNGE_SOCKET the
// credential daemon.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include "api/ZvSession.h"
#include "config/ZvConfig.h"
#include "model/job/Step.h"
#include "security/AuthSettings.h"
#include "stream/NetRecordStream.h"

namespace {

void record(const std::string &file, const std::string &line) {
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
}

bool ended(int state) {
    return state == Step::STATE_COMPLETED || state == Step::STATE_REMOVED || state == Step::STATE_NOTRUN ||
           state == Step::STATE_REJECTED || state == Step::STATE_VACATED || state == Step::STATE_CANCELED;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s <job command file> <host> <port> <record> complete|wait\n", argv[0]);
        return 2;
    }
    if (const char *m = getenv("ZV_MUNGE_SOCKET")) AuthSettings::setMungeSocket(m);
    AuthSettings::setEnabled(true);
    if (ZvConfig::load() < 0) {
        fprintf(stderr, "cannot read the configuration\n");
        return 1;
    }
    NetRecordStream::timeout_interval = 10;
    std::string file = argv[4], mode = argv[5];
    ZvSession session;
    if (!session.listening()) {
        record(file, "failed listen");
        return 1;
    }
    record(file, "port " + std::to_string(session.port()));
    std::string job;
    if (session.submitFile(argv[1], argv[2], atoi(argv[3]), &job) != 0) {
        record(file, "failed submit");
        return 1;
    }
    record(file, "submitted " + job);
    std::map<std::string, int> steps;
    bool completed = false;
    int refused = 0;
    time_t until = time(nullptr) + 300;
    while (time(nullptr) < until) {
        ZvSession::Notice n;
        bool got = session.next(n, 1);
        if (session.refused() > refused) {
            refused = session.refused();
            record(file, "refused " + std::to_string(refused));
        }
        if (!got) continue;
        std::string msg = n.message;
        for (char &c : msg)
            if (c == '\n') c = ' ';
        record(file, n.step_id + "|" + n.state_name + "|" + msg);
        steps[n.step_id] = n.state;
        bool all_running = true, all_ended = true, one_ended = false;
        for (auto &s : steps) {
            all_running = all_running && s.second == Step::STATE_RUNNING;
            all_ended = all_ended && ended(s.second);
            one_ended = one_ended || ended(s.second);
        }
        if (mode == "complete" && !completed && (all_running || one_ended)) {
            completed = true;
            int a = session.complete(argv[2], atoi(argv[3]), job, 0);
            record(file, "complete " + std::to_string(a));
        }
        if (completed && all_ended) return 0;
    }
    return 1;
}
