// Keeps the configuration generation in force alive for the thread that holds it: a re-read puts a
// new generation in force at once, and the old one goes when its last holder lets it go. While a
// thread holds one, every configuration call it makes (ZvConfig::current, this_cluster, param,
// find_stanza, ...) reads that generation, so what they return stays valid and agrees.
//
// The library holds one for each piece of a daemon's work (a thread body, an interval-timer action,
// a timed-queue dispatch, a reaped child; Thread::nextTurn renews a long loop's hold each turn).
// Code that reads the configuration elsewhere without the configuration lock holds one for as long
// as it uses what it read. Holds nest: an inner one keeps the outer one's generation.
//
// Once armed (a daemon arms it as it starts its threads), debug builds end the program when a
// thread reads the configuration holding neither the configuration lock nor a hold.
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
    ConfigGeneration *generation() const;
    // The generation this thread holds, or null when it holds none.
    static ConfigGeneration *heldByThisThread();
    static std::shared_ptr<ConfigGeneration> heldShared();

    // The calling thread's hold follows the generation in force (a new turn). An inner hold keeps
    // its own generation alive until it ends.
    static void renew();
    // The re-reader's hold, once it has put a new generation in force: it reads the new one, and
    // what it read before stays valid until its turn or its hold ends.
    static void followInstall();

    // The configuration lock, as its holder takes (+1) and gives up (-1) a hold of it.
    static void noteLock(int delta);
    static bool threadHoldsLock();

    // The debug check: armed for the rest of the process; whether it is.
    static void arm();
    static bool armed();
    // Called by the configuration calls: ends the program (debug builds, once armed) when the
    // calling thread holds neither the lock nor a hold.
    static void checkHeld(const char *call);

private:
    std::shared_ptr<ConfigGeneration> held_;
    bool outer_;
};

#endif
