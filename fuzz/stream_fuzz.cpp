// What a peer sends down a stream connection once it is let in: transaction records in record
// marking, one after another, each a header and its elements, read as a listener's connection
// thread reads them (what a transaction leaves unread of its record is skipped).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "fwork/TransStream.h"
#include "model/core/Element.h"
#include "stream/FileDesc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    int fd = memfd_create("stream", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    FileDesc sock(fd);  // closes fd
    TransStream s(&sock, NetRecordStream::DEFAULT_BUFFER, NetRecordStream::DEFAULT_BUFFER, 5);
    for (int n = 0; n < 16; n++) {
        // Moves to the start of the next record, past what the last transaction left unread.
        if (!s.skiprecord()) break;
        s.clearFailed();
        unsigned int word = 0;
        int version = -1;
        if (!TransStream::readHeader(s, word, version) || (word & 0xffffff) == 0) break;
        s.setRouteFlag(word);
        s.setPeerVersion(version);
        for (int k = 0; k < 4; k++) {
            Element *e = nullptr;
            if (!s.route(e)) break;
            zv_release_element(e);
        }
    }
    return 0;
}
