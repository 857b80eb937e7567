// 142: a user's command relayed from another cluster by its outbound job queue daemon, taken on the
// secure port alone. The issuing cluster is the one whose certificate opened the connection; a
// record naming another is refused (ack 2), as is a cluster this host is no inbound daemon for.
// The command then acts as a user of this cluster: the name the user mapper gives, or the same
// name without one, with its uid from this cluster's database (never root). The final answer goes
// back as return data.
#ifndef ZV_SCHEDD_SCHEDDREMOTECMDINBOUNDTRANSACTION_H
#define ZV_SCHEDD_SCHEDDREMOTECMDINBOUNDTRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "text/zvstring.h"

class CmdParms;
class QueryParms;
class RemoteCmdParms;

class ScheddRemoteCmdInboundTransaction : public InboundTransAction {
public:
    ScheddRemoteCmdInboundTransaction(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int commandFilter() override { return 0; }
    int do_command() override;

    // The requesting user as a user of this cluster. 0 goes on; -1: refused, the requester has
    // been answered (rc -9) and the caller drops the record.
    static int RemoteCmdUserMapper(CmdParms *p);
    // The user names a cancel, hold or job query lists, each through the mapper; a name that does
    // not map refuses the whole request (the list is left as it was). 0 or -1 as above.
    static int RemoteCmdUserListMapper(CmdParms *p);
    // The one-line name of a relayed query in its log lines and failure texts.
    static string makeQueryDebugHeader(const RemoteCmdParms *r);
    // A relayed step identifier "host.job" or "host.job.step": anything else could become an
    // option of the step analysis.
    static bool stepIdentifier(const string &id);
    // The zvq -s argument text of a job query's identifiers, each followed by a blank; false when
    // one is no step identifier.
    static bool stepAnalysisArgs(QueryParms *q, string &args, string &bad);

private:
    void dispatch(CmdParms *p);
    void query(QueryParms *q);
};

#endif
