// A set of adapters walked as one (a machine's adapters, or the members of an aggregate adapter).
#ifndef ZV_MODEL_ZVADAPTERMANAGER_H
#define ZV_MODEL_ZVADAPTERMANAGER_H

#include "text/zvstring.h"
#include "util/SimpleVector.h"

class ZvAdapter;

class AdapterFunctor {
public:
    virtual ~AdapterFunctor() {}
    // False stops the walk.
    virtual bool operator()(ZvAdapter *a) = 0;
    // Called once after a complete walk; its result is not used.
    virtual int followUp() { return 0; }
};

class ZvAdapterManager {
public:
    ZvAdapterManager() : adapters_(0, 5) {}
    ~ZvAdapterManager();
    ZvAdapterManager(const ZvAdapterManager &) = delete;
    ZvAdapterManager &operator=(const ZvAdapterManager &) = delete;

    // The manager holds a reference on each adapter.
    void add(ZvAdapter *a);
    bool remove(const string &name);
    ZvAdapter *find(const string &name) const;
    int size() const { return adapters_.size(); }
    // Walks the adapters in order; the adapter where the functor stopped, or none (then the
    // functor's follow-up runs).
    ZvAdapter *traverse(AdapterFunctor &f) const;

private:
    SimpleVector<ZvAdapter *> adapters_;
};

#endif
