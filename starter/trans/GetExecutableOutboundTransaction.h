// 59 to the job queue daemon: the step's spooled executable, written into the staged file the
// caller made as the owner (the connection itself is root's).
#ifndef ZV_STARTER_GETEXECUTABLEOUTBOUNDTRANSACTION_H
#define ZV_STARTER_GETEXECUTABLEOUTBOUNDTRANSACTION_H

#include "starter/trans/StarterOutboundTransaction.h"
#include "text/zvstring.h"

class GetExecutableOutboundTransaction : public StarterOutboundTransaction {
public:
    enum { NUMBER = 59 };
    GetExecutableOutboundTransaction(const string &step_id, const string &path, int fd, string *error)
        : StarterOutboundTransaction(NUMBER, 3), step_id_(step_id), path_(path), fd_(fd), error_(error) {
        routeCodes(5, 2);
    }
    int do_command() override;

private:
    string step_id_;
    string path_;
    int fd_;
    string *error_;
};

#endif
