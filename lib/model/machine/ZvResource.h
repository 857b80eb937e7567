// A consumable resource of a machine or of the cluster (a floating resource): its total and, per
// multiprogramming level, the amount in use read across the planners' virtual spaces.
#ifndef ZV_MODEL_ZVRESOURCE_H
#define ZV_MODEL_ZVRESOURCE_H

#include <vector>

#include "model/core/Context.h"
#include "model/machine/ResourceAmount.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class ZvResource : public Context {
public:
    typedef ResourceAmountUnsigned<unsigned long long, long long> Usage;

    // Flag bits.
    enum { ALL = 1, CHANGED = 2, INITIAL_VALUE = 4, REPORTED = 8, AUTOMATIC = 16, FLOATING = 32 };
    // Preemption kind of a resource whose use preempted steps give back.
    enum { PREEMPTABLE = 2 };
    // Bits of display().
    enum { NOT_SCHEDULED_BY = 1, TOTAL_REPORTED = 2, CREATED_AUTOMATICALLY = 4 };

    ZvResource();
    ZvResource(const string &name, unsigned long long total);

    int sub_type() const override { return ZV_RESOURCE_TYPE; }
    const char *type_name() const override { return "ZvResource"; }
    Element *key() override { return Element::allocate_string(name_); }
    bool matches(Element *e) override;

    const string &name() const { return name_; }
    void name(const string &n) { name_ = n; }
    unsigned long long total() const { return total_; }
    void total(unsigned long long t) { total_ = t; }
    // A reported -1 means "all of it": initial value 0 with the ALL flag.
    void setReported(long long value);
    int flags() const { return flags_; }
    void flags(int f) { flags_ = f; }
    bool isAll() const { return (flags_ & ALL) != 0; }
    int preemptKind() const { return preempt_kind_; }
    void preemptKind(int k) { preempt_kind_ = k; }

    // Usage records, one per level, and the one in effect.
    int mplCount() const { return usage_.size(); }
    int currentMpl() const { return mpl_; }
    void currentMpl(int mpl);
    Usage &usage(int mpl);
    Usage &usage() { return usage(mpl_); }

    // What is left of the total in the current virtual space; 0 (never a wrapped value) when the
    // virtual use is above the total.
    unsigned long long availableVirtual() const;
    unsigned long long availableVirtual(int current, int last) const;
    // What is left now.
    unsigned long long available() const;

    // Real use by a step (by its id) at the level in effect; release gives the step's use back.
    void consume(unsigned long long amount, const string &step_id);
    void release(const string &step_id);
    unsigned long long amountUsedByStep(const string &step_id) const;
    unsigned long long get_max_used() const;
    // Amounts that resolutions set aside, by whoever set them aside (a node), per level. They are
    // not use: they never travel and the owner forgets them before each new trial.
    void resolve(const void *who, unsigned long long amount, int mpl);
    void unresolve(const void *who);
    void clearResolved() { resolved_.clear(); }
    unsigned long long resolved(int mpl) const;
    // "name: used of total by step amount, step amount" for the logs.
    string usageString() const;
    // A line for the machine listing; the result has the display bits.
    int display(string &text, const Vector<string> &schedule_by_resources) const;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvResource; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];
    static Element *getUsed(Context *c);
    static bool setUsed(Context *c, Element *e);

protected:
    const Usage &usageAt(int mpl) const;

    string name_;
    unsigned long long total_;
    int flags_;
    int preempt_kind_;
    SimpleVector<Usage> usage_;
    int mpl_;
    Vector<string> step_ids_;
    Vector<long long> step_amounts_;
    struct Resolution {
        const void *who;
        unsigned long long amount;
        int mpl;
    };
    std::vector<Resolution> resolved_;
    friend struct ResourceRows;
};

#endif
