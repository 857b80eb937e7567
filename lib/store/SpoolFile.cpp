#include "store/SpoolFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "store/GroupSync.h"
#include "store/StoreFile.h"
#include "thread/Thread.h"
#include "thread/WithoutRunLock.h"

string SpoolFile::executable(const char *spool, int key, int index) {
    return string::format("%s/job%06d.ickpt.%d", spool, key, index);
}

string SpoolFile::temporaryExecutable(const char *spool, int key, int index) {
    return string::format("%s/job%06d.ickpt.%d.tmp", spool, key, index);
}

string SpoolFile::checkpoint(const char *spool, int key, int index) {
    return string::format("%s/job%06d.ckpt.%d", spool, key, index);
}

string SpoolFile::jcf(const char *spool, int key) { return string::format("%s/job%06d.jcf", spool, key); }

namespace {
string directoryOf(const string &path) {
    int slash = path.rfind('/');
    return slash < 0 ? string(".") : (slash == 0 ? string("/") : path.substr(0, slash));
}

// Unnamed files of a directory made ahead by threads of their own: where the file system's
// inode allocation is slow (it passes over many recently freed inodes), an arrival does not wait
// for it. A few are kept open; the process's end (or a crash) frees them, nothing is left behind.
class ReadyFiles {
public:
    // Made at a directory's first use and kept for the process's life (its thread waits on it to
    // the end, so it is never destroyed).
    static ReadyFiles &of(const std::string &dir) {
        static std::mutex m;
        static auto *dirs = new std::map<std::string, ReadyFiles *>;
        std::lock_guard<std::mutex> g(m);
        ReadyFiles *&slot = (*dirs)[dir];
        if (!slot) slot = new ReadyFiles(dir);
        return *slot;
    }
    // An unnamed file open to read and write, mode 0700: one made ahead, or made now. -1 with errno.
    int take() {
        {
            std::lock_guard<std::mutex> g(m_);
            if (!started_) {
                started_ = true;
                // Where each make scans far, one maker falls behind a burst of arrivals.
                for (int i = 0; i < kMakers; i++) std::thread([this] { fill(); }).detach();
            }
            if (!fds_.empty()) {
                int fd = fds_.front();
                fds_.pop_front();
                cv_.notify_one();
                return fd;
            }
            cv_.notify_one();
        }
        return make();
    }

private:
    static const size_t kAhead = 32;
    static const int kMakers = 2;
    explicit ReadyFiles(const std::string &dir) : dir_(dir) {}
    int make() const { return ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700); }
    void fill() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return fds_.size() + making_ < kAhead; });
            making_++;
            lk.unlock();
            int fd = make();
            lk.lock();
            making_--;
            // A directory without unnamed files makes none ahead: each open finds it out itself.
            if (fd < 0) return;
            fds_.push_back(fd);
        }
    }
    const std::string dir_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int> fds_;
    size_t making_ = 0;
    bool started_ = false;
};
}  // namespace

std::future<int> SpoolFile::aside(std::function<int()> work) {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> f = answer->get_future();
    // On one of the library's threads (an idle one when there is one), under its configuration hold.
    if (Thread::start([answer, work] { answer->set_value(work()); }, "spoolSync") < 0)
        answer->set_value(work());
    return f;
}

int SpoolFile::removeIfPresent(const char *path) {
    if (unlink(path) == 0) return 1;
    return errno == ENOENT ? 0 : -1;
}

SpoolFile::SpoolFile(const string &finalName, const string &temporaryName)
    : final_(finalName), temp_(temporaryName) {}

SpoolFile::SpoolFile(const string &finalName) : final_(finalName) {}

SpoolFile::~SpoolFile() {
    if (!done_) abandon();
}

int SpoolFile::open() {
    if (fd_ >= 0) ::close(fd_);
    unnamed_ = false;
    named_ = false;
    {
        // A create waits while the file system commits another thread's sync.
        WithoutRunLock free;
        if (!temp_.empty()) {
            // Without a name until whole: its inode is made outside the directory's lock, which
            // concurrent arrivals then take once each (for the name) instead of twice, and a crash
            // leaves nothing behind. A file system without unnamed files gets the temporary name.
            fd_ = ReadyFiles::of(directoryOf(final_).c_str()).take();
            unnamed_ = fd_ >= 0;
        }
        if (fd_ < 0)
            fd_ = ::open(writeName().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    }
    done_ = false;
    return fd_ >= 0 ? 0 : -1;
}

int SpoolFile::name(const string &path) {
    if (linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    // Without the right to link a descriptor, through its name in /proc.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

int SpoolFile::nameUnnamed() {
    if (name(final_) == 0) return 0;
    if (errno != EEXIST) return -1;
    // Something has the name already: replaced at once, as a rename does, never written through.
    if (unlink(temp_.c_str()) != 0 && errno != ENOENT) return -1;
    if (name(temp_) != 0) return -1;
    if (rename(temp_.c_str(), final_.c_str()) != 0) {
        int e = errno;
        unlink(temp_.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

int SpoolFile::write(const void *data, size_t n) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return StoreFile::writeAll(fd_, data, n);
}

int SpoolFile::syncDirectoryOf(const string &path) { return GroupSync::of(directoryOf(path)).sync(); }

int SpoolFile::giveName() {
    if (unnamed_) return nameUnnamed();
    return temp_.empty() ? 0 : rename(temp_.c_str(), final_.c_str());
}

int SpoolFile::finish(bool name) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    int rc = 0, e = 0;
    {
        // The waits for the disk let the process's other threads run.
        WithoutRunLock free;
        rc = fsync(fd_);
        if (rc == 0 && name && (rc = giveName()) == 0) named_ = true;
        if (rc != 0) e = errno;
        if (::close(fd_) != 0 && rc == 0) {
            rc = -1;
            e = errno;
        }
        fd_ = -1;
    }
    if (rc != 0) {
        abandon();  // any name it was given with it
        errno = e;
        return -1;
    }
    named_ = false;
    done_ = true;
    return 0;
}

int SpoolFile::commitNamedFirst() { return nameNow() == 0 ? syncNamed() : -1; }

int SpoolFile::nameNow() {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    int rc;
    {
        WithoutRunLock free;
        rc = giveName();
    }
    if (rc != 0) {
        int e = errno;
        abandon();
        errno = e;
        return -1;
    }
    named_ = true;
    return 0;
}

int SpoolFile::syncNamed() { return finish(false); }

int SpoolFile::commit(bool syncDirectory) {
    if (finish(true) != 0) return -1;
    // The new name is made durable with those of the other files committed meanwhile.
    if (syncDirectory && syncDirectoryOf(final_) != 0) {
        int e = errno;
        done_ = false;
        abandon();
        errno = e;
        return -1;
    }
    return 0;
}

void SpoolFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An unnamed file goes with its descriptor, unless it was given its name already.
    if (named_) unlink(final_.c_str());
    if (!unnamed_) unlink(writeName().c_str());
    named_ = false;
    done_ = true;
}
