// Mail delivered on this machine.
#ifndef ZV_MAIL_LOCALMAILER_H
#define ZV_MAIL_LOCALMAILER_H

#include "mail/Mailer.h"

class LocalMailer : public Mailer {
public:
    int send() override;
};

#endif
