/*
 * Sends a query on behalf of another cluster's user, reads the reply as a client would and sends
 * it back as return data. The base class drives this: do_command sends the parameters, readAnswer
 * of the subclass builds the result, and answer addresses it. A null from readAnswer means another
 * attempt, and reInit counts these until it sends a final failure. result_ holds the current
 * return code, while messages_ gathers the failure texts of all attempts. The job query has its
 * own do_command and reInit, and the class query its own reInit.
 */
#include "RemoteQueryOutboundTransaction.h"

#include <cstdarg>
#include <string>

#include "JmDaemon.h"
#include "RemoteReturn.h"
#include "ScheddRemoteCmdInboundTransaction.h"
#include "api/ClientExchange.h"
#include "api/ZvQueryMClusters.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "log/dprintf.h"
#include "model/answer/QJobReturnData.h"
#include "model/answer/QMclusterReturnData.h"
#include "model/answer/QclassReturnData.h"
#include "model/answer/QclusterReturnData.h"
#include "model/answer/QmachineReturnData.h"
#include "model/core/Element.h"
#include "model/job/Job.h"
#include "model/machine/ZvMachine.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

long long RemoteQueryOutboundTransaction::record_cap = 0;

namespace {

// A record_cap of zero or less selects the default, so the cap can't be switched off this way.
long long cap() {
    long long c = RemoteQueryOutboundTransaction::record_cap;
    return c > 0 ? c : ClientExchange::default_element_cap;
}

}  // namespace

// Chooses the class by command number. Only the job query (31) can go to either daemon, so to_cm
// is ignored for the others. Another number gives null, which the caller must check.
OutboundTransAction *RemoteQueryOutboundTransaction::make(int cmd, QueryParms *q, bool to_cm) {
    switch (cmd) {
        case 31:
            return new QueryRemoteJobOutboundTransaction(q, to_cm);
        case 32:
            return new QueryMachinesCmdOutboundTransaction(q);
        case 18:
            return new QueryClustersCmdOutboundTransaction(q);
        case 119:
            return new QueryClassesCmdOutboundTransaction(q);
        case 141:
            return new QueryMClusterCmdOutboundTransaction(q);
        default:
            return nullptr;
    }
}

RemoteQueryOutboundTransaction::RemoteQueryOutboundTransaction(int number, QueryParms *q, int limit,
                                                               const char *kind, const char *peer)
    : OutboundTransAction(number, SOCKET_STREAM), parms_(q), limit_(limit), kind_(kind), peer_(peer) {
    // The first letter of peer decides the kind of daemon, here and in readAsClient: "CM" or
    // "Schedd". It must therefore not be null, and a new peer name starting with C would be taken
    // for the central manager.
    routeCodes(2, peer[0] == 'C' ? 3 : 2);
    parms_->get_ref(nullptr);
}

RemoteQueryOutboundTransaction::~RemoteQueryOutboundTransaction() { parms_->rel_ref(nullptr); }

RemoteCmdParms *RemoteQueryOutboundTransaction::relay() const { return parms_->remote_parms; }

// Must run after the request is sent and before readAnswer. It turns the stream to reading and
// sets the route flag of a reply to a client, which do_command later uses to fill records_writer.
void RemoteQueryOutboundTransaction::readAsClient() {
    stream_->decode();
    stream_->setRouteFlag(
        zv_route_word(peer_[0] == 'C' ? ZV_KIND_NEGOTIATOR : ZV_KIND_SCHEDD, ZV_KIND_CLIENT, number()));
}

// Logs the text and adds it to messages_, which answer() sends to the user. Text beyond 2047
// characters is cut off.
void RemoteQueryOutboundTransaction::failure(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    string text(buf);
    // The finished text is passed as an argument, not as the format, so a percent sign in it is
    // not interpreted again.
    dprintfx(D_DEVODA | D_NOHEADER, 0, "%s", text.c_str());
    messages_ += text;
}

