// A list used as a set of pointers; it owns its links only.
#ifndef ZV_UTIL_SET_H
#define ZV_UTIL_SET_H

#include "util/UiList.h"

template <class T>
class Set : public UiList<T> {
public:
    ~Set() { this->destroy(this->get_cur()); }
};

#endif
