// Resource usage of a pass (user and system time, then the fourteen counters in struct rusage order)
// and a checkpoint time.
#ifndef ZV_MODEL_RUSAGE_H
#define ZV_MODEL_RUSAGE_H

#include "model/core/Context.h"
#include "sys/resource.h"

class Rusage : public Context {
public:
    Rusage();
    ~Rusage() override;

    int sub_type() const override { return ZV_RUSAGE_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created Rusage.
    static Rusage *(*_allocFcn)();
    static void registerAlloc(Rusage *(*fn)()) { _allocFcn = fn; }
    static Rusage *allocate();

    enum { COUNTERS = 14 };
    // maxrss, ixrss, idrss, isrss, minflt, majflt, nswap, inblock, oublock, msgsnd, msgrcv, nsignals,
    // nvcsw, nivcsw.
    long long counters[COUNTERS] = {};

    Element *fetch(ZV_Specification spec) override;
    bool insert(ZV_Specification spec, Element *e) override;
    bool directField(int spec) const override { return spec != ZV_RU_TIMES && spec != ZV_RU_COUNTERS; }
    using Context::fetch;
    void set(const struct rusage &ru);
    void reset();
    // Adds another record's usage; counters saturate instead of wrapping.
    void accumulate(const Rusage &o);
    // No negative figure and microseconds below a second.
    bool verify_content() override;

    int ru_utime_sec;
    int ru_utime_usec;
    int ru_stime_sec;
    int ru_stime_usec;
    int ckpt_time;
};

#endif
