// A private directory for one test, removed with everything in it afterwards.
#ifndef ZV_TESTS_SUPPORT_TEMPDIR_H
#define ZV_TESTS_SUPPORT_TEMPDIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "TestEnv.h"

namespace zvtest {

class TempDir {
public:
    // A new directory $TMPDIR/<tag>.XXXXXX (/tmp by default); the test fails when it cannot be
    // made (and nothing is removed afterwards then).
    explicit TempDir(const std::string &tag = "zvtest") {
        path_ = make_scratch_dir(tag);
        if (path_.empty())
            ADD_FAILURE() << "cannot make a temporary directory " << scratch_root() << "/" << tag
                          << ".XXXXXX";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace zvtest

#endif
