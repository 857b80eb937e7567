#include "config/ConfigHold.h"

#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"

namespace {
thread_local std::shared_ptr<ConfigGeneration> t_held;
}

ConfigHold::ConfigHold() : outer_(t_held == nullptr) {
    held_ = ZvConfig::pin();
    if (outer_) t_held = held_;
}

ConfigHold::~ConfigHold() {
    if (outer_) t_held.reset();
}

ConfigGeneration *ConfigHold::heldByThisThread() { return t_held.get(); }

std::shared_ptr<ConfigGeneration> ConfigHold::heldShared() { return t_held; }
