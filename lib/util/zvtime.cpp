#include "util/zvtime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "text/zvstring.h"

char *NLS_Time_r(char *buf, long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    if (!localtime_r(&tt, &tmv) || strftime(buf, NLS_TIME_BUFSIZE, "%c", &tmv) == 0)
        std::strcpy(buf, "UNKNOWN");
    return buf;
}

string format_time(double seconds) {
    long long s = 0;
    // 2^63 as a double: the first value that no longer fits.
    if (seconds >= 9223372036854775808.0)
        s = INT64_MAX;
    else if (seconds > 0)
        s = static_cast<long long>(seconds);
    long long days = s / 86400;
    int rest = static_cast<int>(s % 86400);
    char buf[48];
    if (days > 0)
        std::snprintf(buf, sizeof buf, "%lld+%02d:%02d:%02d", days, rest / 3600, rest / 60 % 60, rest % 60);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", rest / 3600, rest / 60 % 60, rest % 60);
    return string(buf);
}
