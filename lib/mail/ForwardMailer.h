// Mail about a job that came from another cluster, forwarded to the job queue daemon that holds
// the job (its host is the mail's host, the cluster record's name the cluster).
#ifndef ZV_MAIL_FORWARDMAILER_H
#define ZV_MAIL_FORWARDMAILER_H

#include "mail/ClusterMailer.h"

class ForwardMailer : public ClusterMailer {};

#endif
