/*
 * Carries answers about submitted or moved jobs back to the command that waits for them.
 * sendSubmitReturnData() builds an answer and picks its way: to the daemon of the sending cluster,
 * through AnswerRelay, or straight to the command's port. An answer arriving from another daemon
 * is acknowledged, checked for the end of a move and then given to AnswerRelay::forward(), which
 * needs an origin stored earlier by keep(), as keepSubmitOrigin() does. The origins are shared
 * under one mutex and go with the final answer or when their time runs out.
 */
#include "SubmitAnswers.h"

#include <ctime>

#include "JmDaemon.h"
#include "ScheddSslService.h"
#include "config/ConfigHold.h"
#include "config/ZvConfig.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/answer/ReturnData.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Job.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "store/ClusterLedger.h"
#include "stream/NetRecordStream.h"
#include "stream/RouteWord.h"
#include "stream/SslFileDesc.h"
#include "stream/ZvStream.h"

namespace {

// Sends the answer as one record and waits for the receiver's number; only an ack of 1 counts as
// delivered, while a failed send, a failed read or another number gives false.
bool route_answer(ZvStream &s, ReturnData *r) {
    s.encode();
    Element *e = r;
    unsigned int saved = s.routeFlag();
    s.setRouteFlag(r->relayWord(136));
    bool sent = s.route(e);
    // Put back before the result is looked at, so the stream has its old flag after a failed send
    // as well.
    s.setRouteFlag(saved);
    if (!sent || !s.endofrecord(true)) return false;
    s.decode();
    int ack = 0;
    if (!s.route(ack)) return false;
    s.skiprecord();
    return ack == 1;
}

// Queues the answer to the command waiting on host:port.
void to_command(ReturnData *r, const string &host, int port) {
    // An empty host is never looked up. Without a machine or a positive port the answer is only
    // logged and dropped, and the caller is not told.
    ZvMachine *m = host.empty() ? nullptr : Machine::get_machine(host.c_str());
    if (!m || port <= 0) {
        dprintfx(D_ALWAYS, 0, "RemoteReturn: the answer for job %s has nowhere to go (host %s, port %d).\n",
                 logText(r->text2).c_str(), host.c_str(), port);
        return;
    }
    m->queueTransaction("API", port, new RemoteReturnDataOutboundTransaction(r), SOCKET_STREAM);
}

}  // namespace

RemoteReturnDataOutboundTransaction::RemoteReturnDataOutboundTransaction(ReturnData *r)
    : OutboundTransAction(136, SOCKET_STREAM), answer_(r) {
    // The transaction runs later from a queue, after its maker has released the answer, so it
    // holds a reference until its destructor.
    answer_->get_ref(nullptr);
}

RemoteReturnDataOutboundTransaction::~RemoteReturnDataOutboundTransaction() { answer_->rel_ref(nullptr); }

unsigned int RemoteReturnDataOutboundTransaction::routeFlag() { return answer_->relayWord(number()); }

int RemoteReturnDataOutboundTransaction::do_command() {
    return status_ = route_answer(*stream_, answer_) ? 1 : 0;
}

// Makes the same exchange as the class above, but sendSubmitReturnData() puts it on the TLS queue
// to another cluster's daemon, where to_command() uses a queue to the command's own port.
RemoteReturnOutboundTransaction::RemoteReturnOutboundTransaction(ReturnData *r)
    : OutboundTransAction(136, SOCKET_STREAM), answer_(r) {
    answer_->get_ref(nullptr);
}

RemoteReturnOutboundTransaction::~RemoteReturnOutboundTransaction() { answer_->rel_ref(nullptr); }

unsigned int RemoteReturnOutboundTransaction::routeFlag() { return answer_->relayWord(number()); }

int RemoteReturnOutboundTransaction::do_command() {
    return status_ = route_answer(*stream_, answer_) ? 1 : 0;
}

