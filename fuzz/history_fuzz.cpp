// A job history file as the accounting commands read it: records in record marking, each one a
// job in its stream form, with whatever a stop or a damaged disk left at the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "model/core/Context.h"
#include "model/core/Element.h"
#include "store/HistoryReader.h"
#include "stream/ZvStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    int fd = memfd_create("history", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    HistoryReader::completeLength(fd);
    HistoryReader r(fd);
    std::string rec;
    const unsigned int word = zv_route_word(ZV_KIND_SCHEDD, ZV_KIND_HISTORY, 0);
    for (int n = 0; n < 64 && r.next(rec) == 1; n++) {
        ZvStream in(rec.data(), static_cast<unsigned int>(rec.size()));
        in.decode();
        in.setRouteFlag(word);
        Element *e = nullptr;
        if (in.route(e)) zv_release_element(e);
    }
    close(fd);
    return 0;
}
