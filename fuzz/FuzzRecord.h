// A transaction record from a fuzz input, read as a listener reads one: the header (magic, route
// word, protocol version) first, then what the transaction decodes. A daemon's transaction
// target is then a source file of a few lines and one zv_fuzz_target line in CMakeLists.txt:
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
//       zvfuzz::quietLog();
//       zvfuzz::FuzzRecord r(data, size);
//       if (r.valid()) MyTransaction::decodeRequest(r.stream());
//       return 0;
//   }
#ifndef ZV_FUZZ_FUZZRECORD_H
#define ZV_FUZZ_FUZZRECORD_H

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "fwork/TransStream.h"

namespace zvfuzz {

class FuzzRecord {
public:
    FuzzRecord(const uint8_t *data, size_t size)
        : stream_(reinterpret_cast<const char *>(data), static_cast<unsigned int>(size)) {
        valid_ = TransStream::readHeader(stream_, word_, version_);
        if (!valid_) return;
        stream_.setRouteFlag(word_);
        stream_.setPeerVersion(version_);
    }
    bool valid() const { return valid_; }
    TransStream &stream() { return stream_; }
    unsigned int routeWord() const { return word_; }
    int version() const { return version_; }

private:
    TransStream stream_;
    unsigned int word_ = 0;
    int version_ = -1;
    bool valid_ = false;
};

}  // namespace zvfuzz

#endif
