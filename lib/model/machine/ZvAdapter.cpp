#include "model/machine/ZvAdapter.h"

#include "model/core/ContextAttrAccess.h"
#include "model/machine/ZvAdapterUsage.h"
#include "config/ZvConfig.h"

const ContextAttr ZvAdapter::attr_rows[] = {
    ZV_ATTR(ZV_ADAPTER_NAME, &ZvAdapter::name_),
    ZV_ATTR(ZV_ADAPTER_NETWORK_TYPE, &ZvAdapter::network_type_),
    ZV_ATTR(ZV_ADAPTER_INTERFACE_NAME, &ZvAdapter::interface_name_),
    ZV_ATTR(ZV_ADAPTER_INTERFACE_ADDRESS, &ZvAdapter::interface_address_),
    ZV_ATTR(ZV_ADAPTER_MULTILINK_ADDRESS, &ZvAdapter::multilink_address_),
    ZV_ATTR(ZV_ADAPTER_MULTILINK_LIST, &ZvAdapter::multilink_list_),
    ZV_ATTR(ZV_ADAPTER_MCM_ID, &ZvAdapter::mcm_id_),
    ZV_ATTR(ZV_ADAPTER_EXCLUSIVE, &ZvAdapter::exclusive_),
    ZV_ATTR(ZV_ADAPTER_USES, &ZvAdapter::uses_),
    ZV_ATTR(ZV_ADAPTER_MAX_USES, &ZvAdapter::max_uses_),
};
const ContextAttrTable ZvAdapter::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

ZvAdapter::ZvAdapter()
    : network_type_("ethernet"), mcm_id_(-1), config_generation_(0), exclusive_(0), uses_(2, 3), max_uses_(-1) {
    config_generation_ = ZvConfig::global_config_count;
}

ZvAdapter::ZvAdapter(const string &name) : ZvAdapter() { name_ = name; }


bool ZvAdapter::matches(Element *e) {
    if (!e) return false;
    string k;
    e->to_string(k);
    return k == name_;
}

bool ZvAdapter::isCurrent() const { return config_generation_ == ZvConfig::global_config_count; }
void ZvAdapter::makeCurrent() { config_generation_ = ZvConfig::global_config_count; }
void ZvAdapter::markNotCurrent() { config_generation_ = ZvConfig::global_config_count - 1; }

int ZvAdapter::uses(int mpl) const {
    if (mpl < 0 || mpl >= uses_.size()) return 0;
    const Vector<int> &u = uses_;
    return u[mpl];
}

int ZvAdapter::canService(int wanted, int when, int mpl) const {
    if (wanted <= 0) return 0;
    if (exclusive_ && when == WHEN_NOW) return 0;
    if (max_uses_ < 0) return wanted;
    int room = when == WHEN_IDEAL ? max_uses_ : max_uses_ - uses(mpl);
    if (room < 0) room = 0;
    return wanted < room ? wanted : room;
}

bool ZvAdapter::take(const ZvAdapterUsage *usage, int mpl) {
    if (mpl < 0) mpl = 0;
    if (exclusive_) return false;
    bool wants_exclusive = usage && usage->exclusive();
    if (wants_exclusive && uses(mpl) > 0) return false;
    if (max_uses_ >= 0 && uses(mpl) >= max_uses_) return false;
    uses_[mpl] = uses(mpl) + 1;
    if (wants_exclusive) exclusive_ = 1;
    return true;
}

void ZvAdapter::release(const ZvAdapterUsage *usage, int mpl) {
    if (mpl < 0) mpl = 0;
    if (uses(mpl) > 0) uses_[mpl] = uses(mpl) - 1;
    if (usage && usage->exclusive()) exclusive_ = 0;
}

string ZvAdapter::to_text() const {
    string t;
    t.sprintf("%s uses %d x %s", name_.c_str(), uses(0), isCurrent() ? "isCurrent" : "notCurrent");
    return t;
}
