#include "util/zvtext.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/SimpleVector.h"
#include "text/zvstring.h"

int strcmpx(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

int strncmpx(const char *a, const char *b, int n) {
    if (n <= 0 || a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strncmp(a, b, static_cast<size_t>(n));
}

int stricmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return strcasecmp(a, b);
}

char *strdupx(const char *s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

int i64toi32(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

long long atoi64(const char *s) {
    if (!s) return 0;
    while (std::isspace(static_cast<unsigned char>(*s))) s++;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    // Accumulate as a negative number so that the most negative value fits too.
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); s++) {
        int d = *s - '0';
        if (v < (LLONG_MIN + d) / 10) return neg ? LLONG_MIN : LLONG_MAX;
        v = v * 10 - d;
    }
    if (neg) return v;
    return v == LLONG_MIN ? LLONG_MAX : -v;
}

char *VectorStringToChar4(const SimpleVector<string> &list, const char *sep, int limit) {
    if (!sep) sep = "";
    size_t seplen = std::strlen(sep);
    string out;
    for (int i = 0; i < list.size(); i++) {
        const string &e = list[i];
        size_t add = static_cast<size_t>(e.length()) + (i > 0 ? seplen : 0);
        if (limit > 0 && static_cast<size_t>(out.length()) + add > static_cast<size_t>(limit)) break;
        if (i > 0) out += sep;
        out += e;
    }
    return strdupx(out.c_str());
}
