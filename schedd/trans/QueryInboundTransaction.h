// 31: the jobs a query selects, in the job stream form, closed by the ending integer. The query's
// user is its authenticated sender, whatever the request names.
#ifndef ZV_SCHEDD_QUERYINBOUNDTRANSACTION_H
#define ZV_SCHEDD_QUERYINBOUNDTRANSACTION_H

#include <string>
#include <vector>

#include "fwork/InboundTransAction.h"

class QueryParms;
class ScheddJob;

class QueryInboundTransaction : public InboundTransAction {
public:
    QueryInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m), queryParms(nullptr) {}
    ~QueryInboundTransaction() override;
    PeerPolicy peerPolicy() const override { return PEER_ANY_USER; }
    int do_command() override;
    int enableRoute(Element *e) override;
    // A step's environment goes only to its owner, an administrator or a daemon (root): the other
    // users get an empty one.
    Element *routeValue(Context *owner, int spec, Element *e) override;
    bool filtersValue(int spec) override { return spec == ZV_SV_ENVIRONMENT; }
    int validateFailure() override;
    // Runs without the run lock: a client that stops reading holds up no other transaction.
    void set_thread_control() override;

private:
    void queryAllCmd();
    void queryCmd();
    void queryIdCmd();
    // Writes the jobs and releases them (the ending integer is the caller's).
    void writeJobs(std::vector<ScheddJob *> &list);
    std::vector<std::string> selectedStepIds;
    std::string encoding_owner_;  // the owner of the job being encoded
    QueryParms *queryParms;
};

#endif
