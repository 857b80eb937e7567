/*
 * Keeps an interactive session: a listening socket, and one thread that takes step notices from
 * job queue daemons. The constructor opens the socket and starts serve, which passes each
 * connection to take; take queues the notices and next hands them to the caller's thread under m_.
 * submit needs the listening port, because the job carries it to the daemon. complete reports the
 * end of the job over a connection of its own.
 */
#include "api/ZvSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "api/JobSubmitter.h"
#include "config/HostsFile.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/TransStream.h"
#include "jcf/zvparseM.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/job/Node.h"
#include "model/job/Step.h"
#include "model/job/Task.h"
#include "model/machine/ZvMachine.h"
#include "security/AuthPeer.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvError.h"

namespace {

// Sends the job id and the submitted value, then reads one integer back. The caller's variable is
// written only after that integer was read, so its starting value survives a failed exchange. It
// is held by reference and must outlive this object.
class CompleteJobOrder : public OutboundTransAction {
public:
    CompleteJobOrder(const std::string &id, int submitted, int &answer)
        : OutboundTransAction(89, SOCKET_STREAM), id_(id.c_str()), submitted_(submitted), answer_(answer) {
        routeCodes(1, 2);
    }
    int do_command() override {
        stream_->encode();
        string id = id_;
        int sub = submitted_;
        if (!stream_->route(id) || !stream_->route(sub) || !stream_->endofrecord(true)) return status_ = 0;
        stream_->decode();
        int a = -1;
        if (!stream_->route(a)) return status_ = 0;
        stream_->skiprecord();
        answer_ = a;
        return status_ = 1;
    }
    int reInit(int) override { return 0; }

private:
    string id_;
    int submitted_;
    int &answer_;
};

}  // namespace

ZvSession::ZvSession(const std::string &address, int port) {
    std::string addr = address.empty() ? HostsFile::localAddress() : address;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (addr.empty() || inet_pton(AF_INET, addr.c_str(), &sin.sin_addr) != 1)
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof sin;
    // getsockname puts the port really bound into sin, which matters when port 0 let the system
    // choose one.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
        close(fd);
        return;
    }
    // Set only once every step above has succeeded, so fd_ >= 0 means a working listener with its
    // pipe. The thread starts last because serve reads these members.
    fd_ = fd;
    port_ = ntohs(sin.sin_port);
    address_ = addr;
    thread_ = std::thread([this] { serve(); });
}

