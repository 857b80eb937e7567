/*
 * Asks getaddrinfo for a host's canonical name and turns its IPv4 and IPv6 addresses into text.
 */
#include "util/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

bool systemHostLookup(const char *name, std::string &official, std::vector<std::string> &addrs) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // With one socket type fixed, the resolver does not repeat each address for stream, datagram
    // and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    official = (res->ai_canonname && *res->ai_canonname) ? res->ai_canonname : name;
    for (struct addrinfo *p = res; p; p = p->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const void *where = nullptr;
        if (p->ai_family == AF_INET)
            where = &reinterpret_cast<struct sockaddr_in *>(p->ai_addr)->sin_addr;
        else if (p->ai_family == AF_INET6)
            where = &reinterpret_cast<struct sockaddr_in6 *>(p->ai_addr)->sin6_addr;
        if (!where || !inet_ntop(p->ai_family, where, text, sizeof text)) continue;
        // addrs is not cleared first, so an address the caller already had in it is not added
        // again either.
        if (std::find(addrs.begin(), addrs.end(), text) == addrs.end()) addrs.push_back(text);
    }
    freeaddrinfo(res);
    return true;
}
