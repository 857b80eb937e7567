/*
 * Pins down the edge cases of the C string helpers: comparisons that accept null, number
 * conversions that stop at the ends of their range, and copies and joins whose result the caller
 * frees.
 */
#include "util/zvtext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "text/zvstring.h"
#include "util/SimpleVector.h"

namespace {

TEST(ZvText, NullTolerantComparisons) {
    EXPECT_EQ(strcmpx(nullptr, nullptr), 0);
    // Null sorts before even the empty string, and two nulls are equal.
    EXPECT_LT(strcmpx(nullptr, ""), 0);
    EXPECT_GT(strcmpx("a", nullptr), 0);
    EXPECT_EQ(strcmpx("abc", "abc"), 0);
    EXPECT_LT(strcmpx("abc", "abd"), 0);
    EXPECT_EQ(strncmpx("abcx", "abcy", 3), 0);
    EXPECT_NE(strncmpx("abcx", "abcy", 4), 0);
    EXPECT_LT(strncmpx(nullptr, "a", 1), 0);
    EXPECT_EQ(stricmp("Node01", "nODE01"), 0);
    EXPECT_NE(stricmp("node1", "node2"), 0);
    EXPECT_EQ(stricmp(nullptr, nullptr), 0);
}

TEST(ZvText, NumbersClampInsteadOfOverflowing) {
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without a number gives 0.
    struct {
        const char *text;
        long long want;
    } cases[] = {{"123", 123},
                 {"  -42abc", -42},
                 {"+7", 7},
                 {"", 0},
                 {"x1", 0},
                 {"9223372036854775807", LLONG_MAX},
                 {"9223372036854775808", LLONG_MAX},
                 {"-9223372036854775808", LLONG_MIN},
                 {"-99999999999999999999", LLONG_MIN}};
    for (auto &c : cases) EXPECT_EQ(atoi64(c.text), c.want) << c.text;
    EXPECT_EQ(atoi64(nullptr), 0);
    EXPECT_EQ(i64toi32(5), 5);
    EXPECT_EQ(i64toi32(1LL << 40), INT_MAX);
    EXPECT_EQ(i64toi32(-(1LL << 40)), INT_MIN);
}

TEST(ZvText, DupAndJoin) {
    char *d = strdupx("text");
    EXPECT_STREQ(d, "text");
    free(d);
    EXPECT_EQ(strdupx(nullptr), nullptr);

    SimpleVector<string> list;
    list.insert("schedd1");
    list.insert("schedd2");
    list.insert("schedd3");
    // The limit counts characters, separators included: two names need 7 + 1 + 7 = 15, so 14 keeps
    // one, and names are dropped whole. A limit of 0 joins the full list.
    struct {
        const char *sep;
        int limit;
        const char *want;
    } cases[] = {{" ", 2048, "schedd1 schedd2 schedd3"},
                 {",", 0, "schedd1,schedd2,schedd3"},
                 {" ", 15, "schedd1 schedd2"},
                 {" ", 14, "schedd1"},
                 {" ", 3, ""}};
    for (auto &c : cases) {
        char *j = VectorStringToChar4(list, c.sep, c.limit);
        EXPECT_STREQ(j, c.want) << c.limit;
        free(j);
    }
    // An empty list gives an empty string that still has to be freed, not null.
    char *e = VectorStringToChar4(SimpleVector<string>(), " ", 10);
    EXPECT_STREQ(e, "");
    free(e);
}

}  // namespace
