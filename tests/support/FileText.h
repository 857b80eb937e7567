// The whole text of a file, for tests that look into what a daemon wrote.
#ifndef ZV_TESTS_SUPPORT_FILETEXT_H
#define ZV_TESTS_SUPPORT_FILETEXT_H

#include <fstream>
#include <sstream>
#include <string>

namespace zvtest {

// Empty when the file cannot be read.
inline std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace zvtest

#endif
