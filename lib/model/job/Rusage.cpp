/*
 * Stores processor times and counters, converts them to and from array elements, and sums them
 * across records. The checkpoint time goes through the attribute table, while the four time fields
 * travel as one array and the fourteen counters as another, both packed by fetch and unpacked by
 * insert. The two methods must therefore agree on order and length.
 */
#include "model/job/Rusage.h"

#include "model/core/ContextAttrAccess.h"

Rusage *(*Rusage::_allocFcn)() = nullptr;

Rusage *Rusage::allocate() { return _allocFcn ? _allocFcn() : new Rusage(); }

Rusage::Rusage() : ru_utime_sec(0), ru_utime_usec(0), ru_stime_sec(0), ru_stime_usec(0), ckpt_time(0) {}

Rusage::~Rusage() {}

namespace {
// The time and counter rows carry no accessors: fetch and insert handle them by hand, and
// directField answers false for them.
const ContextAttr kRusageAttrs[] = {
    ZV_ATTR(ZV_RU_CKPT_TIME, &Rusage::ckpt_time),
    {ZV_RU_TIMES, "ZV_RU_TIMES", nullptr, nullptr, 0, 0, nullptr},
    {ZV_RU_COUNTERS, "ZV_RU_COUNTERS", nullptr, nullptr, 0, 0, nullptr},
};
}  // namespace

const ContextAttrTable Rusage::attr_table = {kRusageAttrs, sizeof(kRusageAttrs) / sizeof(kRusageAttrs[0]),
                                             nullptr};

namespace {
// An overflow needs two operands of the same sign, so the sign of b tells which limit to return:
// the largest value plus 1 stays the largest value.
long long sat_add(long long a, long long b) {
    long long r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? __LONG_LONG_MAX__ : -__LONG_LONG_MAX__ - 1;
    return r;
}
}  // namespace

// The order user seconds, user microseconds, system seconds, system microseconds is the one insert
// reads back.
Element *Rusage::fetch(ZV_Specification spec) {
    if (spec == ZV_RU_TIMES) {
        Vector<int> v(0, 5);
        v.insert(ru_utime_sec);
        v.insert(ru_utime_usec);
        v.insert(ru_stime_sec);
        v.insert(ru_stime_usec);
        return Element::allocate_array(v);
    }
    if (spec == ZV_RU_COUNTERS) {
        Vector<long long> v(0, 5);
        for (long long c : counters) v.insert(c);
        return Element::allocate_array(v);
    }
    return Context::fetch(spec);
}

// An array is applied only when its length fits, 4 or 14; otherwise the old figures stay and the
// answer is still true. The element is released here for these two specifications, and handed on
// to Context::insert for the others.
bool Rusage::insert(ZV_Specification spec, Element *e) {
    if (spec == ZV_RU_TIMES || spec == ZV_RU_COUNTERS) {
        if (spec == ZV_RU_TIMES) {
            Vector<int> v;
            if (e && e->to_vector(v) && v.size() == 4) {
                ru_utime_sec = v[0];
                ru_utime_usec = v[1];
                ru_stime_sec = v[2];
                ru_stime_usec = v[3];
            }
        } else {
            Vector<long long> v;
            if (e && e->to_vector(v) && v.size() == COUNTERS)
                for (int i = 0; i < COUNTERS; i++) counters[i] = v[i];
        }
        zv_release_element(e);
        return true;
    }
    return Context::insert(spec, e);
}

// The counters are listed in the order of the counters array, which must not change on one side
// alone. ckpt_time is not touched.
void Rusage::set(const struct rusage &ru) {
    ru_utime_sec = static_cast<int>(ru.ru_utime.tv_sec);
    ru_utime_usec = static_cast<int>(ru.ru_utime.tv_usec);
    ru_stime_sec = static_cast<int>(ru.ru_stime.tv_sec);
    ru_stime_usec = static_cast<int>(ru.ru_stime.tv_usec);
    const long c[COUNTERS] = {ru.ru_maxrss, ru.ru_ixrss,    ru.ru_idrss,   ru.ru_isrss,   ru.ru_minflt,
                              ru.ru_majflt, ru.ru_nswap,    ru.ru_inblock, ru.ru_oublock, ru.ru_msgsnd,
                              ru.ru_msgrcv, ru.ru_nsignals, ru.ru_nvcsw,   ru.ru_nivcsw};
    for (int i = 0; i < COUNTERS; i++) counters[i] = c[i];
}

// Microseconds must lie in 0 to 999999, since a full second belongs in the seconds field.
bool Rusage::verify_content() {
    if (ru_utime_sec < 0 || ru_stime_sec < 0 || ckpt_time < 0) return false;
    if (ru_utime_usec < 0 || ru_utime_usec > 999999) return false;
    if (ru_stime_usec < 0 || ru_stime_usec > 999999) return false;
    for (long long c : counters)
        if (c < 0) return false;
    return true;
}

void Rusage::reset() {
    ru_utime_sec = ru_utime_usec = ru_stime_sec = ru_stime_usec = 0;
    ckpt_time = 0;
    for (long long &c : counters) c = 0;
}

// Microseconds are summed first and their carry goes into the seconds: 700000 plus 600000 gives
// one more second and 300000 left. Seconds stop at 2147483647. The time sums are complete before
// any field is stored, so adding a record to itself doubles it. ckpt_time is not added.
void Rusage::accumulate(const Rusage &o) {
    long long u = static_cast<long long>(ru_utime_usec) + o.ru_utime_usec;
    long long us = static_cast<long long>(ru_utime_sec) + o.ru_utime_sec + u / 1000000;
    long long sv = static_cast<long long>(ru_stime_usec) + o.ru_stime_usec;
    long long ss = static_cast<long long>(ru_stime_sec) + o.ru_stime_sec + sv / 1000000;
    ru_utime_usec = static_cast<int>(u % 1000000);
    ru_stime_usec = static_cast<int>(sv % 1000000);
    ru_utime_sec = us > 0x7fffffff ? 0x7fffffff : static_cast<int>(us);
    ru_stime_sec = ss > 0x7fffffff ? 0x7fffffff : static_cast<int>(ss);
    for (int i = 0; i < COUNTERS; i++) counters[i] = sat_add(counters[i], o.counters[i]);
}
