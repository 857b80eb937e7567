// The loopback blocks (a.b.c.0/24) the tests' machines live on. Every harness asks here instead of
// making up a block: a block is claimed with an flock on a file named for it in a directory of the
// machine's, and held until the test process ends, so that two runs of the tests on one host never
// share an address. A process killed with SIGKILL gives its blocks back with its descriptors.
#ifndef ZV_TESTS_SUPPORT_LOOPBACKBLOCKS_H
#define ZV_TESTS_SUPPORT_LOOPBACKBLOCKS_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

// A range of blocks: "127.44" (the blocks 127.44.0 ... 127.44.249) or "127.80-119" (every block of
// the second numbers 80 to 119). Answers the blocks' prefixes ("127.44.7."), none when the text is
// not a range.
inline std::vector<std::string> blocks_of_range(const std::string &range) {
    std::vector<std::string> out;
    int a = -1, lo = -1, hi = -1;
    char tail = 0;
    if (sscanf(range.c_str(), "%d.%d-%d%c", &a, &lo, &hi, &tail) == 3) {
    } else if (sscanf(range.c_str(), "%d.%d%c", &a, &lo, &tail) == 2) {
        hi = lo;
    } else {
        return out;
    }
    if (a < 1 || a > 255 || lo < 0 || hi > 255 || lo > hi) return out;
    int span = hi - lo + 1;
    // Third number major, so that the first blocks of a range differ in their second number.
    for (int c = 0; c < 250; c++)
        for (int k = 0; k < span; k++)
            out.push_back(std::to_string(a) + "." + std::to_string(lo + k) + "." + std::to_string(c) + ".");
    return out;
}

class BlockAllocator {
public:
    explicit BlockAllocator(std::string dir) : dir_(std::move(dir)) {}
    ~BlockAllocator() {
        for (auto &h : held_) close(h.second);
    }
    BlockAllocator(const BlockAllocator &) = delete;
    BlockAllocator &operator=(const BlockAllocator &) = delete;

    // The machine's lock directory: ZV_TEST_LOCK_DIR, or one under /tmp every user of the host
    // shares (sticky, so no one removes another's lock files).
    static std::string machine_dir() {
        const char *d = getenv("ZV_TEST_LOCK_DIR");
        return d && *d ? d : "/tmp/zelvane-test-blocks";
    }

