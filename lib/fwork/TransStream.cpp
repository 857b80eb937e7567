#include "fwork/TransStream.h"

bool TransStream::writeHeader(ZvStream &s, unsigned int route_word, int version) {
    s.encode();
    int magic = HEADER_MAGIC;
    return s.route(magic) && s.route(route_word) && s.route(version);
}

bool TransStream::readHeader(ZvStream &s, unsigned int &route_word, int &version) {
    s.decode();
    int magic = 0;
    return s.route(magic) && magic == HEADER_MAGIC && s.route(route_word) && s.route(version);
}

bool TransStream::refuse(ZvStream &s) {
    s.decode();
    if (!s.skiprecord()) return false;
    if (s.get_fd() < 0) return true;  // a datagram has no way back
    s.encode();
    int r = REFUSAL;
    return s.route(r) && s.endofrecord(true);
}
