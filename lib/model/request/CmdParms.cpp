/*
 * Supplies the part common to the command records: creation through a replaceable hook, defaults,
 * the root attribute table and a log line. Derived records name this table as their parent.
 */
#include "model/request/CmdParms.h"

#include <ctime>

#include "model/core/ContextAttrAccess.h"
#include "model/request/RemoteCmdParms.h"

// Set to null before any code runs, so a hook registered during static initialisation is not
// overwritten.
CmdParms *(*CmdParms::_allocFcn)() = nullptr;

CmdParms *CmdParms::allocate() { return _allocFcn ? _allocFcn() : new CmdParms(); }

CmdParms::CmdParms()
    : cmd_type(0),
      cmd_number(0),
      user_id(-1),
      request_time(0),
      check_words(0, 5),
      remote_parms(nullptr),
      data_mask(0) {
    // The record is stamped with its creation time in seconds, replacing the 0 from the
    // initialiser list.
    request_time = static_cast<int>(time(nullptr));
}

CmdParms::~CmdParms() {
    if (remote_parms) remote_parms->rel_ref(nullptr);
}

namespace {
const ContextAttr kCmdParmsAttrs[] = {
    ZV_ATTR(ZV_CMD_TYPE, &CmdParms::cmd_type),
    ZV_ATTR(ZV_CMD_NUMBER, &CmdParms::cmd_number),
    ZV_ATTR(ZV_CMD_USER_NAME, &CmdParms::user_name),
    ZV_ATTR(ZV_CMD_USER_ID, &CmdParms::user_id),
    ZV_ATTR(ZV_CMD_REQUEST_TIME, &CmdParms::request_time),
    ZV_ATTR(ZV_CMD_CHECK_WORDS, &CmdParms::check_words),
    ZV_ATTR(ZV_CMD_REMOTE_PARMS, &CmdParms::remote_parms),
    ZV_ATTR(ZV_CMD_DATA_MASK, &CmdParms::data_mask),
};
}  // namespace

const ContextAttrTable CmdParms::attr_table = {kCmdParmsAttrs,
                                               sizeof(kCmdParmsAttrs) / sizeof(kCmdParmsAttrs[0]), nullptr};

// The destructor releases one reference on remote_parms, so a plain pointer assignment here would
// upset the count.
void CmdParms::setRemoteParms(RemoteCmdParms *r) { zvattr::hold(remote_parms, r); }

string &CmdParms::printData(string &s) {
    s = string::format("%s: command %d, type %d, user %s (%d), time %d", type_name(), cmd_number, cmd_type,
                       user_name.c_str(), user_id, request_time);
    return s;
}
