// Mail to a user of another cluster, delivered through that cluster (its name is the cluster).
#ifndef ZV_MAIL_REMOTEMAILER_H
#define ZV_MAIL_REMOTEMAILER_H

#include "mail/ClusterMailer.h"

class RemoteMailer : public ClusterMailer {};

#endif
