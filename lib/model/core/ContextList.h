// A routable list of data-model objects that is itself a context, so that a whole list travels
// as one attribute of another object.
//
// Tagged form: 5004 (when the peer's version is unknown or at least 100) and 5003, each with an
// integer element, 5002 with the stream's list mode, then 5001 followed by key and object for
// every object whose enableRoute() is non-zero, closed by the string element
// ".end of context list.", then the end of the context (4001).
// Compact form (routeFastPath): the same settings as bare integers, a count, then per object its
// key, its sub-type and its own compact form.
#ifndef ZV_MODEL_CONTEXTLIST_H
#define ZV_MODEL_CONTEXTLIST_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "log/dprintf.h"
#include "model/core/Context.h"
#include "model/core/ContextLockGuard.h"
#include "util/UiList.h"

class ZvStream;

// Helpers shared by every instance (defined in ContextList.cpp).
namespace zvlist {
// The list words the stream keeps while lists are routed, and the peer's protocol version
// (-1: none known).
int &listMode(ZvStream &s);
int &listLocateSetting(ZvStream &s);
int &listOwnsSetting(ZvStream &s);
int peerVersion(ZvStream &s);
extern const char *const kEndMarker;  // ".end of context list."
bool writeInt(ZvStream &s, int v);
bool readInt(ZvStream &s, int &v);
bool writeIntElement(ZvStream &s, int v);
bool isEndMarker(Element *key);
void release(Element *e);
bool decodeFastHeader(ZvStream &s, int &locate, int &owns, int &mode);

// Kept while a relay reads records it passes on as their bytes: where each list's locate word
// was read, and which of them a record dropped as empty lists. Those it would have written again
// as its empty form, whose locate word may differ from the one read.
struct LocateNotes {
    std::vector<std::pair<const void *, unsigned int>> read;  // list, offset of the word
    std::vector<std::pair<unsigned int, int>> dropped;        // offset, the empty form's word
};
extern thread_local LocateNotes *locate_notes;
void noteLocate(const void *list, ZvStream &s);
void noteDropped(const void *list, int empty_locate);
// Reads one element from a memory stream, and the bytes an encode of it inside a list would
// write: those read, but for the lists the read did not keep. False when the read fails.
bool decodeForList(ZvStream &in, Element *&e, std::string &bytes);

// Set for a kind whose matches(k) holds exactly when k is a string element whose text is that of
// the object's key(): a long list of it is searched by key text.
template <class Object>
struct MatchesByKeyText : std::false_type {};
// Set for a kind whose matches() holds for no key: a received object of it is always a new one,
// and the list is not walked for it.
template <class Object>
struct MatchesNothing : std::false_type {};

// The object of a list that a received key names, the first that matches() it: by a walk while
// the list is short; once it is long (a job of many steps), by key text for a kind that allows
// it, so that a list of n objects is read in about n steps instead of n * n / 2.
template <class Object>
class KeyFinder {
public:
    explicit KeyFinder(UiList<Object> &l) : list_(l) {}
    Object *find(Element *k) {
        if constexpr (MatchesNothing<Object>::value) return nullptr;
        if (!indexed_ && MatchesByKeyText<Object>::value && list_.count() >= kIndexFrom) build();
        if (indexed_) {
            if (!k || k->type() != ZV_STRING_TYPE) return nullptr;
            string t;
            auto it = by_text_.find(std::string(k->to_string(t).c_str()));
            return it == by_text_.end() ? nullptr : it->second;
        }
        typename UiList<Object>::cursor_t cur = nullptr;
        for (Object *o; (o = list_.next(cur)) != nullptr;)
            if (o->matches(k)) return o;
        return nullptr;
    }
    // An object joined the list's end.
    void added(Object *o) {
        if (indexed_) index(o);
    }

private:
    static constexpr int kIndexFrom = 64;
    void build() {
        indexed_ = true;
        typename UiList<Object>::cursor_t cur = nullptr;
        for (Object *o; (o = list_.next(cur)) != nullptr;) index(o);
    }
    void index(Object *o) {
        Element *key = o->key();
        string t;
        if (key && key->type() == ZV_STRING_TYPE) by_text_.emplace(std::string(key->to_string(t).c_str()), o);
        release(key);
    }
    UiList<Object> &list_;
    bool indexed_ = false;
    std::unordered_map<std::string, Object *> by_text_;
};
}  // namespace zvlist

template <class Object>
class ContextList : public Context {
public:
    ContextList() : ownsElements(1), locateElements(1) {}
    ~ContextList() override { clearList(); }

    int sub_type() const override { return ZV_CONTEXTLIST_TYPE; }

    int ownsElements;
    int locateElements;
    // Set by a program whose objects live by their references: a decode then reads the peer's
    // owns word and keeps the list's own, so a peer can never have live objects deleted.
    bool keepOwns = false;
    UiList<Object> list;

    int count() const { return list.count(); }
    Object *first(typename UiList<Object>::cursor_t &cur) {
        cur = nullptr;
        return list.next(cur);
    }
    Object *next(typename UiList<Object>::cursor_t &cur) { return list.next(cur); }

