// A private directory for one test, removed with everything in it afterwards.
#ifndef ZV_STORE_TESTS_TEMPDIR_H
#define ZV_STORE_TESTS_TEMPDIR_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Makes a uniquely named directory with mkdtemp and deletes its whole tree on destruction,
// ignoring a failure to delete. Copying is disabled because two owners would delete the same tree.
// The slash operator only builds a path and creates nothing.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zvstore.XXXXXX";
        const char *d = mkdtemp(tmpl);
        path_ = d ? d : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

#endif
