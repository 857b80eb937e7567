/*
 * Holds what a step needs of a resource and its scheduling state at each level, plus the list that
 * owns references to such requirements. The state list grows only on writes; reads outside it
 * answer NOT_SCHEDULING. The list keeps names unique through add, which replaces in place.
 */
#include "model/machine/ZvResourceReq.h"

#include "model/core/ContextAttrAccess.h"

const ContextAttr ZvResourceReq::attr_rows[] = {
    ZV_ATTR(ZV_RESOURCEREQ_NAME, &ZvResourceReq::name_),
    ZV_ATTR(ZV_RESOURCEREQ_AMOUNT, &ZvResourceReq::amount_),
    ZV_ATTR(ZV_RESOURCEREQ_STATES, &ZvResourceReq::states_),
};
const ContextAttrTable ZvResourceReq::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                    nullptr};

int ZvResourceReq::state(int mpl) const {
    if (mpl < 0 || mpl >= states_.size()) return NOT_SCHEDULING;
    const Vector<int> &s = states_;
    return s[mpl];
}

void ZvResourceReq::state(int mpl, int s) {
    if (mpl < 0) return;
    // Fills the levels skipped over: with one level present, setting level 3 first writes
    // NOT_SCHEDULING to levels 1 and 2.
    for (int m = states_.size(); m < mpl; m++) states_[m] = NOT_SCHEDULING;
    states_[mpl] = s;
}

void ZvResourceReq::resetForPlacement() {
    // Must come before the clearing loop and the switch to level 0, or the state in effect would
    // be lost. A second reset with no new state in between saves 0.
    saved_state_ = state(mpl_id_);
    for (int m = 0; m < states_.size(); m++) states_[m] = NOT_SCHEDULING;
    set_mpl_id(0);
}

ResourceReqList::~ResourceReqList() {
    for (int i = 0; i < reqs_.size(); i++) reqs_[i]->rel_ref(nullptr);
    reqs_.clear();
}

ZvResourceReq *ResourceReqList::at(int i) const {
    if (i < 0 || i >= reqs_.size()) return nullptr;
    const SimpleVector<ZvResourceReq *> &v = reqs_;
    return v[i];
}

ZvResourceReq *ResourceReqList::find(const string &name) const {
    for (int i = 0; i < reqs_.size(); i++)
        if (at(i)->name() == name) return at(i);
    return nullptr;
}

void ResourceReqList::add(ZvResourceReq *r) {
    if (!r) return;
    // The new reference is taken before the old one is dropped, so adding the object already in
    // the list cannot release its last reference.
    r->get_ref(nullptr);
    for (int i = 0; i < reqs_.size(); i++)
        if (reqs_[i]->name() == r->name()) {
            ZvResourceReq *old = reqs_[i];
            reqs_[i] = r;
            old->rel_ref(nullptr);
            return;
        }
    reqs_.insert(r);
}

bool ResourceReqList::remove(const string &name) {
    for (int i = 0; i < reqs_.size(); i++)
        if (reqs_[i]->name() == name) {
            ZvResourceReq *old = reqs_[i];
            reqs_.remove(i);
            old->rel_ref(nullptr);
            return true;
        }
    return false;
}

ZvResourceReq *ResourceReqList::traverse(ResourceReqFunctor &f) const {
    for (int i = 0; i < reqs_.size(); i++)
        if (!f(at(i))) return at(i);
    return nullptr;
}
