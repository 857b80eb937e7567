// 29 to an interactive session: a step of its job changed state. The step is encoded under its
// lock into memory, in the form any user's query shows (no credential, no environment), and
// written once the lock is let go. Tried three times; then dropped.
#ifndef ZV_SCHEDD_QELEVENTOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_QELEVENTOUTBOUNDTRANSACTION_H

#include "OutboundStepTransAction.h"

class ScheddJob;
class ZvMachine;

class QelEventOutboundTransaction : public OutboundStepTransAction {
public:
    // Takes a reference on the step's job record as well.
    explicit QelEventOutboundTransaction(ScheddStep *step);
    ~QelEventOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

    // What a session is not sent.
    int enableRoute(Element *e) override;
    Element *routeValue(Context *owner, int spec, Element *e) override;
    bool filtersValue(int spec) override;

    // The session's machine and port, set when the notice is queued.
    void session(ZvMachine *m, int port) {
        session_machine_ = m;
        session_port_ = port;
    }

protected:
    ScheddJob *record_;
    ZvMachine *session_machine_ = nullptr;
    int session_port_ = -1;
    string session_host_;
};

// The same notice for a step that needs no machines; its end, when the session's host is one of
// the step's machines, stops the session's watch and removes the step there.
class APINotifyOutboundTransaction : public QelEventOutboundTransaction {
public:
    explicit APINotifyOutboundTransaction(ScheddStep *step) : QelEventOutboundTransaction(step) {}
    ~APINotifyOutboundTransaction() override;
};

#endif
