// A transaction record as a listener hands it to a transaction: the header (magic, route word,
// protocol version), then elements of any registered type, read until the bytes give out. Each
// element read is written back under the same route word, as a daemon forwarding it would.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "fwork/TransStream.h"
#include "model/Element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    TransStream in(reinterpret_cast<const char *>(data), static_cast<unsigned int>(size));
    unsigned int word = 0;
    int version = -1;
    if (!TransStream::readHeader(in, word, version)) return 0;
    in.setRouteFlag(word);
    in.setPeerVersion(version);
    for (int n = 0; n < 16; n++) {
        Element *e = nullptr;
        if (!in.route(e) || in.failed()) break;
        ZvStream out(ZvStream::growable);
        out.encode();
        out.setRouteFlag(word);
        out.setPeerVersion(version);
        Element *const ce = e;
        out.route(ce);
        zv_release_element(e);
    }
    return 0;
}
