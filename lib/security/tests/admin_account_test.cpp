// The administrative account of ZELVA_USER: an existing account, one made for the test, and one
// this machine does not know.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "TestLog.h"
#include "TestUsers.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "fwork/ZvNetProcess.h"
#include "security/AdminAccount.h"

namespace {

// Each test calls this before the account is loaded, because the load takes ZELVA_USER from the
// installed configuration.
void configure(const std::string &text) {
    ConfigGeneration *g = new ConfigGeneration();
    g->loadText(text.c_str(), nullptr, "node1");
    ZvConfig::install(g);
}

// A gid without a group entry gives an empty text instead of a null dereference.
std::string groupOf(gid_t gid) {
    struct group *gr = getgrgid(gid);
    return gr ? gr->gr_name : "";
}

TEST(AdminAccount, AnExistingAccount) {
    configure("ZELVA_USER = root\n");
    ASSERT_EQ(0, AdminAccount::load());
    EXPECT_TRUE(AdminAccount::found());
    struct passwd *pw = getpwnam("root");
    // ASSERT ends the test here on null, before pw is dereferenced below.
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, TorvaneUid);
    EXPECT_EQ(pw->pw_gid, TorvaneGid);
    // One side is a std::string so that the texts are compared; two char pointers would be
    // compared by address.
    EXPECT_EQ("root", std::string(TorvaneUidName.c_str()));
    EXPECT_EQ(groupOf(pw->pw_gid), TorvaneGidName.c_str());
    EXPECT_EQ(std::string(pw->pw_dir), TorvaneHome.c_str());
}

TEST(AdminAccount, AnAccountMadeForTheTest) {
    zvtest::TempDir home("zvadminhome");
    zvtest::ScopedTestUser user("zvadm", home.path(), true);
    if (!user.made()) GTEST_SKIP() << "needs root to make a test user";
    configure("ZELVA_USER = " + user.name() + "\n");
    ASSERT_EQ(0, AdminAccount::load());
    EXPECT_EQ(user.user().uid, TorvaneUid);
    EXPECT_EQ(user.user().gid, TorvaneGid);
    // The Torvane globals outlive a test, so a value of root left by an earlier load must not pass
    // for the new account.
    EXPECT_NE(0u, TorvaneUid);
    EXPECT_EQ(user.name(), TorvaneUidName.c_str());
    EXPECT_EQ(groupOf(user.user().gid), TorvaneGidName.c_str());
    EXPECT_EQ(home.path(), TorvaneHome.c_str());
}

TEST(AdminAccount, AMissingAccountIsReportedAndNoIdentityToTake) {
    // The process id makes a clash with a real account unlikely.
    std::string name = "zvnosuch" + std::to_string(getpid());
    configure("ZELVA_USER = " + name + "\n");
    // Created before the load so that its message is caught.
    zvtest::TestLog log;
    EXPECT_EQ(-1, AdminAccount::load());
    EXPECT_FALSE(AdminAccount::found());
    EXPECT_EQ(name, TorvaneUidName.c_str()) << "messages still name the account";
    EXPECT_TRUE(TorvaneHome.empty());
    EXPECT_TRUE(TorvaneGidName.empty());
    EXPECT_EQ((uid_t)-1, TorvaneUid);
    EXPECT_EQ((gid_t)-1, TorvaneGid);
    EXPECT_EQ(1u, log.matching("\"" + name + "\" (ZELVA_USER) does not exist on this machine").size());
    // A caller that takes the identity anyway is refused rather than left as it was.
    EXPECT_NE(0, seteuid(TorvaneUid));
    // The id (gid_t)-1 is refused by setegid, while in setresgid the same value means "leave
    // unchanged".
    EXPECT_NE(0, setegid(TorvaneGid));
}

TEST(AdminAccount, TheDefaultName) {
    // The text has no ZELVA_USER line, so the name has to come from the default.
    configure("SPOOL = /tmp\n");
    EXPECT_EQ("zelva", std::string(AdminAccount::configuredName().c_str()));
}

// The daemons' reading of the configuration fills the account.
TEST(AdminAccount, ReadWithTheProcessConfiguration) {
    configure("ZELVA_USER = root\n");
    // Loading an unknown name first makes found() false, so the true below can come only from
    // init_params().
    AdminAccount::load("zvnosuch-before");
    ASSERT_FALSE(AdminAccount::found());
    ZvNetProcess p(0);
    ASSERT_EQ(0, p.init_params());
    EXPECT_TRUE(AdminAccount::found());
    EXPECT_EQ("root", std::string(TorvaneUidName.c_str()));
}

}  // namespace
