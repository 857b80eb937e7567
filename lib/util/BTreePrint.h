// The print lines a tree scan without a function writes for each element (BTreeManager::do_scan
// through its traits' print): a tree's traits hand the element's fields to these.
#ifndef ZV_UTIL_BTREEPRINT_H
#define ZV_UTIL_BTREEPRINT_H

class Semaphore;

class BTreePrint {
public:
    static void step(const char *id);
    static void classRecord(const char *name);
    // Holds the machine's lock shared for the line, and traces taking and releasing it.
    static void machine(const char *name, double priority, double loadavg, Semaphore &lock);
};

#endif
