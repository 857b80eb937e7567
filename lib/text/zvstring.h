// The system's text type: short texts live inside the object, longer ones in an owned heap buffer.
// The object is 24 bytes (the inline buffer shares its room with the heap pointer): a queued job
// carries about seventy texts, most of them empty or short.
#ifndef ZV_TEXT_ZVSTRING_H
#define ZV_TEXT_ZVSTRING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

class string {
public:
    enum { INLINE_SIZE = 16 };

    string() { init_empty(); }
    string(const char *s);  // NOLINT: implicit by design, texts and C strings mix freely
    string(const char *s, size_t n);
    string(const string &o);
    string(string &&o) noexcept;
    explicit string(int n);
    explicit string(long long n);
    explicit string(unsigned long long n);
    explicit string(double d);
    string(char c, int count);
    ~string() {
        if (!is_inline()) delete[] u_.heap;
    }

    string &operator=(const string &o);
    string &operator=(string &&o) noexcept;
    string &operator=(const char *s);

    string &operator+=(const string &o) { return append(o.text(), o.len_); }
    string &operator+=(const char *s) { return s ? append(s, std::strlen(s)) : *this; }
    string &operator+=(char c) { return append(&c, 1); }
    string &operator+=(int n);
    string &operator+=(long long n);
    string &append(const char *s, size_t n);

    const char *data() const { return text(); }
    const char *c_str() const { return text(); }
    operator const char *() const { return text(); }  // NOLINT: the library's texts pass as C strings
    int length() const { return static_cast<int>(len_); }
    int len() const { return static_cast<int>(len_); }
    bool empty() const { return len_ == 0; }
    size_t capacity() const { return capacity_; }
    bool is_inline() const { return capacity_ <= INLINE_SIZE - 1; }
    char operator[](int i) const { return (i >= 0 && static_cast<size_t>(i) < len_) ? text()[i] : '\0'; }

    void clear();
    void reserve(size_t n);

    // Comparison by bytes; the library's texts never hold NULs in the middle.
    int compare(const string &o) const { return std::strcmp(text(), o.text()); }
    int compare_nocase(const char *o) const;
    bool operator==(const string &o) const { return len_ == o.len_ && compare(o) == 0; }
    bool operator==(const char *o) const { return o && std::strcmp(text(), o) == 0; }
    bool operator!=(const string &o) const { return !(*this == o); }
    bool operator!=(const char *o) const { return !(*this == o); }
    bool operator<(const string &o) const { return compare(o) < 0; }
    bool operator>(const string &o) const { return compare(o) > 0; }
    bool operator<=(const string &o) const { return compare(o) <= 0; }
    bool operator>=(const string &o) const { return compare(o) >= 0; }

    // Position of the first/last occurrence, or -1.
    int find(char c, int from = 0) const;
    int find(const char *s, int from = 0) const;
    int rfind(char c) const;
    string substr(int pos, int n = -1) const;

    // The library's text operations.
    string &strip();           // removes surrounding white space
    string &strtrunc(char c);  // cuts before the last c; unchanged when there is none
    bool isint() const;        // an optional sign and decimal digits only
    int toint() const;         // decimal value, clamped to the int range; 0 when not a number
    long long toint64() const;
    string &toLower();
    string &toUpper();
    string &margin(int blanks);  // indents every line by that many blanks
    bool startsWith(const char *p) const;
    bool endsWith(const char *p) const;

    // printf into a string; the result replaces the contents.
    string &sprintf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    static string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

private:
    void init_empty() {
        u_.buf[0] = '\0';
        capacity_ = INLINE_SIZE - 1;
        len_ = 0;
    }
    void assign(const char *s, size_t n);
    char *text() { return is_inline() ? u_.buf : u_.heap; }
    const char *text() const { return is_inline() ? u_.buf : u_.heap; }
    // Gives the text a heap buffer of cap characters beside its NUL (cap above the inline size),
    // keeping the first keep characters.
    void grow(size_t cap, size_t keep);

    union {
        char buf[INLINE_SIZE];
        char *heap;
    } u_;
    uint32_t capacity_;  // characters the buffer holds beside its NUL; above 15: a heap buffer we own
    uint32_t len_;
};

string operator+(const string &a, const string &b);
string operator+(const string &a, const char *b);
string operator+(const char *a, const string &b);
inline bool operator==(const char *a, const string &b) { return b == a; }
std::ostream &operator<<(std::ostream &os, const string &s);

#endif
