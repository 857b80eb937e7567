// An object made on first use behind an atomic pointer: threads that race to make it agree on one,
// and what the losers made is given back.
#ifndef ZV_UTIL_MADEONCE_H
#define ZV_UTIL_MADEONCE_H

#include <atomic>

namespace zvutil {

// The object p points to, made by make() now when there is none yet; a loser's object goes to drop.
template <class T, class Make, class Drop>
T *madeOnce(std::atomic<T *> &p, Make make, Drop drop) {
    T *have = p.load(std::memory_order_acquire);
    if (have) return have;
    T *made = make();
    if (p.compare_exchange_strong(have, made, std::memory_order_acq_rel)) return made;
    drop(made);  // another thread made it first
    return have;
}

// The same for an object made with new and freed with delete.
template <class T, class... Args>
T &newOnce(std::atomic<T *> &p, Args... args) {
    return *madeOnce(
        p, [&] { return new T(args...); }, [](T *t) { delete t; });
}

}  // namespace zvutil

#endif
