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

#endif
