// 34: a submitted job, its executables and, from newer submitters, the user's job command file.
// The job is answered 1 once stored (marked arriving), and 1 again once its files are spooled and
// the mark is cleared; any refusal answers 0 and leaves nothing behind.
#ifndef ZV_SCHEDD_JOBARRIVEDINBOUNDTRANSACTION_H
#define ZV_SCHEDD_JOBARRIVEDINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"

class Job;
class ScheddJob;

class JobArrivedInboundTransaction : public InboundTransAction {
public:
    JobArrivedInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
    // Runs without the run lock: a submitter that uploads slowly holds up no other transaction
    // (the registry, the store and the numbers have locks of their own).
    void set_thread_control() override;

    // Why the job may not be taken as sent (null when it may), after it was made this daemon's:
    // owner, number, hosts, steps back to Idle.
    const char *admit(Job *job);

private:
    bool answer(int v);
    bool receiveExecutables(Job *job);
    bool receiveUsersJCF(Job *job);
    // Clean-up of a job that was stored: spool, store, registry.
    void dropStored(ScheddJob *record);
};

#endif