// Takes over the caller's reference on rd, which must not be used afterwards. Texts of earlier
// failed attempts go along even when a later attempt succeeds; rc is then 0.
void RemoteQueryOutboundTransaction::answer(ReturnData *rd) {
    RemoteCmdParms *rp = relay();
    rd->rc = result_;
    rd->flags = 1;
    rd->desthostname = rp->OrigHost;
    rd->socketport = rp->SocketPort;
    if (!messages_.empty()) rd->appendMessage(messages_);
    RemoteReturn::sendRelayedReturnData(rd, rp);
    rd->rel_ref(nullptr);
}

int RemoteQueryOutboundTransaction::do_command() {
    // Clears the code of the previous attempt, so a -5 from a broken read does not end up in a
    // later good answer.
    result_ = 0;
    // Set before anything can fail, since the failure texts here and in the readAnswer methods
    // start with it.
    header_ = ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(relay());
    dprintfx(D_DEVODA, 0, "(DEVODA)%sTransaction::do_command: Sending query request to %s.\n", kind_, peer_);
    stream_->encode();
    if (!Element::route_encode(*stream_, parms_)) {
        failure("%s:%s: Cannot send parameters to %s. Will Retry.\n", header_.c_str(), kind_, peer_);
        return status_ = 0;
    }
    if (!stream_->endofrecord(true)) {
        failure("%s:%s: Error sending endofrecord. Will Retry.\n", header_.c_str(), kind_, peer_);
        return status_ = 0;
    }
    readAsClient();
    ReturnData *rd = readAnswer();
    // Null asks for another attempt. A subclass that wants to report an error at once sets result_
    // and returns an object instead, as the 141 query does for a bad count.
    if (!rd) return status_ = 0;
    rd->records_writer = zv_route_writer(stream_->routeFlag());
    answer(rd);
    return status_ = 1;
}

// Ignores the caller's count and keeps its own. With limit_ at 5, calls one to five return 1 and
// the sixth gives up, reporting 6 tries.
int RemoteQueryOutboundTransaction::reInit(int) {
    if (++tries_ <= limit_) return 1;
    // A failed send leaves result_ at 0, which would read as success, so it becomes -9. A more
    // exact code such as -5 is kept.
    if (result_ == 0) result_ = -9;
    header_ = ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(relay());
    ReturnData *rd = emptyAnswer();
    // Must come before answer(), which copies messages_ into the return data.
    failure("%s:%s: Tried to send remote request to %s %d times. Giving up.\n", header_.c_str(), kind_, peer_,
            tries_);
    answer(rd);
    return 0;
}

// ---- 31 ----

QueryRemoteJobOutboundTransaction::QueryRemoteJobOutboundTransaction(QueryParms *q, bool to_cm)
    : RemoteQueryOutboundTransaction(31, q, 3, "QueryRemoteJobOutbound", to_cm ? "CM" : "Schedd") {
    routeCodes(2, to_cm ? 3 : 2);
}

// Unlike the base version, it sets -5 when the send fails, writes its errors to the log alone and
// fills in the return data itself, so messages_ plays no part.
int QueryRemoteJobOutboundTransaction::do_command() {
    const char *fn = "virtual void QueryRemoteJobOutboundTransaction::do_command()";
    result_ = 0;
    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Sending remote query job request to CM or Schedd.\n", fn);
    stream_->encode();
    if (!Element::route_encode(*stream_, parms_) || !stream_->endofrecord(true)) {
        result_ = -5;
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Cannot send cmdparm to CM or Schedd.\n", fn);
        return status_ = 0;
    }
    readAsClient();
    ReturnData *rd = readAnswer();
    if (!rd) return status_ = 0;
    rd->records_writer = zv_route_writer(stream_->routeFlag());
    RemoteCmdParms *rp = relay();
    rd->rc = result_;
    rd->flags = 1;
    rd->desthostname = rp->OrigHost;
    rd->cmd = 31;
    rd->socketport = rp->SocketPort;
    RemoteReturn::sendRelayedReturnData(rd, rp);
    rd->rel_ref(nullptr);
    return status_ = 1;
}

