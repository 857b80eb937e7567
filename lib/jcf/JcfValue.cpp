/*
 * Converts the text of statement values into numbers, times, sizes, dates and small structures.
 * Each converter trims or drops blanks, checks the whole text and returns false when it does not
 * fit; the larger ones also give the reason in why. They build on a few shared helpers: digits
 * does the overflow-checked number reading, splitComma cuts lists, and limitPair and resources
 * call the simpler converters. Nothing is kept between calls. Callers must go by the return value,
 * since some converters fill why before checking, and some have partly written their results when
 * they fail.
 */
#include "jcf/JcfValue.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "util/zvtext.h"

namespace {

bool isUnlimited(const char *t) {
    return strcasecmp(t, "unlimited") == 0 || strcasecmp(t, "rlim_infinity") == 0;
}

string clean(const char *text) {
    string s(text ? text : "");
    s.strip();
    return s;
}

// Digits only (no sign), within 64 bits.
bool digits(const char *p, size_t n, long long &out) {
    // An empty run is refused, and this is what makes callers reject missing fields such as "1::2"
    // or "()". The result is written only on success.
    if (n == 0) return false;
    long long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!isdigit(static_cast<unsigned char>(p[i]))) return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, p[i] - '0', &v)) return false;
    }
    out = v;
    return true;
}

// Multiplier of a size unit; 0 when it is not one.
long long unitFactor(const char *u) {
    static const char *const prefixes = "kmgtpe";
    size_t n = std::strlen(u);
    if (n == 0) return 1;
    char last = static_cast<char>(tolower(static_cast<unsigned char>(u[n - 1])));
    // The last letter chooses bytes or 8-byte words, and an optional first letter scales it by
    // powers of 1024: "kb" is 1024 and "mw" is 8 * 1024 * 1024 = 8388608. A lone "k" is no unit,
    // because it lacks the "b" or "w".
    long long base = last == 'b' ? 1 : last == 'w' ? 8 : 0;
    if (base == 0 || n > 2) return 0;
    if (n == 1) return base;
    const char *p = std::strchr(prefixes, tolower(static_cast<unsigned char>(u[0])));
    if (!p || !*p) return 0;
    long long f = base;
    for (const char *q = prefixes; q <= p; q++) f *= 1024;
    return f;
}

std::vector<string> splitComma(const string &s) {
    std::vector<string> parts;
    int start = 0;
    // Runs one step past the last character so that the final part is stored too. The result
    // therefore has at least one part, even for an empty text, and callers may use parts[0]
    // unchecked; "a,,b" gives three parts with an empty middle one.
    for (int i = 0; i <= s.length(); i++) {
        if (i == s.length() || s[i] == ',') {
            string p = s.substr(start, i - start);
            parts.push_back(p.strip());
            start = i + 1;
        }
    }
    return parts;
}

// These two resources are counted in megabytes and may be given with a size unit; other resources
// take plain numbers only.
bool isMemoryResource(const string &name) {
    return stricmp(name.c_str(), "ConsumableMemory") == 0 ||
           stricmp(name.c_str(), "ConsumableVirtualMemory") == 0;
}

}  // namespace

bool JcfValue::yesNo(const char *text, bool &out) {
    string s = clean(text);
    if (stricmp(s.c_str(), "yes") == 0) {
        out = true;
        return true;
    }
    if (stricmp(s.c_str(), "no") == 0) {
        out = false;
        return true;
    }
    return false;
}

bool JcfValue::integer(const char *text, long long &out) {
    string s = clean(text);
    const char *p = s.c_str();
    bool neg = false;
    // One sign at most, directly before the digits: "- 5" fails because digits does not accept the
    // blank.
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    long long v;
    if (!digits(p, std::strlen(p), v)) return false;
    out = neg ? -v : v;
    return true;
}

