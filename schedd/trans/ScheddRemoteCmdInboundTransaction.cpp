/*
 * Takes a command relayed from another cluster, checks that this machine may receive it, and
 * passes it on inside this cluster under a local user. do_command reads the parameter record,
 * acknowledges it, maps the issuing user and calls dispatch, which picks an outbound transaction
 * by parameter type and leaves queries to query. The acknowledgement says only whether the command
 * was accepted: later failures go back as return data through RemoteReturn, addressed by the
 * record's RemoteCmdParms. The order matters, since the mappers rewrite the names in the record
 * that the outbound transactions are then given.
 */
#include "ScheddRemoteCmdInboundTransaction.h"

#include <pwd.h>
#include <strings.h>

#include <cctype>
#include <vector>

#include "JmDaemon.h"
#include "ModifyCmdOutboundTransaction.h"
#include "RemoteQueryOutboundTransaction.h"
#include "RemoteReturn.h"
#include "UserCmdOutboundTransaction.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/MachineQueue.h"
#include "log/dprintf.h"
#include "model/answer/QMclusterReturnData.h"
#include "model/machine/Machine.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CmdParms.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "stream/ZvStream.h"

namespace {

const char *kRemoteCmd = "RemoteCmd";

// Empty when there is no cluster configuration or no multi-cluster record. getMCluster hands over
// a reference, which is dropped here once the name has been copied.
string thisCluster() {
    string name;
    if (ZvCluster *c = ZvConfig::this_cluster)
        if (ZvMCluster *mc = c->getMCluster()) {
            name = mc->name;
            mc->rel_ref(nullptr);
        }
    return name;
}

bool mapperConfigured() { return ZvConfig::this_cluster && !ZvConfig::this_cluster->user_mapper.empty(); }

// The uid of a user of this cluster; false for a name this machine does not know, and for root.
bool localUser(const string &name, int &uid) {
    if (name.empty()) return false;
    struct passwd pw, *res = nullptr;
    // getpwnam_r reports ERANGE when the buffer is too small; it is doubled from 1024 bytes up to
    // 1 MiB, after which the name counts as unknown. A lookup that fails for another reason also
    // leaves res null and ends the same way.
    std::vector<char> buf(1024);
    while (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // Uid 0 is refused here, so no mapping, however configured, can turn a relayed command into
    // root's.
    if (!res || res->pw_uid == 0) return false;
    uid = static_cast<int>(res->pw_uid);
    return true;
}

// A machine of this cluster by name; an answer or order never goes to a host the cluster does not list.
ZvMachine *clusterMachine(const string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || name.empty()) return nullptr;
    // The match ignores case, but the machine is looked up by its configured spelling: NODE1 finds
    // a listed node1, and get_machine is asked for node1.
    for (int i = 0; i < c->machine_list.size(); i++)
        if (strcasecmp(c->machine_list[i].c_str(), name.c_str()) == 0)
            return Machine::get_machine(c->machine_list[i].c_str());
    return nullptr;
}

// For results that are plain text. The codes passed below are -9 for a command refused here, -3
// for an unknown host, and the step analysis's own.
void answer(RemoteCmdParms *rp, int rc, const string &text) {
    RemoteReturn::sendCmdReturnData(rp, 0, 1, 135, rc, text);
}

}  // namespace

// Names the route of a query for log lines and failure texts, ending in the target host only when
// one is set. query fills in RemoteSchedd before calling, since the text is built from the record
// as it stands.
string ScheddRemoteCmdInboundTransaction::makeQueryDebugHeader(const RemoteCmdParms *r) {
    string h;
    if (!r) return h;
    if (r->TargetHost.empty())
        dprintfToBuf(
            h, D_ALWAYS | D_NOHEADER,
            "(DEVODA)[Cmd=%d][OrigHost=%s]->[LocalCluster=%s][Schedd=%s]->[RemoteCluster=%s][Schedd=%s]",
            r->Cmd, r->OrigHost.c_str(), r->LocalCluster.c_str(), r->LocalSchedd.c_str(),
            r->RemoteCluster.c_str(), r->RemoteSchedd.c_str());
    else
        dprintfToBuf(
            h, D_ALWAYS | D_NOHEADER,
            "(DEVODA)[Cmd=%d][OrigHost=%s]->[LocalCluster=%s][Schedd=%s]->[RemoteCluster=%s][Schedd=%s]"
            "->[TargetHost=%s]",
            r->Cmd, r->OrigHost.c_str(), r->LocalCluster.c_str(), r->LocalSchedd.c_str(),
            r->RemoteCluster.c_str(), r->RemoteSchedd.c_str(), r->TargetHost.c_str());
    return h;
}

