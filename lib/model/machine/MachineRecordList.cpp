/*
 * Holds counted references to records and streams them as numbered entries up to an end mark.
 * append takes the reference that clearItems gives back, and insert accepts the entries encode
 * writes.
 */
#include "model/machine/MachineRecordList.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

MachineRecordList::~MachineRecordList() { clearItems(); }

Context *MachineRecordList::at(int i) const {
    if (i < 0 || i >= items_.size()) return nullptr;
    const SimpleVector<Context *> &v = items_;
    return v[i];
}

void MachineRecordList::append(Context *c) {
    if (!c) return;
    c->get_ref(nullptr);
    items_.insert(c);
}

void MachineRecordList::clearItems() {
    for (int i = 0; i < items_.size(); i++)
        if (items_[i]) items_[i]->rel_ref(nullptr);
    items_.clear();
}

bool MachineRecordList::encode(ZvStream &s) {
    for (int i = 0; i < items_.size(); i++) {
        int n = ZV_RECORDLIST_ENTRY;
        // A failure stops before the end mark is written.
        if (!s.route(n) || !Element::route_encode(s, items_[i])) return false;
    }
    int end = ZV_END_OF_LIST;
    return s.route(end);
}

// A refused element is released here, so the caller must not release it again.
bool MachineRecordList::insert(ZV_Specification spec, Element *e) {
    Context *c = dynamic_cast<Context *>(e);
    if (static_cast<int>(spec) != ZV_RECORDLIST_ENTRY || !c) {
        zv_release_element(e);
        return false;
    }
    append(c);
    return true;
}