bool JcfValue::timeValue(const char *text, long long &out) {
    string s = clean(text);
    if (isUnlimited(s.c_str())) {
        out = UNLIMITED_TIME;
        return true;
    }
    int dot = s.find('.');
    if (dot >= 0) {
        long long frac;
        string f = s.substr(dot + 1);
        // A fraction must be digits but is then dropped, so "10.5" and "10." both give 10. Nothing
        // is rounded up.
        if (!f.empty() && !digits(f.c_str(), f.length(), frac)) return false;
        s = s.substr(0, dot);
    }
    std::vector<long long> fields;
    int start = 0;
    for (int i = 0; i <= s.length(); i++) {
        if (i == s.length() || s[i] == ':') {
            long long v;
            // An empty field fails here, so ".5", "1:" and an empty text are refused.
            if (!digits(s.c_str() + start, i - start, v)) return false;
            fields.push_back(v);
            start = i + 1;
        }
    }
    if (fields.empty() || fields.size() > 3) return false;
    long long total = 0;
    // Each step turns the total so far into the next smaller unit: "1:30:15" goes 1, 90, 5415
    // seconds, and a single field is plain seconds. Fields are not held below 60, so "1:90" is
    // 150.
    for (long long v : fields) {
        if (__builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, v, &total)) {
            // The overflowed total is meaningless, so it is replaced and the loop left before the
            // next field can use it.
            total = UNLIMITED_TIME;
            break;
        }
    }
    out = total > UNLIMITED_TIME ? UNLIMITED_TIME : total;
    return true;
}

bool JcfValue::sizeValue(const char *text, long long &out) {
    string s = clean(text);
    if (isUnlimited(s.c_str())) {
        out = UNLIMITED_SIZE;
        return true;
    }
    const char *p = s.c_str();
    size_t n = 0;
    while (isdigit(static_cast<unsigned char>(p[n]))) n++;
    long long v;
    // A number too big for 64 bits is refused here, whereas one that overflows only through its
    // unit becomes UNLIMITED_SIZE below.
    if (!digits(p, n, v)) return false;
    string unit(p + n);
    unit.strip();
    // A bare number has factor 1 and comes back unchanged; what it counts is up to the caller.
    // "1.5gb" is refused, since ".5gb" is left as the unit.
    long long f = unitFactor(unit.c_str());
    if (f == 0) return false;
    if (__builtin_mul_overflow(v, f, &out)) out = UNLIMITED_SIZE;
    return true;
}

bool JcfValue::limitPair(const char *text, bool is_time, long long &hard, long long &soft, string &why) {
    std::vector<string> parts = splitComma(clean(text));
    // The hard limit cannot be left out, so ",5" is refused. "5," fails further down, where the
    // empty soft part does not convert.
    if (parts.size() > 2 || parts[0].empty()) {
        why = "a limit reads \"hard[,soft]\"";
        return false;
    }
    auto one = [&](const string &t, long long &v) {
        return is_time ? timeValue(t.c_str(), v) : sizeValue(t.c_str(), v);
    };
    if (!one(parts[0], hard)) {
        why = string::format("\"%s\" is not a %s", parts[0].c_str(), is_time ? "time limit" : "size limit");
        return false;
    }
    // With one value given, both limits are equal. "10:00,5:00" as times gives hard 600 and soft
    // 300.
    soft = hard;
    if (parts.size() == 2 && !one(parts[1], soft)) {
        why = string::format("\"%s\" is not a %s", parts[1].c_str(), is_time ? "time limit" : "size limit");
        return false;
    }
    if (soft > hard) {
        why = "the soft limit is above the hard limit";
        return false;
    }
    return true;
}

