// A per-step file of the execute node (status file, usage file): root's, mode 0644, and every
// change durable before it returns. A change locks the file, reads it, writes the new contents to
// the file's spare (".<name>.new", the inode the previous change swapped out), syncs it, swaps it
// with the file and syncs the directory, so a reader (or a writer killed half way) only ever sees
// a whole earlier or later file. Whoever removes or moves the file removes its spare.
//
// Form: four magic bytes, the format level and the body's length (big-endian 32-bit each), the
// body, and a CRC-32 of everything before it.
#ifndef ZV_STEPFILE_STEPFILE_H
#define ZV_STEPFILE_STEPFILE_H

#include <functional>
#include <string>

#include "text/zvstring.h"

class Element;
class RouteFilter;

class StepFile {
public:
    // Answers of readBody.
    enum Read { READ_OK = 0, READ_MISSING = 1, READ_FAILED = 2, READ_REFUSED = 3 };
    enum { LEVEL = 1, MAX_BYTES = 16 << 20 };

    StepFile(const string &path, const char *magic);
    virtual ~StepFile() {}
    StepFile(const StepFile &) = delete;
    StepFile &operator=(const StepFile &) = delete;

    const string &path() const { return path_; }
    // 1 when the file exists, else 0.
    int fileExists() const;

    // A step id from a file name "<prefix>.<step id>" (the directory part is dropped); empty when
    // the name does not have that form.
    static string stepIdOf(const string &path, const char *prefix);
    // The spare of the file at path, and its removal (none there is no error).
    static string spareOf(const string &path);
    // The file name a spare's name (no directory) is the spare of; empty when it is none.
    static string fileOfSpare(const char *name);
    static void removeSpare(const string &path);

    // Elements in their stream form under the node's own route word.
    static const unsigned int ROUTE_FLAG;
    static int encodeElement(Element *e, RouteFilter *filter, std::string &out);
    // Decodes into target (an element of the same kind), or into a new element when target is
    // null; 0 on success.
    static int decodeElement(const std::string &bytes, Element *&target);

protected:
    // Reads and checks the file; body receives what lies inside the frame. Every refusal is logged.
    int readBody(std::string &body) const;
    // Makes the file with that body unless it exists: 0 made, 1 there already, 2 failed.
    int createFile(const std::string &body) const;
    // Under the file's lock: reads the body (empty when missing and create is true), lets edit
    // change it (a non-zero answer of edit is returned and nothing is written), and writes it back.
    // 0 on success, 2 when the file is missing (and create is false), unreadable, refused or not
    // written, else edit's answer. Both writers give the process's run lock up while they work
    // (their syncs wait for the disk): edit touches only what it is given.
    int replaceFile(const std::function<int(std::string &body)> &edit, bool create) const;

private:
    int checkFrame(int fd, std::string &body) const;
    int writeReplacement(const std::string &body) const;
    std::string frame(const std::string &body) const;

    string path_;
    string dir_;
    string tmp_;  // the fixed temporary name, used only under the lock
    char magic_[4];
};

// Big-endian fields of a file body, read with bounds checks.
class StepFileBytes {
public:
    static void putInt(std::string &out, int v);
    static void putInt64(std::string &out, long long v);
    static void putText(std::string &out, const std::string &s);

    explicit StepFileBytes(const std::string &in) : in_(in) {}
    bool getInt(int &v);
    bool getInt64(long long &v);
    bool getText(std::string &s);
    bool atEnd() const { return pos_ == in_.size(); }

private:
    const std::string &in_;
    size_t pos_ = 0;
};

#endif
