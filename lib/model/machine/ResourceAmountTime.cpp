/*
 * Keeps the planners' clock as static state shared by the whole program. Changes made through
 * reset() and setTimeAt() first call the installed check, if there is one; reading with timeAt()
 * does not.
 */
#include "model/machine/ResourceAmountTime.h"

int ResourceAmountTime::currentVirtualSpace = 0;
int ResourceAmountTime::lastInterferingVirtualSpace = 0;
int ResourceAmountTime::numberVirtualSpaces = 1;
Vector<int> ResourceAmountTime::systemTimeAtVirtualSpace(2, 3);
void (*ResourceAmountTime::touchCheck)(const char *) = nullptr;

void ResourceAmountTime::reset(int now) {
    touched("void ResourceAmountTime::reset(int)");
    currentVirtualSpace = 0;
    lastInterferingVirtualSpace = 0;
    numberVirtualSpaces = 1;
    // Dropping the old entries makes timeAt(1) answer NO_TIME until a new time is set.
    systemTimeAtVirtualSpace.clear();
    systemTimeAtVirtualSpace[0] = now;
}

int ResourceAmountTime::timeAt(int space) {
    if (space < 0 || space >= systemTimeAtVirtualSpace.size()) return NO_TIME;
    const Vector<int> &t = systemTimeAtVirtualSpace;
    return t[space];
}

void ResourceAmountTime::setTimeAt(int space, int seconds) {
    if (space < 0) return;
    touched("void ResourceAmountTime::setTimeAt(int, int)");
    // Spaces skipped over have no time yet.
    for (int s = systemTimeAtVirtualSpace.size(); s < space; s++) systemTimeAtVirtualSpace[s] = NO_TIME;
    systemTimeAtVirtualSpace[space] = seconds;
}