bool JcfValue::startDate(const char *text, time_t now, time_t &out, string &why) {
    string s = clean(text);
    // The general message is set in advance so that every false return below carries it; it is
    // also left in place on success.
    why = string::format("\"%s\" is not a start date (mm/dd/yyyy and hh:mm:ss)", s.c_str());
    std::vector<string> words;
    int start = -1;
    for (int i = 0; i <= s.length(); i++) {
        bool sep = i == s.length() || s[i] == ' ' || s[i] == '\t';
        if (!sep && start < 0) start = i;
        if (sep && start >= 0) {
            words.push_back(s.substr(start, i - start));
            start = -1;
        }
    }
    if (words.empty() || words.size() > 2) return false;
    struct tm tm;
    // The current local date fills in for a missing one, so "10:30" alone means today at 10:30,
    // even if that has passed. A date alone means midnight, from the zeroed hour, minute and
    // second.
    localtime_r(&now, &tm);
    bool have_date = false, have_time = false;
    int hour = 0, min = 0, sec = 0;
    for (const string &w : words) {
        long long a = 0, b = 0, c = 0;
        int n;
        char tail;
        if (w.find('/') >= 0) {
            if (have_date) return false;
            // The extra %c catches trailing text: a clean date converts exactly three items, while
            // "1/2/2030x" converts four and is refused.
            if (std::sscanf(w.c_str(), "%lld/%lld/%lld%n%c", &a, &b, &c, &n, &tail) != 3) return false;
            // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970.
            if (c < 100) c += c < 70 ? 2000 : 1900;
            if (a < 1 || a > 12 || b < 1 || b > 31 || c > 9999) return false;
            tm.tm_mon = static_cast<int>(a - 1);
            tm.tm_mday = static_cast<int>(b);
            tm.tm_year = static_cast<int>(c - 1900);
            have_date = true;
        } else if (w.find(':') >= 0) {
            if (have_time) return false;
            int got = std::sscanf(w.c_str(), "%lld:%lld:%lld%c", &a, &b, &c, &tail);
            // Two items mean either "hh:mm" or something like "10:30x", where the third number
            // failed. The second scan tells them apart, as its %c picks up the leftover character.
            if (got == 2) {
                c = 0;
                if (std::sscanf(w.c_str(), "%lld:%lld%c", &a, &b, &tail) != 2) return false;
            } else if (got != 3) {
                return false;
            }
            if (a < 0 || a > 23 || b < 0 || b > 59 || c < 0 || c > 59) return false;
            hour = static_cast<int>(a);
            min = static_cast<int>(b);
            sec = static_cast<int>(c);
            have_time = true;
        } else {
            return false;
        }
    }
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // Lets mktime work out daylight saving for the requested date. Keeping the flag of the current
    // date would move a summer time entered in winter by an hour.
    tm.tm_isdst = -1;
    int want_mday = tm.tm_mday, want_mon = tm.tm_mon;
    time_t t = mktime(&tm);
    // mktime moves 02/30 to March: such a date is not one.
    if (t == static_cast<time_t>(-1) || tm.tm_mday != want_mday || tm.tm_mon != want_mon) return false;
    out = t;
    return true;
}