    // Appends an object the caller made; the list now holds it.
    void append(Object *o) { adopt(o); }

    // Empties the list: each object is deleted when the list owns its objects, else released.
    void clearList() {
        Object *o;
        while ((o = list.delete_first()) != nullptr) {
            actionOnDelete(o);
            if (ownsElements)
                delete o;
            else
                o->decr_ref();
        }
    }

    virtual void actionOnInsert(Object *) {}
    virtual void actionOnDelete(Object *) {}
    // Hook of the machine list: an object known to the program for a key it has not yet seen.
    virtual Object *locateForKey(Element *) { return nullptr; }

    bool route(ZvStream &s) override {
        if (!isDecodingStream(s)) return Context::route(s);
        int saved = zvlist::listMode(s);
        bool ok = Context::route(s);
        zvlist::listMode(s) = saved;
        return ok;
    }

    bool encode(ZvStream &s) override {
        int v = zvlist::peerVersion(s);
        int savedLocate = zvlist::listLocateSetting(s);
        zvlist::listLocateSetting(s) = 2;
        bool ok = true;
        if (v < 0 || v >= 100)
            ok = zvlist::writeInt(s, ZV_CONTEXTLIST_LOCATE) &&
                 zvlist::writeIntElement(s, chosen(savedLocate, locateElements));
        ok = ok && zvlist::writeInt(s, ZV_CONTEXTLIST_OWNS) &&
             zvlist::writeIntElement(s, chosen(zvlist::listOwnsSetting(s), ownsElements));
        ok =
            ok && zvlist::writeInt(s, ZV_CONTEXTLIST_MODE) && zvlist::writeIntElement(s, zvlist::listMode(s));
        ok = ok && zvlist::writeInt(s, ZV_CONTEXTLIST_ELEMENTS);
        typename UiList<Object>::cursor_t cur = nullptr;
        Object *o;
        while (ok && (o = list.next(cur)) != nullptr) {
            if (!sends(s, o)) continue;
            Element *k = o->key();
            ok = Element::route_encode(s, k);
            zvlist::release(k);
            if (!ok) break;
            {
                ContextLockGuard hold(o->guardedByOwner() ? nullptr : o, ContextLockGuard::READ);
                ok = Element::route_encode(s, o);
            }
        }
        if (ok) {
            StringElement end(zvlist::kEndMarker);
            ok = Element::route_encode(s, &end);
        }
        ok = ok && zvlist::writeInt(s, ZV_END_OF_LIST);
        zvlist::listLocateSetting(s) = savedLocate;
        if (!ok)
            dprintfx(D_ALWAYS, 0, "%s: Failed to route %s (%d) in %s\n", dprintf_command(),
                     specification_name(ZV_CONTEXTLIST_ELEMENTS), ZV_CONTEXTLIST_ELEMENTS,
                     "ContextList::encode");
        return ok;
    }

    bool decode(ZV_Specification spec, ZvStream &s) override {
        if (spec == ZV_CONTEXTLIST_MODE) {
            Element *e = nullptr;
            if (!Element::route_decode(s, e)) return false;
            int m = 0;
            e->to_int(m);
            zvlist::release(e);
            zvlist::listMode(s) = m;
            if (m == 0) clearList();
            return true;
        }
        if (spec == ZV_CONTEXTLIST_LOCATE && zvlist::locate_notes) {
            bool ok = Context::decode(spec, s);
            if (ok) zvlist::noteLocate(this, s);
            return ok;
        }
        if (spec != ZV_CONTEXTLIST_ELEMENTS) return Context::decode(spec, s);
        int mode = zvlist::listMode(s);
        zvlist::KeyFinder<Object> finder(list);
        for (;;) {
            Element *k = nullptr;
            if (!Element::route_decode(s, k)) return false;
            if (zvlist::isEndMarker(k)) {
                zvlist::release(k);
                return true;
            }
            Object *target = mode == 1 ? finder.find(k) : nullptr;
            Object *located = nullptr;
            if (!target) {
                target = located = locateForKey(k);
                if (target) adopt(target);
            }
            Element *e = target;
            bool ok = Element::route_decode(s, e);
            zvlist::release(k);
            if (!ok) return false;
            if (located) finder.added(located);
            if (!target) {
                Object *o = dynamic_cast<Object *>(e);
                if (!o) {
                    dprintfx(D_ALWAYS, 0, "ContextList: received %s where another kind was expected\n",
                             Element::type_to_string(e->sub_type()));
                    zvlist::release(e);
                    return false;
                }
                adopt(o);
                finder.added(o);
            }
        }
    }

    Element *fetch(ZV_Specification spec) override {
        if (spec == ZV_CONTEXTLIST_OWNS) return Element::allocate_int(ownsElements);
        if (spec == ZV_CONTEXTLIST_LOCATE) return Element::allocate_int(locateElements);
        dprintfx(D_ALWAYS | D_NLS, 0, 32, 7, "%s: 2539-591 %s (%d) not recognized by fetch()\n",
                 dprintf_command(), specification_name(spec), static_cast<int>(spec));
        return nullptr;
    }
    using Context::fetch;
    bool directField(int) const override { return false; }