// The identifiers end up in one argument string, so the character set matters: a space would split
// one into two, and a leading '-' could read as an option. The first check therefore demands a
// letter or digit at the start.
bool ScheddRemoteCmdInboundTransaction::stepIdentifier(const string &id) {
    // host.job or host.job.step: a host name of letters, digits, '-', '_' and dots, then one or two
    // numbers.
    std::string s = id.c_str();
    if (s.empty() || s.size() > 1024 || !std::isalnum(static_cast<unsigned char>(s[0]))) return false;
    std::vector<std::string> parts;
    size_t start = 0;
    // The last piece is pushed before the loop ends, so a trailing dot yields an empty part, which
    // the next loop refuses: "c1n1.42." gives c1n1, 42 and an empty string.
    for (;;) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    for (const std::string &p : parts) {
        if (p.empty()) return false;
        for (char c : p)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    auto number = [](const std::string &p) { return p.find_first_not_of("0123456789") == std::string::npos; };
    // The trailing numbers are the job's and the step's; what comes before them is the host.
    size_t n = parts.size();
    // c1n1.42.0 passes here, with c1n1 as the host; c1n1.42 passes on the next line. 10.42 fails
    // because its first part is all digits, and c1n1 alone fails for lack of a number.
    if (n >= 3 && number(parts[n - 1]) && number(parts[n - 2]) && !number(parts[0])) return true;
    if (n >= 2 && number(parts[n - 1]) && !number(parts[0])) return true;
    return false;
}

bool ScheddRemoteCmdInboundTransaction::stepAnalysisArgs(QueryParms *q, string &args, string &bad) {
    args = string();
    for (const Vector<string> *v : {&q->steps, &q->jobs})
        for (int i = 0; i < v->size(); i++) {
            if (!stepIdentifier((*v)[i])) {
                bad = (*v)[i];
                return false;
            }
            args += (*v)[i];
            args += " ";
        }
    return true;
}

// On success the record's user_name and user_id are replaced by the local ones and 0 is returned.
// When mapping fails, the -9 answer has already been sent from here, so the caller only has to
// stop; a record without remote_parms gives -1 with no answer.
int ScheddRemoteCmdInboundTransaction::RemoteCmdUserMapper(CmdParms *p) {
    RemoteCmdParms *rp = p ? p->remote_parms : nullptr;
    if (!rp) return -1;
    string here = thisCluster();
    string user = p->user_name, cluster = rp->LocalCluster, mapped, message;
    int rc = 0;
    if (mapperConfigured()) {
        rc = JmDaemon::userMapperProcess(user, cluster, mapped, message);
        dprintfx(
            D_DEVODA, 0,
            "(DEVODA) ScheddRemoteCmdInboundTransaction::RemoteCmdUserMapper: user name is %s, mapped user "
            "name is %s, message is %s, rc = %d\n",
            user.c_str(), mapped.c_str(), message.c_str(), rc);
    } else {
        // Without a mapper the same name, but still as a user of this cluster.
        mapped = user;
    }
    if (rc != 0 && rc != 1) {
        dprintfx(
            D_DEVODA, 0,
            "(DEVODA)ScheddRemoteCmdInboundTransaction::RemoteCmdUserMapper: User mapper failed, send return "
            "data to the local inboundSchedd. OrigHostName = %s, SocketPort = %d, cluster name = %s\n",
            rp->OrigHost.c_str(), rp->SocketPort, rp->LocalCluster.c_str());
        string text;
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                     "%1$s: ScheddRemoteCmdInbound::do_command: User mapper failed in %2$s.\n", kRemoteCmd,
                     here.c_str());
        answer(rp, -9, text);
        return -1;
    }
    int uid = -1;
    // Checked for mapped and unmapped names alike. An empty mapped name fails here too, since
    // localUser refuses it.
    if (!localUser(mapped, uid)) {
        string text;
        dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                     "Mapped user name %s is not a valid user in %s. User Mapping failed.\n", mapped.c_str(),
                     here.c_str());
        dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
        dprintfx(
            D_DEVODA, 0,
            "(DEVODA)ScheddRemoteCmdInboundTransaction::RemoteCmdUserMapper: User mapper failed, send return "
            "data to the local inboundSchedd. OrigHostName = %s, SocketPort = %d, cluster name = %s\n",
            rp->OrigHost.c_str(), rp->SocketPort, rp->LocalCluster.c_str());
        answer(rp, -9, text);
        return -1;
    }
    p->user_name = mapped;
    p->user_id = uid;
    return 0;
}

