// The start time a benchmark job wrote in its owner's home ("started.<n>", read and removed), or -1
// while there is none yet.
#ifndef ZV_BENCH_STARTSTAMP_H
#define ZV_BENCH_STARTSTAMP_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline double takeStartStamp(const std::string &home) {
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(home, ec)) {
        if (e.path().filename().string().rfind("started.", 0) != 0) continue;
        // The shell makes the file before date writes to it: a stamp without its line's end is
        // not written yet, and stays for the next look.
        std::string line;
        std::ifstream in(e.path());
        if (!std::getline(in, line) || in.eof()) continue;
        std::filesystem::remove(e.path(), ec);
        return std::strtod(line.c_str(), nullptr);
    }
    return -1;
}

#endif
