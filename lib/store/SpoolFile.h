// The files the job queue daemon keeps for a job in its spool directory, by name, and one such file
// being received: written under a temporary name and given its own name only when whole.
#ifndef ZV_STORE_SPOOLFILE_H
#define ZV_STORE_SPOOLFILE_H

#include <cstddef>
#include <functional>
#include <future>

#include "text/zvstring.h"

class SpoolFile {
public:
    // "<spool>/job%06d.ickpt.%d": executable index of the job with that job queue key.
    static string executable(const char *spool, int key, int index);
    // The same with ".tmp": the executable while it is received.
    static string temporaryExecutable(const char *spool, int key, int index);
    // "<spool>/job%06d.ckpt.%d": a checkpoint file of the step with that index.
    static string checkpoint(const char *spool, int key, int index);
    // "<spool>/job%06d.jcf": the user's job command file.
    static string jcf(const char *spool, int key);
    // Removes path when it is there: 1 removed, 0 not there, -1 with errno when it stays.
    static int removeIfPresent(const char *path);

    // A file to receive under finalName. With a temporary name the data goes to an unnamed file
    // (or, where the file system has none, to temporaryName) and is named when whole; without, it is written
    // in place and removed when the reception fails.
    SpoolFile(const string &finalName, const string &temporaryName);
    explicit SpoolFile(const string &finalName);
    ~SpoolFile();  // a file neither committed nor abandoned is abandoned
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    // Opens the file to write with mode 0700 (unnamed, or with O_RDWR|O_CREAT|O_TRUNC), never
    // through a symbolic link. 0, or -1 with errno.
    int open();
    int fd() const { return fd_; }
    int write(const void *data, size_t n);
    // Syncs and closes the file and gives it its own name; 0, or -1 with errno (the file removed).
    // Without the directory's sync the name is durable only after syncDirectoryOf(finalName()),
    // which one caller of several files does once for all of them.
    int commit(bool syncDirectory = true);
    // As commit(false), but named before the sync, so that the one sync of the file carries its
    // name with its data (the directory's sync after it finds little left to do). Only for a file
    // nothing refers to until after both syncs: a crash before them leaves at most a named file
    // whose data may be short, of a job never stored, which a restart removes.
    int commitNamedFirst();
    // The two halves of commitNamedFirst, for a caller that syncs the file on another thread while
    // it stores what refers to it: named now, its descriptor kept; then synced and closed. Each
    // answers 0, or -1 with errno (the file and its name removed).
    int nameNow();
    int syncNamed();
    // Makes the names made in path's directory durable (shared with concurrent callers); 0, or -1
    // with errno.
    static int syncDirectoryOf(const string &path);
    // Runs work (syncs) on another thread; its answer comes through the future.
    static std::future<int> aside(std::function<int()> work);
    // Closes the file and removes what was written.
    void abandon();
    const string &finalName() const { return final_; }
    const string &writeName() const { return temp_.empty() ? final_ : temp_; }

private:
    // Links the unnamed file at path: 0, or -1 with errno (EEXIST: the name is taken).
    int name(const string &path);
    // Gives the unnamed file its own name, replacing what had it. 0, or -1 with errno.
    int nameUnnamed();
    // Syncs the file, then gives it its name when asked, and closes it; 0, or -1 with errno (the
    // file and any name it has removed).
    int finish(bool name);
    // Gives the written file its own name: linked when unnamed, else renamed from its temporary name.
    int giveName();

    string final_;
    string temp_;
    int fd_ = -1;
    bool done_ = false;
    bool unnamed_ = false;
    bool named_ = false;  // given its own name, not yet synced
};

#endif
