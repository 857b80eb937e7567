// The starter's messages to the job owner: a catalog text (the default when the catalog has none)
// formatted into a string.
#ifndef ZV_STARTER_STARTERMSG_H
#define ZV_STARTER_STARTERMSG_H

#include "text/zvstring.h"

string starterMsg(int set, int number, const char *fmt, ...);

#endif
