// A mail being composed: recipients, subject and body lines, sent as one message through the mail
// program named by the configuration (run by argv, the message on its standard input).
#ifndef ZV_MAIL_MAILER_H
#define ZV_MAIL_MAILER_H

#include <vector>

#include "text/zvstring.h"

class Mailer {
public:
    Mailer() = default;
    virtual ~Mailer() = default;
    Mailer(const Mailer &) = delete;
    Mailer &operator=(const Mailer &) = delete;

    // to: user names or addresses separated by blanks or commas; host: when not empty, the host at
    // which bare names are addressed; subject: one line (a trailing line break is dropped).
    virtual void initialize(const string &to, const string &host, const string &subject);
    // Appends formatted text to the body; callers pass outside text as an argument of "%s".
    virtual void append_line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // 0 when the mail program took the message and ended with status 0; -1 otherwise (logged).
    virtual int send() = 0;

    // The whole message as the mail program gets it; -1 and why filled when a header cannot be made
    // safely (a recipient with a line break or other characters that would end the header).
    int compose(string &message, string &why) const;

    const string &to() const { return to_; }
    const string &host() const { return host_; }
    const string &subject() const { return subject_; }
    const string &body() const { return body_; }

    // The mail program and its arguments, split at blanks: the one set here, else the
    // configuration's MAIL_PROGRAM, else "/usr/sbin/sendmail -oi -t". Null or "" clears the one
    // set here.
    static void setProgram(const char *command);
    static string program();
    static const char *const DEFAULT_PROGRAM;
    // How long a mail program may take to read the message and end, in milliseconds; after it the
    // program is killed and the mail counts as not sent.
    static void setTimeoutMs(int ms);
    static const int DEFAULT_TIMEOUT_MS = 30000;
    // For a process that stops: every mail program it still runs is ended with its process group,
    // and no mail program starts from now on (such a mail counts as not sent). Returns at once.
    static void abandonAll();

protected:
    // Runs the mail program with message on its standard input; 0 on exit status 0.
    static int deliver(const string &message, string &why);
    // The recipients as addresses, each checked; -1 and why filled when one is unsafe.
    int recipients(std::vector<string> &out, string &why) const;

    string to_;
    string host_;
    string subject_;
    string body_;
};

#endif