ZvSession::~ZvSession() {
    if (fd_ >= 0) {
        char c = 0;
        // The byte makes stop_[0] readable and wakes poll. The join must come before the
        // descriptors are closed, as the thread still uses them; a connection being served in take
        // is finished first.
        if (write(stop_[1], &c, 1) < 0) {
            // The thread sees the pipe closed below as well.
        }
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    for (int f : stop_)
        if (f >= 0) close(f);
}

void ZvSession::serve() {
    for (;;) {
        struct pollfd pf[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        int n = poll(pf, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The stop pipe is looked at before the listener, so a waiting connection cannot delay the
        // end.
        if (n < 0 || (pf[1].revents & (POLLIN | POLLHUP))) return;
        if (!(pf[0].revents & POLLIN)) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Connections are served one after another on this thread; a second peer waits in the
        // listen backlog.
        if (c >= 0) take(c);
    }
}

void ZvSession::take(int c) {
    FileDesc sock(c);
    sock.setTimeout(NetRecordStream::timeout_interval);
    TransStream s(&sock, NetRecordStream::DEFAULT_BUFFER, NetRecordStream::DEFAULT_BUFFER,
                  NetRecordStream::timeout_interval);
    // Unproven peers are refused (and logged) here; so is the daemon's check that the session is
    // there, which connects and closes.
    ZvMachine *m = AuthPeer::serverAccept(s, AuthPeer::TRANSPORT_INET, c);
    if (!m) return;
    // Both must hold: the peer runs as root, and its machine is one where a job queue daemon runs.
    if (s.uid() != 0 || !m->schedd_runs_here()) {
        dprintfx(D_ALWAYS, 0,
                 "ZvSession: connection of %s on %s refused: notices come only from a job queue daemon.\n",
                 s.userName().c_str(), m->name().c_str());
        refused_++;
        return;
    }
    unsigned int word = 0;
    int version = -1;
    while (TransStream::readHeader(s, word, version)) {
        // The low 24 bits carry the transaction number and the whole word goes to setRouteFlag:
        // 0x0500001d would give 29. Number 0 ends the connection.
        int number = static_cast<int>(word & 0xffffff);
        if (number == 0) break;
        if (number != 29) {
            TransStream::refuse(s);
            continue;
        }
        s.setRouteFlag(word);
        s.setPeerVersion(version);
        s.decode();
        string jid, sid;
        Element *e = nullptr;
        bool ok = s.route(jid) && s.route(sid) && Element::route_decode(s, e) && e;
        s.skiprecord();
        Notice n;
        n.job_id = jid.c_str();
        n.step_id = sid.c_str();
        n.from = m->name().c_str();
        // An element that is no Step is answered with 0 and queues no notice.
        if (Step *st = e ? dynamic_cast<Step *>(e) : nullptr) {
            n.state = st->state_code;
            n.state_name = Step::stateName(st->state_code);
            n.message = st->negotiator_messages.c_str();
        } else {
            ok = false;
        }
        // The notice holds its own copies of the strings by now, so the step can go.
        if (e) zv_release_element(e);
        s.encode();
        int answer = ok ? 1 : 0;
        if (!s.route(answer) || !s.endofrecord(true)) break;
        // Queued only after the answer went out: if sending it fails, the loop ends and the notice
        // is dropped.
        if (ok) {
            std::lock_guard<std::mutex> g(m_);
            notices_.push_back(n);
            cv_.notify_all();
        }
    }
}

bool ZvSession::next(Notice &n, int seconds) {
    std::unique_lock<std::mutex> lk(m_);
    // The condition is tested under the lock, so a false wakeup does not end the wait. Notices
    // leave in order of arrival, each to one caller.
    if (!cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return !notices_.empty(); })) return false;
    n = notices_.front();
    notices_.pop_front();
    return true;
}

int ZvSession::submit(Job *job, const std::string &host, int port, std::string *id) {
    if (!job || port_ <= 0) return -1;
    JobSubmitter s(host, port);
    s.setSourceAddress(address_);
    string schedd_host;
    int number = -1;
    // The number must be known before the job is sent, since the job carries it along with the
    // daemon's host name.
    if (s.getJobId(schedd_host, number) != 0 || number < 0) return -1;
    job->job_no = number;
    job->schedd_host = schedd_host;
    job->job_type = Job::INTERACTIVE;
    job->session_port = port_;
    job->executables = 0;
    // An interactive step runs no master task: the session is its master.
    UiLink<Step> *sc = nullptr;
    for (Step *st = job->getFirstStep(sc); st; st = job->getNextStep(sc)) {
        UiLink<Node> *nc = nullptr;
        for (Node *nd = st->getFirstNode(nc); nd; nd = st->nodes->next(nc)) {
            UiLink<Task> *tc = nullptr;
            for (Task *t = nd->tasks->first(tc); t; t = nd->tasks->next(tc)) {
                if (!t->isMaster()) continue;
                // Unlinked from the list first, then deleted if the list owns its tasks; otherwise
                // only a reference is dropped.
                nd->tasks->list.delete_next(tc);
                nd->tasks->actionOnDelete(t);
                if (nd->tasks->ownsElements)
                    delete t;
                else
                    t->decr_ref();
            }
        }
    }
    int first = -1, final_answer = -1;
    if (s.sendJob(job, {}, first, final_answer) != 0) return -1;
    // For example, host "hosta" and number 12 give "hosta.12".
    if (id) *id = std::string(schedd_host.c_str()) + "." + std::to_string(number);
    return 0;
}

int ZvSession::submitFile(const char *file, const std::string &host, int port, std::string *id) {
    Job *job = nullptr;
    ZvError *chain = nullptr;
    char cwd[4096];
    const char *here = getcwd(cwd, sizeof cwd) ? cwd : nullptr;
    int rc = zvparseM(file, &job, nullptr, nullptr, 10, nullptr, -1, nullptr, nullptr, &chain, 0, here, 0);
    delete chain;
    if (rc != 0 || !job) return -1;
    // This reference keeps the job alive through submit and is dropped whether or not that
    // succeeded.
    job->get_ref(nullptr);
    rc = submit(job, host, port, id);
    job->rel_ref(nullptr);
    return rc;
}

int ZvSession::complete(const std::string &host, int port, const std::string &job_id, int submitted) {
    int answer = -1;
    MachineQueue *q = new MachineQueue(MachineQueue::INET_QUEUE, SOCKET_STREAM, string(host.c_str()), port);
    // The order writes into the local answer, so it must be finished before this method returns;
    // the synchronous setting is what that rests on.
    q->setSynchronous(true);
    q->setSourceAddress(address_);
    q->enQueue(new CompleteJobOrder(job_id, submitted, answer), nullptr);
    q->rel_ref(nullptr);
    return answer;
}
