// Accessors for attribute tables: ZV_ATTR(spec, &Class::member) makes the table row that reads the
// member into a new element and stores an element into it, by the member's type; for a number or
// a text also the row's straight route between the member and the stream.
//
// Member types: int, unsigned int, long long, double, string, LazyText, LazyVector, Vector<string>,
// Vector<int>, Vector<long long>, Vector<unsigned long long>, SimpleVector<string>, SimpleVector<int>, and
// pointers to a context class (the object holds one reference on it; the stream carries the object itself).
#ifndef ZV_MODEL_CONTEXTATTRACCESS_H
#define ZV_MODEL_CONTEXTATTRACCESS_H

#include <type_traits>

#include "model/core/Context.h"
#include "model/core/LazyList.h"
#include "model/core/LazyText.h"
#include "model/core/LazyVector.h"

namespace zvattr {

template <auto M>
struct MemberOf;
template <class C, class T, T C::*M>
struct MemberOf<M> {
    using Class = C;
    using Type = T;
};

inline Element *make(const int &v) { return Element::allocate_int(v); }
inline Element *make(const unsigned int &v) { return Element::allocate_int(static_cast<int>(v)); }
inline Element *make(const long long &v) { return Element::allocate_int64(v); }
inline Element *make(const double &v) { return Element::allocate_float(v); }
inline Element *make(const string &v) { return Element::allocate_string(v); }
inline Element *make(const LazyText &v) { return Element::allocate_string(v.str()); }
inline Element *make(const Vector<string> &v) { return Element::allocate_array(v); }
inline Element *make(const Vector<int> &v) { return Element::allocate_array(v); }
inline Element *make(const Vector<long long> &v) { return Element::allocate_array(v); }
// Unsigned 64-bit amounts travel as the 64-bit array, bit for bit.
inline Element *make(const Vector<unsigned long long> &v) {
    Vector<long long> t;
    for (int i = 0; i < v.size(); i++) t.insert(static_cast<long long>(v[i]));
    return Element::allocate_array(t);
}
// The configuration's lists are plain SimpleVectors; they travel as arrays all the same.
inline Element *make(const SimpleVector<string> &v) {
    Vector<string> t;
    t.insert(v);
    return Element::allocate_array(t);
}
inline Element *make(const SimpleVector<int> &v) {
    Vector<int> t;
    t.insert(v);
    return Element::allocate_array(t);
}
template <class T>
Element *make(const LazyVector<T> &v) {
    return make(v.get());
}

inline bool store(int &f, Element *e) { return e->to_int(f); }
inline bool store(unsigned int &f, Element *e) {
    int v;
    if (!e->to_int(v)) return false;
    f = static_cast<unsigned int>(v);
    return true;
}
inline bool store(long long &f, Element *e) { return e->to_int64(f); }
inline bool store(double &f, Element *e) { return e->to_float(f); }
inline bool store(string &f, Element *e) {
    if (e->type() != ZV_STRING_TYPE) return false;
    e->to_string(f);
    return true;
}
inline bool store(LazyText &f, Element *e) {
    if (e->type() != ZV_STRING_TYPE) return false;
    string s;
    e->to_string(s);
    f = s;
    return true;
}
inline bool store(Vector<unsigned long long> &f, Element *e) {
    Vector<long long> tmp;
    if (!e->to_vector(tmp)) return false;
    f.clear();
    for (int i = 0; i < tmp.size(); i++) f.insert(static_cast<unsigned long long>(tmp[i]));
    return true;
}
template <class T>
bool store(LazyVector<T> &f, Element *e) {
    Vector<T> tmp;
    if (!e->to_vector(tmp)) return false;
    f = tmp;
    return true;
}
template <class T>
bool store(Vector<T> &f, Element *e) {
    Vector<T> tmp;
    if (!e->to_vector(tmp)) return false;
    f = tmp;
    return true;
}
template <class T>
bool store(SimpleVector<T> &f, Element *e) {
    Vector<T> tmp;
    if (!e->to_vector(tmp)) return false;
    f.clear();
    f.insert(tmp);
    return true;
}

// Makes field hold c: a reference is taken on c, the one on the object it replaces given back.
template <class T>
void hold(T *&field, T *c) {
    if (c == field) return;
    if (c) c->get_ref(nullptr);
    T *old = field;
    field = c;
    if (old) old->rel_ref(nullptr);
}

// Replaces a nested object from a received element when accept takes it (see hold).
bool store_context(Context *&field, Element *e, bool (*accept)(Context *));
void release_context(Context *&field);

template <class T>
struct IsLazyList : std::false_type {};
template <class T>
struct IsLazyList<LazyList<T>> : std::true_type {};

template <auto M>
Element *get(Context *c) {
    using C = typename MemberOf<M>::Class;
    using T = typename MemberOf<M>::Type;
    C *o = static_cast<C *>(c);
    if constexpr (IsLazyList<T>::value) {
        auto *l = (o->*M).peek();
        return l ? l : T::emptyForm();  // written as an empty list while none is made
    } else if constexpr (std::is_pointer_v<T>) {
        return o->*M;  // the nested object itself (or none)
    } else {
        return make(o->*M);
    }
}

template <class P>
bool accept_as(Context *c) {
    return dynamic_cast<P>(c) != nullptr;
}

template <auto M>
bool set(Context *c, Element *e) {
    using C = typename MemberOf<M>::Class;
    using T = typename MemberOf<M>::Type;
    C *o = static_cast<C *>(c);
    if (!e) return false;
    if constexpr (IsLazyList<T>::value) {
        auto *l = dynamic_cast<typename T::List *>(e);
        return l && (o->*M).take(l);
    } else if constexpr (std::is_pointer_v<T>) {
        Context *field = o->*M;
        if (!store_context(field, e, &accept_as<T>)) return false;
        o->*M = static_cast<T>(field);
        return true;
    } else {
        return store(o->*M, e);
    }
}

// What a read of a nested object goes into.
template <auto M>
Element *target(Context *c) {
    using C = typename MemberOf<M>::Class;
    using T = typename MemberOf<M>::Type;
    if constexpr (IsLazyList<T>::value)
        return (static_cast<C *>(c)->*M).readTarget();
    else
        return get<M>(c);
}

// The element type of a member routed straight (see ContextAttr::put), or 0.
template <class T>
constexpr int plainKind() {
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned int>)
        return ZV_INT_TYPE;
    else if constexpr (std::is_same_v<T, long long>)
        return ZV_INT64_TYPE;
    else if constexpr (std::is_same_v<T, double>)
        return ZV_FLOAT_TYPE;
    else if constexpr (std::is_same_v<T, string>)
        return ZV_STRING_TYPE;
    else
        return 0;
}

