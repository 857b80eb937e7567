// The stream of every transaction, queue record and history record: a NetRecordStream that also
// routes data-model elements (their bodies live with the data model).
#ifndef ZV_STREAM_ZVSTREAM_H
#define ZV_STREAM_ZVSTREAM_H

#include "stream/NetRecordStream.h"
#include "stream/NetStream.h"

class Element;

class ZvStream : public NetRecordStream {
public:
    using NetRecordStream::NetRecordStream;
    ~ZvStream() override;

    using NetStream::route;
    // An element in the form the route word selects; decoding builds a new element.
    bool route(Element *const &e);
    bool route(Element *&e);
};

#endif
