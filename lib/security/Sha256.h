// SHA-256 digests: what a datagram's credential binds its body with.
#ifndef ZV_SECURITY_SHA256_H
#define ZV_SECURITY_SHA256_H

#include <cstddef>
#include <cstdint>

#include "text/zvstring.h"

class Sha256 {
public:
    Sha256();
    void update(const void *data, size_t len);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    string hexDigest();
    static string hex(const void *data, size_t len);

private:
    void block(const unsigned char *p);

    uint32_t h_[8];
    unsigned char buf_[64];
    size_t used_;
    uint64_t total_;
};

#endif