bool JcfValue::network(const char *text, Network &out, string &why) {
    std::vector<string> parts = splitComma(clean(text));
    // Starts from the defaults, which stay in force for each part left out or empty. After a
    // failure the structure may hold some of the new values.
    out = Network();
    if (parts[0].empty() || parts[0].find(' ') >= 0) {
        why = "a network statement begins with the network type";
        return false;
    }
    out.type = parts[0];
    int position = 1;
    bool level_given = false;
    for (size_t i = 1; i < parts.size(); i++) {
        const string &p = parts[i];
        if (p.length() >= 10 && strncasecmp(p.c_str(), "instances=", 10) == 0) {
            string n = p.substr(10);
            long long v;
            if (stricmp(n.c_str(), "max") == 0)
                out.instances = INT_MAX;
            else if (integer(n.c_str(), v) && v >= 1 && v <= INT_MAX)
                out.instances = static_cast<int>(v);
            else {
                why = string::format("\"%s\" is not an instance count (a number of 1 or more, or max)",
                                     n.c_str());
                return false;
            }
            // Must be the last part, so even a trailing comma after it is refused.
            if (i + 1 != parts.size()) {
                why = "instances= must come last in a network statement";
                return false;
            }
            break;
        }
        // Empty parts still use up their position, which keeps later ones in place: in
        // "x,,US,high" the usage keeps its default, US is the mode and high is level 2.
        int pos = position++;
        if (p.empty()) continue;
        if (pos == 1) {
            if (stricmp(p.c_str(), "shared") == 0)
                out.sharing = 0;
            else if (stricmp(p.c_str(), "not_shared") == 0)
                out.sharing = 2;
            else {
                why = string::format("\"%s\" is not a usage (shared or not_shared)", p.c_str());
                return false;
            }
        } else if (pos == 2) {
            if (stricmp(p.c_str(), "US") == 0)
                out.subsystem = 1;
            else if (stricmp(p.c_str(), "IP") == 0)
                out.subsystem = 0;
            else {
                why = string::format("\"%s\" is not a mode (US or IP)", p.c_str());
                return false;
            }
        } else if (pos == 3) {
            static const char *const levels[] = {"low", "average", "high"};
            out.level = -1;
            // The level stored is the word's index: low 0, average 1, high 2.
            for (int k = 0; k < 3; k++)
                if (stricmp(p.c_str(), levels[k]) == 0) out.level = k;
            if (out.level < 0) {
                why = string::format("\"%s\" is not a communication level (low, average or high)", p.c_str());
                return false;
            }
            level_given = true;
        } else {
            why = "a network statement has at most type, usage, mode, level and instances";
            return false;
        }
    }
    if (level_given && out.subsystem != 1) {
        why = "a communication level is given only with the mode US";
        return false;
    }
    return true;
}

bool JcfValue::geometry(const char *text, std::vector<std::vector<int>> &out, string &why) {
    out.clear();
    string s;
    for (const char *p = text ? text : ""; *p; p++)
        if (*p != ' ' && *p != '\t') s += *p;
    why = "a task geometry reads {(id,id)(id)...} with every task id from 0 up exactly once";
    if (s.length() < 2 || s[0] != '{' || s[s.length() - 1] != '}') return false;
    // end is the index of the closing brace, so the scan below can read s[i] at end and fail on
    // the "}" when a group is not closed.
    int i = 1, end = s.length() - 1;
    std::set<long long> seen;
    long long highest = -1;
    while (i < end) {
        if (s[i] != '(') return false;
        i++;
        std::vector<int> group;
        while (true) {
            int j = i;
            while (j < end && isdigit(static_cast<unsigned char>(s[j]))) j++;
            long long id;
            // Refuses an empty id, as in "()" or "(0,)", one above INT_MAX, and one already seen
            // in this or an earlier group.
            if (!digits(s.c_str() + i, j - i, id) || id > INT_MAX || !seen.insert(id).second) return false;
            if (id > highest) highest = id;
            group.push_back(static_cast<int>(id));
            i = j;
            if (s[i] == ',') {
                i++;
                continue;
            }
            if (s[i] == ')') {
                i++;
                break;
            }
            return false;
        }
        out.push_back(group);
    }
    // The ids are distinct and not negative, so they run from 0 without gaps exactly when the
    // highest plus one equals their number. "{(0,2)(1)}" has highest 2 and three ids and passes;
    // "{(0)(2)}" has highest 2 but two ids and fails.
    if (out.empty() || highest + 1 != static_cast<long long>(seen.size())) return false;
    return true;
}

