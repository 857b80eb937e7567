// The program names and the paths this machine's configuration gives them.
#include <gtest/gtest.h>

#include <string>

#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/ProgramNames.h"

namespace {

// Checks how ProgramNames ties a program to its name, its configuration keyword and its path. The
// suite installs one configuration for node1 before its first case, the parameterized test reads
// it back through ProgramNames for the program of each row, and the teardown puts an empty
// configuration in its place. The paths expected in the rows come from the text loaded in
// SetUpTestSuite, so the two must change together. The two plain tests stand outside that fixture
// and compare name constants and installed paths.
struct ProgramCase {
    ProgramNames::Program program;
    const char *name;
    const char *keyword;
    const char *path;       // as configured below
    const char *userproxy;  // besidePath(program, "zvuserproxy")
};

class ProgramNamesTest : public ::testing::TestWithParam<ProgramCase> {
protected:
    // The stanza for node1 overrides STARTD alone, so the other four programs keep the paths of
    // the first text. KBDD and VUZIZOVIV are left out of both texts on purpose: their rows expect
    // empty paths.
    static void SetUpTestSuite() {
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(
            "MASTER = /opt/zv/sbin/Zelva_master\n"
            "NEGOTIATOR = /Zelva_negotiator\n"
            "SCHEDD = Zelva_schedd\n"
            "STARTD = /opt/zv/sbin/Zelva_startd\n"
            "STARTER = /opt/zv/libexec/Zelva_starter\n",
            "node1: type = machine\n  STARTD = /local/bin/Zelva_startd\n", "node1");
        ZvConfig::install(g);
    }
    // Without this, tests that run later in the same process would still see the paths of this
    // suite.
    static void TearDownTestSuite() { ZvConfig::install(new ConfigGeneration()); }
};

TEST_P(ProgramNamesTest, NameKeywordAndConfiguredPath) {
    const ProgramCase &c = GetParam();
    EXPECT_STREQ(c.name, ProgramNames::name(c.program));
    EXPECT_STREQ(c.keyword, ProgramNames::keyword(c.program));
    // Wrapping the expected text in std::string makes this a comparison of contents; two plain
    // char pointers would be compared by address.
    EXPECT_EQ(std::string(c.path), ProgramNames::path(c.program).c_str());
    // Only the last component is replaced: "/Zelva_negotiator" gives "/zvuserproxy", keeping the
    // root slash, and an empty path stays empty instead of becoming "./zvuserproxy".
    EXPECT_EQ(std::string(c.userproxy), ProgramNames::besidePath(c.program, "zvuserproxy").c_str());
}

// The keyword becomes part of the test's name, so it must be unique among the rows and hold only
// characters that gtest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramNamesTest,
    ::testing::Values(ProgramCase{ProgramNames::MASTER, "Zelva_master", "MASTER", "/opt/zv/sbin/Zelva_master",
                                  "/opt/zv/sbin/zvuserproxy"},
                      ProgramCase{ProgramNames::NEGOTIATOR, "Zelva_negotiator", "NEGOTIATOR",
                                  "/Zelva_negotiator", "/zvuserproxy"},
                      // A path without a directory is taken from the working directory.
                      ProgramCase{ProgramNames::SCHEDD, "Zelva_schedd", "SCHEDD", "Zelva_schedd",
                                  "./zvuserproxy"},
                      // The machine's own stanza wins over the configuration file.
                      ProgramCase{ProgramNames::STARTD, "Zelva_startd", "STARTD", "/local/bin/Zelva_startd",
                                  "/local/bin/zvuserproxy"},
                      ProgramCase{ProgramNames::STARTER, "Zelva_starter", "STARTER",
                                  "/opt/zv/libexec/Zelva_starter", "/opt/zv/libexec/zvuserproxy"},
                      // Not configured: nothing to start, nothing beside it.
                      ProgramCase{ProgramNames::KBDD, "Zelva_kbdd", "KBDD", "", ""},
                      ProgramCase{ProgramNames::VUZIZOVIV, "VUzizoviv", "VUZIZOVIV", "", ""}),
    [](const auto &info) { return std::string(info.param.keyword); });

TEST(ProgramNames, TheNamesTheDaemonsGiveThemselves) {
    EXPECT_STREQ("Zelva_master", masterName);
    EXPECT_STREQ("Zelva_negotiator", cmName);
    EXPECT_STREQ("Zelva_schedd", scheddName);
    EXPECT_STREQ("Zelva_startd", startdName);
    EXPECT_STREQ("Zelva_starter", starterName);
    EXPECT_STREQ("Zelva_kbdd", kbddName);
    EXPECT_STREQ("VUzizoviv", vuzizovivName);
    EXPECT_STREQ("Zelva_startd_DCE", startdName_DCE);
}

TEST(ProgramNames, InstalledInTheSbinDirectory) {
    for (auto p : {ProgramNames::MASTER, ProgramNames::NEGOTIATOR, ProgramNames::SCHEDD, ProgramNames::STARTD,
                   ProgramNames::STARTER, ProgramNames::KBDD}) {
        std::string path = ProgramNames::installedPath(p).c_str();
        std::string tail = std::string("/sbin/") + ProgramNames::name(p);
        // This has to stop the test when it fails: the sizes are unsigned, so for a shorter path
        // the subtraction below would wrap round and substr would throw. For the master the tail
        // is "/sbin/Zelva_master", 18 characters.
        ASSERT_GE(path.size(), tail.size());
        EXPECT_EQ(tail, path.substr(path.size() - tail.size())) << path;
        EXPECT_EQ('/', path[0]) << path;
    }
    EXPECT_TRUE(ProgramNames::installedPath(ProgramNames::VUZIZOVIV).empty()) << "not part of the system";
}

}  // namespace
