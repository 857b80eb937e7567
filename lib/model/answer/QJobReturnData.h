// The answer to a job query relayed from another cluster.
#ifndef ZV_MODEL_QJOBRETURNDATA_H
#define ZV_MODEL_QJOBRETURNDATA_H

#include <string>
#include <vector>

#include "model/answer/ReturnData.h"
#include "model/core/ContextList.h"

class Job;

class QJobReturnData : public ReturnData {
public:
    QJobReturnData();
    ~QJobReturnData() override;

    int sub_type() const override { return ZV_QJOBRETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created QJobReturnData.
    static QJobReturnData *(*_allocFcn)();
    static void registerAlloc(QJobReturnData *(*fn)()) { _allocFcn = fn; }
    static QJobReturnData *allocate();

    ContextList<Job> *jobs;
    // Set by a relay that read the jobs from another daemon: each job's element as the bytes it
    // came in, in the list's order; written out so in place of encoding the jobs again. Used only
    // while it has one entry per listed job.
    std::vector<std::string> job_bytes;

    bool encode(ZvStream &s) override;
};

#endif
