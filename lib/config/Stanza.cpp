/*
 * Holds the entries of one stanza and turns their text into typed values. The typed getters fetch
 * the text with value, which looks in the stanza and then in its defaults, and pass it to the
 * config_ parsers; these accept null, so an absent key and a malformed value both end in the
 * caller's default. The parsers also serve settings outside any stanza and leave their output
 * alone when they fail.
 */
#include "config/Stanza.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "util/zvtext.h"

namespace {

// Indexed by StanzaType, so the words must stay in the order of the enum.
const char *const kTypeNames[STANZA_TYPE_COUNT] = {
    "adapter", "network", "class", "machine", "feature", "group", "cluster", "network_name", "pool", "user",
};

}  // namespace

const char *stanza_type_name(int type) {
    if (type < 0 || type >= STANZA_TYPE_COUNT) return "unknown";
    return kTypeNames[type];
}

int stanza_type_from_name(const char *word) {
    if (!word) return -1;
    for (int i = 0; i < STANZA_TYPE_COUNT; i++)
        if (strcasecmp(word, kTypeNames[i]) == 0) return i;
    return -1;
}

bool config_parse_int64(const char *text, long long &out) {
    if (!text) return false;
    while (isspace(static_cast<unsigned char>(*text))) text++;
    if (!*text) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (end == text) return false;
    bool overflow = errno == ERANGE;
    long long mult = 1;
    if (*end) {
        switch (toupper(static_cast<unsigned char>(*end))) {
            case 'K':
                mult = 1024LL;
                break;
            case 'M':
                mult = 1024LL * 1024;
                break;
            case 'G':
                mult = 1024LL * 1024 * 1024;
                break;
            case 'T':
                mult = 1024LL * 1024 * 1024 * 1024;
                break;
            default:
                break;
        }
        // A "B" is taken only after a unit: "2GB" is 2147483648, while "10B" is refused.
        if (mult != 1) {
            end++;
            if (toupper(static_cast<unsigned char>(*end)) == 'B') end++;
        }
    }
    while (isspace(static_cast<unsigned char>(*end))) end++;
    if (*end) return false;
    long long r;
    // Values too large are clamped, not refused: "9999999999G" gives LLONG_MAX. After an overflow
    // in strtoll, v is already at the limit and keeps its sign.
    if (overflow || __builtin_mul_overflow(v, mult, &r)) r = v < 0 ? LLONG_MIN : LLONG_MAX;
    out = r;
    return true;
}

bool config_parse_double(const char *text, double &out) {
    if (!text) return false;
    while (isspace(static_cast<unsigned char>(*text))) text++;
    if (!*text) return false;
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text) return false;
    while (isspace(static_cast<unsigned char>(*end))) end++;
    // The finite test refuses "inf" and "nan" as well as numbers too large for a double, such as
    // "1e999".
    if (*end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool config_parse_bool(const char *text, bool &out) {
    // Null becomes an empty string here, which matches no word and so gives false.
    string t = config_unquote(text);
    t.strip();
    static const char *const yes[] = {"true", "yes", "on", "1", "t", "y"};
    static const char *const no[] = {"false", "no", "off", "0", "f", "n"};
    for (const char *w : yes)
        if (strcasecmp(t.c_str(), w) == 0) return out = true, true;
    for (const char *w : no)
        if (strcasecmp(t.c_str(), w) == 0) return out = false, true;
    return false;
}

SimpleVector<string> config_split_list(const char *text) {
    SimpleVector<string> out;
    if (!text) return out;
    const char *p = text;
    // Runs of blanks and commas count as one separator: "a, b,,c" gives three words. A quoted word
    // may hold both, and "" in quotes gives an empty word; a quote that is not closed runs to the
    // end of the text.
    while (*p) {
        while (*p && (isspace(static_cast<unsigned char>(*p)) || *p == ',')) p++;
        if (!*p) break;
        string word;
        if (*p == '"') {
            const char *q = ++p;
            while (*p && *p != '"') p++;
            word = string(q, static_cast<size_t>(p - q));
            if (*p) p++;
        } else {
            const char *q = p;
            while (*p && !isspace(static_cast<unsigned char>(*p)) && *p != ',') p++;
            word = string(q, static_cast<size_t>(p - q));
        }
        out.insert(word);
    }
    return out;
}

string config_unquote(const char *text) {
    if (!text) return string();
    string t(text);
    t.strip();
    // The length test keeps a lone quote from being taken for a pair. Blanks inside the quotes
    // stay.
    if (t.length() >= 2 && t[0] == '"' && t[t.length() - 1] == '"') return t.substr(1, t.length() - 2);
    return t;
}

Stanza::Stanza(const char *label, int type, const char *file, int line)
    : label_(label ? label : ""), type_(type), file_(file ? file : ""), line_(line), defaults_(nullptr) {}

const Stanza::Entry *Stanza::find(const char *key) const {
    if (!key) return nullptr;
    for (const Entry &e : entries_)
        if (strcasecmp(e.key.c_str(), key) == 0) return &e;
    return nullptr;
}

// Replacing in place keeps one entry per key and its position in the list.
void Stanza::set(const char *key, const char *value, int line) {
    for (Entry &e : entries_) {
        if (strcasecmp(e.key.c_str(), key) == 0) {
            e.value = value;
            e.line = line;
            return;
        }
    }
    Entry e;
    e.key = key;
    e.value = value;
    e.line = line;
    entries_.push_back(e);
}

bool Stanza::hasOwn(const char *key) const { return find(key) != nullptr; }

// The result points into an entry, so it must not be kept across a later set. The default stanza
// is searched with find, so its own defaults are not followed.
const char *Stanza::value(const char *key) const {
    if (const Entry *e = find(key)) return e->value.c_str();
    if (defaults_ && defaults_ != this) {
        if (const Entry *e = defaults_->find(key)) return e->value.c_str();
    }
    return nullptr;
}

string Stanza::getString(const char *key, const char *dflt) const {
    const char *v = value(key);
    return v ? config_unquote(v) : string(dflt ? dflt : "");
}

long long Stanza::getInt64(const char *key, long long dflt) const {
    long long v;
    return config_parse_int64(value(key), v) ? v : dflt;
}

// Parsed as 64 bits first, so the suffixes work here too: "4K" is 4096.
int Stanza::getInt(const char *key, int dflt) const {
    long long v;
    if (!config_parse_int64(value(key), v)) return dflt;
    return i64toi32(v);
}

double Stanza::getDouble(const char *key, double dflt) const {
    double v;
    return config_parse_double(value(key), v) ? v : dflt;
}

bool Stanza::getBool(const char *key, bool dflt) const {
    bool v;
    return config_parse_bool(value(key), v) ? v : dflt;
}

SimpleVector<string> Stanza::getList(const char *key) const { return config_split_list(value(key)); }
