// A transaction record as a listener hands it to a transaction: the header, then elements of any
// registered type, read until the bytes give out. Each element read is written back under the
// same route word, as a daemon forwarding it would.
#include <cstddef>
#include <cstdint>

#include "FuzzRecord.h"
#include "model/Element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    zvfuzz::FuzzRecord r(data, size);
    if (!r.valid()) return 0;
    for (int n = 0; n < 16; n++) {
        Element *e = nullptr;
        if (!r.stream().route(e) || r.stream().failed()) break;
        ZvStream out(ZvStream::growable);
        out.encode();
        out.setRouteFlag(r.routeWord());
        out.setPeerVersion(r.version());
        Element *const ce = e;
        out.route(ce);
        zv_release_element(e);
    }
    return 0;
}
