// A file staged between clusters for a job: its local and remote paths.
#ifndef ZV_MODEL_CLUSTERFILE_H
#define ZV_MODEL_CLUSTERFILE_H

#include "model/core/Context.h"
#include "text/zvstring.h"

class ClusterFile : public Context {
public:
    ClusterFile();
    ~ClusterFile() override;

    int sub_type() const override { return ZV_CLUSTERFILE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ClusterFile.
    static ClusterFile *(*_allocFcn)();
    static void registerAlloc(ClusterFile *(*fn)()) { _allocFcn = fn; }
    static ClusterFile *allocate();

    // In lists the object is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }

    string local_path;
    string remote_path;
};

#endif
