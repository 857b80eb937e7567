// The system resolver's answer for a host name: its official name and its addresses as text.
#ifndef ZV_UTIL_HOSTLOOKUP_H
#define ZV_UTIL_HOSTLOOKUP_H

#include <string>
#include <vector>

// Each address once, in the resolver's order; false when the name does not resolve.
bool systemHostLookup(const char *name, std::string &official, std::vector<std::string> &addrs);

#endif
