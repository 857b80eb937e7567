// The interface's library calls: the user's name and the central manager recorded as serving.
#include "api/GuiCalls.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TempDir.h"
#include "log/dprintf.h"

// Checks three interface calls by their plain results: the user's login name, the central
// manager's name read from a file, and the program name.
TEST(GuiCalls, UserIdIsThePasswordEntrysName) {
    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(get_userid(), pw->pw_name);
}

// A directory without the file gives an empty name, and the line cm2.example comes back without
// its newline.
TEST(GuiCalls, CentralManagerRecord) {
    zvtest::TempDir tmp;
    EXPECT_EQ(read_cm_rec(""), "");
    EXPECT_EQ(read_cm_rec(tmp.path()), "");
    FILE *f = fopen((tmp.path() + "/Zelva_CM").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("cm2.example\n", f);
    fclose(f);
    EXPECT_EQ(read_cm_rec(tmp.path()), "cm2.example");
}

TEST(GuiCalls, CatalogHandleAndProgramName) {
    nls_init("zelva.cat", "xzelva", 0);
    EXPECT_STREQ(dprintf_command(), "xzelva");
}
