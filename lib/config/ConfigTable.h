// Table-driven reading of typed settings into a record: one row per keyword, its kind, its default
// text (parsed like a configured value, so the default and the file agree on syntax) and the
// member it fills.
#ifndef ZV_CONFIG_CONFIGTABLE_H
#define ZV_CONFIG_CONFIGTABLE_H

#include "config/Stanza.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

enum ConfigKind { CK_INT, CK_BOOL, CK_INT64, CK_DOUBLE, CK_STRING, CK_LIST, CK_PAIR64 };

template <class R>
struct ConfigRow {
    const char *keyword;
    ConfigKind kind;
    const char *dflt;
    int R::*i;
    long long R::*l;
    double R::*d;
    string R::*s;
    SimpleVector<string> R::*v;
    long long R::*l2;  // second member of a pair ("low, high")
};

template <class R>
constexpr ConfigRow<R> row_int(const char *k, int R::*m, const char *d) {
    return {k, CK_INT, d, m, nullptr, nullptr, nullptr, nullptr, nullptr};
}
template <class R>
constexpr ConfigRow<R> row_bool(const char *k, int R::*m, const char *d) {
    return {k, CK_BOOL, d, m, nullptr, nullptr, nullptr, nullptr, nullptr};
}
template <class R>
constexpr ConfigRow<R> row_int64(const char *k, long long R::*m, const char *d) {
    return {k, CK_INT64, d, nullptr, m, nullptr, nullptr, nullptr, nullptr};
}
template <class R>
constexpr ConfigRow<R> row_double(const char *k, double R::*m, const char *d) {
    return {k, CK_DOUBLE, d, nullptr, nullptr, m, nullptr, nullptr, nullptr};
}
template <class R>
constexpr ConfigRow<R> row_string(const char *k, string R::*m, const char *d) {
    return {k, CK_STRING, d, nullptr, nullptr, nullptr, m, nullptr, nullptr};
}
template <class R>
constexpr ConfigRow<R> row_list(const char *k, SimpleVector<string> R::*m, const char *d) {
    return {k, CK_LIST, d, nullptr, nullptr, nullptr, nullptr, m, nullptr};
}
template <class R>
constexpr ConfigRow<R> row_pair(const char *k, long long R::*lo, long long R::*hi, const char *d) {
    return {k, CK_PAIR64, d, nullptr, lo, nullptr, nullptr, nullptr, hi};
}

// Stores text into the row's member; false (member unchanged) when the text is not of the kind.
bool config_store_int(const char *text, ConfigKind kind, int &out);
bool config_store_pair(const char *text, long long &lo, long long &hi);

template <class R>
bool config_apply_row(R &rec, const ConfigRow<R> &row, const char *text) {
    switch (row.kind) {
        case CK_INT:
        case CK_BOOL:
            return config_store_int(text, row.kind, rec.*(row.i));
        case CK_INT64:
            return config_parse_int64(text, rec.*(row.l));
        case CK_DOUBLE:
            return config_parse_double(text, rec.*(row.d));
        case CK_STRING:
            rec.*(row.s) = config_unquote(text);
            return true;
        case CK_LIST:
            rec.*(row.v) = config_split_list(text);
            return true;
        case CK_PAIR64:
            return config_store_pair(text, rec.*(row.l), rec.*(row.l2));
    }
    return false;
}

#endif
