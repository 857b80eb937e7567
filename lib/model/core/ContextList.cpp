/*
 * Backs the list template with untyped stream access, the end marker test and the release call.
 * For a relay, decodeForList reads an element while locate_notes points at its own record,
 * noteLocate and noteDropped fill that record during the read, and the bytes taken from the stream
 * are then patched from it.
 */
#include "model/core/ContextList.h"

#include <arpa/inet.h>

#include <cstring>

#include "stream/ZvStream.h"

namespace zvlist {

int &listMode(ZvStream &s) { return s.listMode; }
int &listLocateSetting(ZvStream &s) { return s.listLocateSetting; }
int &listOwnsSetting(ZvStream &s) { return s.listOwnsSetting; }
int peerVersion(ZvStream &s) { return s.peerVersion(); }

const char *const kEndMarker = ".end of context list.";

bool isDecoding(ZvStream &s) { return s.isDecoding(); }

bool writeInt(ZvStream &s, int v) { return s.route(v); }

bool readInt(ZvStream &s, int &v) { return s.route(v); }

bool writeIntElement(ZvStream &s, int v) {
    IntElement e(v);
    return Element::route_encode(s, &e);
}

bool isEndMarker(Element *key) {
    if (!key || key->type() != ZV_STRING_TYPE) return false;
    string t;
    key->to_string(t);
    return t == kEndMarker;
}

void release(Element *e) { zv_release_element(e); }

bool decodeFastHeader(ZvStream &s, int &locate, int &owns, int &mode) {
    int v = peerVersion(s);
    // A peer of version 0 to 99 sends no locate word, so locate keeps the caller's value; reading
    // one anyway would shift owns and mode by one integer.
    if (v < 0 || v >= 100) {
        if (!s.route(locate)) return false;
    }
    if (!s.route(owns)) return false;
    return s.route(mode);
}

thread_local LocateNotes *locate_notes = nullptr;

void noteLocate(const void *list, ZvStream &s) {
    // The word is the last one read: the locate element's value.
    unsigned int at = xdr_getpos(s.xdr());
    if (at >= 4) locate_notes->read.emplace_back(list, at - 4);
}

void noteDropped(const void *list, int empty_locate) {
    for (auto it = locate_notes->read.rbegin(); it != locate_notes->read.rend(); ++it)
        if (it->first == list) {
            locate_notes->dropped.emplace_back(it->second, empty_locate);
            return;
        }
}

bool decodeForList(ZvStream &in, Element *&e, std::string &bytes) {
    if (!in.isMemoryStream()) return false;
    unsigned int from = xdr_getpos(in.xdr());
    LocateNotes notes;
    LocateNotes *outer = locate_notes;
    locate_notes = &notes;
    bool ok = Element::route_decode(in, e);
    // Put back before the result is tested, so a failed read cannot leave the pointer on this dead
    // stack frame.
    locate_notes = outer;
    if (!ok) return false;
    unsigned int to = xdr_getpos(in.xdr());
    bytes.assign(in.bufferData() + from, to - from);
    for (const auto &d : notes.dropped) {
        if (d.first < from || d.first + 4 > to) continue;
        // Noted offsets are stream positions: with from at 100 and a word at 120, bytes 20 to 23
        // are replaced, in the network order XDR uses.
        unsigned int word = htonl(static_cast<unsigned int>(d.second));
        memcpy(&bytes[d.first - from], &word, 4);
    }
    return true;
}

}  // namespace zvlist
