// The library's report of the last request that failed, as zv_error prints it.
#ifndef ZV_API_APIREPORT_H
#define ZV_API_APIREPORT_H

#include <string>

class ApiReport {
public:
    static void set(const std::string &text);
    static void clear();
    static const std::string &text();
};

#endif
