// The reservation calls' time text: the forms taken, and those refused (malformed, or a local time
// that does not exist), in the local time zone the caller runs in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "api/ReservationCalls.h"

namespace {

class TimeText : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        saved = tz ? tz : "";
        had = tz != nullptr;
    }
    void TearDown() override {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string saved;
    bool had = false;
};

TEST_F(TimeText, FormsTakenAndRefused) {
    zone("UTC");
    const time_t now = 1798761600;  // 2027-01-01 00:00 UTC
    struct Row {
        const char *text;
        long long want;
    } rows[] = {
        {"10:30", now + 10 * 3600 + 30 * 60},
        {" 10:30 ", now + 10 * 3600 + 30 * 60},
        {"01/02 00:00", now + 86400},
        {"01/02/27 00:00", now + 86400},
        {"01/02/2027 00:00", now + 86400},
        {"24:00", -1},
        {"10:60", -1},
        {"10", -1},
        {"02/30 10:00", -1},  // no such day
        {"13/01 10:00", -1},
        {"1/2/027 10:00", -1},
        {"ab:cd", -1},
        {"", -1},
    };
    for (const Row &r : rows) EXPECT_EQ(cvt_dateTime_to_utc(r.text, now), r.want) << r.text;
    EXPECT_EQ(cvt_dateTime_to_utc(nullptr, now), -1);
}

TEST_F(TimeText, ALocalTimeThatDoesNotExistIsRefused) {
    if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "no time zone data";
    zone("Europe/Berlin");
    const time_t now = 1798761600;
    // 2027-03-28 02:30 is skipped when the clocks go forward; 03:30 is there.
    EXPECT_EQ(cvt_dateTime_to_utc("03/28/2027 02:30", now), -1);
    EXPECT_GT(cvt_dateTime_to_utc("03/28/2027 03:30", now), 0);
    // 02:30 on the night the clocks go back is there (twice): taken.
    EXPECT_GT(cvt_dateTime_to_utc("10/31/2027 02:30", now), 0);
}

}  // namespace
