// What every fuzz target shares: a quiet log and a private scratch directory.
#ifndef ZV_FUZZ_FUZZSUPPORT_H
#define ZV_FUZZ_FUZZSUPPORT_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "log/Printer.h"

namespace zvfuzz {

// Log lines are formatted as a daemon would format them, then thrown away: writing them would
// cost more than the input they report on. ZV_FUZZ_LOG=1 keeps them on stderr.
inline void quietLog() {
    static bool done = false;
    if (done) return;
    done = true;
    const char *keep = getenv("ZV_FUZZ_LOG");
    if (keep && *keep == '1') return;
    Printer::openLogFile("/dev/null", 0, 0, false);  // becomes the default printer
}

// A directory of this process's own under the temporary directory, removed at exit.
inline const std::string &scratchDir() {
    static std::string dir = [] {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zvfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("zvfuzz: mkdtemp");
            abort();
        }
        static std::string keep;
        keep = tmpl;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return tmpl;
    }();
    return dir;
}

// The administration file job command files are parsed against (classes, users, groups).
inline constexpr char kAdmin[] =
    "default: type = class\n"
    "    priority = 0\n"
    "small: type = class\n"
    "    priority = 7\n"
    "    cpu_limit = 2:00:00, 1:00:00\n"
    "    wall_clock_limit = 10:00:00\n"
    "default: type = user\n"
    "    priority = 0\n"
    "    default_class = small\n"
    "grp1: type = group\n"
    "    priority = 5\n";

// Writes bytes to a file, replacing it; false when that fails.
inline bool writeFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace zvfuzz

#endif
