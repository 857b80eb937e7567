// The configuration and administration files as an administrator writes them: the input's bytes
// up to its first NUL are the configuration file, the rest the administration file. The reading
// is put in force as a re-read would, and the local machine's record is built from it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "model/core/Context.h"
#include "stream/ZvStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zvfuzz::quietLog();
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = memchr(data, 0, size);
    size_t split = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
    std::string config(text, split);
    std::string admin = split < size ? std::string(text + split + 1, size - split - 1) : std::string();
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(config.c_str(), admin.c_str(), "node1");
    g->machine("node2");
    // The cluster record as the negotiator hands it to the other daemons.
    ZvStream out(ZvStream::growable);
    out.encode();
    out.setRouteFlag(zv_route_word(ZV_KIND_NEGOTIATOR, ZV_KIND_SCHEDD, 1));
    Element *const e = &g->cluster();
    out.route(e);
    ZvConfig::install(g);  // frees the generation it replaces
    return 0;
}
