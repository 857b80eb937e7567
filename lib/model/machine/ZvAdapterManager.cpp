/*
 * Keeps a list of adapters that refuses a name it already holds, with one reference on each
 * adapter from add until removal or destruction. Lookups and the functor walk run front to back
 * and return pointers without adding a reference.
 */
#include "model/machine/ZvAdapterManager.h"

#include "model/machine/ZvAdapter.h"

ZvAdapterManager::~ZvAdapterManager() {
    for (int i = 0; i < adapters_.size(); i++) adapters_[i]->rel_ref(nullptr);
    adapters_.clear();
}

void ZvAdapterManager::add(ZvAdapter *a) {
    // The first holder of a name stays; a refused adapter gets no reference.
    if (!a || find(a->adapterName())) return;
    a->get_ref(nullptr);
    adapters_.insert(a);
}

bool ZvAdapterManager::remove(const string &name) {
    for (int i = 0; i < adapters_.size(); i++)
        if (adapters_[i]->adapterName() == name) {
            // The pointer is saved first, because the slot is gone after the removal.
            ZvAdapter *a = adapters_[i];
            adapters_.remove(i);
            a->rel_ref(nullptr);
            return true;
        }
    return false;
}

ZvAdapter *ZvAdapterManager::find(const string &name) const {
    for (int i = 0; i < adapters_.size(); i++)
        if (adapters_[i]->adapterName() == name) return adapters_[i];
    return nullptr;
}

ZvAdapter *ZvAdapterManager::traverse(AdapterFunctor &f) const {
    for (int i = 0; i < adapters_.size(); i++)
        if (!f(adapters_[i])) return adapters_[i];
    f.followUp();
    return nullptr;
}
