// Small text helpers over C strings that the library's callers share.
#ifndef ZV_UTIL_ZVTEXT_H
#define ZV_UTIL_ZVTEXT_H

class string;
template <class T>
class SimpleVector;

// strcmp that accepts null pointers: two nulls are equal, a null sorts before any text.
int strcmpx(const char *a, const char *b);
int strncmpx(const char *a, const char *b, int n);
// Case-insensitive comparison, null-tolerant like strcmpx.
int stricmp(const char *a, const char *b);
// A copy made with malloc (free it with free); a null text gives null.
char *strdupx(const char *s);
// The 64-bit value clamped to the 32-bit range.
int i64toi32(long long v);
// Decimal text to a 64-bit value; 0 for null or no digits, clamped on overflow.
long long atoi64(const char *s);
// The elements joined by sep into one text of at most limit characters (no limit when limit <= 0);
// elements that would pass the limit are left out. The result is malloc-ed; the caller frees it.
char *VectorStringToChar4(const SimpleVector<string> &list, const char *sep, int limit);

// The texts joined, with one blank between them when separate is non-zero, as a malloc-ed text
// (null for no list). The join holds at most 8190 characters: the entry that would pass that and
// every later one are left out, with a warning and the text so far printed when warn is set.
char *VectorStringToChar3(const SimpleVector<string> *list, int separate = 1, int warn = 0);

// Cuts a host name's domain in place and returns host. With always non-zero any domain goes; with 0
// only this machine's own domain (or any, when this machine's name carries none). A numeric address
// is never cut.
char *trim_domain(char *host, int always);

// The text of an error number in buf (len bytes), whatever strerror_r flavour the C library has;
// returns buf.
char *zv_linux_strerror_r(int err, char *buf, int len);

#endif
