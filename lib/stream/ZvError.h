// An error reported by throwing: a message (plain or from the catalog), its severity, the log flags
// it is written under, a code word for the catcher, and the error it follows (owned).
#ifndef ZV_STREAM_ZVERROR_H
#define ZV_STREAM_ZVERROR_H

#include "log/dprintf.h"
#include "text/zvstring.h"

class ZvError {
public:
    // A file transfer failed but both streams are still at a record boundary.
    static constexpr unsigned long long IN_STEP = 0x40;

    // The message as dprintfx takes it: fmt, ... or set, number, default fmt, ... (a catalog
    // message); the compiler checks the format against the arguments.
    ZvError(unsigned long long mask, int severity, ZvError *previous, const char *fmt, ...)
        __attribute__((format(printf, 5, 6)));
    ZvError(unsigned long long mask, int severity, ZvError *previous, int set, int number, const char *fmt,
            ...) __attribute__((format(printf, 7, 8)));
    ZvError(const ZvError &) = delete;
    ZvError &operator=(const ZvError &) = delete;
    virtual ~ZvError() { delete previous_; }

    const string &text() const { return text_; }
    int severity() const { return severity_; }
    unsigned long long flags() const { return mask_; }
    void setFlags(unsigned long long f) { mask_ = f; }
    int code() const { return code_; }
    void setCode(int c) { code_ = c; }
    ZvError *previous() const { return previous_; }

    // Appends the messages, the earliest error first.
    void explain(string &out) const;
    // Writes the messages to the log under each error's flags (flag is added to them).
    void explain(int flag) const;
    // The same for the errors of one severity only.
    void explain(int severity, int flag) const;

private:
    unsigned long long mask_;
    int severity_;
    int code_ = 0;
    ZvError *previous_;
    string text_;
};

#endif