// Reads elements until an integer ends the list, whatever its value. Each element given to take
// belongs to it and must be stored or released there. On false, those already taken stay with the
// caller, who drops them with its return data.
bool RemoteQueryOutboundTransaction::readElements(const std::function<void(Element *)> &take) {
    long long n = 0;
    for (;;) {
        Element *e = nullptr;
        // The ending integer counts as well: with a cap of 3, two records and the integer pass,
        // and a fourth element fails with -5.
        if (!Element::route_decode(*stream_, e) || !e || ++n > cap()) {
            if (e) zv_release_element(e);
            result_ = -5;
            return false;
        }
        if (e->type() == ZV_INT_TYPE) {
            e->deallocate();
            stream_->skiprecord();
            return true;
        }
        take(e);
    }
}

// Works like readElements, but also hands over the bytes each element was decoded from. The record
// is read in full, up to max_record_bytes, and then decoded from memory.
bool RemoteQueryOutboundTransaction::readElementBytes(
    const std::function<void(Element *, std::string &&)> &take) {
    // The whole record first, so each element's bytes are known where it was read.
    std::string record;
    if (!stream_->readRecordWords(record, max_record_bytes)) {
        result_ = -5;
        return false;
    }
    stream_->skiprecord();
    ZvStream in(record.data(), static_cast<unsigned int>(record.size()));
    std::string().swap(record);  // the stream holds its own copy
    in.decode();
    // The memory stream starts without the connection's settings. Route flag, list settings and
    // peer version are copied so that the bytes are decoded as they would be on the connection.
    in.setRouteFlag(stream_->routeFlag());
    in.listMode = stream_->listMode;
    in.listLocateSetting = stream_->listLocateSetting;
    in.listOwnsSetting = stream_->listOwnsSetting;
    in.setPeerVersion(stream_->peerVersion());
    long long n = 0;
    for (;;) {
        Element *e = nullptr;
        std::string bytes;
        if (!zvlist::decodeForList(in, e, bytes) || !e || ++n > cap()) {
            if (e) zv_release_element(e);
            result_ = -5;
            return false;
        }
        if (e->type() == ZV_INT_TYPE) {
            e->deallocate();
            return true;
        }
        take(e, std::move(bytes));
    }
}

ReturnData *QueryRemoteJobOutboundTransaction::readAnswer() {
    const char *fn = "virtual void QueryRemoteJobOutboundTransaction::do_command()";
    QJobReturnData *rd = QJobReturnData::allocate();
    rd->get_ref(nullptr);
    // jobs and job_bytes grow together: entry i of one belongs to entry i of the other. An element
    // that is not a job is released and added to neither, which keeps them in step.
    bool read = readElementBytes([&](Element *e, std::string &&bytes) {
        Job *j = dynamic_cast<Job *>(e);
        if (!j) {
            zv_release_element(e);
            return;
        }
        rd->jobs->append(j);
        rd->job_bytes.push_back(std::move(bytes));
        dprintfx(D_DEVODA, 0, "(DEVODA) %s: Received Job %s.\n", fn, j->name.c_str());
    });
    if (read) return rd;
    dprintfx(D_ALWAYS, 0, "(DEVODA) %s: Cannot receive data from CM or Schedd.\n", fn);
    // Jobs read so far are dropped with rd, so a retry starts from an empty list and cannot
    // deliver a job twice.
    rd->rel_ref(nullptr);
    return nullptr;
}

ReturnData *QueryRemoteJobOutboundTransaction::emptyAnswer() {
    QJobReturnData *rd = QJobReturnData::allocate();
    rd->get_ref(nullptr);
    return rd;
}

// The limit is 3, so the fourth call gives up and reports 4 tries. The code sent is result_ as the
// last attempt left it, -5 after a failed send or read, without the base version's change from 0
// to -9.
int QueryRemoteJobOutboundTransaction::reInit(int) {
    if (++tries_ <= limit_) return 1;
    QJobReturnData *rd = QJobReturnData::allocate();
    rd->get_ref(nullptr);
    string text;
    dprintfToBuf(text, D_ALWAYS | D_NOHEADER, "%s: %s: Tried to send remote request %d times. Giving up.\n",
                 ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(relay()).c_str(),
                 "virtual int QueryRemoteJobOutboundTransaction::reInit(int)", tries_);
    dprintfx(D_ALWAYS, 0, "%s", text.c_str());
    rd->appendMessage(text);
    RemoteCmdParms *rp = relay();
    rd->flags = 1;
    rd->rc = result_;
    rd->desthostname = rp->OrigHost;
    rd->socketport = rp->SocketPort;
    RemoteReturn::sendRelayedReturnData(rd, rp);
    rd->rel_ref(nullptr);
    return 0;
}

