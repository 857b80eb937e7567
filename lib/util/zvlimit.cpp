#include "util/zvlimit.h"

long long AdjustSoftLimit64(long long hard, long long soft) {
    if (hard < 0) return soft < 0 ? -1 : soft;
    if (soft < 0 || soft > hard) return hard;
    return soft;
}

int AdjustSoftLimit32(int hard, int soft) { return static_cast<int>(AdjustSoftLimit64(hard, soft)); }
