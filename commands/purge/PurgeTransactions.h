// What zvpurgeschedd sends and receives: the machine and job queries (32, 31) and the removal
// reports (8) to the central manager, purge orders (16) and file removals (17) to the nodes, and
// the nodes' step reports (63) on its own listener.
#ifndef ZV_PURGE_PURGETRANSACTIONS_H
#define ZV_PURGE_PURGETRANSACTIONS_H

#include <vector>

#include "fwork/InboundTransAction.h"
#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class Element;
class Job;
class PurgeCountdown;
class QueryParms;
class ZvMachine;

// 32 and 31: elements until the ending integer, each put at the head of its list. Tried six times.
class QueryOutboundTx : public OutboundTransAction {
public:
    // The answer goes to *answer (new references, in the order the list gives them), and *answered
    // says whether an attempt read a whole one; both stay the caller's, who waits on done.
    QueryOutboundTx(int number, QueryParms *parms, PurgeCountdown *done, std::vector<Element *> *answer,
                    bool *answered);
    ~QueryOutboundTx() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    std::vector<Element *> *answer_;
    bool *answered_;
    QueryParms *parms_;
    PurgeCountdown *done_;
    int retry_count_ = 0;
    int retry_limit_ = 5;
};

class PurgeJobOutboundTransaction : public OutboundTransAction {
public:
    PurgeJobOutboundTransaction(const string &step_id, const string &machine, int port);
    int do_command() override;
    int reInit(int attempts) override;

private:
    string step_id_;
    string machine_;
    int port_;
    int try_count_ = 0;
    int try_limit_ = 3;
};

class RmStartdFilesOutboundTransaction : public OutboundTransAction {
public:
    RmStartdFilesOutboundTransaction(const string &step_id, const string &machine, PurgeCountdown *done);
    ~RmStartdFilesOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

private:
    string step_id_;
    string machine_;
    PurgeCountdown *done_;
    int try_count_ = 0;
    int try_limit_ = 3;
};

// 8: the step is removed; retried while the central manager is away (the queue's capped back-off).
class JobStatusOutboundTransaction : public OutboundTransAction {
public:
    JobStatusOutboundTransaction(const string &step_id, int dispatch_time);
    int do_command() override;
    int reInit(int) override { return 1; }

private:
    string step_id_;
    int dispatch_time_;
    bool counted_ = false;
};

// 63 from a node (root on a configured machine): the step ended there.
class StatusUpdateInboundTransaction : public InboundTransAction {
public:
    StatusUpdateInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    // Runs without the run lock: a step's end waits for its file removals, sent by queue threads.
    void set_thread_control() override;
    int do_command() override;
};

#endif
