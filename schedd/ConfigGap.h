// Gives a transaction's shared hold of the configuration lock up while it waits on its peer (an
// upload, a long answer): a re-read then waits for no slow peer, and the transactions that queue
// behind the re-read are not held up by that peer either. The thread's work hold stays.
#ifndef ZV_SCHEDD_CONFIGGAP_H
#define ZV_SCHEDD_CONFIGGAP_H

#include "fwork/SemaphoreConfig.h"

class ConfigGap {
public:
    ConfigGap() { SemaphoreConfig::theLock().v(); }
    ~ConfigGap() { SemaphoreConfig::theLock().pr(); }
    ConfigGap(const ConfigGap &) = delete;
    ConfigGap &operator=(const ConfigGap &) = delete;
};

#endif
