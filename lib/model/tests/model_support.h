// Shared helpers of the data-model tests: encode an element under a route word and decode it back.
#ifndef ZV_MODEL_TESTS_MODEL_SUPPORT_H
#define ZV_MODEL_TESTS_MODEL_SUPPORT_H

#include <string>

#include "model/core/Context.h"
#include "model/core/Element.h"
#include "stream/ZvStream.h"

namespace modeltest {

// The bytes of one element in its stream form, written under route word `word`.
inline std::string encode(Element *e, unsigned int word, RouteFilter *filter = nullptr,
                          int peer_version = -1) {
    ZvStream out(ZvStream::growable);
    out.routeFlag(word);
    out.setPeerVersion(peer_version);
    RouteFilterScope scope(out, filter);
    Element *const ce = e;
    if (!out.route(ce)) return std::string();
    return std::string(out.bufferData(), out.bufferSize());
}

// Reads one element from bytes; null when the read fails.
inline Element *decode(const std::string &bytes, unsigned int word = 0, int peer_version = -1) {
    ZvStream in(bytes.data(), static_cast<unsigned int>(bytes.size()));
    in.decode();
    in.routeFlag(word);
    in.setPeerVersion(peer_version);
    Element *e = nullptr;
    if (!Element::route_decode(in, e)) return nullptr;
    return e;
}

// Hands back an element the test decoded.
inline void release(Element *e) { zv_release_element(e); }

inline unsigned int route(int writer, int reader, int number) {
    return zv_route_word(writer, reader, number);
}

}  // namespace modeltest

#endif
