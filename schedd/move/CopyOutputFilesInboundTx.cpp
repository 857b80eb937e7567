#include "CopyOutputFilesInboundTx.h"

#include <pwd.h>

#include <ctime>

#include "ConfigGap.h"
#include "ExchangeEnd.h"
#include "JmDaemon.h"
#include "fwork/TransStream.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/machine/ZvMachine.h"
#include "proxy/UserProxyProcess.h"
#include "store/ClusterLedger.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "thread/WithoutRunLock.h"

namespace {

const char *kWho = "CopyOutputFilesInboundTx::do_command";

int ack(ZvStream *s, int v) {
    s->encode();
    return s->route(v) && s->endofrecord(true) ? 1 : 0;
}

string selfProgram() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return string("Zelva_schedd");
    buf[n] = 0;
    return string(buf);
}

}  // namespace

int CopyOutputFilesInboundTx::do_command() {
    int r = exchange();
    return endExchange(stream_, status_, r);
}

int CopyOutputFilesInboundTx::exchange() {
    JmDaemon *d = JmDaemon::theJmDaemon;
    string from = machine_ ? machine_->name() : string("?");
    dprintfx(D_SCHEDD | D_MUSTER, 0, "(DEVODA) %s: Receiving remote job from %s.\n", kWho, from.c_str());
    stream_->decode();
    Element *e = nullptr;
    bool ok = Element::route_decode(*stream_, e) && e;
    Job *job = ok ? dynamic_cast<Job *>(e) : nullptr;
    // The rest of the job's record is skipped by the first read of the file exchange.
    if (!job) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Cannot receive job from Schedd %s.\n", kWho, from.c_str());
        if (e) zv_release_element(e);
        return status_ = 0;
    }
    // The job's id at its origin (here): the one the ledger holds.
    const string id = job->cluster_info && job->cluster_info->schedd_history.size() > 0
                          ? job->cluster_info->schedd_history[0]
                          : job->id();
    // The cluster is the one the TLS handshake proved; the ledger says where the job went.
    NetRecordStream *n = dynamic_cast<NetRecordStream *>(stream_);
    std::string peer = n ? n->getIdentity().c_str() : "";
    ClusterLedger *ledger = d->ledger();
    ClusterLedger::Outbound o;
    int known = ledger ? ledger->findOutbound(id.c_str(), o) : -1;
    struct passwd pw, *pp = nullptr;
    char pwbuf[4096];
    bool owner_ok = known == 1 && getpwnam_r(o.owner.c_str(), &pw, pwbuf, sizeof pwbuf, &pp) == 0 && pp &&
                    (o.uid == (uid_t)-1 || pp->pw_uid == o.uid) && pp->pw_uid != 0;
    if (known != 1 || peer.empty() || o.cluster != peer || !owner_ok) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Output files for job %s from %s (cluster %s) refused: %s.\n",
                 kWho, logText(id).c_str(), logText(from).c_str(), logText(peer).c_str(),
                 known != 1          ? "this daemon sent no such job to another cluster"
                 : o.cluster != peer ? "the job was not sent to that cluster"
                                     : "the job's submitter is not a user of this machine");
        ack(stream_, 5);
        zv_release_element(job);
        return status_ = 1;
    }
    if (!job->cluster_info || job->cluster_output_files.count() != static_cast<int>(o.outputs.size())) {
        dprintfx(D_ALWAYS, 0, "An invalid remote job, %s, was received by inbound Schedd %s.\n", id.c_str(),
                 d->hostName().c_str());
        ack(stream_, 2);
        zv_release_element(job);
        return status_ = 1;
    }
    if (!ack(stream_, 1)) {
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Error sending ack to outbound Schedd for remote job %s.\n", kWho,
                 id.c_str());
        zv_release_element(job);
        return status_ = 0;
    }
    // The files of a job this daemon sent there, from the cluster it went to: as long and as
    // slow as they are (each read still bounded by the socket's time-out), not bounded as a request.
    if (TransStream *ts = dynamic_cast<TransStream *>(stream_)) ts->startRequest(0, 0);
    // Written as the user who submitted the job here, never as the one it ran as over there.
    Credential *c = Credential::allocate();
    c->get_ref(nullptr);
    c->uname = o.owner.c_str();
    c->uid = static_cast<int>(pp->pw_uid);
    c->gid = static_cast<int>(pp->pw_gid);
    Vector<string> names;
    for (const std::string &p : o.outputs) names.insert(string(p.c_str()));
    string message;
    UserProxyProcess *proxy =
        new UserProxyProcess(d->hostName(), selfProgram(), string("-w"), c, nullptr, message, stream_);
    proxy->get_ref(kWho);
    int rc;
    {
        // The transfer waits on the peer and the proxy: neither the run lock nor the
        // configuration is held meanwhile.
        ConfigGap gap;
        WithoutRunLock free;
        rc = proxy->receiveFiles(names);
    }
    proxy->rel_ref(kWho);
    // The owner is a user of this machine: the mail goes to him here.
    string user = o.owner.c_str(), host, subject = id;
    if (rc == -1) {
        dprintfx(D_ALWAYS, 0, "%s: %s", kWho, logTextLine(message).c_str());
    } else if (rc != 0) {
        dprintfx(D_ALWAYS, 0, "%s: %s", kWho, logTextLine(message).c_str());
        d->sendRemoteMail(user, host, subject, message, nullptr);
    } else {
        if (!ack(stream_, 1))
            dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Error sending ack to outbound Schedd for remote job %s.\n",
                     kWho, id.c_str());
        ledger->settleOutbound(id.c_str(), time(nullptr));
    }
    c->rel_ref(nullptr);
    zv_release_element(job);
    return status_ = 1;
}
