// The start time a benchmark job wrote in its owner's home ("started.<n>", read and removed), or -1
// while there is none yet.
#ifndef ZV_BENCH_STARTSTAMP_H
#define ZV_BENCH_STARTSTAMP_H

#include <filesystem>
#include <fstream>
#include <string>

inline double takeStartStamp(const std::string &home) {
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(home, ec)) {
        if (e.path().filename().string().rfind("started.", 0) != 0) continue;
        double started = -1;
        std::ifstream(e.path()) >> started;
        std::filesystem::remove(e.path(), ec);
        return started;
    }
    return -1;
}

#endif