// ---- 32 ----

QueryMachinesCmdOutboundTransaction::QueryMachinesCmdOutboundTransaction(QueryParms *q)
    : RemoteQueryOutboundTransaction(32, q, 5, "QueryMachinesCmdOutbound", "CM") {}

ReturnData *QueryMachinesCmdOutboundTransaction::readAnswer() {
    QmachineReturnData *rd = QmachineReturnData::allocate();
    rd->get_ref(nullptr);
    rd->machines->ownsElements = 0;
    bool read = readElements([&](Element *e) {
        // Whatever is a Context goes into the list; other elements are released here because
        // readElements has given them up.
        if (Context *c = dynamic_cast<Context *>(e))
            rd->machines->append(c);
        else
            zv_release_element(e);
    });
    if (read) return rd;
    // readElements has already set result_ to -5, so just the text is added.
    failure("%s:QueryMachinesCmdOutbound: Machine object route from CM failed. Will Retry.\n",
            header_.c_str());
    rd->rel_ref(nullptr);
    return nullptr;
}

ReturnData *QueryMachinesCmdOutboundTransaction::emptyAnswer() {
    QmachineReturnData *rd = QmachineReturnData::allocate();
    rd->get_ref(nullptr);
    return rd;
}

// ---- 18 ----

QueryClustersCmdOutboundTransaction::QueryClustersCmdOutboundTransaction(QueryParms *q)
    : RemoteQueryOutboundTransaction(18, q, 5, "QueryClustersCmdOutbound", "CM") {}

ReturnData *QueryClustersCmdOutboundTransaction::readAnswer() {
    QclusterReturnData *rd = QclusterReturnData::allocate();
    rd->get_ref(nullptr);
    string cm = JmDaemon::theJmDaemon ? JmDaemon::theJmDaemon->centralManager() : string();
    bool read = readElements([&](Element *e) {
        ZvCluster *c = dynamic_cast<ZvCluster *>(e);
        if (!c) {
            zv_release_element(e);
            return;
        }
        // Replaces the name that came with the record by this daemon's own central manager. If
        // that isn't known, the received name stays.
        if (!cm.empty()) c->active_cm_name = cm;
        rd->clusters->append(c);
    });
    if (read) return rd;
    failure("%s:QueryClustersCmdOutbound: Cluster object route from CM failed. Will retry.\n",
            header_.c_str());
    rd->rel_ref(nullptr);
    return nullptr;
}

ReturnData *QueryClustersCmdOutboundTransaction::emptyAnswer() {
    QclusterReturnData *rd = QclusterReturnData::allocate();
    rd->get_ref(nullptr);
    return rd;
}

// ---- 119 ----

QueryClassesCmdOutboundTransaction::QueryClassesCmdOutboundTransaction(QueryParms *q)
    : RemoteQueryOutboundTransaction(119, q, 5, "QueryClassesCmdOutboundTransaction::do_command", "CM") {}

// The reply is four vectors rather than a list of elements. They must be read in the order sent:
// names, maximum slots, free slots, constraints. The chain stops at the first that fails and names
// it in the message, and the return data is created only once all four are in.
ReturnData *QueryClassesCmdOutboundTransaction::readAnswer() {
    Vector<string> names(0, 5);
    Vector<int> maximum(0, 5), free(0, 5), bits(0, 5);
    const char *failed = !names.route(*stream_)     ? "Class names"
                         : !maximum.route(*stream_) ? "Class maximum slots"
                         : !free.route(*stream_)    ? "Class free slots"
                         : !bits.route(*stream_)    ? "Class constraints"
                                                    : nullptr;
    if (failed) {
        result_ = -5;
        failure("%s:QueryClassesCmdOutboundTransaction::do_command: %s route from CM failed. Will Retry.\n",
                header_.c_str(), failed);
        return nullptr;
    }
    stream_->skiprecord();
    QclassReturnData *rd = QclassReturnData::allocate();
    rd->get_ref(nullptr);
    rd->class_names = names;
    rd->max_slots = maximum;
    rd->free_slots = free;
    rd->constraints = bits;
    // Adds class labels from this daemon's own configuration to what the central manager sent;
    // empty entries are passed over.
    for (Stanza *s : ZvConfig::select_tree(2))
        if (s) rd->local_classes.insert(s->label());
    return rd;
}

