/*
 * Holds the common part of a command's answer and lets a relay pass on answers whose further
 * content it does not decode. decodeRelayed reads the fields of this class and keeps the rest as
 * raw words in relayed_tail; encode writes the fields afresh, then that tail unchanged, so a relay
 * can alter the fields but not the tail. relayedWord and relayWord build the route words for
 * reading and writing such an answer.
 */
#include "model/answer/ReturnData.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

ReturnData *(*ReturnData::_allocFcn)() = nullptr;

ReturnData *ReturnData::allocate() { return _allocFcn ? _allocFcn() : new ReturnData(); }

ReturnData::ReturnData()
    : rc(1), socketport(-1), cmd(-1), return_type(0), flags(0), timestamp(0), records_writer(ZV_KIND_SCHEDD) {
    // The time of creation stands until a decoded value replaces it.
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

// The reader and number are kept; a writer other than the negotiator is replaced by the schedd
// kind.
unsigned int ReturnData::relayedWord(unsigned int word) {
    int w = zv_route_writer(word) == ZV_KIND_NEGOTIATOR ? ZV_KIND_NEGOTIATOR : ZV_KIND_SCHEDD;
    return zv_route_word(w, zv_route_reader(word), zv_route_number(word));
}

namespace {

// Looks only in ReturnData's own table, so a subclass's attributes count as foreign and go into
// the tail.
bool ownAttribute(int spec) {
    for (int i = 0; i < ReturnData::attr_table.count; i++)
        if (ReturnData::attr_table.attrs[i].spec == spec) return true;
    return false;
}

}  // namespace

ReturnData *ReturnData::decodeRelayed(ZvStream &s) {
    int t = 0, st = 0;
    if (!s.route(t) || t != ZV_CONTEXT_TYPE || !s.route(st)) return nullptr;
    Context *c = Context::allocate_context(st);
    ReturnData *r = dynamic_cast<ReturnData *>(c);
    // Covers both a sub-type that yields no object and an object that is no answer.
    if (!r) {
        zv_release_element(c);
        return nullptr;
    }
    for (;;) {
        int spec = 0;
        if (!s.route(spec)) break;
        if (spec == ZV_END_OF_LIST) return r;
        if (ownAttribute(spec)) {
            if (!r->decode(static_cast<ZV_Specification>(spec), s)) break;
            continue;
        }
        // XDR is whole words: the record ends at a word's end, and a read past it fails.
        unsigned int first = htonl(static_cast<unsigned int>(spec));
        // This word has already been taken from the stream, so it is put back in network order as
        // the start of the tail.
        r->relayed_tail.assign(reinterpret_cast<const char *>(&first), 4);
        s.readRecordWords(r->relayed_tail);
        // The size test below asks for 8 bytes because, with only the first word read, the last 4
        // bytes would be the attribute number itself. An attribute number followed by just the end
        // marker gives exactly 8.
        unsigned int last = 0;
        memcpy(&last, r->relayed_tail.data() + r->relayed_tail.size() - 4, 4);
        // An object ends with the end of its list; a record cut short does not.
        if (r->relayed_tail.size() >= 8 && ntohl(last) == static_cast<unsigned int>(ZV_END_OF_LIST)) return r;
        break;
    }
    zv_release_element(r);
    return nullptr;
}

bool ReturnData::encode(ZvStream &s) {
    if (relayed_tail.empty()) return Context::encode(s);
    // No end marker is added, since the tail already finishes with the object's.
    return encodeAttributes(s, &ReturnData::attr_table) &&
           s.route_fixed(relayed_tail.data(), static_cast<unsigned int>(relayed_tail.size()));
}
