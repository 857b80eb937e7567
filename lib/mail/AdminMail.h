// Mail to the cluster's administrators: every name of the configuration's ZELVA_ADMIN, from this
// machine. ZvNetProcess::sendMailToAdmin is built here, beside the mailer it needs.
#ifndef ZV_MAIL_ADMINMAIL_H
#define ZV_MAIL_ADMINMAIL_H

#include "text/zvstring.h"

class AdminMail {
public:
    // Every name of the administrator list of the configuration in force, each followed by one
    // blank; empty when the list is empty or its first name is.
    static string recipients();
    // Sends text under subject to them. 0 when the mail program took it; -1, logged, when there is
    // no one to mail or the mailer refused (a name or subject that would break the header) or failed.
    static int send(const string &subject, const string &text);
    // The last lines of a log file, read in-process without following a link; "Can't open"
    // (logged too) when it cannot be read.
    static string logTail(const string &file, int lines);
};

#endif
