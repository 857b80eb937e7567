// The value forms of job command file statements: switches, numbers, limits, dates, network
// statements, task geometries, resource lists and node ranges. Each parser answers false with
// the reason in why and leaves its outputs unspecified.
#ifndef ZV_JCF_JCFVALUE_H
#define ZV_JCF_JCFVALUE_H

#include <ctime>
#include <vector>

#include "text/zvstring.h"

class JcfValue {
public:
    // Time limits at or above this are unlimited (the wall-clock convention of the step variables).
    static constexpr long long UNLIMITED_TIME = 0x7fffffff;
    static constexpr long long UNLIMITED_SIZE = 0x7fffffffffffffffLL;

    // "yes" or "no", any case.
    static bool yesNo(const char *text, bool &out);
    // Decimal with an optional sign, within 64 bits.
    static bool integer(const char *text, long long &out);
    // Seconds: "[[hh:]mm:]ss" or a plain count, an optional ".fraction" dropped; "unlimited" or
    // "rlim_infinity" (any case) give UNLIMITED_TIME; larger values are clamped to it.
    static bool timeValue(const char *text, long long &out);
    // Bytes: a count with an optional unit b, w (8 bytes), kb, kw, mb, mw, gb, gw, tb, tw, pb,
    // pw, eb, ew (any case, powers of 1024); "unlimited" or "rlim_infinity" give UNLIMITED_SIZE.
    static bool sizeValue(const char *text, long long &out);
    // "hard[,soft]": the soft value defaults to the hard one and may not be above it.
    static bool limitPair(const char *text, bool is_time, long long &hard, long long &soft, string &why);
    // "mm/dd/yyyy", "hh:mm[:ss]" or both in either order, in local time; a time alone is today.
    static bool startDate(const char *text, time_t now, time_t &out, string &why);

    struct Network {
        string type;
        int sharing = 0;    // 0 shared, 2 not shared
        int subsystem = 0;  // 0 IP, 1 US
        int level = -1;     // 0 low, 1 average, 2 high; -1 not given (US only)
        int instances = 1;  // "max" gives the largest int
    };
    // "network_type[,usage][,mode][,level][,instances=N|max]", parts may be left empty.
    static bool network(const char *text, Network &out, string &why);

    // "{(id,id)(id)...}": every id from 0 to N-1 exactly once; one group per node.
    static bool geometry(const char *text, std::vector<std::vector<int>> &out, string &why);

    struct Resource {
        string name;
        long long amount;  // memory resources in megabytes (rounded up)
    };
    // "Name(value) Name(value) ...": memory resources (ConsumableMemory, ConsumableVirtualMemory)
    // take a unit as sizeValue does, megabytes without one, and must be above 0.
    static bool resources(const char *text, std::vector<Resource> &out, string &why);

    // "min", "min,max" or ",max", counts of 1 or more; "min" alone means exactly min.
    static bool nodeRange(const char *text, int &min, int &max, string &why);
};

// A consumable resource's name: a letter, then letters, digits and underscores.
bool IsAValidConsumableResourceName(const char *name);

#endif
