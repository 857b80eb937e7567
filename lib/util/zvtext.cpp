#include "util/zvtext.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/dprintf.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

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

char *VectorStringToChar3(const SimpleVector<string> *list, int separate, int warn) {
    if (!list) return nullptr;
    enum { JOIN_MAX = 8190 };
    string out;
    for (int i = 0; i < list->size(); i++) {
        const string &e = (*list)[i];
        size_t add = static_cast<size_t>(e.length()) + (separate && i > 0 ? 1 : 0);
        if (static_cast<size_t>(out.length()) + add > JOIN_MAX) {
            if (warn) {
                dprintfx(
                    D_ALWAYS | D_NOHEADER, 0,
                    "Warning: buffer size of 8192 bytes exceeded. The following string will be truncated.\n");
                dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s\n", out.c_str());
            }
            break;
        }
        if (separate && i > 0) out += " ";
        out += e;
    }
    return strdupx(out.c_str());
}

namespace {

bool isNumericAddress(const char *host) {
    unsigned char a[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, a) == 1 || inet_pton(AF_INET6, host, a) == 1;
}

// This machine's domain: what follows the first "." of its name (ZELVA_HOSTNAME when set, as the
// configuration takes it); empty when the name has none.
string localDomain() {
    char buf[256];
    const char *name = std::getenv("ZELVA_HOSTNAME");
    if (!name || !*name) {
        if (gethostname(buf, sizeof buf) != 0) return string();
        buf[sizeof buf - 1] = '\0';
        name = buf;
    }
    const char *dot = std::strchr(name, '.');
    return string(dot ? dot + 1 : "");
}

}  // namespace

char *trim_domain(char *host, int always) {
    if (!host) return host;
    char *dot = std::strchr(host, '.');
    if (!dot || dot == host || isNumericAddress(host)) return host;
    if (!always) {
        string mine = localDomain();
        if (mine.length() != 0 && strcasecmp(dot + 1, mine.c_str()) != 0) return host;
    }
    *dot = '\0';
    return host;
}

namespace {
// The two strerror_r flavours: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char *strerrorText(int rc, char *buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char *strerrorText(const char *text, char *) { return text; }
}  // namespace

char *zv_linux_strerror_r(int err, char *buf, int len) {
    if (!buf || len <= 0) return buf;
    const char *text = strerrorText(strerror_r(err, buf, static_cast<size_t>(len)), buf);
    if (!text)
        std::snprintf(buf, static_cast<size_t>(len), "Unknown error %d", err);
    else if (text != buf)
        std::snprintf(buf, static_cast<size_t>(len), "%s", text);
    return buf;
}