    // Makes the lock directory when it is missing; refuses one that is a link, not a directory,
    // owned by someone else than root or this user, or not sticky and open to all.
    bool check_dir(std::string *why) {
        if (mkdir(dir_.c_str(), 01777) == 0) chmod(dir_.c_str(), 01777);  // the umask took bits
        struct stat st;
        if (lstat(dir_.c_str(), &st) != 0) {
            *why = "cannot make the test lock directory " + dir_ + ": " + strerror(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
            *why = "the test lock directory " + dir_ + " is not a directory (a link?); remove it";
            return false;
        }
        if (st.st_uid != 0 && st.st_uid != geteuid()) {
            *why = "the test lock directory " + dir_ + " belongs to uid " + std::to_string(st.st_uid) +
                   ", neither root nor this user; remove it";
            return false;
        }
        if ((st.st_mode & 07777) != 01777) {
            *why = "the test lock directory " + dir_ + " is not mode 1777 (sticky, open to all); remove it";
            return false;
        }
        return true;
    }

    // Claims the first free block of the list from index start on, waiting up to wait_seconds for
    // one; the block's prefix, or "" with the reason (and the held blocks' holders) in *why.
    std::string claim(const std::vector<std::string> &blocks, size_t start, int wait_seconds,
                      std::string *why) {
        std::lock_guard<std::mutex> g(m_);
        if (blocks.empty()) {
            *why = "no blocks to claim";
            return "";
        }
        if (!check_dir(why)) return "";
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
        for (;;) {
            std::map<std::string, std::string> busy;
            for (size_t k = 0; k < blocks.size(); k++) {
                const std::string &b = blocks[(start + k) % blocks.size()];
                if (held_.count(b)) {
                    busy[b] = std::to_string(getpid()) + " (this process)";
                    continue;
                }
                std::string holder;
                int fd = try_lock(b, &holder);
                if (fd >= 0) {
                    held_[b] = fd;
                    return b;
                }
                busy[b] = holder;
            }
            if (std::chrono::steady_clock::now() >= end) {
                *why = "no free loopback block within " + std::to_string(wait_seconds) + " s in " + dir_ +
                       "; held blocks and their holders' pids:";
                for (auto &b : busy) *why += "\n  " + b.first + "0/24 " + b.second;
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // Gives a block back (the tests keep theirs until they end; the allocator's own tests do not).
    void release(const std::string &block) {
        std::lock_guard<std::mutex> g(m_);
        auto it = held_.find(block);
        if (it == held_.end()) return;
        close(it->second);
        held_.erase(it);
    }

    const std::string &dir() const { return dir_; }

private:
    // A lock on the block's file: the open descriptor, or -1 with the holder's pid (as it wrote it)
    // or the reason in *holder. Files are opened without following links; an existing file is
    // opened without O_CREAT, which the kernel refuses for another user's file in a sticky directory.
    int try_lock(const std::string &block, std::string *holder) {
        std::string path = dir_ + "/" + block + "lock";
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
                fchmod(fd, 0666);  // other users' runs open it too
            else if (errno == EEXIST)
                fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *holder = std::string("unusable lock file: ") + strerror(errno);
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            *holder = "unusable lock file: not a plain file";
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            char buf[32] = {};
            ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
            *holder = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "unknown";
            while (!holder->empty() && holder->back() == '\n') holder->pop_back();
            close(fd);
            return -1;
        }
        std::string me = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) == 0 && pwrite(fd, me.data(), me.size(), 0) < 0) {
        }
        return fd;
    }

    std::string dir_;
    std::mutex m_;
    std::map<std::string, int> held_;
};

// How long a claim waits for a free block before the test fails.
constexpr int kBlockWaitSeconds = 60;

// A block of the range for this test process, the same for the same range and slot on every call.
// The search starts at the process id's place in the range, as the blocks were chosen before there
// were locks. When no block can be had the test fails, and the answer is a block of 192.0.2/24
// (documentation addresses, on no interface), so that nothing binds another run's address.
inline std::string block_of_range(const std::string &range, int slot = 0) {
    static BlockAllocator blocks(BlockAllocator::machine_dir());
    static std::mutex m;
    static std::map<std::pair<std::string, int>, std::string> given;
    std::lock_guard<std::mutex> g(m);
    auto key = std::make_pair(range, slot);
    auto it = given.find(key);
    if (it != given.end()) return it->second;
    std::vector<std::string> list = blocks_of_range(range);
    if (list.empty()) {
        ADD_FAILURE() << "\"" << range
                      << "\" is not a range of blocks like 127.44 or 127.80-119 (ZV_TEST_NET?)";
        return "192.0.2.";
    }
    size_t span = list.size() / 250;
    size_t start = (static_cast<size_t>(getpid()) % 250) * span + static_cast<size_t>(slot) % span;
    std::string why;
    std::string b = blocks.claim(list, start, kBlockWaitSeconds, &why);
    if (b.empty()) {
        ADD_FAILURE() << why;
        return "192.0.2.";
    }
    // Each run may log its blocks, so that runs side by side can be checked for a shared address.
    if (const char *log = getenv("ZV_TEST_BLOCK_LOG"); log && *log) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::string line = b + "0/24 " + std::to_string(getpid()) + "\n";
            if (write(fd, line.data(), line.size()) < 0) {
            }
            close(fd);
        }
    }
    given[key] = b;
    return b;
}

// A loopback block for a harness whose own range is default_range: ZV_TEST_NET, when set, is the
// range of every harness instead.
inline std::string loopback_block(const std::string &default_range, int slot = 0) {
    const char *net = getenv("ZV_TEST_NET");
    return block_of_range(net && *net ? net : default_range, slot);
}

}  // namespace zvtest

#endif
