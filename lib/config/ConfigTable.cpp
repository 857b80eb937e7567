/*
 * Turns setting text into integers, booleans and pairs for the rows of the configuration table.
 */
#include "config/ConfigTable.h"

#include "util/zvtext.h"

bool config_store_int(const char *text, ConfigKind kind, int &out) {
    if (kind == CK_BOOL) {
        bool b;
        if (!config_parse_bool(text, b)) return false;
        out = b ? 1 : 0;
        return true;
    }
    long long v;
    if (!config_parse_int64(text, v)) return false;
    out = i64toi32(v);
    return true;
}

bool config_store_pair(const char *text, long long &lo, long long &hi) {
    SimpleVector<string> parts = config_split_list(text);
    long long a, b;
    if (parts.size() != 2 || !config_parse_int64(parts[0], a) || !config_parse_int64(parts[1], b))
        return false;
    // Both halves are parsed before either is stored, so "10, x" leaves lo and hi unchanged.
    lo = a;
    hi = b;
    return true;
}
