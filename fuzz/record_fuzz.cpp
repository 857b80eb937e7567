// A transaction record as a listener hands it to a transaction: the header, then elements of any
// registered type, read until the bytes give out. Each element read is written back under the
// same route word, as a daemon forwarding it would; what was written is read by the next daemon
// into a new element, then once more into that one, as an update of a record it already holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzRecord.h"
#include "model/core/Element.h"

namespace {

bool encode(Element *e, const zvfuzz::FuzzRecord &r, std::string &out) {
    ZvStream s(ZvStream::growable);
    s.encode();
    s.setRouteFlag(r.routeWord());
    s.setPeerVersion(r.version());
    Element *const ce = e;
    if (!s.route(ce) || s.failed()) return false;
    out.assign(s.bufferData(), s.bufferSize());
    return true;
}

bool decode(const std::string &bytes, const zvfuzz::FuzzRecord &r, Element *&e) {
    ZvStream s(bytes.data(), static_cast<unsigned int>(bytes.size()));
    s.decode();
    s.setRouteFlag(r.routeWord());
    s.setPeerVersion(r.version());
    return s.route(e) && !s.failed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    zvfuzz::FuzzRecord r(data, size);
    if (!r.valid()) return 0;
    for (int n = 0; n < 16; n++) {
        Element *e = nullptr;
        if (!r.stream().route(e) || r.stream().failed()) break;
        std::string bytes;
        bool written = encode(e, r, bytes);
        zv_release_element(e);
        if (!written) continue;
        Element *again = nullptr;
        if (!decode(bytes, r, again)) continue;
        decode(bytes, r, again);
        zv_release_element(again);
    }
    return 0;
}
