/*
 * Implements the text type over two kinds of storage, where capacity_ alone tells whether the
 * inline buffer or the heap pointer is in use. Code that installs a heap buffer therefore sets
 * pointer and capacity_ together, and the rest reaches the characters through text(). Copies go
 * through assign, which allocates exactly what it needs, while additions go through append and
 * reserve, which at least double. Constructors call init_empty first, because the functions they
 * use next read capacity_ to find the storage.
 */
#include "text/zvstring.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>

string::string(const char *s) {
    init_empty();
    if (s) assign(s, std::strlen(s));
}

string::string(const char *s, size_t n) {
    init_empty();
    // strnlen stops at n or at the first NUL, so s need not be terminated when it has n readable
    // characters.
    if (s) assign(s, strnlen(s, n));
}

string::string(const string &o) {
    init_empty();
    assign(o.text(), o.len_);
}

string::string(string &&o) noexcept {
    init_empty();
    if (o.is_inline()) {
        std::memcpy(u_.buf, o.u_.buf, o.len_ + 1);
        len_ = o.len_;
    } else {
        u_.heap = o.u_.heap;
        capacity_ = o.capacity_;
        len_ = o.len_;
        // Without this reset both texts would own the same buffer and delete it twice.
        o.init_empty();
    }
}

string::string(int n) {
    init_empty();
    sprintf("%d", n);
}

string::string(long long n) {
    init_empty();
    sprintf("%lld", n);
}

string::string(unsigned long long n) {
    init_empty();
    sprintf("%llu", n);
}

string::string(double d) {
    init_empty();
    sprintf("%g", d);
}

string::string(char c, int count) {
    init_empty();
    if (count > 0) {
        reserve(static_cast<size_t>(count));
        std::memset(text(), c, static_cast<size_t>(count));
        len_ = static_cast<uint32_t>(count);
        text()[len_] = '\0';
    }
}

string &string::operator=(const string &o) {
    if (this != &o) assign(o.text(), o.len_);
    return *this;
}

string &string::operator=(string &&o) noexcept {
    if (this == &o) return *this;
    if (o.is_inline()) {
        // An inline text has at most 15 characters and capacity_ is never below 15, so this cannot
        // allocate and the noexcept holds.
        assign(o.text(), o.len_);
    } else {
        if (!is_inline()) delete[] u_.heap;
        u_.heap = o.u_.heap;
        capacity_ = o.capacity_;
        len_ = o.len_;
        o.init_empty();
    }
    return *this;
}

string &string::operator=(const char *s) {
    // The range tested below includes t + capacity_, where the NUL of a full text stands, so an
    // empty tail of our own text is recognised too.
    const char *t = text();
    if (!s) {
        clear();
    } else if (s >= t && s <= t + capacity_) {
        string copy(s);  // the source lies inside our own buffer
        *this = std::move(copy);
    } else {
        assign(s, std::strlen(s));
    }
    return *this;
}

// cap must be above the inline size, or is_inline() would take the new pointer for characters.
// keep has to include the NUL if the text is to stay terminated, which is why reserve passes len_
// + 1.
void string::grow(size_t cap, size_t keep) {
    // Lengths are kept in 32 bits; no text of the system comes near that.
    if (cap >= UINT32_MAX) throw std::bad_alloc();
    char *nb = new char[cap + 1];
    // The copy comes before the pointer is stored: pointer and inline buffer share the same bytes,
    // so storing first would overwrite an inline text.
    std::memcpy(nb, text(), keep);
    if (!is_inline()) delete[] u_.heap;
    u_.heap = nb;
    capacity_ = static_cast<uint32_t>(cap);
}

void string::reserve(size_t n) {
    if (n <= capacity_) return;
    // Doubling keeps a long run of small appends cheap. A full inline text of 15 that needs 17
    // gets 30, and one that needs 55 gets 55.
    size_t cap = static_cast<size_t>(capacity_) * 2;
    if (cap < n) cap = n;
    grow(cap, len_ + 1);
}

void string::assign(const char *s, size_t n) {
    if (n > capacity_) {
        // s never lies in our own buffer here: it would fit.
        if (n >= UINT32_MAX) throw std::bad_alloc();
        // Allocating before the old buffer is deleted leaves the text intact if new throws.
        char *nb = new char[n + 1];
        std::memcpy(nb, s, n);
        if (!is_inline()) delete[] u_.heap;
        u_.heap = nb;
        capacity_ = static_cast<uint32_t>(n);
    } else {
        // The capacity stays as it is, so a short text assigned to a heap text remains on the
        // heap.
        std::memmove(text(), s, n);
    }
    len_ = static_cast<uint32_t>(n);
    text()[n] = '\0';
}

string &string::append(const char *s, size_t n) {
    if (n == 0) return *this;
    const char *t = text();
    if (s >= t && s <= t + capacity_) {
        // reserve may free the buffer s points into, so the source is copied first. The copy lies
        // outside this buffer, so the recursion is one level deep.
        string copy(s, n);
        return append(copy.text(), copy.len_);
    }
    reserve(len_ + n);
    std::memcpy(text() + len_, s, n);
    len_ += static_cast<uint32_t>(n);
    text()[len_] = '\0';
    return *this;
}

string &string::operator+=(int n) {
    // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so k is never more
    // than what was written.
    char b[16];
    int k = std::snprintf(b, sizeof b, "%d", n);
    return append(b, static_cast<size_t>(k));
}

