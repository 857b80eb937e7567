// The library's report of the last request that failed, as zv_error prints it.
#ifndef ZV_API_APIREPORT_H
#define ZV_API_APIREPORT_H

#include <string>

// The result of a request call whose request went out and whose answer did not come back: it may
// have been carried out, so the caller says so rather than "not sent".
constexpr int ZV_ANSWER_LOST = 3;

class ApiReport {
public:
    static void set(const std::string &text);
    // Sets the report of a lost answer: why (the exchange's failure) and that it may be done.
    static void answerLost(const std::string &why);
    static void clear();
    static const std::string &text();
};

#endif
