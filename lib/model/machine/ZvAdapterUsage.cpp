/*
 * Ties the fields of a usage record to attribute numbers, so that generic code can read and write
 * them through the table, and copies one record's fields into another. A field that travels needs
 * its row here, and one that must survive a handover needs its line in the copy as well.
 */
#include "model/machine/ZvAdapterUsage.h"

#include "model/core/ContextAttrAccess.h"

const ContextAttr ZvAdapterUsage::attr_rows[] = {
    ZV_ATTR(ZV_ADAPTERUSAGE_ADAPTER_NAME, &ZvAdapterUsage::adapter_name_),
    ZV_ATTR(ZV_ADAPTERUSAGE_PROTOCOL, &ZvAdapterUsage::protocol_),
    ZV_ATTR(ZV_ADAPTERUSAGE_INTERFACE_ADDRESS, &ZvAdapterUsage::interface_address_),
    ZV_ATTR(ZV_ADAPTERUSAGE_IP_MODE, &ZvAdapterUsage::ip_mode_),
    ZV_ATTR(ZV_ADAPTERUSAGE_EXCLUSIVE, &ZvAdapterUsage::exclusive_),
    ZV_ATTR(ZV_ADAPTERUSAGE_INSTANCE, &ZvAdapterUsage::instance_),
    ZV_ATTR(ZV_ADAPTERUSAGE_WINDOW, &ZvAdapterUsage::window_),
    ZV_ATTR(ZV_ADAPTERUSAGE_MEMORY, &ZvAdapterUsage::memory_),
    ZV_ATTR(ZV_ADAPTERUSAGE_RCXT_BLOCKS, &ZvAdapterUsage::rcxt_blocks_),
    ZV_ATTR(ZV_ADAPTERUSAGE_TEXT1, &ZvAdapterUsage::text1_),
    ZV_ATTR(ZV_ADAPTERUSAGE_TEXT2, &ZvAdapterUsage::text2_),
    ZV_ATTR(ZV_ADAPTERUSAGE_SWITCH1, &ZvAdapterUsage::switch1_),
    ZV_ATTR(ZV_ADAPTERUSAGE_SWITCH2, &ZvAdapterUsage::switch2_),
    ZV_ATTR(ZV_ADAPTERUSAGE_SWITCH3, &ZvAdapterUsage::switch3_),
};
const ContextAttrTable ZvAdapterUsage::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                     nullptr};

// Overwrites all fourteen fields of the target, empty strings and defaults included, so nothing of
// its earlier values shows through. Only this class's own fields are assigned; the Context part of
// the target is left as it was.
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
