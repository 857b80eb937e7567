#include "sched/SharedMaps.h"

#include <utility>

const SharedMaps::Map *SharedMaps::find(const Key &k, const Stamp &now) const {
    if (!open_) return nullptr;
    for (const Map &m : maps_)
        if (m.stamp == now && m.key == k) return &m;
    return nullptr;
}

void SharedMaps::keep(Map m) {
    if (!open_) return;
    // One stale map makes room for a fresh one; the stamps of a cycle move only forward.
    for (Map &old : maps_)
        if (!(old.stamp == m.stamp) || old.key == m.key) {
            old = std::move(m);
            return;
        }
    if (maps_.size() < kMaxMaps) maps_.push_back(std::move(m));
}
