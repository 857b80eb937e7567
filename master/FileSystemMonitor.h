// The watch of one file system that holds some of the node's working directories: a size monitor
// measures its free bytes, an inode monitor its free inodes, and each tests its thresholds with
// every measurement.
#ifndef ZV_MASTER_FILESYSTEMMONITOR_H
#define ZV_MASTER_FILESYSTEMMONITOR_H

#include <sys/vfs.h>

#include <vector>

#include "master/Threshhold.h"
#include "text/zvstring.h"

class FileSystemMonitor {
public:
    enum Kind { SIZE = 0, INODE = 1 };
    FileSystemMonitor(const string &dir, Kind kind);
    virtual ~FileSystemMonitor();

    void addDir(const string &dir);
    // Takes the threshold over.
    void addThreshhold(Threshhold *t) { thresholds.push_back(t); }
    // statfs of the first directory; 1 when it worked.
    int refresh();
    // Measures and tests every threshold; a failed measurement leaves them as they were.
    void check();
    // The measurement the monitor's kind takes from fsStat.
    virtual long long measure() const = 0;
    Kind kind() const { return kind_; }
    // The two words of the file system's id.
    unsigned int fsid(int i) const;

    // The monitor of dir's file system among list (gaining dir), else a new one appended to it;
    // null when dir cannot be measured (or, for inodes, its file system does not count them).
    static FileSystemMonitor *create(Kind kind, const string &dir, std::vector<FileSystemMonitor *> &list);

    std::vector<string> dirs;
    std::vector<Threshhold *> thresholds;
    string description;
    struct statfs fsStat;

private:
    Kind kind_;
};

class FileSystemSizeMonitor : public FileSystemMonitor {
public:
    explicit FileSystemSizeMonitor(const string &dir) : FileSystemMonitor(dir, SIZE) {}
    long long measure() const override;
};

class FileSystemInodeMonitor : public FileSystemMonitor {
public:
    explicit FileSystemInodeMonitor(const string &dir) : FileSystemMonitor(dir, INODE) {}
    long long measure() const override;
};

#endif
