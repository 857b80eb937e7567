// Resource limits: a limit below 0 means none (unlimited).
#ifndef ZV_UTIL_ZVLIMIT_H
#define ZV_UTIL_ZVLIMIT_H

// The soft limit as it takes effect under its hard limit: never above a hard limit that is set,
// and the hard limit itself when no soft limit is set. Without a hard limit the soft one stands.
long long AdjustSoftLimit64(long long hard, long long soft);
int AdjustSoftLimit32(int hard, int soft);

#endif
