// Objects of one type, each paired with an attribute record of another. Lookups that come in list
// order find their pair at the first comparison, because find searches round from the cursor.
#ifndef ZV_UTIL_ATTRIBUTEDLIST_H
#define ZV_UTIL_ATTRIBUTEDLIST_H

#include "util/UiList.h"

template <class Object, class Attribute>
class AttributedList {
public:
    struct AttributedAssociation {
        AttributedAssociation(Object *o = nullptr, Attribute *a = nullptr) : object(o), attribute(a) {}
        Object *object;
        Attribute *attribute;
    };
    typedef UiLink<AttributedAssociation> *cursor_t;

    AttributedList() {}
    AttributedList(const AttributedList &) = delete;
    AttributedList &operator=(const AttributedList &) = delete;
    // The associations are the list's; the objects and attributes belong to whoever added them.
    virtual ~AttributedList() {
        while (AttributedAssociation *a = list.delete_first()) delete a;
    }

    // Appends an association of o with a; cur is left on it.
    AttributedAssociation *add(Object *o, Attribute *a, cursor_t &cur) {
        AttributedAssociation *as = new AttributedAssociation(o, a);
        list.insert_last(as, cur);
        return as;
    }

    // Whether o (by identity) has an association; true leaves cur on it. The search starts at the
    // cursor (the first association for a none cursor) and wraps round once.
    bool find(Object &o, cursor_t &cur) {
        if (list.count() == 0) return false;
        if (!cur) list.next(cur);
        cursor_t start = cur;
        for (;;) {
            if (cur->element->object == &o) return true;
            if (!list.next(cur)) {
                cur = nullptr;
                list.next(cur);
            }
            if (cur == start) return false;
        }
    }

    // The same on the list's own cursor.
    bool find(Object &o) { return find(o, list.get_cur()); }

    Attribute *attribute(cursor_t cur) const { return cur ? cur->element->attribute : nullptr; }
    Object *object(cursor_t cur) const { return cur ? cur->element->object : nullptr; }
    int count() const { return list.count(); }

    UiList<AttributedAssociation> list;
};

#endif
