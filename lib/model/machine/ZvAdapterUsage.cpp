#include "model/machine/ZvAdapterUsage.h"

#include "model/machine/MachineAttr.h"

#define AU_ATTR(n, m) ZVM_MEMBER(n, m, 0)

const ContextAttr ZvAdapterUsage::attrs_[] = {
    AU_ATTR(AU_ADAPTER_NAME, &ZvAdapterUsage::adapter_name_),
    AU_ATTR(AU_PROTOCOL, &ZvAdapterUsage::protocol_),
    AU_ATTR(AU_INTERFACE_ADDRESS, &ZvAdapterUsage::interface_address_),
    AU_ATTR(AU_IP_MODE, &ZvAdapterUsage::ip_mode_),
    AU_ATTR(AU_EXCLUSIVE, &ZvAdapterUsage::exclusive_),
    AU_ATTR(AU_INSTANCE, &ZvAdapterUsage::instance_),
    AU_ATTR(AU_WINDOW, &ZvAdapterUsage::window_),
    AU_ATTR(AU_MEMORY, &ZvAdapterUsage::memory_),
    AU_ATTR(AU_RCXT_BLOCKS, &ZvAdapterUsage::rcxt_blocks_),
    AU_ATTR(AU_TEXT1, &ZvAdapterUsage::text1_),
    AU_ATTR(AU_TEXT2, &ZvAdapterUsage::text2_),
    AU_ATTR(AU_SWITCH1, &ZvAdapterUsage::switch1_),
    AU_ATTR(AU_SWITCH2, &ZvAdapterUsage::switch2_),
    AU_ATTR(AU_SWITCH3, &ZvAdapterUsage::switch3_),
};
const ContextAttrTable ZvAdapterUsage::table_ = {attrs_, sizeof(attrs_) / sizeof(attrs_[0]), nullptr};

const ContextAttrTable *ZvAdapterUsage::attrTable() const { return &table_; }

void ZvAdapterUsage::copyTo(ZvAdapterUsage &o) const {
    o.adapter_name_ = adapter_name_;
    o.protocol_ = protocol_;
    o.interface_address_ = interface_address_;
    o.ip_mode_ = ip_mode_;
    o.exclusive_ = exclusive_;
    o.instance_ = instance_;
    o.window_ = window_;
    o.memory_ = memory_;
    o.rcxt_blocks_ = rcxt_blocks_;
    o.text1_ = text1_;
    o.text2_ = text2_;
    o.switch1_ = switch1_;
    o.switch2_ = switch2_;
    o.switch3_ = switch3_;
}
