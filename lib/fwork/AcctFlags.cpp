/*
 * Walks the mask from its lowest bit, ending once bit passes it or shifts out to zero.
 */
#include "fwork/AcctFlags.h"

void AcctFlags::assign(unsigned int value, unsigned int mask) {
    for (unsigned int bit = 1; bit && bit <= mask; bit <<= 1) {
        if (!(mask & bit)) continue;
        if (value & bit)
            set(bit);
        else
            clear(bit);
    }
}
