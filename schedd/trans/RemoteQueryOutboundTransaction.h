// The queries another cluster's user asks of this cluster, relayed through the inbound daemon: each
// asks a daemon of this cluster with the user's (mapped) parameter record, reads its answer into a
// return record and sends that to the issuing cluster. A failed attempt is tried again up to the
// try limit; the last one still answers, with every failure text collected.
#ifndef ZV_SCHEDD_REMOTEQUERYOUTBOUNDTRANSACTION_H
#define ZV_SCHEDD_REMOTEQUERYOUTBOUNDTRANSACTION_H

#include <functional>
#include <string>

#include "fwork/OutboundTransAction.h"
#include "text/zvstring.h"

class QueryParms;
class RemoteCmdParms;
class ReturnData;

class RemoteQueryOutboundTransaction : public OutboundTransAction {
public:
    // The transaction for the query command cmd (31, 32, 18, 119 or 141), taking a reference on q;
    // null for another command.
    static OutboundTransAction *make(int cmd, QueryParms *q, bool to_cm = true);
    ~RemoteQueryOutboundTransaction() override;
    int do_command() override;
    int reInit(int attempts) override;

    int tries() const { return tries_; }
    int result() const { return result_; }
    const string &messages() const { return messages_; }
    // Records one answer may hold: a bigger one is no daemon's of this cluster.
    static long long record_cap;

protected:
    RemoteQueryOutboundTransaction(int number, QueryParms *q, int limit, const char *kind, const char *peer);
    // Reads the answer (the stream decoding) into a return record: the record (one reference, the
    // caller's) or null when the attempt failed.
    virtual ReturnData *readAnswer() = 0;
    // The empty return record of the kind for the giving-up answer.
    virtual ReturnData *emptyAnswer() = 0;
    // Reads elements up to the integer that ends the list, handing each other one to take (which
    // owns it); false, with result -5, when a read fails or the list passes the cap.
    bool readElements(const std::function<void(Element *)> &take);
    // The same, each element with the bytes a list of them would carry it in: those it came in,
    // but for the lists it did not keep.
    bool readElementBytes(const std::function<void(Element *, std::string &&)> &take);
    // Longest answer record read whole.
    static constexpr size_t max_record_bytes = size_t(1) << 30;
    // Formats a failure text with the header first, logs it and keeps it.
    void failure(const char *fmt, ...);
    void answer(ReturnData *rd);
    RemoteCmdParms *relay() const;

    QueryParms *parms_;
    int tries_ = 0;
    int limit_;
    int result_ = 0;
    string messages_;
    string header_;
    const char *kind_;  // "QueryMachinesCmdOutbound", ...
    const char *peer_;  // "CM" or "Schedd"
    // Reads the answer as its writer's client would: the route rules take what that writer sends.
    void readAsClient();
};

// 31: jobs, from the target host's job queue daemon or the central manager.
class QueryRemoteJobOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    QueryRemoteJobOutboundTransaction(QueryParms *q, bool to_cm);
    int do_command() override;
    int reInit(int attempts) override;

protected:
    ReturnData *readAnswer() override;
    ReturnData *emptyAnswer() override;
};

// 32: machines, from the central manager.
class QueryMachinesCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryMachinesCmdOutboundTransaction(QueryParms *q);

protected:
    ReturnData *readAnswer() override;
    ReturnData *emptyAnswer() override;
};

// 18: the cluster record, from the central manager.
class QueryClustersCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryClustersCmdOutboundTransaction(QueryParms *q);

protected:
    ReturnData *readAnswer() override;
    ReturnData *emptyAnswer() override;
};

// 119: classes, from the central manager, with the classes configured here.
class QueryClassesCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryClassesCmdOutboundTransaction(QueryParms *q);
    int reInit(int attempts) override;

protected:
    ReturnData *readAnswer() override;
    ReturnData *emptyAnswer() override;
};

// 141: multi-cluster records, from the target host's job queue daemon or this one.
class QueryMClusterCmdOutboundTransaction : public RemoteQueryOutboundTransaction {
public:
    explicit QueryMClusterCmdOutboundTransaction(QueryParms *q);

protected:
    ReturnData *readAnswer() override;
    ReturnData *emptyAnswer() override;
};

#endif