int RemoteReturnInboundTransaction::do_command() {
    stream_->decode();
    // Records in an answer are the other daemon's view for the command only: read as the kind
    // that wrote them, passed on so, as the bytes that came (the command reads them).
    unsigned int saved = stream_->routeFlag(), word = ReturnData::relayedWord(saved);
    stream_->setRouteFlag(word);
    ReturnData *r = ReturnData::decodeRelayed(*stream_);
    stream_->setRouteFlag(saved);
    if (r) {
        r->get_ref(nullptr);
        r->records_writer = zv_route_writer(word);
    }
    stream_->skiprecord();
    stream_->encode();
    // The ack says only that the answer could be read. It goes out before the answer is passed on,
    // so the sender does not wait for the command, and it stays 1 even when forward() then drops
    // the answer.
    int ack = r ? 1 : 0;
    stream_->route(ack);
    stream_->endofrecord(true);
    if (!r) {
        dprintfx(D_ALWAYS, 0, "RemoteReturn: an answer from %s could not be read.\n", peerText().c_str());
        return status_ = 0;
    }
    // The final answer of a move, from the cluster the job was sent to: its home daemon hears the
    // outcome (144), stored here first and sent until acknowledged.
    if (r->cmd == 143 && r->flags == ReturnData::FINAL) {
        // Must come before forward(), which may append a token to text2; here text2 is still the
        // bare job id.
        JmDaemon *d = JmDaemon::theJmDaemon;
        // Without TLS there is no proven cluster, so peer stays empty and no removal is started.
        std::string peer =
            dynamic_cast<SslFileDesc *>(stream_->socket()) ? stream_->getIdentity().c_str() : "";
        if (!d || peer.empty() || !d->moveAnswered(r->text2, string(peer.c_str()), r->rc))
            dprintfx(D_ALWAYS, 0, "RemoteReturn: the move answer for job %s from %s starts no removal.\n",
                     logText(r->text2).c_str(), peerText().c_str());
    }
    // Over TLS the identity is the peer's cluster.
    string from = dynamic_cast<SslFileDesc *>(stream_->socket()) ? stream_->getIdentity() : string();
    // For an answer from a daemon of this cluster, from is empty and forward() skips its check of
    // the cluster.
    AnswerRelay::the().forward(r, from);
    r->rel_ref(nullptr);
    return status_ = 1;
}

AnswerRelay &AnswerRelay::the() {
    static AnswerRelay *r = new AnswerRelay();
    return *r;
}

// The caller must hold m_. No timer runs: old origins are cleared whenever keep(), holds() or
// forward() is called, so those never act on one whose time is over.
void AnswerRelay::expire() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = origins_.begin(); it != origins_.end();)
        it = it->second.until < now ? origins_.erase(it) : std::next(it);
}

void AnswerRelay::keep(const string &job_id, const string &host, int port, const string &owner,
                       const string &cluster, const string &token) {
    std::lock_guard<std::mutex> g(m_);
    expire();
    Origin &o = origins_[job_id.c_str()];
    o.host = host;
    o.port = port;
    o.owner = owner;
    // A second call for the same job replaces the other fields and starts the 900 seconds anew,
    // but an empty cluster leaves the known one in place, so the check in forward() still works.
    if (!cluster.empty()) o.cluster = cluster;
    o.token = token;
    o.until = std::chrono::steady_clock::now() + std::chrono::seconds(KEEP_SECONDS);
}

bool AnswerRelay::holds(const string &job_id) {
    std::lock_guard<std::mutex> g(m_);
    expire();
    return origins_.count(job_id.c_str()) != 0;
}

