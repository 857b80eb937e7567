/*
 * Hands out, registers and takes back job keys against a table of used flags, where key k has
 * index k - 1; the table is read and changed under job_key_lock. A second or later holder of a
 * recorded key also gets an entry in duplicate_keys, and all entries of one key carry the same
 * count, the number of its present holders. Creating and recording share last_job_key, from which
 * the next search starts.
 */
#include "JobKeyPool.h"

#include "cmStep.h"
#include "log/dprintf.h"
#include "thread/LockTrace.h"
#include "thread/ZvClock.h"

JobKeyPool::JobKeyPool() : used_job_keys(MAX_KEY, false), last_job_key(-1), job_key_lock(1, 0) {}

void JobKeyPool::lock(const char *fn) { LockTrace::write_lock(fn, "job key lock", job_key_lock); }

void JobKeyPool::unlock(const char *fn) { LockTrace::release(fn, "job key lock", job_key_lock); }

int JobKeyPool::createJobKey() {
    const char *fn = "int cm::createJobKey()";
    lock(fn);
    // -1 marks a pool that has neither created nor recorded a key; the clock then picks the start.
    // The mask gives 0 to 65519, and the loop turns 0 into 1.
    if (last_job_key == -1)
        last_job_key = static_cast<int>(ZvClock::seconds() & 0xffef);
    else
        last_job_key++;
    // Bounded: a full pool answers no key instead of searching for ever.
    int found = -1;
    for (int tries = 0; tries <= MAX_KEY; tries++) {
        // The wrap past the top: after 65519 comes 65520, which is not valid, so the search goes
        // on at 1.
        if (!validKey(last_job_key)) last_job_key = 1;
        if (!used_job_keys[last_job_key - 1]) {
            found = last_job_key;
            break;
        }
        last_job_key++;
    }
    if (found > 0)
        used_job_keys[found - 1] = true;
    else
        dprintfx(D_ALWAYS, 0, "All %d job keys are in use.\n", static_cast<int>(MAX_KEY));
    unlock(fn);
    return found;
}

void JobKeyPool::recordJobKey(cmStep *step) {
    int key = step->job_key;
    if (key == -1) return;
    if (!validKey(key)) {
        dprintfx(D_ALWAYS, 0, "Job key %d of step %s is out of range; the step holds no key.\n", key,
                 step->id().c_str());
        step->job_key = -1;
        return;
    }
    const char *fn = "void cm::recordJobKey(cmStep*)";
    lock(fn);
    dprintfx(D_FULLDEBUG, 0, "Job key %d was previously assigned to step %s.\n", key, step->id().c_str());
    if (!used_job_keys[key - 1]) {
        used_job_keys[key - 1] = true;
        last_job_key = key;
    } else {
        DuplicateKey d{key, step, 2};
        // If A holds the key, B's entry is made with count 2; when C comes, B's entry rises to 3
        // and C's is added with 3.
        for (auto &r : duplicate_keys)
            if (r.key == key) d.count = ++r.count;
        duplicate_keys.push_back(d);
        dprintfx(D_ALWAYS, 0, "Job key %d is assigned to more than one step.\n", key);
        dprintfx(D_FULLDEBUG, 0, "Duplicate count for job key %d is %d.\n", key, d.count);
    }
    unlock(fn);
}

void JobKeyPool::returnJobKey(cmStep *step) {
    int key = step->job_key;
    if (!validKey(key)) return;
    const char *fn = "void cm::returnJobKey(cmStep*)";
    lock(fn);
    int remaining = 0;
    // Each entry of the key drops by one, whoever returns it, and the returning step's own entry
    // goes. With B and C at 3, B's return leaves C at 2. When no entry exists the step was the
    // sole holder, and remaining stays 0.
    for (auto it = duplicate_keys.begin(); it != duplicate_keys.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        remaining = --it->count;
        if (it->step == step)
            it = duplicate_keys.erase(it);
        else
            ++it;
    }
    dprintfx(D_FULLDEBUG, 0, "Job key %d is removed from step %s.\n", key, step->id().c_str());
    if (remaining == 0) {
        used_job_keys[key - 1] = false;
        dprintfx(D_FULLDEBUG, 0, "Job key %d is now available to be reassigned .\n", key);
    } else {
        dprintfx(D_FULLDEBUG, 0, "Duplicate count for job key %d is reduced to %d.\n", key, remaining);
    }
    unlock(fn);
}

bool JobKeyPool::inUse(int key) {
    if (!validKey(key)) return false;
    lock("bool JobKeyPool::inUse(int)");
    bool r = used_job_keys[key - 1];
    unlock("bool JobKeyPool::inUse(int)");
    return r;
}

int JobKeyPool::duplicateCount(int key) {
    lock("int JobKeyPool::duplicateCount(int)");
    int n = 0;
    for (auto &r : duplicate_keys)
        if (r.key == key) n = r.count;
    unlock("int JobKeyPool::duplicateCount(int)");
    return n;
}