string &string::operator+=(long long n) {
    char b[24];
    int k = std::snprintf(b, sizeof b, "%lld", n);
    return append(b, static_cast<size_t>(k));
}

void string::clear() {
    len_ = 0;
    text()[0] = '\0';
}

int string::compare_nocase(const char *o) const { return strcasecmp(text(), o ? o : ""); }

int string::find(char c, int from) const {
    if (from < 0) from = 0;
    for (size_t i = static_cast<size_t>(from); i < len_; ++i)
        if (text()[i] == c) return static_cast<int>(i);
    return -1;
}

int string::find(const char *s, int from) const {
    // from may equal the length: the search then sees an empty tail, where only an empty s is
    // found.
    if (!s || from < 0 || static_cast<size_t>(from) > len_) return -1;
    const char *p = std::strstr(text() + from, s);
    return p ? static_cast<int>(p - text()) : -1;
}

int string::rfind(char c) const {
    // i runs one above the index looked at, because an unsigned counter cannot drop below 0 to end
    // the loop.
    for (size_t i = len_; i > 0; --i)
        if (text()[i - 1] == c) return static_cast<int>(i - 1);
    return -1;
}

string string::substr(int pos, int n) const {
    if (pos < 0) pos = 0;
    if (static_cast<size_t>(pos) >= len_) return string();
    size_t rest = len_ - static_cast<size_t>(pos);
    // A negative n means up to the end. In "job.12.3", substr(4, 2) has 4 characters left and
    // takes 2, while substr(7) takes the 1 left.
    size_t take = (n < 0 || static_cast<size_t>(n) > rest) ? rest : static_cast<size_t>(n);
    return string(text() + pos, take);
}

string &string::strip() {
    size_t b = 0, e = len_;
    while (b < e && std::isspace(static_cast<unsigned char>(text()[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text()[e - 1]))) --e;
    if (b > 0 || e < len_) {
        string copy(text() + b, e - b);
        *this = std::move(copy);
    }
    return *this;
}

string &string::strtrunc(char c) {
    int at = rfind(c);
    if (at >= 0) {
        len_ = static_cast<size_t>(at);
        text()[len_] = '\0';
    }
    return *this;
}

bool string::isint() const {
    size_t i = 0;
    if (i < len_ && (text()[i] == '-' || text()[i] == '+')) ++i;
    // Rejects the empty text and a lone sign, neither of which has a digit.
    if (i == len_) return false;
    for (; i < len_; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text()[i]))) return false;
    return true;
}

long long string::toint64() const {
    // strtoll alone would accept leading blanks and stop quietly at a letter, turning "12a" into
    // 12 instead of 0.
    if (!isint()) return 0;
    errno = 0;
    long long v = std::strtoll(text(), nullptr, 10);
    return v;  // strtoll clamps to the 64-bit range on overflow
}

int string::toint() const {
    long long v = toint64();
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

string &string::toLower() {
    for (size_t i = 0; i < len_; ++i)
        text()[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text()[i])));
    return *this;
}

string &string::toUpper() {
    for (size_t i = 0; i < len_; ++i)
        text()[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text()[i])));
    return *this;
}

string &string::margin(int blanks) {
    if (blanks <= 0 || len_ == 0) return *this;
    string pad(' ', blanks);
    string out;
    bool at_line_start = true;
    for (size_t i = 0; i < len_; ++i) {
        // Empty lines get no blanks: "a\n\nb" with 2 becomes "  a\n\n  b".
        if (at_line_start && text()[i] != '\n') out += pad;
        out += text()[i];
        at_line_start = text()[i] == '\n';
    }
    *this = std::move(out);
    return *this;
}

bool string::startsWith(const char *p) const { return p && std::strncmp(text(), p, std::strlen(p)) == 0; }

bool string::endsWith(const char *p) const {
    if (!p) return false;
    size_t n = std::strlen(p);
    // The length test comes first, as len_ - n would wrap around for a longer p.
    return n <= len_ && std::memcmp(text() + len_ - n, p, n) == 0;
}

static void vformat_into(string &out, const char *fmt, va_list ap) {
    va_list cp;
    // The first vsnprintf uses up its argument list, so it gets a copy and ap stays fresh for a
    // second pass. n leaves out the NUL: 255 characters fit in small, 256 do not. out is written
    // only after formatting, so an argument may point into out itself.
    va_copy(cp, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, cp);
    va_end(cp);
    if (n < 0) {
        out.clear();
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        out = small;
        return;
    }
    char *big = new char[static_cast<size_t>(n) + 1];
    std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
    out = big;
    delete[] big;
}

string &string::sprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat_into(*this, fmt, ap);
    va_end(ap);
    return *this;
}

string string::format(const char *fmt, ...) {
    string s;
    va_list ap;
    va_start(ap, fmt);
    vformat_into(s, fmt, ap);
    va_end(ap);
    return s;
}

string operator+(const string &a, const string &b) {
    string r(a);
    r += b;
    return r;
}

string operator+(const string &a, const char *b) {
    string r(a);
    r += b;
    return r;
}

string operator+(const char *a, const string &b) {
    string r(a);
    r += b;
    return r;
}

std::ostream &operator<<(std::ostream &os, const string &s) { return os << s.data(); }
