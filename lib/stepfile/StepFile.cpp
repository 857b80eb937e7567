#include "stepfile/StepFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"
#include "thread/WithoutRunLock.h"
#include "util/zvfile.h"

const unsigned int StepFile::ROUTE_FLAG = zv_route_word(ZV_KIND_STARTD, ZV_KIND_STARTD, 0);

namespace {

enum { FRAME = 16 };

uint32_t crc32(const char *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= static_cast<unsigned char>(p[i]);
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t get32(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

void put32(std::string &out, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

int writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return -1;
        }
        p += w;
        n -= size_t(w);
    }
    return 0;
}

// Writes a whole file under a new name: mode 0644 whatever the umask, synced before it is closed.
int writeNew(int fd, const std::string &bytes) {
    if (fchmod(fd, 0644) != 0 || writeAll(fd, bytes.data(), bytes.size()) != 0 || fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return ::close(fd);
}

}  // namespace

StepFile::StepFile(const string &path, const char *magic) : path_(path) {
    memcpy(magic_, magic, 4);
    int slash = path_.rfind('/');
    dir_ = slash < 0 ? string(".") : (slash == 0 ? string("/") : path_.substr(0, slash));
    tmp_ = spareOf(path_);
}

int StepFile::fileExists() const {
    struct stat st;
    return lstat(path_.c_str(), &st) == 0 ? 1 : 0;
}

string StepFile::stepIdOf(const string &path, const char *prefix) {
    int slash = path.rfind('/');
    string base = slash < 0 ? path : path.substr(slash + 1);
    string p = string(prefix) + ".";
    if (base.length() <= p.length() || strncmp(base.c_str(), p.c_str(), p.length()) != 0) return string("");
    return base.substr(p.length());
}

std::string StepFile::frame(const std::string &body) const {
    std::string out(magic_, 4);
    put32(out, LEVEL);
    put32(out, uint32_t(body.size()));
    out += body;
    put32(out, crc32(out.data(), out.size()));
    return out;
}

int StepFile::checkFrame(int fd, std::string &body) const {
    const char *cmd = dprintf_command();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot read %s, errno = %d.\n", cmd, path_.c_str(), errno);
        return READ_FAILED;
    }
    const char *why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "is not a plain file";
    else if (st.st_uid != 0)
        why = "is not owned by root";
    else if (st.st_size > MAX_BYTES)
        why = "is larger than any such file";
    if (why) {
        dprintfx(D_ALWAYS, 0, "%s: %s %s and is not used.\n", cmd, path_.c_str(), why);
        return READ_REFUSED;
    }
    std::string all;
    all.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < all.size()) {
        ssize_t r = pread(fd, &all[got], all.size() - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            dprintfx(D_ALWAYS, 0, "%s: Cannot read %s, errno = %d.\n", cmd, path_.c_str(), errno);
            return READ_FAILED;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    all.resize(got);
    if (all.size() >= 4 && memcmp(all.data(), magic_, 4) != 0)
        why = "is of another format";
    else if (all.size() < FRAME)
        why = "is cut short";
    else if (get32(all.data() + 4) != LEVEL)
        why = "is of another format level";
    else if (get32(all.data() + 8) > all.size() - FRAME)
        why = "is cut short";
    else if (get32(all.data() + 8) < all.size() - FRAME)
        why = "has data past its end";
    else if (crc32(all.data(), all.size() - 4) != get32(all.data() + all.size() - 4))
        why = "is damaged (its check sum does not match)";
    if (why) {
        dprintfx(D_ALWAYS, 0, "%s: %s %s and is not used.\n", cmd, path_.c_str(), why);
        return READ_REFUSED;
    }
    body.assign(all, 12, all.size() - FRAME);
    return READ_OK;
}

namespace {

// Waits for a lock on an open file; a wait that would block gives the run lock up meanwhile.
int lockFile(int fd, int how) {
    int rc;
    while ((rc = flock(fd, how | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0 || errno != EWOULDBLOCK) return rc;
    WithoutRunLock free;
    while ((rc = flock(fd, how)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Whether the open file is still the one at path.
bool stillInPlace(int fd, const char *path) {
    struct stat held, now;
    return fstat(fd, &held) == 0 && lstat(path, &now) == 0 && held.st_ino == now.st_ino &&
           held.st_dev == now.st_dev;
}

}  // namespace

int StepFile::readBody(std::string &body) const {
    body.clear();
    // A writer fills the file's previous inode again once it has swapped it out: a reader holds the
    // inode shared while it reads, and reads it only while it is still the one in place.
    for (int tries = 0; tries < 1000; tries++) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return READ_MISSING;
            int e = errno;
            if (e == ELOOP) {
                dprintfx(D_ALWAYS, 0, "%s: %s is a symbolic link and is not used.\n", dprintf_command(),
                         path_.c_str());
                return READ_REFUSED;
            }
            dprintfx(D_ALWAYS, 0, "%s: Cannot open %s, errno = %d.\n", dprintf_command(), path_.c_str(), e);
            return READ_FAILED;
        }
        if (lockFile(fd, LOCK_SH) != 0) {
            dprintfx(D_ALWAYS, 0, "%s: Cannot lock %s, errno = %d.\n", dprintf_command(), path_.c_str(),
                     errno);
            ::close(fd);
            return READ_FAILED;
        }
        if (!stillInPlace(fd, path_.c_str())) {
            ::close(fd);
            continue;
        }
        int rc = checkFrame(fd, body);
        ::close(fd);
        return rc;
    }
    dprintfx(D_ALWAYS, 0, "%s: %s keeps changing; it is not read.\n", dprintf_command(), path_.c_str());
    return READ_FAILED;
}

int StepFile::createFile(const std::string &body) const {
    // The file's syncs are waits for the disk: the daemon's other threads go on meanwhile.
    WithoutRunLock free;
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0) return 1;
    string pattern = tmp_ + "XXXXXX";
    std::unique_ptr<char[]> name(new char[pattern.length() + 1]);
    memcpy(name.get(), pattern.c_str(), pattern.length() + 1);
    int fd = mkostemp(name.get(), O_CLOEXEC);
    if (fd < 0 || writeNew(fd, frame(body)) != 0) {
        int e = errno;
        if (fd >= 0) unlink(name.get());
        dprintfx(D_ALWAYS, 0, "%s: Cannot create %s, errno = %d.\n", dprintf_command(), path_.c_str(), e);
        return 2;
    }
    // link refuses an existing name, so two creators cannot both win.
    int rc = link(name.get(), path_.c_str());
    int e = errno;
    unlink(name.get());
    if (rc != 0) {
        if (e == EEXIST) return 1;
        dprintfx(D_ALWAYS, 0, "%s: Cannot create %s, errno = %d.\n", dprintf_command(), path_.c_str(), e);
        return 2;
    }
    if (syncDirectory(dir_.c_str()) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot sync the directory of %s, errno = %d.\n", dprintf_command(),
                 path_.c_str(), errno);
        return 2;
    }
    return 0;
}

int StepFile::writeReplacement(const std::string &body) const {
    // The new contents go into the spare under the temporary name, which is swapped with the file in
    // place: the file's previous inode becomes the spare of the next change, so a change allocates
    // no inode (on a disk without a journal each allocation scans past every recently freed one).
    int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 &&
        (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid())) {
        // Not a spare of ours: it goes, and a new one is made.
        ::close(fd);
        fd = -1;
        if (unlink(tmp_.c_str()) == 0)
            fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // A reader that opened the spare while it was in place may still be reading it.
    bool ok = fd >= 0 && lockFile(fd, LOCK_EX) == 0 && ftruncate(fd, 0) == 0;
    if (!ok && fd >= 0) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    ok = ok && writeNew(fd, frame(body)) == 0;
    if (ok && renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) {
        // A file system that cannot swap, or a file removed meanwhile: the spare replaces it.
        ok = rename(tmp_.c_str(), path_.c_str()) == 0;
    }
    if (!ok) {
        int e = errno;
        unlink(tmp_.c_str());
        dprintfx(D_ALWAYS, 0, "%s: Cannot write %s, errno = %d.\n", dprintf_command(), path_.c_str(), e);
        return -1;
    }
    if (syncDirectory(dir_.c_str()) != 0) {
        dprintfx(D_ALWAYS, 0, "%s: Cannot sync the directory of %s, errno = %d.\n", dprintf_command(),
                 path_.c_str(), errno);
        return -1;
    }
    return 0;
}

string StepFile::spareOf(const string &path) {
    int slash = path.rfind('/');
    string dir = slash < 0 ? string(".") : (slash == 0 ? string("") : path.substr(0, slash));
    string base = slash < 0 ? path : path.substr(slash + 1);
    return dir + "/." + base + ".new";
}

string StepFile::fileOfSpare(const char *name) {
    size_t n = strlen(name);
    if (n < 6 || name[0] != '.' || strcmp(name + n - 4, ".new") != 0) return string();
    return string(name + 1).substr(0, static_cast<int>(n) - 5);
}

void StepFile::removeSpare(const string &path) {
    if (unlink(spareOf(path).c_str()) != 0 && errno != ENOENT)
        dprintfx(D_ALWAYS, 0, "%s: Cannot remove %s, errno = %d.\n", dprintf_command(), spareOf(path).c_str(),
                 errno);
}

int StepFile::replaceFile(const std::function<int(std::string &body)> &edit, bool create) const {
    // The file's own lock orders its writers; its syncs are waits for the disk, during which the
    // daemon's other threads go on. The edit touches only what it is given.
    WithoutRunLock free;
    // A writer that renamed a new file in while this one waited leaves it holding the lock of a
    // file no longer in place: it then starts again on the new one.
    for (int tries = 0; tries < 1000; tries++) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (e == ENOENT && create) {
                std::string body;
                int rc = edit(body);
                if (rc != 0) return rc;
                rc = createFile(body);
                if (rc == 1) continue;
                return rc == 0 ? 0 : 2;
            }
            if (e == ENOENT)
                dprintfx(D_ALWAYS, 0, "%s: %s does not exist; nothing is saved.\n", dprintf_command(),
                         path_.c_str());
            else if (e == ELOOP)
                dprintfx(D_ALWAYS, 0, "%s: %s is a symbolic link and is not used.\n", dprintf_command(),
                         path_.c_str());
            else
                dprintfx(D_ALWAYS, 0, "%s: Cannot open %s, errno = %d.\n", dprintf_command(), path_.c_str(),
                         e);
            return 2;
        }
        int rc = lockFile(fd, LOCK_EX);
        if (rc != 0) {
            dprintfx(D_ALWAYS, 0, "%s: Cannot lock %s, errno = %d.\n", dprintf_command(), path_.c_str(),
                     errno);
            ::close(fd);
            return 2;
        }
        if (!stillInPlace(fd, path_.c_str())) {
            ::close(fd);
            continue;
        }
        std::string body;
        if (checkFrame(fd, body) != READ_OK) {
            ::close(fd);
            return 2;
        }
        rc = edit(body);
        if (rc == 0) rc = writeReplacement(body) == 0 ? 0 : 2;
        ::close(fd);
        return rc;
    }
    dprintfx(D_ALWAYS, 0, "%s: %s keeps changing; nothing is saved.\n", dprintf_command(), path_.c_str());
    return 2;
}

