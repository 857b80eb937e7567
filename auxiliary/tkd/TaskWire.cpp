#include "TaskWire.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tkd {

namespace {
// A message no launcher or manager ever needs: past it, the peer is not one of ours.
constexpr size_t kMaxPayload = 1 << 20;
}  // namespace

bool sendMessage(int fd, char type, const std::string &payload) {
    std::string m(1, type);
    m += std::to_string(payload.size());
    m += '\n';
    m += payload;
    const char *p = m.data();
    size_t left = m.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}

bool MessageReader::next(char &type, std::string &payload) {
    if (bad_ || buf_.empty()) return false;
    size_t nl = buf_.find('\n');
    if (nl == std::string::npos) {
        if (buf_.size() > 24) bad_ = true;
        return false;
    }
    char *end = nullptr;
    unsigned long len = strtoul(buf_.c_str() + 1, &end, 10);
    if (nl < 2 || end != buf_.c_str() + nl || len > kMaxPayload) {
        bad_ = true;
        return false;
    }
    if (buf_.size() < nl + 1 + len) return false;
    type = buf_[0];
    payload = buf_.substr(nl + 1, len);
    buf_.erase(0, nl + 1 + len);
    return true;
}

std::string runPayload(int id, int total, const std::vector<std::string> &argv) {
    std::string p = std::to_string(id) + '\0' + std::to_string(total);
    for (const std::string &a : argv) {
        p += '\0';
        p += a;
    }
    return p;
}

bool parseRun(const std::string &payload, int &id, int &total, std::vector<std::string> &argv) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t z = payload.find('\0', start);
        parts.push_back(payload.substr(start, z == std::string::npos ? std::string::npos : z - start));
        if (z == std::string::npos) break;
        start = z + 1;
    }
    if (parts.size() < 3) return false;
    char *end = nullptr;
    id = static_cast<int>(strtol(parts[0].c_str(), &end, 10));
    if (!end || *end || parts[0].empty()) return false;
    total = static_cast<int>(strtol(parts[1].c_str(), &end, 10));
    if (!end || *end || parts[1].empty()) return false;
    argv.assign(parts.begin() + 2, parts.end());
    return !argv.empty() && !argv[0].empty();
}

}  // namespace tkd
