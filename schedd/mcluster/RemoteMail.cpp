#include "RemoteMail.h"

#include <pwd.h>
#include <strings.h>

#include <cctype>
#include <string>

#include "JmDaemon.h"
#include "ScheddSslService.h"
#include "config/ConfigHold.h"
#include "config/MClusterPeers.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMCluster.h"
#include "fwork/CommandTable.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "mail/ClusterMailer.h"
#include "mail/LocalMailer.h"
#include "store/ClusterLedger.h"
#include "stream/SslFileDesc.h"
#include "stream/ZvStream.h"

namespace {

string local_cluster_name() {
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *mine = c ? c->getMCluster() : nullptr;
    string name = mine ? mine->name : string();
    if (mine) mine->rel_ref(nullptr);
    return name;
}

bool machine_of_this_cluster(const string &host) {
    ConfigHold hold;
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c) return false;
    for (int k = 0; k < c->machine_list.size(); k++)
        if (strcasecmp(c->machine_list[k].c_str(), host.c_str()) == 0) return true;
    return false;
}

// Why the recipient of a mail from another cluster is refused; empty for one user of this
// machine, named without an address (the mail program would take more, and outside addresses).
std::string recipient_refused(const string &user) {
    std::string u = user.c_str();
    if (u.empty()) return "no recipient is named";
    if (u.find('@') != std::string::npos) return "it names an address";
    if (u[0] == '-') return "it is no user name";
    for (char c : u)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return "it is no single user name";
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(u.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found)
        return "this machine knows no such user";
    return "";
}

// A relayed mail goes only to someone with a stake in the sending cluster: the owner of a job
// that cluster holds from here, or an administrator of this cluster. Empty when allowed.
std::string recipient_unconcerned(const string &user, const string &from_cluster) {
    {
        ConfigHold hold;
        ZvCluster *c = ZvConfig::this_cluster;
        if (c)
            for (int k = 0; k < c->admin_list.size(); k++)
                if (c->admin_list[k] == user) return "";
    }
    ClusterLedger *l = JmDaemon::theJmDaemon ? JmDaemon::theJmDaemon->ledger() : nullptr;
    if (!from_cluster.empty() && l && l->sentFor(from_cluster.c_str(), user.c_str()) == 1) return "";
    return "that user owns no job cluster " + std::string(logText(from_cluster).c_str()) +
           " holds from this one";
}

bool read_mail(ZvStream &s, RemoteMailText &m) {
    s.decode();
    bool ok = m.route(s);
    s.skiprecord();
    s.encode();
    int one = 1;
    s.route(one);
    s.endofrecord(true);
    return ok;
}

}  // namespace

bool RemoteMailText::route(ZvStream &s) {
    return s.route(cluster) && s.route(user) && s.route(submit_host) && s.route(subject) && s.route(message);
}

RemoteMailOutboundTransaction::RemoteMailOutboundTransaction(const RemoteMailText &mail, Leg leg)
    : ClusterOutboundTransaction(leg == TO_CLUSTER ? 139 : 149, mail.cluster, leg), mail_(mail) {}

int RemoteMailOutboundTransaction::do_command() {
    stream_->encode();
    if (!mail_.route(*stream_) || !stream_->endofrecord(true)) return status_ = 0;
    stream_->decode();
    int ack = 0;
    if (!stream_->route(ack)) return status_ = 0;
    stream_->skiprecord();
    return status_ = 1;
}

void RemoteMailOutboundTransaction::noTargetLeft() {
    dprintfx(D_ALWAYS, 0, "RemoteMail: the mail \"%s\" for %s of cluster %s could not be sent.\n",
             logText(mail_.subject).c_str(), logText(mail_.user).c_str(), logText(mail_.cluster).c_str());
}

int sendLocalMail(const RemoteMailText &mail) {
    LocalMailer m;
    m.initialize(mail.user, mail.submit_host, mail.subject);
    m.append_line("%s", mail.message.c_str());
    return m.send();
}

int sendRemoteMail(const RemoteMailText &mail) {
    if (mail.cluster.empty() || mail.cluster == local_cluster_name()) return sendLocalMail(mail);
    ClusterOutboundTransaction::Leg leg = ScheddSslService::the().enabled()
                                              ? ClusterOutboundTransaction::TO_CLUSTER
                                              : ClusterOutboundTransaction::IN_CLUSTER;
    RemoteMailOutboundTransaction *t = new RemoteMailOutboundTransaction(mail, leg);
    t->get_ref(nullptr);
    int rc;
    if (leg == ClusterOutboundTransaction::TO_CLUSTER) {
        // Every daemon the other cluster lists, its inbound ones first.
        ConfigHold hold;
        SimpleVector<string> l;
        std::vector<string> hosts;
        if (ZvConfig::this_cluster &&
            getRemoteScheddList(*ZvConfig::this_cluster, mail.cluster.c_str(), l) == 0)
            for (int k = 0; k < l.size(); k++) hosts.push_back(l[k]);
        t->setTargets(hosts);
        rc = 0;
    } else {
        rc = t->chooseTargets();
    }
    (void)rc;
    return t->send() ? 0 : -1;
}

int clusterMailRelay(const ClusterMailer &m) {
    RemoteMailText t;
    t.cluster = m.cluster();
    t.user = m.to();
    t.submit_host = m.host();
    t.subject = m.subject();
    t.message = m.body();
    return sendRemoteMail(t);
}

int RemoteMailInboundTransaction::do_command() {
    RemoteMailText m;
    if (!read_mail(*stream_, m)) return status_ = 0;
    string mine = local_cluster_name();
    if (m.cluster != mine || !machine_of_this_cluster(m.submit_host)) {
        dprintfx(
            D_ALWAYS, 0, "RemoteMail: the mail from %s for %s at %s of cluster %s is refused: %s.\n",
            peerText().c_str(), logText(m.user).c_str(), logText(m.submit_host).c_str(),
            logText(m.cluster).c_str(),
            m.cluster != mine ? "it is not for this cluster" : "that host is no machine of this cluster");
        return status_ = 1;
    }
    std::string bad = recipient_refused(m.user);
    if (bad.empty()) {
        // The cluster of the certificate, whatever the mail says.
        string from;
        if (stream_ && dynamic_cast<SslFileDesc *>(stream_->socket())) from = stream_->getIdentity();
        bad = recipient_unconcerned(m.user, from);
    }
    if (!bad.empty()) {
        dprintfx(D_ALWAYS, 0, "RemoteMail: the mail from %s for \"%s\" is refused: %s.\n", peerText().c_str(),
                 logText(m.user).c_str(), bad.c_str());
        return status_ = 1;
    }
    sendLocalMail(m);
    return status_ = 1;
}

int ForwardMailInboundTransaction::do_command() {
    RemoteMailText m;
    if (!read_mail(*stream_, m)) return status_ = 0;
    sendRemoteMail(m);
    return status_ = 1;
}
