// A record's list that is made on first use. Most lists of a queued job stay empty for its whole
// life (its machines, limits, adapter needs, instances, staged files); an empty list was a tenth of
// a queued job's memory. The handle reads as the list's pointer, so callers use it as they would
// the list; the stream form is that of the list, also while none is made: an empty list is written
// and one read back empty is not kept.
#ifndef ZV_MODEL_LAZYLIST_H
#define ZV_MODEL_LAZYLIST_H

#include <atomic>

#include "model/core/ContextList.h"
#include "util/MadeOnce.h"

template <class T>
class LazyList {
public:
    typedef ContextList<T> List;

    LazyList() = default;
    LazyList(const LazyList &) = delete;
    LazyList &operator=(const LazyList &) = delete;
    ~LazyList() { reset(nullptr); }

    // The list, made now when there is none yet (threads that race agree on one).
    List *get() {
        return zvutil::madeOnce(
            p_,
            [] {
                List *made = make();
                made->get_ref(nullptr);
                return made;
            },
            [](List *l) { l->rel_ref(nullptr); });
    }
    List *operator->() { return get(); }
    List &operator*() { return *get(); }
    operator List *() { return get(); }  // NOLINT: reads as the pointer it replaces
    // A const record reads its list without making one.
    const List *operator->() const {
        List *l = peek();
        return l ? l : emptyForm();
    }

    // The list when one is made, else none; makes nothing.
    List *peek() const { return p_.load(std::memory_order_acquire); }
    int count() const {
        List *l = peek();
        return l ? l->count() : 0;
    }

    // Two records trade lists (neither is read meanwhile).
    void swap(LazyList &o) {
        List *mine = p_.load(std::memory_order_acquire);
        p_.store(o.p_.exchange(mine, std::memory_order_acq_rel), std::memory_order_release);
    }

    // Holds l (none drops the list) and releases the one held before.
    void reset(List *l) {
        if (l) l->get_ref(nullptr);
        List *old = p_.exchange(l, std::memory_order_acq_rel);
        if (old) old->rel_ref(nullptr);
    }

    // Stream support. The list written for a record that has none: empty, never changed.
    static List *emptyForm() {
        static List *const e = [] {
            List *l = make();
            l->get_ref(nullptr);  // never released: zv_release_element leaves it alone
            return l;
        }();
        return e;
    }
    // Where a read list goes: the record's own (made now when there is none).
    List *readTarget() { return get(); }
    // Takes a read list; one read back empty is not kept (the reader releases it when done).
    bool take(List *read) {
        if (read == emptyForm()) {
            // Given the list of a record that has none (a scratch record's, say): none here either;
            // the shared form is never held.
            reset(nullptr);
            return true;
        }
        if (read->count() == 0 && read == peek()) {
            if (zvlist::locate_notes) zvlist::noteDropped(read, emptyForm()->locateElements);
            p_.store(nullptr, std::memory_order_release);
            read->rel_ref_deferred();
            return true;
        }
        reset(read);
        return true;
    }

    // A new empty list. Made where the element type is complete: a record's header declares it
    // with ZV_LAZY_LIST_EXTERN and its source makes it with ZV_LAZY_LIST_MAKE.
    static List *make();

private:
    std::atomic<List *> p_{nullptr};
};

// Not inline, so that a declaration of it stands for it where the element type is incomplete.
template <class T>
ContextList<T> *LazyList<T>::make() {
    return new List();
}

// Before the record's class, with the element type declared.
#define ZV_LAZY_LIST_EXTERN(T) extern template ContextList<T> *LazyList<T>::make();
// In the record's source, with the element type complete.
#define ZV_LAZY_LIST_MAKE(T) template ContextList<T> *LazyList<T>::make();

#endif
