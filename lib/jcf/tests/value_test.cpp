// The value forms of statements.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "jcf/JcfValue.h"

namespace {

// The limits are in seconds when is_time is set and in bytes otherwise. Rows with ok false carry
// zeros that are not compared, because the test returns before it reaches them.
struct LimitCase {
    const char *text;
    bool is_time;
    bool ok;
    long long hard, soft;
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, Parse) {
    const LimitCase &c = GetParam();
    long long h = 0, s = 0;
    string why;
    // The same check covers rows that must parse and rows that must be refused. It is a fatal
    // assertion, so a row with the wrong outcome stops here and its limits are not compared.
    ASSERT_EQ(JcfValue::limitPair(c.text, c.is_time, h, s, why), c.ok) << c.text << ": " << why;
    if (!c.ok) {
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(h, c.hard) << c.text;
    EXPECT_EQ(s, c.soft) << c.text;
}

const long long MB = 1024 * 1024;
// A single value fills both limits, and a pair is hard first, then soft: "1:00:00, 30:00" gives
// 3600 and 30 * 60 = 1800. A fraction of a second is dropped, so "10.5" gives 10. A word counts as
// eight bytes, so "2 kw" is 2 * 1024 * 8 = 16384. Numbers too large to hold become unlimited
// instead of failing. The colon form belongs to times alone, which is why "1:00" is refused as a
// size.
INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(
        LimitCase{"3600", true, true, 3600, 3600}, LimitCase{"1:00:00, 30:00", true, true, 3600, 1800},
        LimitCase{"1:30", true, true, 90, 90}, LimitCase{"10.5", true, true, 10, 10},
        LimitCase{"unlimited", true, true, JcfValue::UNLIMITED_TIME, JcfValue::UNLIMITED_TIME},
        LimitCase{"99999999999", true, true, JcfValue::UNLIMITED_TIME, JcfValue::UNLIMITED_TIME},
        LimitCase{"10mb,5MB", false, true, 10 * MB, 5 * MB}, LimitCase{"2 kw", false, true, 16384, 16384},
        LimitCase{"512", false, true, 512, 512},
        LimitCase{"rlim_infinity", false, true, JcfValue::UNLIMITED_SIZE, JcfValue::UNLIMITED_SIZE},
        LimitCase{"9999999eb", false, true, JcfValue::UNLIMITED_SIZE, JcfValue::UNLIMITED_SIZE},
        LimitCase{"10,20", true, false, 0, 0},  // soft above hard
        LimitCase{"", true, false, 0, 0}, LimitCase{"1:2:3:4", true, false, 0, 0},
        LimitCase{"-5", true, false, 0, 0}, LimitCase{"ten", true, false, 0, 0},
        LimitCase{"5xb", false, false, 0, 0}, LimitCase{"1,2,3", false, false, 0, 0},
        LimitCase{"1:00", false, false, 0, 0}));

TEST(StartDate, DateAndTimeInEitherOrder) {
    // A fixed clock keeps the test repeatable; the form with a time and no date takes its day from
    // it.
    time_t now = 1700000000;
    time_t a, b, c, d;
    string why;
    ASSERT_TRUE(JcfValue::startDate("12/31/2030 23:59:30", now, a, why));
    ASSERT_TRUE(JcfValue::startDate("23:59:30 12/31/2030", now, b, why));
    EXPECT_EQ(a, b);
    struct tm tm;
    // The date is read in the local time zone, so breaking it down with localtime_r gives the same
    // fields wherever the test runs. tm_year counts from 1900 and tm_mon from 0, so 130 and 11
    // mean December 2030.
    localtime_r(&a, &tm);
    EXPECT_EQ(tm.tm_year, 130);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 31);
    EXPECT_EQ(tm.tm_hour, 23);
    EXPECT_EQ(tm.tm_sec, 30);
    ASSERT_TRUE(JcfValue::startDate("12/31/2030", now, c, why));
    // A date alone means midnight at its start, which leaves exactly the time of day as the
    // difference.
    EXPECT_EQ(a - c, 23 * 3600 + 59 * 60 + 30);
    ASSERT_TRUE(JcfValue::startDate("10:00", now, d, why));  // today
    localtime_r(&d, &tm);
    struct tm today;
    localtime_r(&now, &today);
    // In UTC the fixed clock stands at 22:13, so 10:00 has already passed and must still stay on
    // the same day, not move to the next.
    EXPECT_EQ(tm.tm_mday, today.tm_mday);
    EXPECT_EQ(tm.tm_hour, 10);
    // A day such as 02/30 must be refused, although mktime by itself would roll it over into
    // March. Two dates, two times or trailing characters fail too.
    for (const char *bad : {"", "02/30/2030", "13/01/2030", "25:00", "tomorrow", "1/1/2030 1/2/2030",
                            "10:00:00x", "1/1/2030 10:00 11:00"})
        EXPECT_FALSE(JcfValue::startDate(bad, now, a, why)) << bad;
}

struct NetCase {
    const char *text;
    bool ok;
    // Expected codes: sharing is 0 for shared or left out and 2 for not_shared; subsystem is 0 for
    // IP or left out and 1 for US; level is -1 when not given, 0 for low and 2 for high. instances
    // defaults to 1, and "max" gives INT_MAX.
    int sharing, subsystem, level, instances;
};

class Networks : public ::testing::TestWithParam<NetCase> {};