bool AnswerRelay::forward(ReturnData *r, const string &from_cluster) {
    // The origin is copied under the lock and used after it, so m_ is not held while the answer is
    // queued.
    Origin o;
    {
        std::lock_guard<std::mutex> g(m_);
        expire();
        auto it = origins_.find(r->text2.c_str());
        if (it == origins_.end()) {
            dprintfx(D_ALWAYS, 0, "RemoteReturn: no command waits for the answers of job %s; dropped.\n",
                     logText(r->text2).c_str());
            return false;
        }
        o = it->second;
        // Checked before the erase below, so a final answer from the wrong cluster cannot end the
        // keeping. An origin kept without a cluster matches no named one, and such an answer is
        // dropped too.
        if (!from_cluster.empty() && from_cluster != o.cluster) {
            dprintfx(D_ALWAYS, 0,
                     "RemoteReturn: an answer for job %s from cluster %s, where it was not sent; dropped.\n",
                     logText(r->text2).c_str(), logText(from_cluster).c_str());
            return false;
        }
        // Later answers for this job find no origin and are dropped; a mere message leaves the
        // origin and its time limit unchanged.
        if (r->flags == ReturnData::FINAL) origins_.erase(it);
    }
    // The origin this daemon kept, never where the answer says it goes.
    r->desthostname = o.host;
    r->socketport = o.port;
    // Added only after the lookup, which goes by the bare id: "job7" with the token "ab" reaches
    // the command as "job7:ab".
    if (!o.token.empty()) r->text2 = r->text2 + ":" + o.token;
    to_command(r, o.host, o.port);
    return true;
}

void keepSubmitOrigin(Job *job) {
    // Without a positive answer port no command is waiting, so nothing is kept.
    if (!job || job->return_port <= 0) return;
    // A move is answered to the command that asked for it, on its own host.
    ClusterInfo *ci = job->cluster_info;
    string host = ci && ci->moved && !ci->origin_host.empty() ? ci->origin_host : job->submit_host;
    string cluster = ci ? ci->targetCluster() : string();
    // The first entry of the history is the id the answers will carry: with "a.12" and "b.40" the
    // origin is kept under "a.12". sendSubmitReturnData() names its answers by the same rule, and
    // the two must agree or the lookup fails.
    string named = ci && ci->schedd_history.size() > 0 ? ci->schedd_history[0] : job->id();
    AnswerRelay::the().keep(named, host, job->return_port, job->owner(), cluster,
                            ci ? ci->answer_token : string());
}

void sendSubmitReturnData(Job *job, int data_type, int cmd, int code, const string &text) {
    if (!job) return;
    ReturnData *r = ReturnData::allocate();
    // Held until the end of this function, so the answer outlives a transaction that queueTo()
    // refuses and ends at once.
    r->get_ref(nullptr);
    r->return_type = 1;
    r->flags = data_type;
    r->cmd = cmd;
    r->rc = code;
    ClusterInfo *ci = job->cluster_info;
    // Named by the job's id at its origin, the one its command knows (a job taken in here, from
    // another cluster or by its own outbound daemon, has an id of this daemon's since).
    r->text2 = ci && ci->schedd_history.size() > 0 ? ci->schedd_history[0] : job->id();
    r->timestamp = static_cast<int>(time(nullptr));
    r->messages = text;
    // Starting values only: if the answer goes through the relay, forward() replaces both with the
    // origin it kept.
    r->desthostname = job->submit_host;
    r->socketport = job->return_port;
    if (ci && ci->isRemote()) {
        // Back to the daemon of the other cluster the job came from.
        string cluster = ci->sending_cluster;
        // The last entry is taken as the sender: with "gw1" and "gw2" in the list the answer goes
        // to gw2. An empty list leaves host empty, and the answer is logged instead of sent.
        string host = ci->outbound_schedds.size() > 0 ? ci->outbound_schedds[ci->outbound_schedds.size() - 1]
                                                      : string();
        if (!cluster.empty() && !host.empty())
            ScheddSslService::the().queueTo(cluster, host, new RemoteReturnOutboundTransaction(r));
        else
            dprintfx(D_ALWAYS, 0, "RemoteReturn: job %s does not say which daemon of its cluster sent it.\n",
                     job->id().c_str());
    } else if (AnswerRelay::the().holds(r->text2)) {
        // Tried before the direct way because the kept origin can differ from the job's submit
        // host, as for a move. forward() adds the token itself, so it must not be added here.
        AnswerRelay::the().forward(r);
    } else if (job->return_port > 0) {
        // The direct way does not pass through forward(), so the token is appended here in the
        // same form.
        if (ci && !ci->answer_token.empty()) r->text2 = r->text2 + ":" + ci->answer_token;
        to_command(r, job->submit_host, job->return_port);
    }
    r->rel_ref(nullptr);
}
