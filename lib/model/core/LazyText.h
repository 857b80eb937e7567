// A record's text that is mostly empty (a checkpoint file, a tracker, a reservation): a pointer, its
// text made on first non-empty store. A queued job carries dozens of such texts, and at 24 bytes each
// they were a sixth of its memory. It reads as a const string; the stream form is the text's, set or
// not.
#ifndef ZV_MODEL_LAZYTEXT_H
#define ZV_MODEL_LAZYTEXT_H

#include "text/zvstring.h"

class LazyText {
public:
    LazyText() = default;
    LazyText(const LazyText &o) { *this = o.str(); }
    LazyText &operator=(const LazyText &o) {
        if (this != &o) *this = o.str();
        return *this;
    }
    ~LazyText() { delete p_; }

    LazyText &operator=(const string &s) {
        if (s.empty()) {
            delete p_;
            p_ = nullptr;
        } else if (p_) {
            *p_ = s;
        } else {
            p_ = new string(s);
        }
        return *this;
    }
    LazyText &operator=(const char *s) { return *this = string(s ? s : ""); }

    const string &str() const { return p_ ? *p_ : none(); }
    operator const string &() const { return str(); }  // NOLINT: reads as the text it replaces
    const char *c_str() const { return str().c_str(); }
    int length() const { return str().length(); }
    bool empty() const { return !p_ || p_->empty(); }
    int find(const char *s, int from = 0) const { return str().find(s, from); }
    bool operator==(const string &o) const { return str() == o; }
    bool operator==(const char *o) const { return str() == o; }
    bool operator!=(const string &o) const { return !(str() == o); }
    bool operator!=(const char *o) const { return !(str() == o); }
    LazyText &operator+=(const string &s) {
        if (!s.empty()) edit() += s;
        return *this;
    }
    LazyText &operator+=(const char *s) {
        if (s && *s) edit() += s;
        return *this;
    }
    // The text to change in place (made now when there is none).
    string &edit() {
        if (!p_) p_ = new string();
        return *p_;
    }

private:
    static const string &none() {
        static const string e;
        return e;
    }
    string *p_ = nullptr;
};

#endif
