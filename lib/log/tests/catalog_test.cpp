#include "log/Catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "catalog/CatalogTexts.h"

namespace {

// The catalog gencat built and the texts compiled in from the same source must say the same, entry
// by entry: a quoting or escape that gencat reads otherwise shows up here.
TEST(CatalogTexts, BuiltCatalogMatchesTheCompiledDefaults) {
    Catalog cat;
    ASSERT_TRUE(cat.open("zelva.cat"))
        << "zelva.cat not found; ZV_SHARE_DIR=" << (getenv("ZV_SHARE_DIR") ?: "");
    const char *missing = "\x01missing";
    int n = 0;
    std::set<std::pair<int, int>> seen;
    for (const ZvCatalogText &t : zvCatalogTexts) {
        EXPECT_TRUE(seen.insert({t.set, t.number}).second) << "twice: " << t.set << "/" << t.number;
        const char *got = cat.text(t.set, t.number, missing);
        ASSERT_NE(got, missing) << t.set << "/" << t.number << " is not in zelva.cat";
        EXPECT_STREQ(got, t.text) << t.set << "/" << t.number;
        n++;
    }
    EXPECT_GT(n, 0);
}

TEST(CatalogTexts, DefaultsThatCodePrintsAgree) {
    // Texts the library prints with their own built-in copies.
    EXPECT_STREQ(zvCatalogDefault(28, 1), "%1$s: Filter prevented transaction from executing.\n");
    EXPECT_STREQ(zvCatalogDefault(15, 6), "%1$s\n");
    EXPECT_STREQ(zvCatalogDefault(30, 19),
                 "%s: 2544-869 Step %s was marked \"not runnable\" at %s due to dependency.\n");
    EXPECT_EQ(zvCatalogDefault(28, 9999), nullptr);
    static_assert(zvCatalogDefault(20, 32) != nullptr, "looked up at compile time");
}

// Without ZV_SHARE_DIR a program finds the catalog of the tree it lies in (an install under any
// prefix, or the build tree), not only under the configured prefix.
TEST(CatalogPath, BesideTheProgramsTree) {
    std::string was = getenv("ZV_SHARE_DIR") ? getenv("ZV_SHARE_DIR") : "";
    bool had = getenv("ZV_SHARE_DIR") != nullptr;
    unsetenv("ZV_SHARE_DIR");
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string dir(exe);
    dir.resize(dir.rfind('/'));
    std::string expected = dir + "/" + ZV_SHARE_FROM_BIN + "/zelva.cat";
    std::string got = Catalog::defaultPath("zelva.cat").c_str();
    if (had) setenv("ZV_SHARE_DIR", was.c_str(), 1);
    if (access(expected.c_str(), R_OK) != 0) GTEST_SKIP() << "no catalog beside this program: " << expected;
    EXPECT_EQ(expected, got);
}

}  // namespace
