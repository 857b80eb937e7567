// Time texts for log lines and listings.
#ifndef ZV_UTIL_ZVTIME_H
#define ZV_UTIL_ZVTIME_H

class string;

// Room a caller gives NLS_Time_r.
enum { NLS_TIME_BUFSIZE = 64 };

// t (seconds since the epoch) as local date and time in the locale's form, written into buf
// (at least NLS_TIME_BUFSIZE bytes); returns buf. A time the C library cannot convert gives "UNKNOWN".
char *NLS_Time_r(char *buf, long t);

// A duration of whole seconds as "HH:MM:SS", with "D+" in front once it reaches a day. Negative or
// not-a-number durations count as 0; durations past the 64-bit range are held at its end.
string format_time(double seconds);

#endif