bool IsAValidConsumableResourceName(const char *name) {
    // An empty name is refused too, because its first character is the terminating zero, which is
    // not a letter.
    if (!name || !isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (const char *c = name + 1; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
    return true;
}

bool JcfValue::resources(const char *text, std::vector<Resource> &out, string &why) {
    out.clear();
    string s = clean(text);
    int i = 0;
    while (i < s.length()) {
        if (s[i] == ' ' || s[i] == '\t') {
            i++;
            continue;
        }
        int j = i;
        while (j < s.length() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) j++;
        Resource r;
        r.name = s.substr(i, j - i);
        // A character that cannot be part of a name, such as a stray comma, leaves the name empty
        // and is reported here, with the text from that point on.
        if (!IsAValidConsumableResourceName(r.name.c_str())) {
            why = string::format("syntax error in resource requirement: %s", s.c_str() + i);
            return false;
        }
        while (s[j] == ' ') j++;
        if (s[j] != '(') {
            why = string::format("the resource requirement %s does not have a value", r.name.c_str());
            return false;
        }
        int close = s.find(')', j);
        if (close < 0) {
            why = string::format("the value of the resource requirement %s is not followed by a \")\"",
                                 r.name.c_str());
            return false;
        }
        string v = s.substr(j + 1, close - j - 1);
        v.strip();
        bool mem = isMemoryResource(r.name);
        long long amount;
        if (mem) {
            // A plain number is taken as megabytes and must not reach sizeValue, which would treat
            // it as having factor 1 and so as bytes.
            bool plain = !v.empty();
            for (int k = 0; k < v.length(); k++) plain = plain && isdigit(static_cast<unsigned char>(v[k]));
            long long bytes;
            if (plain && digits(v.c_str(), v.length(), amount)) {
                // megabytes already
            } else if (sizeValue(v.c_str(), bytes) && bytes != UNLIMITED_SIZE) {
                // Rounds up to whole megabytes so that a request is not made smaller: 1500kb is
                // 1536000 bytes, more than one megabyte, and becomes 2.
                amount = bytes / (1024 * 1024) + (bytes % (1024 * 1024) ? 1 : 0);
            } else {
                amount = -1;
            }
        } else if (!digits(v.c_str(), v.length(), amount)) {
            // Since digits accepts no sign, a negative amount cannot come from the text, and -1
            // can mark a bad value for the shared check below.
            amount = -1;
        }
        if (amount < 0) {
            why = string::format("the resource requirement %s does not have a valid value: %s",
                                 r.name.c_str(), v.empty() ? "()" : v.c_str());
            return false;
        }
        // Zero is refused only for the memory resources; others may ask for 0.
        if (mem && amount < 1) {
            why = string::format("the resource requirement %s must have a value greater than zero",
                                 r.name.c_str());
            return false;
        }
        for (const Resource &o : out)
            if (stricmp(o.name.c_str(), r.name.c_str()) == 0) {
                why = string::format("the resource %s is given twice", r.name.c_str());
                return false;
            }
        r.amount = amount;
        out.push_back(r);
        // Goes on right after the ")", so no blank is needed between two resources.
        i = close + 1;
    }
    if (out.empty()) {
        why = "the resources statement names no resource";
        return false;
    }
    return true;
}

bool JcfValue::nodeRange(const char *text, int &min, int &max, string &why) {
    std::vector<string> parts = splitComma(clean(text));
    why = "a node statement reads \"min\", \"min,max\" or \",max\" with counts of 1 or more";
    if (parts.size() > 2 || (parts[0].empty() && parts.size() == 1)) return false;
    // A missing minimum counts as 1, so ",4" gives 1 to 4. A single "3" gives 3 to 3, because the
    // maximum starts as the minimum. "3," is refused, as the empty maximum is not a number.
    long long lo = 1, hi;
    if (!parts[0].empty() && (!integer(parts[0].c_str(), lo) || lo < 1 || lo > INT_MAX)) return false;
    hi = lo;
    if (parts.size() == 2 && (!integer(parts[1].c_str(), hi) || hi < 1 || hi > INT_MAX)) return false;
    if (lo > hi) {
        why = "the node minimum is above the maximum";
        return false;
    }
    // Both values were checked against INT_MAX, so the casts lose nothing, and the caller's values
    // change only on success.
    min = static_cast<int>(lo);
    max = static_cast<int>(hi);
    return true;
}
