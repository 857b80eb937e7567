#include "model/core/ContextList.h"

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
    if (v < 0 || v >= 100) {
        if (!s.route(locate)) return false;
    }
    if (!s.route(owns)) return false;
    return s.route(mode);
}

}  // namespace zvlist
