/*
 * Ties a pair of daemon lists to one remote cluster record, on which it holds a reference from
 * cluster(c) until it is replaced or the usage is destroyed. Its key is read from the remote
 * record each time, so it follows a change of that name.
 */
#include "config/ZvMClusterUsage.h"

#include "config/ZvMCluster.h"
#include "model/core/ContextAttrAccess.h"

ZvMClusterUsage *(*ZvMClusterUsage::_allocFcn)() = nullptr;

ZvMClusterUsage *ZvMClusterUsage::allocate() { return _allocFcn ? _allocFcn() : new ZvMClusterUsage(); }

ZvMClusterUsage::ZvMClusterUsage() : inbound(0, 5), outbound(0, 5), cluster_(nullptr) {}

ZvMClusterUsage::~ZvMClusterUsage() {
    Context *c = cluster_;
    zvattr::release_context(c);
    cluster_ = nullptr;
}

// The helpers work on a Context pointer, so the field goes through a local one and is cast back.
// Null drops the present record.
void ZvMClusterUsage::cluster(ZvMCluster *c) {
    Context *field = cluster_;
    if (c)
        zvattr::store_context(field, c, [](Context *) { return true; });
    else
        zvattr::release_context(field);
    cluster_ = static_cast<ZvMCluster *>(field);
}

string ZvMClusterUsage::clusterName() const { return cluster_ ? cluster_->name : string(""); }

Element *ZvMClusterUsage::key() { return Element::allocate_string(clusterName()); }

// A usage with no remote record has the empty name, so an empty text matches it.
bool ZvMClusterUsage::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == clusterName();
}

// A friend of the class, which lets the table below reach the private cluster_ member.
struct ZvMClusterUsageRows {
    static constexpr auto cluster = &ZvMClusterUsage::cluster_;
};

namespace {
const ContextAttr kUsageAttrs[] = {
    ZV_ATTR(ZV_MCU_CLUSTER, ZvMClusterUsageRows::cluster),
    ZV_ATTR(ZV_MCU_INBOUND, &ZvMClusterUsage::inbound),
    ZV_ATTR(ZV_MCU_OUTBOUND, &ZvMClusterUsage::outbound),
};
}  // namespace

const ContextAttrTable ZvMClusterUsage::attr_table = {kUsageAttrs,
                                                      sizeof(kUsageAttrs) / sizeof(kUsageAttrs[0]), nullptr};
