// Keeps the configuration generation in force alive for the thread that holds it: a re-read puts a
// new generation in force at once, and the old one goes when its last holder lets it go. While a
// thread holds one, every configuration call it makes (ZvConfig::current, this_cluster, param,
// find_stanza, ...) reads that generation, so what they return stays valid and agrees.
//
// Code that reads the configuration without the configuration lock (a connection's opening, an
// outbound queue's delivery) holds one for as long as it uses what it read. Holds nest: an inner
// one keeps the outer one's generation.
#ifndef ZV_CONFIG_CONFIGHOLD_H
#define ZV_CONFIG_CONFIGHOLD_H

#include <memory>

class ConfigGeneration;

class ConfigHold {
public:
    ConfigHold();
    ~ConfigHold();
    ConfigHold(const ConfigHold &) = delete;
    ConfigHold &operator=(const ConfigHold &) = delete;

    // The generation held; null before the first load.
    ConfigGeneration *generation() const { return held_.get(); }
    // The generation this thread holds, or null when it holds none.
    static ConfigGeneration *heldByThisThread();
    static std::shared_ptr<ConfigGeneration> heldShared();

private:
    std::shared_ptr<ConfigGeneration> held_;
    bool outer_;
};

#endif
