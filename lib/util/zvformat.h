// Texts of limits and amounts for the listings: time limits, byte limits and abbreviated byte
// amounts. Each writes into the caller's string and returns it.
#ifndef ZV_UTIL_ZVFORMAT_H
#define ZV_UTIL_ZVFORMAT_H

class string;

// The stored values that mean "no limit".
constexpr long long ZV_NO_TIME_LIMIT = 0x7fffffffLL;
constexpr long long ZV_NO_BYTE_LIMIT = 0x7fffffffffffffffLL;

// A time limit in seconds: "undefined" below 0, "unlimited" from the no-limit value on, else
// h:mm:ss (hours not bounded).
string &FormatTimeLimit(string &out, long long seconds);
// A byte limit: "undefined" below 0, "unlimited" for the no-limit value, else the abbreviated
// amount (AbbreviatedByteFormat2).
string &FormatByteLimit(string &out, long long bytes);
// An amount of bytes in the largest unit it reaches (b, kb, mb, gb, tb, pb, eb), three decimals
// past bytes: "512 b", "1.500 kb". A negative amount counts as 0.
string &AbbreviatedByteFormat2(string &out, long long bytes);
// The same, without the decimals that are zero: "512 b", "1.5 kb", "2 gb".
string &AbbreviatedByteFormat3(string &out, long long bytes);

#endif
