// The message catalog zelva.cat: texts by set and number, the built-in default when an entry is missing.
#ifndef ZV_LOG_CATALOG_H
#define ZV_LOG_CATALOG_H

#include <nl_types.h>

#include <mutex>

#include "text/zvstring.h"

class Catalog {
public:
    Catalog() = default;
    ~Catalog();
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    // Opens a catalog by name ("zelva.cat": looked for in the share directory, then through NLSPATH)
    // or by path. Returns false when none could be opened; lookups then give the default texts.
    bool open(const char *name);
    void close();
    bool isOpen() const { return catd_ != reinterpret_cast<nl_catd>(-1); }
    nl_catd handle() const { return catd_; }

    // The catalog's text for (set, number), or deflt when the catalog has no such entry.
    const char *text(int set, int number, const char *deflt) const;

    // The process catalog "zelva.cat", opened on first use.
    static Catalog &process();

    // Where "zelva.cat" is looked for: ZV_CATALOG, then $ZV_SHARE_DIR, then the share directory of
    // the tree the program lies in, then the configured installed share directory.
    static string defaultPath(const char *name);

private:
    nl_catd catd_ = reinterpret_cast<nl_catd>(-1);
};

#endif
