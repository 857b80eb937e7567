#include "model/answer/ReturnData.h"

#include <ctime>

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "stream/RouteWord.h"

ReturnData *(*ReturnData::_allocFcn)() = nullptr;

ReturnData *ReturnData::allocate() { return _allocFcn ? _allocFcn() : new ReturnData(); }

ReturnData::ReturnData()
    : rc(1), socketport(-1), cmd(-1), return_type(0), flags(0), timestamp(0), records_writer(ZV_KIND_SCHEDD) {
    timestamp = static_cast<int>(time(nullptr));
}

ReturnData::~ReturnData() {}

namespace {
const ContextAttr kReturnDataAttrs[] = {
    ZV_ATTR(ZV_RD_RC, &ReturnData::rc),
    ZV_ATTR(ZV_RD_DESTHOST, &ReturnData::desthostname),
    ZV_ATTR(ZV_RD_TEXT2, &ReturnData::text2),
    ZV_ATTR(ZV_RD_SOCKETPORT, &ReturnData::socketport),
    ZV_ATTR(ZV_RD_CMD, &ReturnData::cmd),
    ZV_ATTR(ZV_RD_TYPE, &ReturnData::return_type),
    ZV_ATTR(ZV_RD_FLAGS, &ReturnData::flags),
    ZV_ATTR(ZV_RD_TIMESTAMP, &ReturnData::timestamp),
    ZV_ATTR(ZV_RD_MESSAGES, &ReturnData::messages),
};
}  // namespace

const ContextAttrTable ReturnData::attr_table = {
    kReturnDataAttrs, sizeof(kReturnDataAttrs) / sizeof(kReturnDataAttrs[0]), nullptr};

void ReturnData::logData() const {
    dprintfx(D_MUSTER, 0,
             "(DEVODA) ReturnData data members: rc = %d, desthostname = %s socketport = %d type = %d, cmd = "
             "%d flags = %d "
             "timestamp = %d\nmessages = %s\n",
             rc, desthostname.c_str(), socketport, return_type, cmd, flags, timestamp, messages.c_str());
}

unsigned int ReturnData::relayWord(int number) const {
    int w = records_writer == ZV_KIND_NEGOTIATOR ? ZV_KIND_NEGOTIATOR : ZV_KIND_SCHEDD;
    return zv_route_word(w, ZV_KIND_CLIENT, number);
}

unsigned int ReturnData::relayedWord(unsigned int word) {
    int w = zv_route_writer(word) == ZV_KIND_NEGOTIATOR ? ZV_KIND_NEGOTIATOR : ZV_KIND_SCHEDD;
    return zv_route_word(w, zv_route_reader(word), zv_route_number(word));
}