// Parts are known by position: in "sn_single,,US,,instances=2" the empty second part leaves
// sharing at 0 and the empty fourth leaves level at -1. Hence "sn_single,instances=2,US" fails,
// since instances stands where sharing belongs. A level of high together with IP is refused as
// well.
TEST_P(Networks, Parse) {
    const NetCase &c = GetParam();
    JcfValue::Network n;
    string why;
    ASSERT_EQ(JcfValue::network(c.text, n, why), c.ok) << c.text << ": " << why;
    if (!c.ok) return;
    EXPECT_EQ(n.sharing, c.sharing) << c.text;
    EXPECT_EQ(n.subsystem, c.subsystem) << c.text;
    EXPECT_EQ(n.level, c.level) << c.text;
    EXPECT_EQ(n.instances, c.instances) << c.text;
}

// The tails the builder writes: bare commas hold a part's place.
INSTANTIATE_TEST_SUITE_P(Cases, Networks,
                         ::testing::Values(NetCase{"sn_single", true, 0, 0, -1, 1},
                                           NetCase{"sn_single,not_shared", true, 2, 0, -1, 1},
                                           NetCase{"sn_single,,US,high", true, 0, 1, 2, 1},
                                           NetCase{"sn_single,,US,,instances=2", true, 0, 1, -1, 2},
                                           NetCase{"ethernet,shared,ip", true, 0, 0, -1, 1},
                                           NetCase{"sn_all,,us,low,instances=max", true, 0, 1, 0, INT_MAX},
                                           NetCase{"sn_single,,IP,high", false, 0, 0, 0, 0},
                                           NetCase{",shared", false, 0, 0, 0, 0},
                                           NetCase{"sn_single,sometimes", false, 0, 0, 0, 0},
                                           NetCase{"sn_single,,XX", false, 0, 0, 0, 0},
                                           NetCase{"sn_single,,US,,instances=0", false, 0, 0, 0, 0},
                                           NetCase{"sn_single,instances=2,US", false, 0, 0, 0, 0},
                                           NetCase{"sn_single,,US,low,extra", false, 0, 0, 0, 0}));

TEST(Geometry, CoversEveryTaskOnce) {
    std::vector<std::vector<int>> g;
    string why;
    // Groups and the tasks in them keep the order in which they are written. Together the three
    // groups name tasks 0 to 4, each once.
    ASSERT_TRUE(JcfValue::geometry("{(0,3) (1) (2,4)}", g, why));
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0], (std::vector<int>{0, 3}));
    EXPECT_EQ(g[2], (std::vector<int>{2, 4}));
    // "{(0,1)(1)}" names task 1 twice and "{(1,2)}" leaves out task 0; the others break the form
    // of braces, parentheses and numbers.
    for (const char *bad :
         {"", "{}", "{(0,1)(1)}", "{(1,2)}", "{(0,)}", "(0,1)", "{(0)(x)}", "{(0)", "{(0))}"})
        EXPECT_FALSE(JcfValue::geometry(bad, g, why)) << bad;
}

TEST(Resources, NamesValuesAndMemoryUnits) {
    std::vector<JcfValue::Resource> r;
    string why;
    // Memory amounts come out in megabytes, so "1 gb" is 1024. Zero is accepted for licA but
    // refused for ConsumableMemory below. The trailing blank is part of the test.
    ASSERT_TRUE(JcfValue::resources(
        "ConsumableCpus(2) ConsumableMemory(512mb) ConsumableVirtualMemory(1 gb) licA(0) ", r, why))
        << why;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].amount, 2);
    EXPECT_EQ(r[1].amount, 512);
    EXPECT_EQ(r[2].amount, 1024);
    EXPECT_STREQ(r[3].name.c_str(), "licA");
    // The list still holds four entries from the first call, so r[0] is 100 only if each call
    // replaces the list and does not append to it.
    ASSERT_TRUE(JcfValue::resources("ConsumableMemory(100)", r, why));
    EXPECT_EQ(r[0].amount, 100);  // megabytes without a unit
    ASSERT_TRUE(JcfValue::resources("ConsumableMemory(1kb)", r, why));
    EXPECT_EQ(r[0].amount, 1);  // rounded up
    // "A(1) a(2)" fails because names that differ only in case count as the same resource.
    for (const char *bad :
         {"", "ConsumableCpus", "ConsumableCpus(x)", "ConsumableCpus(2", "2cpus(1)", "ConsumableMemory(0)",
          "ConsumableMemory(5xb)", "A(1) a(2)", "ConsumableCpus(-1)"})
        EXPECT_FALSE(JcfValue::resources(bad, r, why)) << bad;
}

TEST(NodeRange, Forms) {
    int lo, hi;
    string why;
    ASSERT_TRUE(JcfValue::nodeRange("2,4", lo, hi, why));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 4);
    // A missing minimum becomes 1, while a single number, as in "3", sets both ends.
    ASSERT_TRUE(JcfValue::nodeRange(",4", lo, hi, why));
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 4);
    ASSERT_TRUE(JcfValue::nodeRange("3", lo, hi, why));
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 3);
    // Both ends must be at least 1 and the minimum may not exceed the maximum, so "1,0" and "4,2"
    // fail. A comma with no number on either side is no range.
    for (const char *bad : {"", ",", "0", "4,2", "a", "1,2,3", "1,0"})
        EXPECT_FALSE(JcfValue::nodeRange(bad, lo, hi, why)) << bad;
}

}  // namespace