    bool insert(ZV_Specification spec, Element *e) override {
        if (spec == ZV_CONTEXTLIST_ELEMENTS) {
            dprintfx(D_ALWAYS, 0, "ContextList::insert: the elements are never inserted\n");
            abort();
        }
        int v = 0;
        if (spec == ZV_CONTEXTLIST_OWNS && e && e->to_int(v)) {
            if (!keepOwns) ownsElements = v;
        } else if (spec == ZV_CONTEXTLIST_LOCATE && e && e->to_int(v)) {
            locateElements = v;
        } else if (spec != ZV_CONTEXTLIST_OWNS && spec != ZV_CONTEXTLIST_LOCATE) {
            fprintf(stderr,
                    "%s (%d) not recognized by int ContextList<Object>::insert(ZV_Specification, Element*)\n",
                    specification_name(spec), static_cast<int>(spec));
            dprintfx(D_ALWAYS | D_NLS, 0, 32, 8, "%s: 2539-592 %s (%d) not recognized by insert()\n",
                     dprintf_command(), specification_name(spec), static_cast<int>(spec));
        }
        zvlist::release(e);
        return true;
    }

    bool routeFastPath(ZvStream &s) override {
        return isDecodingStream(s) ? decodeFastPath(s) : encodeFastPath(s);
    }

    virtual bool encodeFastPath(ZvStream &s) {
        int v = zvlist::peerVersion(s);
        int savedLocate = zvlist::listLocateSetting(s);
        zvlist::listLocateSetting(s) = 2;
        bool ok = true;
        if (v < 0 || v >= 100) ok = zvlist::writeInt(s, chosen(savedLocate, locateElements));
        ok = ok && zvlist::writeInt(s, chosen(zvlist::listOwnsSetting(s), ownsElements));
        ok = ok && zvlist::writeInt(s, zvlist::listMode(s));
        int n = 0;
        typename UiList<Object>::cursor_t cur = nullptr;
        Object *o;
        while ((o = list.next(cur)) != nullptr)
            if (sends(s, o)) n++;
        ok = ok && zvlist::writeInt(s, n);
        cur = nullptr;
        while (ok && (o = list.next(cur)) != nullptr) {
            if (!sends(s, o)) continue;
            Element *k = o->key();
            ok = Element::route_encode(s, k);
            zvlist::release(k);
            ok = ok && zvlist::writeInt(s, o->sub_type());
            if (!ok) break;
            {
                ContextLockGuard hold(o->guardedByOwner() ? nullptr : o, ContextLockGuard::READ);
                ok = o->routeFastPath(s);
            }
        }
        zvlist::listLocateSetting(s) = savedLocate;
        return ok;
    }

    virtual bool decodeFastPath(ZvStream &s) {
        int mode = 1;
        int owns = ownsElements;
        bool ok = zvlist::decodeFastHeader(s, locateElements, owns, mode);
        if (!keepOwns) ownsElements = owns;
        zvlist::listMode(s) = mode;
        if (!ok) return false;
        if (mode == 0) clearList();
        int n = 0;
        if (!zvlist::readInt(s, n)) return false;
        zvlist::KeyFinder<Object> finder(list);
        for (int i = 0; i < n; i++) {
            Element *k = nullptr;
            int type = 0;
            if (!Element::route_decode(s, k)) return false;
            if (!zvlist::readInt(s, type)) {
                zvlist::release(k);
                return false;
            }
            Object *target = mode == 1 ? finder.find(k) : nullptr;
            bool fresh = false;
            if (!target && locateElements) {
                target = locateForKey(k);
                fresh = target != nullptr;
            }
            if (!target) {
                Context *c = Context::allocate_context(type);
                target = dynamic_cast<Object *>(c);
                if (!target) {
                    // The transfer cannot go on without an object to read into.
                    dprintfx(D_ALWAYS, 0, "ContextList: no object of class %d to receive into\n", type);
                    zvlist::release(c);
                    zvlist::release(k);
                    return false;
                }
                fresh = true;
            }
            zvlist::release(k);
            if (!target->routeFastPath(s)) {
                if (fresh) zvlist::release(target);
                return false;
            }
            if (fresh) {
                adopt(target);
                finder.added(target);
            }
        }
        return true;
    }

private:
    static bool isDecodingStream(ZvStream &s);
    // An object goes when it and the writer's filter both let it.
    static bool sends(ZvStream &s, Object *o) {
        if (!o->enableRoute()) return false;
        RouteFilter *f = RouteFilterScope::current(s);
        return !f || f->enableRoute(o);
    }
    static int chosen(int setting, int own) { return setting == 2 ? own : (setting != 0 ? 1 : 0); }
    void adopt(Object *o) {
        list.insert_last(o);
        actionOnInsert(o);
        o->incr_ref();
    }
};

namespace zvlist {
bool isDecoding(ZvStream &s);
}

template <class Object>
bool ContextList<Object>::isDecodingStream(ZvStream &s) {
    return zvlist::isDecoding(s);
}

#endif
