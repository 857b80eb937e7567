// An ordered tree of T under a reader-writer lock: the manager is its own lock. The locked
// operations take it (find, enqueue, dequeue and scan exclusively, because they move the manager's
// own path; find on a caller's path shared); the do_ forms take nothing and rely on the caller.
// On trees whose elements are reference counted (BTreeTraits<T, K>::counted) the tree holds one
// reference per element and every lookup hands the caller a reference of its own.
#ifndef ZV_UTIL_BTREEMANAGER_H
#define ZV_UTIL_BTREEMANAGER_H

#include <csignal>
#include <type_traits>

#include "log/dprintf.h"
#include "log/zvexcept.h"
#include "text/zvstring.h"
#include "thread/Semaphore.h"
#include "util/BT_Path.h"
#include "util/BTree.h"

// What a tree needs to know of its element and key types. Specialise BTreeTraits<T, K> (deriving
// from BTreeTraitsBase<T, K>) to change any of it.
template <class T, class K>
struct BTreeTraitsBase {
    // Whether the tree takes and releases references (get_ref/rel_ref with no label).
    static constexpr bool counted = false;
    // Whether do_get may make an element for an absent key; create answers none when out of storage.
    static constexpr bool creatable = false;
    static T *create(K *) { return nullptr; }
    static const char *type_name() { return "element"; }
    // The print line of do_scan without a function (BTreePrint writes those of steps, class
    // records and machines).
    static void print(T *) {}
    static string key_text(K *key) {
        if (!key) return string("(null)");
        if constexpr (std::is_same_v<std::remove_cv_t<K>, char>)
            return string(key);
        else if constexpr (std::is_same_v<std::remove_cv_t<K>, string>)
            return *key;
        else
            return string::format("%p", static_cast<const void *>(key));
    }
};

template <class T, class K>
struct BTreeTraits : BTreeTraitsBase<T, K> {};

template <class T, class K>
class BTreeManager : public Semaphore {
public:
    typedef BTreeTraits<T, K> Traits;
    typedef SimpleVector<BT_Path::PList> Path;
    typedef int (*Comparator)(void *element, void *key);
    typedef void (*ScanFn)(T *element, void *a, void *b);

    explicit BTreeManager(Comparator comparator, int fanout = 64, int min_fill = 32)
        : Semaphore(1, 0), path_(&tree_), tree_(fanout, -1, 0, 0, 0, 0, min_fill, min_fill, comparator) {}
    BTreeManager(const BTreeManager &) = delete;
    BTreeManager &operator=(const BTreeManager &) = delete;

    int count() const { return tree_.count(); }
    BTree &tree() { return tree_; }
    BT_Path &path() { return path_; }

    T *find(K *key) {
        p();
        T *e = do_find(key);
        v();
        return e;
    }
    T *find(Path &path, K *key) {
        pr();
        T *e = do_find(path, key);
        v();
        return e;
    }
    bool enqueue(T *element, K *key) {
        p();
        bool r = do_enqueue(element, key);
        v();
        return r;
    }
    bool dequeue(K *key) {
        p();
        bool r = do_dequeue(key);
        v();
        return r;
    }
    void scan(ScanFn fn, void *a, void *b) {
        p();
        do_scan(fn, a, b);
        v();
    }

    T *do_find(K *key) { return do_find(path_.path(), key); }
    T *do_find(Path &path, K *key) {
        T *e = static_cast<T *>(path_.locate_value(path, as_key(key)));
        if (e) take(e);
        return e;
    }

    // A none key means that the element is its own key. False, with nothing changed, when the key
    // is present.
    bool do_enqueue(T *element, K *key) { return do_enqueue(path_.path(), element, key); }
    bool do_enqueue(Path &path, T *element, K *key) {
        void *k = key ? as_key(key) : static_cast<void *>(element);
        if (path_.locate_value(path, k)) return false;
        if (!path_.insert_element(path, element)) return false;
        take(element);
        return true;
    }

    bool do_dequeue(K *key) { return do_dequeue(path_.path(), key); }
    bool do_dequeue(Path &path, K *key) {
        T *e = static_cast<T *>(path_.locate_value(path, as_key(key)));
        if (!e) return false;
        path_.delete_element(path);
        release(e);
        return true;
    }

    T *do_get(K *key) { return do_get(path_.path(), key); }
    T *do_get(Path &path, K *key) {
        T *e = static_cast<T *>(path_.locate_value(path, as_key(key)));
        if (e) {
            take(e);
            return e;
        }
        if constexpr (Traits::creatable) {
            T *made = Traits::create(key);
            if (!made) {
                fatal(string::format("No storage for creation of %s %s", Traits::type_name(),
                                     Traits::key_text(key).c_str()));
            }
            // Making the element may have changed the tree (an element that names others), which
            // leaves the located gap stale: locate again.
            if (!path_.insert_element(path, made)) {
                T *other = static_cast<T *>(path_.locate_value(path, as_key(key)));
                if (other) {
                    delete made;
                    take(other);
                    return other;
                }
                path_.insert_element(path, made);
            }
            take(made);  // the tree's reference
            take(made);  // the caller's
            return made;
        } else {
            string msg = string::format("Invalid use of get function for %s %s", Traits::type_name(),
                                        Traits::key_text(key).c_str());
            dprintfx(D_ALWAYS, 0, "%s.\n", msg.c_str());
            raise(SIGBUS);
            fatal(msg);
        }
    }

    // Visits every element in key order; with no function each element's print line is written.
    void do_scan(ScanFn fn, void *a, void *b) { do_scan(path_.path(), fn, a, b); }
    void do_scan(Path &path, ScanFn fn, void *a, void *b) {
        for (void *e = path_.locate_first(path); e; e = path_.locate_next(path)) {
            if (fn)
                fn(static_cast<T *>(e), a, b);
            else
                Traits::print(static_cast<T *>(e));
        }
    }

private:
    static void *as_key(K *key) { return const_cast<void *>(static_cast<const void *>(key)); }
    static void take(T *e) {
        if constexpr (Traits::counted) e->get_ref(nullptr);
    }
    static void release(T *e) {
        if constexpr (Traits::counted) e->rel_ref(nullptr);
    }
    [[noreturn]] static void fatal(const string &msg) {
        _zvexcept_File = "lib/util/BTreeManager";
        _zvexcept_Line = 320;
        _zvexcept_Exit = 1;
        zvexcept("%s", msg.c_str());
    }

    BT_Path path_;
    BTree tree_;
};

#endif