template <auto M>
constexpr int kindOf() {
    return plainKind<typename MemberOf<M>::Type>();
}

// One value's body on the stream (Context.cpp: this header stays free of the stream's).
bool route_value(ZvStream &s, int &v);
bool route_value(ZvStream &s, long long &v);
bool route_value(ZvStream &s, double &v);
bool route_value(ZvStream &s, string &v);

// The element form of make(member), written without the element.
template <auto M>
bool put(Context *c, ZvStream &s) {
    using C = typename MemberOf<M>::Class;
    using T = typename MemberOf<M>::Type;
    T &f = static_cast<C *>(c)->*M;
    int t = plainKind<T>();
    if (!route_value(s, t)) return false;
    if constexpr (std::is_same_v<T, unsigned int>) {
        int v = static_cast<int>(f);
        return route_value(s, v);
    } else {
        return route_value(s, f);
    }
}

// The body of an element of the member's own kind, read into it; a failed read leaves it as it was.
template <auto M>
bool take(Context *c, ZvStream &s) {
    using C = typename MemberOf<M>::Class;
    using T = typename MemberOf<M>::Type;
    T &f = static_cast<C *>(c)->*M;
    if constexpr (std::is_same_v<T, unsigned int>) {
        int v = 0;
        if (!route_value(s, v)) return false;
        f = static_cast<unsigned int>(v);
        return true;
    } else if constexpr (std::is_same_v<T, string>) {
        return route_value(s, f);  // assigns only a whole text
    } else {
        T v{};
        if (!route_value(s, v)) return false;
        f = v;
        return true;
    }
}

// The row's put (write) or take, or null for a member of another kind.
template <auto M, bool write>
constexpr bool (*directRoute())(Context *, ZvStream &) {
    if constexpr (kindOf<M>() == 0)
        return nullptr;
    else if constexpr (write)
        return &put<M>;
    else
        return &take<M>;
}

}  // namespace zvattr

// A table row sent only by the writers and to the readers given (0: any).
#define ZV_ATTR_ROUTED(spec, member, writers, readers)                                      \
    {                                                                                       \
        spec, #spec, &zvattr::get<member>, &zvattr::set<member>, writers, readers, nullptr, \
            zvattr::directRoute<member, true>(), zvattr::directRoute<member, false>(),      \
            zvattr::kindOf<member>()                                                        \
    }
// A table row sent on every route.
#define ZV_ATTR(spec, member) ZV_ATTR_ROUTED(spec, member, 0, 0)
// A row for a list the object keeps (a ContextList member held by pointer): readers decode into it.
#define ZV_ATTR_LIST_ROUTED(spec, member, writers, readers)                                                 \
    {                                                                                                       \
        spec, #spec, &zvattr::get<member>, &zvattr::set<member>, writers, readers, &zvattr::target<member>, \
            nullptr, nullptr, 0                                                                             \
    }
#define ZV_ATTR_LIST(spec, member) ZV_ATTR_LIST_ROUTED(spec, member, 0, 0)
// A row with its own reader and writer functions.
#define ZV_ATTR_FN_ROUTED(spec, getter, setter, writers, readers) \
    { spec, #spec, (getter), (setter), writers, readers, nullptr, nullptr, nullptr, 0 }
#define ZV_ATTR_FN(spec, getter, setter) ZV_ATTR_FN_ROUTED(spec, getter, setter, 0, 0)

#endif
