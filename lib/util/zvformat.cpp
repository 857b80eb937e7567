/*
 * Turns limits and byte amounts into short texts for listings. The byte functions end in
 * abbreviate, which picks the unit and rounds to thousandths; the limit functions first sort out
 * negative and no-limit values.
 */
#include "util/zvformat.h"

#include <cstdio>
#include <cstring>

#include "text/zvstring.h"

namespace {

// The amount in its largest unit, with three decimals past bytes.
void abbreviate(char *buf, size_t room, long long bytes, bool trim) {
    static const char *const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    if (bytes < 0) bytes = 0;
    if (bytes < 1024) {
        std::snprintf(buf, room, "%lld b", bytes);
        return;
    }
    int u = 0;
    unsigned long long whole = static_cast<unsigned long long>(bytes);
    unsigned long long div = 1;
    // 1536 stops at kb with div 1024; eb ends the loop because no larger unit is listed.
    while (u < 6 && whole / div >= 1024) {
        div *= 1024;
        u++;
    }
    // Thousandths of the unit, rounded, computed in integers so that no digit is lost.
    unsigned long long q = whole / div, r = whole % div;
    // Adding half of div rounds to the nearest. The product r * 1000 can pass 64 bits in the
    // largest unit, hence long double.
    unsigned long long milli =
        static_cast<unsigned long long>((static_cast<long double>(r) * 1000 + div / 2) / div);
    // A remainder that rounds to 1000 would print four digits, so it carries: 5 mb and 1000
    // thousandths become 6.000 mb.
    if (milli >= 1000) {
        q++;
        milli -= 1000;
    }
    char frac[24];
    std::snprintf(frac, sizeof frac, "%03llu", milli);
    if (trim) {
        // "500" becomes "5", and "000" becomes empty, which also drops the point below.
        size_t n = std::strlen(frac);
        while (n > 0 && frac[n - 1] == '0') frac[--n] = '\0';
    }
    if (*frac)
        std::snprintf(buf, room, "%llu.%s %s", q, frac, units[u]);
    else
        std::snprintf(buf, room, "%llu %s", q, units[u]);
}

}  // namespace

string &FormatTimeLimit(string &out, long long seconds) {
    if (seconds < 0) {
        out = "undefined";
    } else if (seconds >= ZV_NO_TIME_LIMIT) {
        out = "unlimited";
    } else {
        char buf[48];
        // 90061 seconds give 25:01:01; hours are not folded into days.
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        out = buf;
    }
    return out;
}

string &FormatByteLimit(string &out, long long bytes) {
    if (bytes < 0) {
        out = "undefined";
        return out;
    }
    // Without this test the value would round up to "8.000 eb".
    if (bytes == ZV_NO_BYTE_LIMIT) {
        out = "unlimited";
        return out;
    }
    return AbbreviatedByteFormat2(out, bytes);
}

string &AbbreviatedByteFormat2(string &out, long long bytes) {
    char buf[64];
    abbreviate(buf, sizeof buf, bytes, false);
    out = buf;
    return out;
}

string &AbbreviatedByteFormat3(string &out, long long bytes) {
    char buf[64];
    abbreviate(buf, sizeof buf, bytes, true);
    out = buf;
    return out;
}
