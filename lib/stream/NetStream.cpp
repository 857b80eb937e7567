/*
 * Encodes, decodes or frees values through one XDR handle, with the direction held in x_op
 * choosing the branch each route takes. In the routes a failed XDR call passes through ok(), which
 * keeps the failure until clearFailed. Counted data is decoded in a fixed order: the length, a
 * check against the limit, then the bytes through get_counted, which hands back malloc'd memory.
 * The base constructor leaves the handle without operations, so a subclass must set them up before
 * anything is routed.
 */
#include "stream/NetStream.h"

#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"

unsigned int NetStream::max_string_length = 16u * 1024u * 1024u;
unsigned int NetStream::max_opaque_length = 256u * 1024u * 1024u;

bool_t zv_linux_xdr_uint64_t(XDR *x, unsigned long long *v) {
    if (x->x_op == XDR_FREE) return TRUE;
    u_int hi = 0, lo = 0;
    if (x->x_op == XDR_ENCODE) {
        // The high word goes first: 0x0000000100000002 travels as the words 1 and 2, and decoding
        // joins them as (1 << 32) | 2.
        hi = static_cast<u_int>(*v >> 32);
        lo = static_cast<u_int>(*v & 0xffffffffULL);
    }
    if (!xdr_u_int(x, &hi) || !xdr_u_int(x, &lo)) return FALSE;
    if (x->x_op == XDR_DECODE) *v = (static_cast<unsigned long long>(hi) << 32) | lo;
    return TRUE;
}

bool_t zv_linux_xdr_int64_t(XDR *x, long long *v) {
    // The cast keeps the bit pattern, so -1 travels as two words of 0xffffffff and comes back as
    // -1.
    unsigned long long u = static_cast<unsigned long long>(*v);
    if (!zv_linux_xdr_uint64_t(x, &u)) return FALSE;
    if (x->x_op == XDR_DECODE) *v = static_cast<long long>(u);
    return TRUE;
}

// Reads len bytes and their padding. The buffer grows only as the bytes arrive, so a length that
// a peer lies about costs no more memory than what it really sends.
bool NetStream::get_counted(unsigned int len, char *&out) {
    // With a step of 1 MiB, a length of 2500000 is read as 1048576, 1048576 and 402848 bytes, and
    // the buffer is enlarged before each read.
    const unsigned int step = 1u << 20;
    char *buf = nullptr;
    unsigned int have = 0;
    while (have < len) {
        unsigned int n = len - have < step ? len - have : step;
        // The extra byte holds the closing NUL. On failure realloc leaves the old block alive, so
        // it is released here.
        char *nb = static_cast<char *>(std::realloc(buf, static_cast<size_t>(have) + n + 1));
        if (!nb) {
            std::free(buf);
            setFailed();
            return false;
        }
        buf = nb;
        if (!ok(XDR_GETBYTES(&xdr_, buf + have, n))) {
            std::free(buf);
            return false;
        }
        have += n;
    }
    char pad[4];
    // A length of 5 gives 3 bytes of padding; a length of 8 gives 0, because the outer % 4 turns 4
    // into 0. Padding left unread would be taken for the start of the next value.
    unsigned int npad = (4 - len % 4) % 4;
    if (npad && !ok(XDR_GETBYTES(&xdr_, pad, npad))) {
        std::free(buf);
        return false;
    }
    // With a length of 0 the loop never ran, so one byte is allocated to give the caller a
    // non-null, NUL-ended block it can free.
    if (!buf) {
        buf = static_cast<char *>(std::malloc(1));
        if (!buf) {
            setFailed();
            return false;
        }
    }
    buf[len] = '\0';
    out = buf;
    return true;
}

NetStream::NetStream() {
    // A null x_ops marks a handle without a transport; the destructor tests it before XDR_DESTROY,
    // which calls through that table.
    std::memset(&xdr_, 0, sizeof xdr_);
    xdr_.x_op = XDR_ENCODE;
}

NetStream::~NetStream() {
    if (xdr_.x_ops) XDR_DESTROY(&xdr_);
    xdr_.x_ops = nullptr;
}

bool NetStream::route(int &v) { return ok(xdr_int(&xdr_, &v)); }
bool NetStream::route(unsigned int &v) { return ok(xdr_u_int(&xdr_, &v)); }
bool NetStream::route(short &v) { return ok(xdr_short(&xdr_, &v)); }
bool NetStream::route(unsigned short &v) { return ok(xdr_u_short(&xdr_, &v)); }
bool NetStream::route(long long &v) { return ok(zv_linux_xdr_int64_t(&xdr_, &v)); }
bool NetStream::route(unsigned long long &v) { return ok(zv_linux_xdr_uint64_t(&xdr_, &v)); }
bool NetStream::route(float &v) { return ok(xdr_float(&xdr_, &v)); }
bool NetStream::route(double &v) { return ok(xdr_double(&xdr_, &v)); }

