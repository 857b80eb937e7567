// Resource-set records: what a step asks of a machine's CPUs and modules (RSetReq with its McmReq)
// and what one task instance got (CpuUsage, RSetUsage).
#ifndef ZV_MODEL_RSETREQ_H
#define ZV_MODEL_RSETREQ_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/BitArray.h"

class AdapterReq;
class ZvAdapterUsage;

// The CPUs and modules of one task instance.
class CpuUsage : public Context {
public:
    CpuUsage() : mcm_ids_(0, 5) {}
    int sub_type() const override { return ZV_CPUUSAGE_TYPE; }
    const char *type_name() const override { return "CpuUsage"; }

    BitArray &cpuBArray() { return cpus_; }
    const BitArray &cpuBArray() const { return cpus_; }
    // Ids of the modules the CPUs lie on, in order.
    const Vector<int> &mcmIds() const { return mcm_ids_; }
    void addMcmIds(int id) {
        if (!mcm_ids_.find(id)) mcm_ids_.insert(id);
    }
    // "cpus <set> mcms <ids>"
    string text() const;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new CpuUsage; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];
    static Element *getCpus(Context *c);
    static bool setCpus(Context *c, Element *e);

protected:
    BitArray cpus_;
    Vector<int> mcm_ids_;
};

// Module options of a step (job keyword mcm_affinity_options).
class McmReq : public Context {
public:
    enum Allocation { MCM_ACCUMULATE = 6, MCM_DISTRIBUTE = 7 };
    enum MemAffinity { MCM_MEM_REQ = 0, MCM_MEM_PREF = 1, MCM_MEM_NONE = 2 };
    enum SniAffinity { MCM_SNI_REQ = 3, MCM_SNI_PREF = 4, MCM_SNI_NONE = 5 };
    enum { NOT_GIVEN = 8 };

    McmReq()
        : allocation_(MCM_ACCUMULATE),
          mem_affinity_(NOT_GIVEN),
          sni_affinity_(NOT_GIVEN),
          cpus_(1),
          adp_(nullptr) {}
    int sub_type() const override { return ZV_MCMREQ_TYPE; }
    const char *type_name() const override { return "McmReq"; }

    int allocation() const { return allocation_; }
    void allocation(int a) { allocation_ = a; }
    int mem_affinity() const { return mem_affinity_; }
    void mem_affinity(int m) { mem_affinity_ = m; }
    int sni_affinity() const { return sni_affinity_; }
    void sni_affinity(int s) { sni_affinity_ = s; }
    // Adapter usages are taken only when adapter affinity is asked for.
    bool takesAdapterUsages() const { return sni_affinity_ == MCM_SNI_REQ || sni_affinity_ == MCM_SNI_PREF; }
    int cpuReq() const { return cpus_; }
    void cpuReq(int n) { cpus_ = n; }
    // The network statement of one instance (the step's; not owned).
    AdapterReq *adpReq() const { return adp_; }
    void adpReq(AdapterReq *r) { adp_ = r; }

    // Sets an option from its keyword ("mcm_distribute", "mcm_mem_req", ...); false when unknown.
    bool setOption(const char *keyword);
    bool isDefaultForm() const {
        return allocation_ == MCM_ACCUMULATE && mem_affinity_ == NOT_GIVEN && sni_affinity_ == NOT_GIVEN &&
               cpus_ == 1 && !adp_;
    }

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new McmReq; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    int allocation_;
    int mem_affinity_;
    int sni_affinity_;
    int cpus_;
    AdapterReq *adp_;
};

// The resource set a step asks for (job keyword rset).
class RSetReq : public Context {
public:
    enum Type { RSET_MCM_AFFINITY = 0, RSET_CONSUMABLE_CPUS = 1, RSET_UNTRACKED = 2, RSET_ABSENT = 3 };

    RSetReq() : type_(RSET_ABSENT), cpus_(1) {}
    int sub_type() const override { return ZV_RSETREQ_TYPE; }
    const char *type_name() const override { return "RSetReq"; }

    int requestType() const { return type_; }
    void requestType(int t) { type_ = t; }
    // From the keyword's value: "rset_mcm_affinity", "rset_consumable_cpus"; anything else is
    // untracked, no value none. The value is kept as the request's name.
    void setFromKeyword(const char *value);
    // The keyword's value as given (the set's name for an untracked request); empty for none.
    const string &name() const { return name_; }
    void name(const string &n) { name_ = n; }
    int cpuReq() const { return cpus_; }
    void cpuReq(int n) {
        cpus_ = n;
        mcm_.cpuReq(n);
    }
    bool needsAffinity() const { return type_ == RSET_MCM_AFFINITY; }
    bool needsSniAffinity() const { return needsAffinity() && mcm_.takesAdapterUsages(); }
    McmReq &mcmReq() { return mcm_; }
    const McmReq &mcmReq() const { return mcm_; }
    // Whether the check against a machine of that support type can be skipped.
    // As made: no set asked for, one CPU, no affinity.
    bool isDefaultForm() const {
        return type_ == RSET_ABSENT && cpus_ == 1 && name_.empty() && mcm_.isDefaultForm();
    }
    bool skipsCheckOn(int machine_support_type) const {
        return type_ == RSET_ABSENT && machine_support_type == RSET_ABSENT;
    }

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new RSetReq; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];
    friend struct RSetRows;

protected:
    int type_;
    int cpus_;
    string name_;
    McmReq mcm_;
};

// What one task instance got: its CPUs and its adapter use (either may be none; not owned).
struct RSetUsage {
    CpuUsage *cpuUsage = nullptr;
    ZvAdapterUsage *adapterUsage = nullptr;
};

#endif
