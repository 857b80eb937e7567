/*
 * Pins down the edge behaviour of small utility functions: time text, soft limits, host name
 * trimming, joining and splitting words, disk and directory calls, and error text. Several tests
 * run a table of inputs and expected results through one function and report the input on a
 * mismatch. Those that depend on the environment or the file system set up what they need and
 * clear it away at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/zvstring.h"
#include "util/ArgList.h"
#include "util/SimpleVector.h"
#include "util/zvfile.h"
#include "util/zvlimit.h"
#include "util/zvtext.h"
#include "util/zvtime.h"

namespace {

// Fractions are cut, not rounded, and a day count appears from 86400 seconds on. 90061 is 86400 +
// 3661, so one day and 01:01:01. Negative values and NaN give zero. The largest signed 64-bit
// number of seconds, 9223372036854775807, comes to 106751991167300 days and 55807 seconds, which
// is 15:30:07.
TEST(Helpers, FormatTimeClampsAndCarriesDays) {
    struct {
        double seconds;
        const char *want;
    } cases[] = {
        {0, "00:00:00"},
        {59.9, "00:00:59"},
        {3661, "01:01:01"},
        {86399, "23:59:59"},
        {86400, "1+00:00:00"},
        {90061, "1+01:01:01"},
        {-5, "00:00:00"},
        {NAN, "00:00:00"},
        {1e300, "106751991167300+15:30:07"},  // held at the 64-bit end
        {INFINITY, "106751991167300+15:30:07"},
    };
    for (const auto &c : cases) EXPECT_STREQ(format_time(c.seconds).c_str(), c.want) << c.seconds;
}

TEST(Helpers, NlsTimeLocalTextOrUnknown) {
    const char *oldTz = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ; without it the text could still follow the earlier zone.
    tzset();
    char buf[NLS_TIME_BUFSIZE];
    EXPECT_EQ(NLS_Time_r(buf, 0), buf);
    EXPECT_STREQ(buf, "Thu Jan  1 00:00:00 1970");
    // A year past what struct tm holds.
    EXPECT_STREQ(NLS_Time_r(buf, LONG_MAX), "UNKNOWN");
    // An unset TZ and an empty one can mean different things, so the variable is removed when it
    // was not there before.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A negative value on either side means no limit. When both are negative the result is -1 and not
// one of the inputs: -5 and -3 give -1.
TEST(Helpers, SoftLimitNeverAboveHard) {
    struct {
        long long hard, soft, want;
    } cases[] = {
        {100, 50, 50},
        {100, 100, 100},
        {100, 200, 100},  // above the hard one: held at it
        {100, -1, 100},   // no soft limit: the hard one
        {-1, 50, 50},
        {-1, -1, -1},
        {-5, -3, -1},  // no hard limit: the soft one stands
        {0, 10, 0},    // a zero hard limit is a limit
        {LLONG_MAX, LLONG_MAX, LLONG_MAX},
        {LLONG_MAX - 1, LLONG_MAX, LLONG_MAX - 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AdjustSoftLimit64(c.hard, c.soft), c.want) << c.hard << " " << c.soft;
        // Rows outside the int range would change value in the cast, so the 32-bit form skips
        // them; its own upper edge is tested after the loop.
        if (c.hard >= INT_MIN && c.hard <= INT_MAX && c.soft >= INT_MIN && c.soft <= INT_MAX) {
            EXPECT_EQ(AdjustSoftLimit32(static_cast<int>(c.hard), static_cast<int>(c.soft)), c.want);
        }
    }
    EXPECT_EQ(AdjustSoftLimit32(INT_MAX, INT_MAX), INT_MAX);
    EXPECT_EQ(AdjustSoftLimit32(INT_MAX - 1, INT_MAX), INT_MAX - 1);
}

TEST(Helpers, TrimDomain) {
    struct {
        const char *host;
        int always;
        const char *want;
    } cases[] = {
        {"node1.example.com", 1, "node1"}, {"node1", 1, "node1"},         {"", 1, ""},
        {".hidden", 1, ".hidden"},         {"127.0.0.5", 1, "127.0.0.5"},  // addresses are never cut
        {"fe80::1", 1, "fe80::1"},
    };
    for (const auto &c : cases) {
        char buf[64];
        // Trimming writes into the buffer, so the literal is copied to writable memory first. The
        // same pointer must come back.
        std::strcpy(buf, c.host);
        EXPECT_EQ(trim_domain(buf, c.always), buf);
        EXPECT_STREQ(buf, c.want) << c.host;
    }
    EXPECT_EQ(trim_domain(nullptr, 1), nullptr);
}

// With 0, a domain is cut when it equals that of the local host, here zv.test, and letter case
// does not matter. The foreign name stays whole, so the same buffer can then be cut with 1.
TEST(Helpers, TrimDomainZeroKeepsForeignDomains) {
    setenv("ZELVA_HOSTNAME", "me.zv.test", 1);
    char own[] = "node1.ZV.test", foreign[] = "node2.other.org", addr[] = "10.1.2.3";
    EXPECT_STREQ(trim_domain(own, 0), "node1");
    EXPECT_STREQ(trim_domain(foreign, 0), "node2.other.org");
    EXPECT_STREQ(trim_domain(addr, 0), "10.1.2.3");
    EXPECT_STREQ(trim_domain(foreign, 1), "node2");
    unsetenv("ZELVA_HOSTNAME");
}

// A null list gives null, while an empty one gives an empty string that the caller must still
// free. The second argument chooses whether a blank goes between entries.
TEST(Helpers, VectorStringToChar3JoinsWithinTheBuffer) {
    EXPECT_EQ(VectorStringToChar3(nullptr, 1), nullptr);
    SimpleVector<string> list;
    char *t = VectorStringToChar3(&list, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    std::free(t);
    list.insert(string("a"));
    list.insert(string("bc"));
    list.insert(string("d"));
    t = VectorStringToChar3(&list, 1);
    EXPECT_STREQ(t, "a bc d");
    std::free(t);
    t = VectorStringToChar3(&list, 0);
    EXPECT_STREQ(t, "abcd");
    std::free(t);

    // 8190 characters fit exactly; the entry that would pass them and all later ones go.
    SimpleVector<string> big;
    // The length is 4095 + 1 + 4094 = 8190. The empty last entry would still need a blank before
    // it, which would make 8191.
    big.insert(string(std::string(4095, 'x').c_str()));
    big.insert(string(std::string(4094, 'y').c_str()));  // with its blank: 8190
    big.insert(string("z"));
    big.insert(string(""));
    t = VectorStringToChar3(&big, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::strlen(t), 8190u);
    EXPECT_EQ(t[8189], 'y');
    std::free(t);
}

// Quotes group words, a backslash keeps a quote or blank literal, and two quotes with nothing
// between them give an empty word. Characters such as ; and $ stay plain text. On an error the
// words split so far are dropped: an open quote after prog leaves none.
TEST(Helpers, ArgListSplitsWithoutAShell) {
    struct {
        const char *line;
        int rc;
        std::vector<std::string> words;
    } cases[] = {
        {"/bin/zvq -s  a.1.0 b.2.0 ", ArgList::OK, {"/bin/zvq", "-s", "a.1.0", "b.2.0"}},
        {"prog 'one two' \"th\\\"ree\" x\\ y ''", ArgList::OK, {"prog", "one two", "th\"ree", "x y", ""}},
        {"a;rm -rf $HOME", ArgList::OK, {"a;rm", "-rf", "$HOME"}},
        {"", ArgList::NO_WORDS, {}},
        {" \t\n", ArgList::NO_WORDS, {}},
        {nullptr, ArgList::NO_WORDS, {}},
        {"prog 'open", ArgList::OPEN_QUOTE, {}},
        {"prog end\\", ArgList::TRAILING_ESCAPE, {}},
    };
    for (const auto &c : cases) {
        ArgList a;
        // Fills the list first, so that a failing line shows whether the old words are really
        // gone.
        ASSERT_EQ(a.make("old words"), 0);
        EXPECT_EQ(a.make(c.line), c.rc) << (c.line ? c.line : "(null)");
        ASSERT_EQ(a.argc(), static_cast<int>(c.words.size()));
        for (int i = 0; i < a.argc(); i++) {
            EXPECT_EQ(a.argv()[i], c.words[i]);
            EXPECT_STREQ(a[i], c.words[i].c_str());
        }
        // The list ends in a null pointer, as the exec functions expect of an argv.
        EXPECT_EQ(a.argv()[a.argc()], nullptr);
        EXPECT_EQ(a[a.argc()], nullptr);
    }
}

// makeDirectory returns 0 or an errno value, while a failed free-block query gives -1. An existing
// directory counts as success, but a plain file of that name or an absent parent does not.
TEST(Helpers, FreeBlocksAndDirectories) {
    // mkdtemp replaces the X characters in place, so this must be an array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zv_helpers_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    EXPECT_GE(get_fs_freeblocks(dir.c_str()), 0);
    EXPECT_EQ(get_fs_freeblocks((dir + "/missing").c_str()), -1);
    EXPECT_EQ(get_fs_freeblocks(nullptr), -1);

    std::string exec = dir + "/execute";
    EXPECT_EQ(makeDirectory(exec.c_str(), 0755), 0);
    EXPECT_EQ(makeDirectory(exec.c_str(), 0755), 0);  // there already
    std::string file = dir + "/file", link = dir + "/link";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(makeDirectory(file.c_str(), 0755), ENOTDIR);
    ASSERT_EQ(symlink(exec.c_str(), link.c_str()), 0);
    EXPECT_EQ(makeDirectory(link.c_str(), 0755), 0);  // a configured link to a directory is taken
    EXPECT_EQ(makeDirectory((dir + "/no/such").c_str(), 0755), ENOENT);
    // rmdir needs an empty directory, so the entries go before the one that holds them.
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(exec.c_str());
    rmdir(dir.c_str());
}

TEST(Helpers, StrerrorText) {
    char buf[128];
    EXPECT_EQ(zv_linux_strerror_r(ENOENT, buf, sizeof buf), buf);
    EXPECT_STREQ(buf, std::strerror(ENOENT));
    char tiny[4];
    // The text is cut to fit and still terminated: with 4 bytes at most 3 characters remain.
    zv_linux_strerror_r(ENOENT, tiny, sizeof tiny);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

}  // namespace