// Rewrites the user list of a hold, cancel or query record in place. Names are collected in copy
// and assigned only when the whole list has mapped, so a refusal leaves the record's list
// untouched. An empty list passes unchanged.
int ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper(CmdParms *p) {
    RemoteCmdParms *rp = p ? p->remote_parms : nullptr;
    if (!rp) return -1;
    if (!mapperConfigured()) return 0;
    dprintfx(
        D_DEVODA, 0,
        "(DEVODA) ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper: sub_type in CmdParms is %d\n",
        p->sub_type());
    int type = p->sub_type();
    Vector<string> *list =
        type == ZV_HOLDPARMS_TYPE || type == ZV_CANCELPARMS_TYPE || type == ZV_QUERYPARMS_TYPE ? p->userList()
                                                                                               : nullptr;
    // With a mapper configured, a record type without a user list counts as a failure, so callers
    // must not bring other types here.
    bool ok = list != nullptr;
    Vector<string> copy(0, 5);
    if (list)
        for (int i = 0; i < list->size() && ok; i++) {
            // The loop ends at the first failure: if the second of three names does not map, the
            // third is never looked up.
            string user = (*list)[i], cluster = rp->LocalCluster, mapped, message;
            int rc = JmDaemon::userMapperProcess(user, cluster, mapped, message);
            dprintfx(D_DEVODA, 0,
                     "(DEVODA) ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper: user name is %s, "
                     "mapped "
                     "user name is %s, message is %s, rc = %d\n",
                     user.c_str(), mapped.c_str(), message.c_str(), rc);
            // Any name that does not map refuses the whole list: an empty name in a cancel list
            // would select what nobody asked for.
            ok = (rc == 0 || rc == 1) && !mapped.empty();
            copy.insert(mapped);
        }
    if (ok) {
        *list = copy;
        return 0;
    }
    dprintfx(
        D_DEVODA, 0,
        "(DEVODA)ScheddRemoteCmdInboundTransaction::RemoteCmdUserListMapper: User list mapper failed, send "
        "return data to the local inboundSchedd. OrigHostName = %s, SocketPort = %d, cluster name = %s\n",
        rp->OrigHost.c_str(), rp->SocketPort, rp->LocalCluster.c_str());
    string text;
    dprintfToBuf(text, D_ALWAYS | D_NOHEADER,
                 "%1$s: ScheddRemoteCmdInbound::do_command: User list mapper failed in %2$s.\n", kRemoteCmd,
                 thisCluster().c_str());
    answer(rp, -9, text);
    return -1;
}

