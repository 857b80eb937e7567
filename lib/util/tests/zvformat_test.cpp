// The one table of the listings' limit and amount texts.
#include "util/zvformat.h"

#include <gtest/gtest.h>

#include "text/zvstring.h"

namespace {

struct Case {
    const char *fn;
    long long value;
    const char *text;
};

// Several rows sit on an edge. 0x7ffffffe seconds is the last value written as a time; one more is
// the no-limit value. For 6290980 bytes, 5 mb leave 1048100 bytes, which round to 1000 thousandths
// and carry into 6.000 mb.
const Case kCases[] = {
    {"time", -1, "undefined"},
    {"time", 0, "0:00:00"},
    {"time", 59, "0:00:59"},
    {"time", 3600, "1:00:00"},
    {"time", 90061, "25:01:01"},
    {"time", 0x7ffffffeLL, "596523:14:06"},
    {"time", 0x7fffffffLL, "unlimited"},
    {"time", 0x7fffffffffffffffLL, "unlimited"},
    {"byte", -5, "undefined"},
    {"byte", 0, "0 b"},
    {"byte", 1023, "1023 b"},
    {"byte", 1024, "1.000 kb"},
    {"byte", 1536, "1.500 kb"},
    {"byte", 1610612736, "1.500 gb"},
    {"byte", 0x7ffffffffffffffeLL, "8.000 eb"},
    {"byte", 0x7fffffffffffffffLL, "unlimited"},
    {"abbr2", -1, "0 b"},
    {"abbr2", 2097152, "2.000 mb"},
    {"abbr2", 102400000000000LL, "93.132 tb"},
    {"abbr2", 1048575, "1023.999 kb"},
    {"abbr2", 6290980, "6.000 mb"},
    {"abbr3", 2097152, "2 mb"},
    {"abbr3", 1536, "1.5 kb"},
    {"abbr3", 1025, "1.001 kb"},
    {"abbr3", 512, "512 b"},
};

TEST(ZvFormat, TheGoldenTable) {
    for (const Case &c : kCases) {
        string out;
        // Held as std::string so that == compares the characters and not the pointers. A name
        // other than the three tested falls to AbbreviatedByteFormat3.
        std::string fn = c.fn;
        if (fn == "time")
            FormatTimeLimit(out, c.value);
        else if (fn == "byte")
            FormatByteLimit(out, c.value);
        else if (fn == "abbr2")
            AbbreviatedByteFormat2(out, c.value);
        else
            AbbreviatedByteFormat3(out, c.value);
        // Names the function and value, since all rows share this one check.
        EXPECT_STREQ(c.text, out.c_str()) << c.fn << " " << c.value;
    }
}

}  // namespace
