#include "log/Catalog.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifndef ZV_DEFAULT_SHARE_DIR
#define ZV_DEFAULT_SHARE_DIR "/usr/local/share/zelvane"
#endif
#ifndef ZV_SHARE_FROM_BIN
#define ZV_SHARE_FROM_BIN "../share/zelvane"
#endif

namespace {

// The share directory of the tree the running program lies in: a tree installed under another
// prefix than the configured one (or the build tree) has its catalog beside its programs.
string shareBesideProgram() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return string();
    exe[n] = '\0';
    char *slash = std::strrchr(exe, '/');
    if (!slash) return string();
    *slash = '\0';
    return string(exe) + "/" + ZV_SHARE_FROM_BIN;
}

}  // namespace

Catalog::~Catalog() { close(); }

string Catalog::defaultPath(const char *name) {
    if (!name || !*name) name = "zelva.cat";
    if (std::strchr(name, '/')) return string(name);
    if (std::strcmp(name, "zelva.cat") == 0) {
        const char *explicit_path = std::getenv("ZV_CATALOG");
        if (explicit_path && *explicit_path) return string(explicit_path);
    }
    string beside = shareBesideProgram();
    const char *dirs[] = {std::getenv("ZV_SHARE_DIR"), beside.c_str(), ZV_DEFAULT_SHARE_DIR};
    for (const char *d : dirs) {
        if (!d || !*d) continue;
        string p = string(d) + "/" + name;
        if (access(p.c_str(), R_OK) == 0) return p;
    }
    return string(name);  // catopen searches NLSPATH for a bare name
}

bool Catalog::open(const char *name) {
    close();
    string path = defaultPath(name);
    catd_ = catopen(path.c_str(), NL_CAT_LOCALE);
    return isOpen();
}

void Catalog::close() {
    if (isOpen()) catclose(catd_);
    catd_ = reinterpret_cast<nl_catd>(-1);
}

const char *Catalog::text(int set, int number, const char *deflt) const {
    if (!isOpen() || set <= 0 || number <= 0) return deflt;
    // catgets returns its last argument when the entry is missing.
    return catgets(catd_, set, number, deflt);
}

Catalog &Catalog::process() {
    static Catalog *cat = [] {
        auto *c = new Catalog;  // lives as long as the process; log lines may come from exit handlers
        c->open("zelva.cat");
        return c;
    }();
    return *cat;
}
