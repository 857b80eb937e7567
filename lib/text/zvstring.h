// The system's text type: short texts live inside the object, longer ones in an owned heap buffer.
#ifndef ZV_TEXT_ZVSTRING_H
#define ZV_TEXT_ZVSTRING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

class string {
public:
    enum { INLINE_SIZE = 24 };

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
        if (capacity_ > INLINE_SIZE - 1 && text_) delete[] text_;
    }

    string &operator=(const string &o);
    string &operator=(string &&o) noexcept;
    string &operator=(const char *s);

    string &operator+=(const string &o) { return append(o.text_, o.len_); }
    string &operator+=(const char *s) { return s ? append(s, std::strlen(s)) : *this; }
    string &operator+=(char c) { return append(&c, 1); }
    string &operator+=(int n);
    string &operator+=(long long n);
    string &append(const char *s, size_t n);

    const char *data() const { return text_; }
    const char *c_str() const { return text_; }
    operator const char *() const { return text_; }  // NOLINT: the library's texts pass as C strings
    int length() const { return static_cast<int>(len_); }
    int len() const { return static_cast<int>(len_); }
    bool empty() const { return len_ == 0; }
    size_t capacity() const { return capacity_; }
    bool is_inline() const { return text_ == buf_; }
    char operator[](int i) const { return (i >= 0 && static_cast<size_t>(i) < len_) ? text_[i] : '\0'; }

    void clear();
    void reserve(size_t n);

    // Comparison by bytes; the library's texts never hold NULs in the middle.
    int compare(const string &o) const { return std::strcmp(text_, o.text_); }
    int compare_nocase(const char *o) const;
    bool operator==(const string &o) const { return len_ == o.len_ && compare(o) == 0; }
    bool operator==(const char *o) const { return o && std::strcmp(text_, o) == 0; }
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
        buf_[0] = '\0';
        text_ = buf_;
        capacity_ = INLINE_SIZE - 1;
        len_ = 0;
    }
    void assign(const char *s, size_t n);

    char buf_[INLINE_SIZE];
    char *text_;
    size_t capacity_;  // characters the buffer holds beside its NUL; above 23: a heap buffer we own
    size_t len_;
};

string operator+(const string &a, const string &b);
string operator+(const string &a, const char *b);
string operator+(const char *a, const string &b);
inline bool operator==(const char *a, const string &b) { return b == a; }
std::ostream &operator<<(std::ostream &os, const string &s);

#endif