ReturnData *QueryClassesCmdOutboundTransaction::emptyAnswer() {
    QclassReturnData *rd = QclassReturnData::allocate();
    rd->get_ref(nullptr);
    return rd;
}

// Gives up on the sixth call like the base version, but sends a plain command answer with the
// gathered messages instead of an empty class result. failure() runs first so that its text is
// included.
int QueryClassesCmdOutboundTransaction::reInit(int) {
    if (++tries_ <= limit_) return 1;
    failure(
        "%s:QueryClassesCmdOutboundTransaction::reInit: Tried to send remote request to CM %d times. Giving "
        "up.\n",
        ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(relay()).c_str(), tries_);
    RemoteReturn::sendCmdReturnData(relay(), 0, 1, 135, result_, messages_);
    return 0;
}

// ---- 141 ----

QueryMClusterCmdOutboundTransaction::QueryMClusterCmdOutboundTransaction(QueryParms *q)
    : RemoteQueryOutboundTransaction(141, q, 5, "QueryMClusterCmdOutbound", "Schedd") {}

// The reply starts with a count in a record of its own, followed by that many cluster records. A
// count of 0 gives an empty, valid answer. A failed read returns null to try again, while a count
// out of range returns an answer with -5, which do_command sends at once.
ReturnData *QueryMClusterCmdOutboundTransaction::readAnswer() {
    int n = -1;
    if (!stream_->route(n) || !stream_->skiprecord()) {
        failure("%s:QueryMClusterCmdOutbound: Cannot receive acknowledgement from Schedd. Will Retry.\n",
                header_.c_str());
        // result_ is still 0 here, so if every attempt ends this way the user gets the -9 set in
        // reInit.
        return nullptr;
    }
    QMclusterReturnData *rd = QMclusterReturnData::allocate();
    rd->get_ref(nullptr);
    if (n < 0) {
        result_ = -5;
        failure(
            "%s:QueryMClusterCmdOutbound: Bad ack (<0) received when reading MCluster objects from Schedd.\n",
            header_.c_str());
    } else if (n > ZvQueryMClusters::max_records) {
        // No daemon of this cluster holds so many: the answer is refused as a bad one, not retried.
        result_ = -5;
        failure(
            "%s:QueryMClusterCmdOutbound: Bad ack (%d, more than %d) received when reading MCluster objects "
            "from "
            "Schedd.\n",
            header_.c_str(), n, ZvQueryMClusters::max_records);
    } else {
        for (int i = 0; i < n; i++) {
            ZvMCluster *m = ZvMCluster::allocate();
            if (!m->routeFastPath(*stream_)) {
                // m is not in the list yet, so it has to be released apart from rd, which drops
                // the records already read.
                zv_release_element(m);
                failure(
                    "%s:QueryMClusterCmdOutbound: MCluster object fast path route from Schedd failed. Will "
                    "retry.\n",
                    header_.c_str());
                rd->rel_ref(nullptr);
                return nullptr;
            }
            // Held just across the append and given back after it, so this method keeps no
            // reference of its own.
            m->get_ref(nullptr);
            rd->mclusters->append(m);
            m->rel_ref(nullptr);
        }
    }
    stream_->skiprecord();
    return rd;
}

// The caller gets one reference, as from readAnswer, and answer() gives it back.
ReturnData *QueryMClusterCmdOutboundTransaction::emptyAnswer() {
    QMclusterReturnData *rd = QMclusterReturnData::allocate();
    rd->get_ref(nullptr);
    return rd;
}
