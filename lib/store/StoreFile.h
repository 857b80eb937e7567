// Whole-file writes that a crash cannot leave half done, and the reads that go with them.
#ifndef ZV_STORE_STOREFILE_H
#define ZV_STORE_STOREFILE_H

#include <cstddef>

#include "text/zvstring.h"

class StoreFile {
public:
    // Writes text to a temporary name beside path with the given mode, syncs it, renames it over
    // path and syncs the directory. 0 on success; -1 with errno set and why filled.
    static int replace(const string &path, const string &text, int mode, string &why);
    // Reads at most limit bytes of path into text. 0 on success; -1 with errno set and why filled.
    static int readAll(const string &path, string &text, size_t limit, string &why);
    // Syncs the directory that holds path, so that a name made or renamed in it stays.
    static int syncDirectoryOf(const string &path);
    // Writes all of n bytes, retrying short writes and interruptions; 0 or -1 with errno.
    static int writeAll(int fd, const void *data, size_t n);
};

#endif
