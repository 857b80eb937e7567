#include "model/core/ScratchRecord.h"

#include <algorithm>

#include "log/dprintf.h"
#include "stream/ZvStream.h"

ScratchRecord::ScratchRecord(int sub_type) : record_(Context::allocate_context(sub_type)), arrived_(0, 5) {
    if (record_) record_->get_ref(nullptr);
}

ScratchRecord::~ScratchRecord() {
    if (record_) record_->rel_ref(nullptr);
}

bool ScratchRecord::decode(ZvStream &s) {
    if (!record_) {
        dprintfx(D_ALWAYS, 0, "ScratchRecord: no class to read the record into\n");
        return false;
    }
    arrived_.clear();
    record_->recordArrivals(&arrived_);
    Context::takeRefusedWrites();
    Context::takeRefusedValues();
    Element *e = record_;
    bool ok = Element::route_decode(s, e);
    refused_ = Context::takeRefusedWrites();
    values_refused_ = Context::takeRefusedValues();
    record_->recordArrivals(nullptr);
    return ok;
}

int ScratchRecord::applyTo(Context &target) const { return applyTo(target, -1); }

int ScratchRecord::applyTo(Context &target, int keep) const { return applyTo(target, {keep}); }

int ScratchRecord::applyTo(Context &target, std::initializer_list<int> keep) const {
    int taken = 0;
    if (!record_) return 0;
    for (int i = 0; i < arrived_.size(); i++) {
        if (std::find(keep.begin(), keep.end(), arrived_[i]) != keep.end()) continue;
        ZV_Specification spec = static_cast<ZV_Specification>(arrived_[i]);
        Element *e = record_->fetch(spec);
        if (!e) continue;
        if (target.insert(spec, e)) taken++;
    }
    return taken;
}