// Returns 1 on every path, while status_ tells whether the acknowledgement went out. That is -1
// for an unusable record, 2 for a refused one and 0 for an accepted one.
int ScheddRemoteCmdInboundTransaction::do_command() {
    stream_->decode();
    Element *e = nullptr;
    bool read = Element::route_decode(*stream_, e) && e;
    CmdParms *p = read ? dynamic_cast<CmdParms *>(e) : nullptr;
    // Without remote_parms there is no issuing cluster to check and nowhere to send a result, so
    // such a record is treated as unreadable.
    if (p && !p->remote_parms) p = nullptr;
    if (read) stream_->skiprecord();
    auto ack = [this](int v) {
        stream_->encode();
        status_ = stream_->route(v) && stream_->endofrecord(true) ? 1 : 0;
        return status_;
    };
    if (!p) {
        dprintfx(D_ALWAYS, 0, "(DEVODA)ScheddRemoteCmdInbound: Cannot receive command parameters.\n");
        if (e) zv_release_element(e);
        if (!ack(-1))
            dprintfx(D_ALWAYS, 0, "(DEVODA)ScheddRemoteCmdInbound: Error sending ack to command process.\n");
        return 1;
    }
    // Held until each exit below drops it. Queued transactions outlive this call, so they need a
    // reference of their own, as RemoteQueryOutboundTransaction::make takes.
    p->get_ref(nullptr);
    RemoteCmdParms *rp = p->remote_parms;
    dprintfx(D_DEVODA, 0,
             "(DEVODA) ScheddRemoteCmdInboundTransaction::do_command: Returned from route_decode. "
             "sub_type = %d\n",
             p->sub_type());
    dprintfx(D_DEVODA, 0,
             "(DEVODA) ScheddRemoteCmdInbound: Checking if I am an inbound Schedd for the issuing command's "
             "cluster "
             "%s.\n",
             rp->LocalCluster.c_str());
    // The issuing cluster is the certificate's: a record naming another one is not believed.
    string certified = stream_->getIdentity();
    string host = JmDaemon::theJmDaemon ? JmDaemon::theJmDaemon->hostName() : ZvConfig::localHostName();
    // The configuration is consulted only for a name that already matches the certificate, and an
    // empty identity is refused outright. A certificate for east with a record naming west gets
    // the answer 2, even if west is configured here.
    bool inbound = ZvConfig::this_cluster && !certified.empty() && rp->LocalCluster == certified &&
                   amIInboundMachine(*ZvConfig::this_cluster, host.c_str(), rp->LocalCluster.c_str());
    if (!inbound) {
        if (!certified.empty() && rp->LocalCluster != certified)
            dprintfx(D_ALWAYS, 0,
                     "(DEVODA) ScheddRemoteCmdInbound: The command from cluster %s names cluster %s as its "
                     "issuer: "
                     "refused.\n",
                     certified.c_str(), rp->LocalCluster.c_str());
        else
            dprintfx(D_ALWAYS, 0,
                     "(DEVODA) ScheddRemoteCmdInbound: This machine %s is not configured to receive remote "
                     "command "
                     "from cluster %s\n",
                     host.c_str(), rp->LocalCluster.c_str());
        ack(2);
        p->rel_ref(nullptr);
        return 1;
    }
    dprintfx(D_DEVODA, 0, "(DEVODA)ScheddRemoteCmdInbound: Send ack = %d\n", 0);
    // A lost acknowledgement is only logged and the command still runs. It goes out before the
    // mapping, whose failures travel as return data and not as an acknowledgement.
    if (!ack(0))
        dprintfx(D_ALWAYS, 0, "(DEVODA) ScheddRemoteCmdInbound: Error sending ack to outbound Schedd.\n");
    // This cluster's name as the answers give it.
    rp->RemoteCluster = thisCluster();
    if (RemoteCmdUserMapper(p) != 0) {
        p->rel_ref(nullptr);
        return 1;
    }
    dispatch(p);
    p->rel_ref(nullptr);
    return 1;
}

