// The job keys of dispatched steps: keys 1 to 65519, unique among their holders, except that keys
// recorded after a restart may be held twice; a key shared by several steps is free again only
// when its last holder returns it.
#ifndef ZV_CM_JOBKEYPOOL_H
#define ZV_CM_JOBKEYPOOL_H

#include <list>
#include <vector>

#include "thread/Semaphore.h"

class cmStep;

class JobKeyPool {
public:
    enum { MAX_KEY = 65519 };
    JobKeyPool();

    // A fresh key, following the last one handed out or recorded; -1 when every key is in use.
    int createJobKey();
    // Registers the key a received step carries (-1 or out of range: it holds none).
    void recordJobKey(cmStep *step);
    // Gives back the step's key; the caller clears the step's field.
    void returnJobKey(cmStep *step);

    static bool validKey(int key) { return key >= 1 && key <= MAX_KEY; }
    bool inUse(int key);
    int duplicateCount(int key);
    int lastJobKey() const { return last_job_key; }

    struct DuplicateKey {
        int key;
        cmStep *step;
        int count;
    };

private:
    void lock(const char *fn);
    void unlock(const char *fn);

    std::vector<bool> used_job_keys;
    int last_job_key;
    std::list<DuplicateKey> duplicate_keys;
    Semaphore job_key_lock;
};

#endif
