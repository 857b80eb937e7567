// Ports for daemons a test starts on fixed ports of its configuration.
#ifndef ZV_TESTS_SUPPORT_FREEPORT_H
#define ZV_TESTS_SUPPORT_FREEPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zvtest {

// A port free for TCP and UDP on every address, taken below the kernel's ephemeral range: a port
// the kernel hands out as free is one it may hand next to some connection's source port, and a
// daemon started on it a moment later then finds it taken. Ports already given out by this
// process are not given again. Answers -1 when none is found.
inline int free_port(const std::vector<std::string> &addresses) {
    constexpr int low = 12000, span = 20000;  // below 32768, the ephemeral range's usual start
    static std::atomic<int> next{static_cast<int>(getpid()) * 7919};
    static std::set<int> given;
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    for (int tries = 0; tries < span; tries++) {
        int port = low + static_cast<int>(static_cast<unsigned>(next.fetch_add(1)) % span);
        if (given.count(port)) continue;
        bool free_everywhere = true;
        for (const std::string &addr : addresses)
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                int s = socket(AF_INET, type, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(static_cast<uint16_t>(port));
                inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
                if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
                    free_everywhere = false;
                if (s >= 0) close(s);
            }
        if (free_everywhere) {
            given.insert(port);
            return port;
        }
    }
    return -1;
}

inline int free_port(const std::string &address) { return free_port(std::vector<std::string>{address}); }

}  // namespace zvtest

#endif