// Records arrive with the issuing user mapped, but with any user list still in the issuing
// cluster's names; the branches that need that list map it themselves.
void ScheddRemoteCmdInboundTransaction::dispatch(CmdParms *p) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    RemoteCmdParms *rp = p->remote_parms;
    int type = p->sub_type();
    switch (type) {
        case ZV_PRIOPARMS_TYPE:
        case ZV_CANCELPARMS_TYPE:
        case ZV_HOLDPARMS_TYPE: {
            // Prio is kept from the list mapper, which accepts only hold, cancel and query records
            // and would refuse it with -9 wherever a mapper is configured.
            if (type != ZV_PRIOPARMS_TYPE && RemoteCmdUserListMapper(p) != 0) return;
            int number = type == ZV_PRIOPARMS_TYPE ? 38 : type == ZV_CANCELPARMS_TYPE ? 39 : 40;
            dprintfx(D_DEVODA, 0,
                     "(DEVODA) ScheddRemoteCmdInbound::do_command: Sending UserCmdOutboundTransaction to CM "
                     "for %s "
                     "request.\n",
                     number == 38   ? "prio"
                     : number == 39 ? "cancel"
                                    : "hold");
            if (d) d->queueNegotiator(new UserCmdOutboundTransaction(number, p));
            return;
        }
        case ZV_MODIFYPARMS_TYPE:
            dprintfx(
                D_DEVODA, 0,
                "(DEVODA) ScheddRemoteCmdInbound::do_command: Sending ModifyCmdOutboundTransaction to CM for "
                "modify request.\n");
            if (d) d->queueNegotiator(new ModifyCmdOutboundTransaction(p));
            return;
        case ZV_CKPTPARMS_TYPE: {
            // No checkpoint facility on this system: the relayed order ends as a local one does.
            string text;
            dprintfToBuf(
                text, D_ALWAYS | D_NOHEADER,
                "%1$s: Checkpointing is not available in cluster %2$s: no checkpoint facility is in use.\n",
                kRemoteCmd, rp->RemoteCluster.c_str());
            answer(rp, -9, text);
            return;
        }
        case ZV_QUERYPARMS_TYPE:
            // sub_type has already named the type, which is what the unchecked cast relies on.
            query(static_cast<QueryParms *>(p));
            return;
        default:
            dprintfx(D_ALWAYS, 0, "(DEVODA)ScheddRemoteCmdInbound: Error receiving the subtype = %d.\n",
                     type);
            return;
    }
}

