// Copies of what a test user must reach (built programs, fixtures) in a temporary directory any
// user can enter: the clone, and so the build, may live under a directory only root can enter.
#ifndef ZV_TESTS_SUPPORT_REACHABLEFILES_H
#define ZV_TESTS_SUPPORT_REACHABLEFILES_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TempDir.h"

namespace zvtest {

class ReachableFiles {
public:
    explicit ReachableFiles(const std::string &tag = "zvreach") : tmp_(tag) {
        if (!tmp_.path().empty() && chmod(tmp_.path().c_str(), 0755) != 0)
            ADD_FAILURE() << "cannot open " << tmp_.path() << " to every user";
    }

    // Copies path (a file, or a directory with everything in it) into the directory, readable by
    // every user and, where the original is executable, executable by every user. Answers the
    // copy's path; the test fails (and the answer is empty) when the copy fails.
    std::string copy(const std::string &path) {
        namespace fs = std::filesystem;
        if (tmp_.path().empty()) return "";
        fs::path to = fs::path(tmp_.path()) / fs::path(path).filename();
        std::error_code ec;
        fs::copy(path, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            ADD_FAILURE() << "cannot copy " << path << " to " << to.string() << ": " << ec.message();
            return "";
        }
        open(to);
        if (fs::is_directory(to, ec))
            for (const auto &e : fs::recursive_directory_iterator(to, ec)) open(e.path());
        return to.string();
    }

    const std::string &dir() const { return tmp_.path(); }

private:
    static void open(const std::filesystem::path &p) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        mode_t m = st.st_mode & 07777;
        m |= S_IRUSR | S_IRGRP | S_IROTH;
        if (S_ISDIR(st.st_mode) || (st.st_mode & S_IXUSR)) m |= S_IXUSR | S_IXGRP | S_IXOTH;
        chmod(p.c_str(), m);
    }

    TempDir tmp_;
};

}  // namespace zvtest

#endif
