// Mail that another job queue daemon delivers: to a user of another cluster, or forwarded to the
// daemon that owns a job. The transaction that carries it is installed as the relay; without one
// the mail goes out from this machine to the user at the given host.
#ifndef ZV_MAIL_CLUSTERMAILER_H
#define ZV_MAIL_CLUSTERMAILER_H

#include "mail/Mailer.h"

class ClusterMailer : public Mailer {
public:
    // Hands a composed mail to the delivering daemon; 0 when it was taken.
    typedef int (*Relay)(const ClusterMailer &mail);
    static void setRelay(Relay relay);

    void cluster(const string &name) { cluster_ = name; }
    const string &cluster() const { return cluster_; }
    int send() override;

protected:
    string cluster_;
};

#endif
