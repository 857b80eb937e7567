// A query: what to select (flags and name lists) and which attributes to send (the data filter).
#ifndef ZV_MODEL_QUERYPARMS_H
#define ZV_MODEL_QUERYPARMS_H

#include "model/request/CmdParms.h"
#include "stream/Vector.h"

class QueryParms : public CmdParms {
public:
    QueryParms();
    ~QueryParms() override;

    int sub_type() const override { return ZV_QUERYPARMS_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QueryParms.
    static QueryParms *(*_allocFcn)();
    static void registerAlloc(QueryParms *(*fn)()) { _allocFcn = fn; }
    static QueryParms *allocate();

    enum Flags : unsigned int {
        QUERY_ALL = 0x1,
        QUERY_JOBID = 0x2,
        QUERY_STEPID = 0x4,
        QUERY_USER = 0x8,
        QUERY_GROUP = 0x10,
        QUERY_CLASS = 0x20,
        QUERY_HOST = 0x40,
        QUERY_PERF = 0x80,
        QUERY_PROCID = 0x400,
        QUERY_RESERVATIONID = 0x800,
        QUERY_ANALYSIS = 0x1000
    };
    enum { QUERY_JOBCLASS = QUERY_CLASS, QUERY_RESERVATION = QUERY_RESERVATIONID };
    // The ending integer of a negotiator's answer while it has just started and its job queue
    // daemons have not all sent their jobs again (else 1 administrator, 0 not): a job query then
    // holds nothing, a machine query holds the machines with their job counts not yet whole.
    // Past that bound, while some daemons' jobs are still not in, an answer holds what is known and
    // ends INCOMPLETE. Either is followed, in the same record, by the readiness trailer: the code
    // again, the count of the daemons whose jobs are missing and their names.
    enum { NOT_READY = -2, NOT_READY_ADMIN = -3, INCOMPLETE = -4, INCOMPLETE_ADMIN = -5 };
    Vector<string> *userList() override { return &users; }
    // The step and job identifiers, each followed by a blank.
    string idText() const;

    unsigned int query_flags;
    Vector<int> data_filter;
    int analysis;
    int query_type;
    int request_flags;
    Vector<string> users;
    Vector<string> hosts;
    Vector<string> steps;
    Vector<string> jobs;
    Vector<string> classes;
    Vector<string> reservations;
    Vector<string> groups;
    Vector<string> procids;
    Vector<int> ints;
};

#endif