int StepFile::encodeElement(Element *e, RouteFilter *filter, std::string &out) {
    if (!e) return -1;
    ZvStream s(NetRecordStream::growable);
    s.encode();
    s.setRouteFlag(ROUTE_FLAG);
    std::unique_ptr<RouteFilterScope> scope;
    if (filter) scope.reset(new RouteFilterScope(s, filter));
    Element *const &ref = e;
    if (!s.route(ref) || s.failed()) return -1;
    out.assign(s.bufferData(), s.bufferSize());
    return 0;
}

int StepFile::decodeElement(const std::string &bytes, Element *&target) {
    ZvStream s(bytes.data(), static_cast<unsigned int>(bytes.size()));
    s.decode();
    s.setRouteFlag(ROUTE_FLAG);
    Element *e = target;
    if (!Element::route_decode(s, e) || s.failed() || (target && e != target)) {
        if (e && e != target) zv_release_element(e);
        return -1;
    }
    target = e;
    return 0;
}

void StepFileBytes::putInt(std::string &out, int v) { put32(out, uint32_t(v)); }

void StepFileBytes::putInt64(std::string &out, long long v) {
    put32(out, uint32_t(uint64_t(v) >> 32));
    put32(out, uint32_t(uint64_t(v)));
}

void StepFileBytes::putText(std::string &out, const std::string &s) {
    put32(out, uint32_t(s.size()));
    out += s;
}

bool StepFileBytes::getInt(int &v) {
    if (in_.size() - pos_ < 4) return false;
    v = int(get32(in_.data() + pos_));
    pos_ += 4;
    return true;
}

bool StepFileBytes::getInt64(long long &v) {
    if (in_.size() - pos_ < 8) return false;
    uint64_t hi = get32(in_.data() + pos_), lo = get32(in_.data() + pos_ + 4);
    v = static_cast<long long>((hi << 32) | lo);
    pos_ += 8;
    return true;
}

bool StepFileBytes::getText(std::string &s) {
    if (in_.size() - pos_ < 4) return false;
    uint32_t n = get32(in_.data() + pos_);
    if (in_.size() - pos_ - 4 < n) return false;
    s.assign(in_, pos_ + 4, n);
    pos_ += 4 + n;
    return true;
}
