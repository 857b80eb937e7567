// A command line split into an argument vector for exec: words separated by blanks, with single
// and double quotes and backslash escapes, never through a shell.
#ifndef ZV_UTIL_ARGLIST_H
#define ZV_UTIL_ARGLIST_H

#include <string>
#include <vector>

class ArgList {
public:
    enum { OK = 0, NO_WORDS = 1, OPEN_QUOTE = 2, TRAILING_ESCAPE = 3 };

    ArgList() = default;
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;

    // Splits line into words, replacing what was held; 0, or one of the codes above (the list is
    // then empty).
    int make(const char *line);

    int argc() const { return static_cast<int>(words_.size()); }
    // The words, ended by a null pointer; valid until the next make.
    char *const *argv() const { return ptrs_.data(); }
    const char *operator[](int i) const { return i >= 0 && i < argc() ? words_[i].c_str() : nullptr; }

private:
    void clear();
    std::vector<std::string> words_;
    std::vector<char *> ptrs_{nullptr};
};

#endif