bool NetStream::route(bool &v) {
    int i = v ? 1 : 0;
    if (!route(i)) return false;
    // Any non-zero word decodes as true, and v is written only when decoding.
    if (isDecoding()) v = (i != 0);
    return true;
}

bool NetStream::route(string &s) {
    if (isFreeing()) return true;
    if (isEncoding()) {
        u_int len = static_cast<u_int>(s.length());
        return ok(xdr_u_int(&xdr_, &len) && xdr_opaque(&xdr_, const_cast<char *>(s.data()), len));
    }
    u_int len = 0;
    if (!ok(xdr_u_int(&xdr_, &len))) return false;
    if (len > max_string_length) {
        dprintfx(D_STREAM, 0, "%s: refusing a string of %u bytes.\n", "bool_t NetStream::route(string&)",
                 len);
        setFailed();
        return false;
    }
    // Most texts of a record are short: read them through the stack, not a buffer of their own.
    char small[256];
    // The limit keeps the padded read inside the array: 252 passes and reads 252 bytes, while 253
    // goes to get_counted. Text and padding come in one read, and only len bytes are copied out.
    if (len + 3 < sizeof small) {
        unsigned int padded = (len + 3) & ~3u;
        if (!ok(XDR_GETBYTES(&xdr_, small, padded))) return false;
        s = string(small, len);
        return true;
    }
    char *buf = nullptr;
    if (!get_counted(len, buf)) return false;
    s = string(buf, len);
    std::free(buf);
    return true;
}

bool NetStream::route(char *&s) {
    if (isFreeing()) {
        std::free(s);
        s = nullptr;
        return true;
    }
    if (isEncoding()) {
        u_int len = s ? static_cast<u_int>(std::strlen(s)) : 0;
        return ok(xdr_u_int(&xdr_, &len) && xdr_opaque(&xdr_, s ? s : const_cast<char *>(""), len));
    }
    u_int len = 0;
    if (!ok(xdr_u_int(&xdr_, &len))) return false;
    if (len > max_string_length) {
        setFailed();
        return false;
    }
    char *p = nullptr;
    if (!get_counted(len, p)) return false;
    // The old text is released only once the new one has arrived whole, so a failed decode leaves
    // s as it was.
    std::free(s);
    s = p;
    return true;
}

bool NetStream::route_opaque(char *&data, int &len) {
    if (isFreeing()) {
        std::free(data);
        data = nullptr;
        len = 0;
        return true;
    }
    if (isEncoding()) {
        // A negative length would turn into a huge unsigned count. A null pointer is accepted only
        // with length 0.
        if (len < 0 || (len > 0 && !data)) {
            setFailed();
            return false;
        }
        u_int n = static_cast<u_int>(len);
        return ok(xdr_u_int(&xdr_, &n) && xdr_opaque(&xdr_, data, n));
    }
    u_int n = 0;
    if (!ok(xdr_u_int(&xdr_, &n))) return false;
    // The second test holds even if max_opaque_length is raised, since the count must fit the int
    // in len.
    if (n > max_opaque_length || n > 0x7fffffffu) {
        dprintfx(D_STREAM, 0, "%s: refusing a block of %u bytes.\n", "bool_t NetStream::route(datum&)", n);
        setFailed();
        return false;
    }
    char *p = nullptr;
    if (!get_counted(n, p)) return false;
    std::free(data);
    data = p;
    len = static_cast<int>(n);
    return true;
}

bool NetStream::route(datum &d) { return route_opaque(d.dptr, d.dsize); }

// No length is sent, so both ends must pass the same len.
bool NetStream::route_fixed(void *data, unsigned int len) {
    if (isFreeing()) return true;
    return ok(xdr_opaque(&xdr_, static_cast<char *>(data), len));
}

bool NetStream::readRecordWords(std::string &out, size_t max) {
    char w[4];
    // The end of the record shows up as a failed read; it bypasses ok(), so failed_ is not set by
    // it. The limit is tested after the read: with max 8, two words are appended and a third is
    // consumed before the answer is false.
    for (size_t n = 0; XDR_GETBYTES(&xdr_, w, 4); n += 4) {
        if (n >= max) return false;
        out.append(w, 4);
    }
    return true;
}

bool NetStream::endofrecord(bool) {
    dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    return true;
}

bool NetStream::skiprecord() {
    dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    return true;
}

bool NetStream::eof() { return true; }
