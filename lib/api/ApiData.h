// How zv_get_data hands values over: texts and lists as new storage the caller frees.
#ifndef ZV_API_APIDATA_H
#define ZV_API_APIDATA_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream/Vector.h"
#include "text/zvstring.h"

namespace apidata {

// A null text is stored as an empty one, so after a 0 the caller has storage to free in either
// case. value is written only once the copy exists.
inline int putText(void *value, const char *s) {
    char *p = strdup(s ? s : "");
    if (!p) return -1;
    *static_cast<char **>(value) = p;
    return 0;
}
inline int putText(void *value, const std::string &s) { return putText(value, s.c_str()); }
inline int putText(void *value, const string &s) { return putText(value, s.c_str()); }
inline int putInt(void *value, int v) {
    *static_cast<int *>(value) = v;
    return 0;
}
// Builds an array of n + 1 pointers. calloc leaves the last one null, and that null ends the list:
// two names fill out[0] and out[1], and out[2] stays null. An empty list is therefore an array
// holding one null, not a null pointer.
template <class List, class Get>
int putListOf(void *value, size_t n, const List &l, Get get) {
    char **out = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (!out) return -1;
    for (size_t i = 0; i < n; i++) out[i] = strdup(get(l, i));
    *static_cast<char ***>(value) = out;
    return 0;
}
inline int putList(void *value, const std::vector<std::string> &v) {
    return putListOf(value, v.size(), v,
                     [](const std::vector<std::string> &l, size_t i) { return l[i].c_str(); });
}
inline int putList(void *value, const Vector<string> &v) {
    return putListOf(value, static_cast<size_t>(v.size()), v,
                     [](const Vector<string> &l, size_t i) { return l[static_cast<int>(i)].c_str(); });
}

}  // namespace apidata

#endif