// Chooses the destination by the issuing command's number: 32, 18 and 119 go to the central
// manager, 31 to the central manager or a target host, 141 to a target host or this one. Only 31
// has its user list mapped.
void ScheddRemoteCmdInboundTransaction::query(QueryParms *q) {
    JmDaemon *d = JmDaemon::theJmDaemon;
    RemoteCmdParms *rp = q->remote_parms;
    // Filled in first because the header prints it and command 141 falls back on it as the target.
    rp->RemoteSchedd = d ? d->hostName() : ZvConfig::localHostName();
    string header = makeQueryDebugHeader(rp);
    switch (rp->Cmd) {
        case 32:
        case 18:
        case 119: {
            const char *what =
                rp->Cmd == 32   ? "QueryMachinesCmd: Sending QueryMachinesCmdOutboundTransaction to CM for "
                                  "status request"
                : rp->Cmd == 18 ? "QueryClustersCmd: Sending QueryClustersCmdOutboundTransaction to CM for "
                                  "status request"
                                : "QueryClassesCmd: Sending QueryClassesCmdOutboundTransaction to CM";
            dprintfx(D_DEVODA, 0, "%s:ScheddRemoteCmdInbound::do_command: %s.\n", header.c_str(), what);
            if (d) d->queueNegotiator(RemoteQueryOutboundTransaction::make(rp->Cmd, q));
            return;
        }
        case 31: {
            if (RemoteCmdUserListMapper(q) != 0) return;
            // Step analysis runs through zvqsProcess and its output is sent back as text; no query
            // transaction is queued for it. One malformed identifier stops the whole analysis
            // before that call.
            if (q->query_flags & QueryParms::QUERY_ANALYSIS) {
                string args, bad, output;
                int rc;
                if (!stepAnalysisArgs(q, args, bad)) {
                    dprintfToBuf(
                        output, D_ALWAYS | D_NOHEADER,
                        "%1$s: \"%2$s\" is not a job step identifier (host.job or host.job.step): no step "
                        "analysis in %3$s.\n",
                        kRemoteCmd, bad.c_str(), rp->RemoteCluster.c_str());
                    rc = -1;
                } else {
                    dprintfx(D_DEVODA, 0,
                             "(DEVODA) %s:ScheddRemoteCmdInbound::do_command: QueryJobsCmd: zvq -s %s\n",
                             header.c_str(), args.c_str());
                    string cluster = rp->RemoteCluster;
                    rc = JmDaemon::zvqsProcess(args, cluster, output);
                }
                dprintfx(D_DEVODA, 0,
                         "(DEVODA)ScheddRemoteCmdInboundTransaction::QueryJobsCmd: send zvq -s output to the "
                         "local "
                         "inboundSchedd. OrigHostName = %s, SocketPort = %d, cluster name = %s\n",
                         rp->OrigHost.c_str(), rp->SocketPort, rp->LocalCluster.c_str());
                answer(rp, rc, output);
                return;
            }
            ZvMachine *m = rp->TargetHost.empty() ? nullptr : clusterMachine(rp->TargetHost);
            // An empty target and an unknown one both leave m null, so they are told apart here:
            // the first goes on to the central manager, the second is answered with -3.
            if (!rp->TargetHost.empty() && !m) {
                string text;
                dprintfToBuf(
                    text, D_ALWAYS | D_NOHEADER,
                    "%s:ScheddRemoteCmdInbound::do_command: QueryJobsCmd: Host %s could not be found in "
                    "cluster %s.\n",
                    header.c_str(), rp->TargetHost.c_str(), rp->RemoteCluster.c_str());
                answer(rp, -3, text);
                return;
            }
            // The third argument says whether the central manager is the destination. It has to
            // agree with the queue chosen below: m null means true and queueNegotiator, a found
            // host means false and that host's schedd queue.
            OutboundTransAction *t = RemoteQueryOutboundTransaction::make(31, q, m == nullptr);
            if (m) {
                dprintfx(D_DEVODA, 0,
                         "(DEVODA) %s:ScheddRemoteCmdInbound::do_command: QueryJobsCmd: Sending "
                         "QueryRemoteJobOutboundTransaction to Schedd on %s.\n",
                         header.c_str(), m->name().c_str());
                m->queueTransaction("schedd", 0, t, SOCKET_STREAM);
            } else {
                dprintfx(D_DEVODA, 0,
                         "(DEVODA) %s:ScheddRemoteCmdInbound::do_command: QueryJobsCmd: Sending "
                         "QueryRemoteJobOutboundTransaction to CM.\n",
                         header.c_str());
                if (d) d->queueNegotiator(t);
            }
            return;
        }
        case 141: {
            string target = rp->TargetHost.empty() ? rp->RemoteSchedd : rp->TargetHost;
            // Without a target host this looks up the local host from RemoteSchedd, which must be
            // in the cluster's machine list like any other.
            ZvMachine *m = clusterMachine(target);
            if (!m) {
                // The failure goes back in a multi-cluster return record, not as plain text
                // through answer. The reference taken here lasts until sendRelayedReturnData has
                // returned.
                QMclusterReturnData *rd = QMclusterReturnData::allocate();
                rd->get_ref(nullptr);
                string text;
                dprintfToBuf(
                    text, D_DEVODA | D_NOHEADER,
                    "%s:ScheddRemoteCmdInbound::do_command: QueryMClusterCmd: Host %s could not be found in "
                    "cluster %s.\n",
                    header.c_str(), rp->TargetHost.c_str(), rp->RemoteCluster.c_str());
                dprintfx(D_DEVODA, 0, "%s\n", text.c_str());
                rd->rc = -3;
                rd->flags = 1;
                rd->appendMessage(text);
                rd->desthostname = rp->OrigHost;
                rd->socketport = rp->SocketPort;
                RemoteReturn::sendRelayedReturnData(rd, rp);
                rd->rel_ref(nullptr);
                return;
            }
            dprintfx(D_DEVODA, 0,
                     "%s:ScheddRemoteCmdInbound::do_command: QueryMClusterCmd: Sending "
                     "QueryMClusterCmdOutboundTransaction to Schedd for status request.\n",
                     header.c_str());
            m->queueTransaction("schedd", 0, RemoteQueryOutboundTransaction::make(141, q), SOCKET_STREAM);
            return;
        }
        default:
            dprintfx(D_DEVODA, 0,
                     "%s:ScheddRemoteCmdInbound::do_command: Error receiving the query orig cmd.\n",
                     header.c_str());
            return;
    }
}
