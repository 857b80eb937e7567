// An XDR stream with a direction (encode, decode, free) and the routes of the values the system
// sends. The transport under the XDR handle is the subclass's: a record stream over a descriptor, a
// fixed memory buffer, or a growable memory buffer for building a record's bytes.
#ifndef ZV_STREAM_NETSTREAM_H
#define ZV_STREAM_NETSTREAM_H

#include <tirpc/rpc/types.h>
#include <tirpc/rpc/xdr.h>

#include <string>

#include "stream/RouteWord.h"
#include "text/zvstring.h"

// A counted block of bytes; a decoded block is allocated with malloc and released by the free mode.
struct datum {
    char *dptr = nullptr;
    int dsize = 0;
};

class NetStream {
public:
    // The route word's kinds under this class's older names.
    enum RouteKind {
        ROUTE_CLIENT = ZV_KIND_CLIENT,
        ROUTE_SCHEDD = ZV_KIND_SCHEDD,
        ROUTE_CM = ZV_KIND_NEGOTIATOR,
        ROUTE_STARTD = ZV_KIND_STARTD,
        ROUTE_STARTER = ZV_KIND_STARTER,
        ROUTE_JOB_QUEUE = ZV_KIND_JOBQUEUE,
        ROUTE_HISTORY = ZV_KIND_HISTORY,
        ROUTE_INTERACTIVE = ZV_KIND_SESSION,
        ROUTE_MASTER = ZV_KIND_MASTER,
    };
    static constexpr unsigned int makeRouteFlag(int writer, int reader, int number) {
        return zv_route_word(writer, reader, number);
    }

    // Longest string and opaque block a decode accepts; a longer length is garbage or an attack.
    static unsigned int max_string_length;
    static unsigned int max_opaque_length;

    NetStream();
    NetStream(const NetStream &) = delete;
    NetStream &operator=(const NetStream &) = delete;
    virtual ~NetStream();

    virtual void post_ready() {}
    virtual int get_fd() { return -1; }

    XDR *xdr() { return &xdr_; }
    bool isEncoding() const { return xdr_.x_op == XDR_ENCODE; }
    bool isDecoding() const { return xdr_.x_op == XDR_DECODE; }
    bool isFreeing() const { return xdr_.x_op == XDR_FREE; }
    void encode() { xdr_.x_op = XDR_ENCODE; }
    void decode() { xdr_.x_op = XDR_DECODE; }
    void freeing() { xdr_.x_op = XDR_FREE; }
    enum xdr_op op() const { return xdr_.x_op; }
    void setOp(enum xdr_op op) { xdr_.x_op = op; }

    // Every route answers true on success; a failure is also remembered until clearFailed.
    bool route(int &v);
    bool route(unsigned int &v);
    bool route(short &v);
    bool route(unsigned short &v);
    bool route(long long &v);           // two XDR words, the high one first
    bool route(unsigned long long &v);  // the same
    bool route(bool &v);                // an XDR int, 0 or 1
    bool route(float &v);
    bool route(double &v);
    bool route(string &s);  // XDR string: length, bytes, padding to 4
    // A C text: a null pointer goes as an empty string; decoding replaces *s by a malloc'd copy
    // (releasing the old one), the free mode releases it and sets it to null.
    bool route(char *&s);
    bool route(datum &d);  // counted opaque block
    bool route(datum *d) {
        if (d) return route(*d);
        setFailed();
        return false;
    }
    bool route_opaque(char *&data, int &len);
    bool route_fixed(void *data, unsigned int len);  // fixed-length opaque, padded to 4
    // Appends the words left in the record to out, as they are (XDR is whole words, and a read
    // past the record's end fails). False when more than max bytes would be read.
    bool readRecordWords(std::string &out, size_t max = size_t(-1));

    // End of the record being written (sent at once when flush), or skip of the rest of the record
    // being read. Memory streams have no records: both answer true.
    virtual bool endofrecord(bool flush = true);
    virtual bool skiprecord();
    // True when a decode stream has no more input (memory: all consumed; record: peer is done).
    virtual bool eof();

    bool failed() const { return failed_; }
    void clearFailed() { failed_ = false; }
    void setFailed() { failed_ = true; }

    unsigned int routeFlag() const { return route_flag_; }
    void setRouteFlag(unsigned int f) { route_flag_ = f; }
    void routeFlag(unsigned int f) { route_flag_ = f; }

    // Words the containers of the data model keep on the stream while they route.
    int listMode = 1;
    int listLocateSetting = 0;
    int listOwnsSetting = 0;
    int mergeWord = 0;

protected:
    bool ok(bool_t r) {
        if (!r) failed_ = true;
        return r != 0;
    }
    bool has_xdr() const { return xdr_.x_ops != nullptr; }
    // Decodes len counted bytes and their padding into a malloc'd, NUL-ended buffer.
    bool get_counted(unsigned int len, char *&out);

    XDR xdr_;

private:
    bool failed_ = false;
    unsigned int route_flag_ = 0;
};

// The XDR form of a 64-bit integer: the high word first, then the low word.
bool_t zv_linux_xdr_int64_t(XDR *x, long long *v);
bool_t zv_linux_xdr_uint64_t(XDR *x, unsigned long long *v);

#endif
