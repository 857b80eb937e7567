// The credential's identity changes, checked as a real user made with useradd (root only).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "TestChild.h"
#include "TestUsers.h"
#include "model/job/Credential.h"
#include "security/Identity.h"
#include "security/ZvIdentity.h"

using zvtest::in_child;

// One account serves the whole suite, while each test gets its own looked-up user and a credential
// filled to match it.
class IdentityCredentialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        made = new zvtest::ScopedTestUser("zvcr", "/nonexistent", false);
        name = made->name();
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }
    void SetUp() override {
        // Checked before the name, so a run without root is told the real reason and not that
        // useradd failed.
        if (geteuid() != 0) GTEST_SKIP() << "identity changes need root; run the tests as root to check them";
        if (name.empty()) GTEST_SKIP() << "useradd could not make a test user";
        // The ids come from the user database, so the credential agrees with it until a test
        // changes a field.
        ASSERT_EQ(0, ZvIdentity::lookup(name.c_str(), user));
        cred.uname = name.c_str();
        cred.uid = (int)user.uid;
        cred.gid = (int)user.gid;
    }
    static zvtest::ScopedTestUser *made;
    static std::string name;
    ZvIdentity::User user;
    Credential cred;
};
zvtest::ScopedTestUser *IdentityCredentialTest::made = nullptr;
std::string IdentityCredentialTest::name;

TEST_F(IdentityCredentialTest, ChecksAgainstTheLocalUserDatabase) {
    EXPECT_EQ(Identity::OK, cred.verifyUid());
    EXPECT_EQ(Identity::OK, cred.verifyGid());
    Credential other;
    other.uname = name.c_str();
    // The name stays the same and the uid is one too high, so only the id can cause the mismatch.
    other.uid = cred.uid + 1;
    EXPECT_EQ(Identity::UID_MISMATCH, other.verifyUid());
    // The right uid is put back so that the group is the only thing wrong in the next check.
    other.uid = cred.uid;
    other.gid = 0;
    EXPECT_EQ(Identity::GID_MISMATCH, other.verifyGid());
    other.uname = "zv-no-such-user";
    EXPECT_EQ(Identity::NO_SUCH_USER, other.verifyUid());
    string text;
    Credential::errorMsg(Identity::UID_MISMATCH, "zvtest", text);
    EXPECT_STREQ("zvtest: The user's id on this machine differs from the job's.\n", text.c_str());
}

TEST_F(IdentityCredentialTest, NothingRunsAsRootForAUser) {
    Credential root;
    root.uname = "root";
    root.uid = 0;
    root.gid = 0;
    // These calls run in the test process itself, not in a child, so the refusal has to come
    // before any id is changed. The geteuid check below confirms it.
    EXPECT_EQ(Identity::ROOT_REFUSED, root.setProcessCredentials(0x1c0));
    EXPECT_EQ(Identity::ROOT_REFUSED, root.setUserEuid());
    EXPECT_EQ(0u, geteuid());
}

TEST_F(IdentityCredentialTest, StepByStepAsTheStarterDoesIt) {
    // A full change cannot be undone, so it happens in a child and the test process stays root.
    // Each step returns its own number, which tells in the failure message where it stopped.
    EXPECT_EQ(0, in_child([&] {
                  if (cred.setUserEuid() != Identity::OK || geteuid() != user.uid) return 1;
                  if (cred.setUserRgidEgid() != Identity::OK || getegid() != user.gid) return 2;
                  if (cred.setGroups() != Identity::OK) return 3;
                  if (geteuid() != user.uid) return 4;  // the effective change survived the group changes
                  // The real uid goes last: once it is given up, the process has no right left to
                  // change its groups.
                  if (cred.setUserRuidEuid() != Identity::OK) return 5;
                  // Matching ids alone are not enough; setuid(0) must fail too, which shows that
                  // root cannot be regained.
                  return ZvIdentity::isExactly(user) && setuid(0) != 0 ? 0 : 6;
              }));
    // The same end state must be reached by the single call, from a fresh child that is still
    // root.
    EXPECT_EQ(0, in_child([&] {
                  if (cred.setProcessCredentials(0x100) != Identity::OK) return 1;
                  return ZvIdentity::isExactly(user) && setuid(0) != 0 ? 0 : 2;
              }));
}

// Filling a credential from the user database needs no root: root and a missing user will do.
TEST(CredentialFill, FromTheLocalUserDatabase) {
    Credential c;
    ASSERT_EQ(0, c.getCredentials("root"));
    EXPECT_STREQ(c.uname.c_str(), "root");
    EXPECT_EQ(c.uid, 0);
    EXPECT_EQ(c.gid, 0);
    EXPECT_STREQ(c.gname.c_str(), "root");
    EXPECT_FALSE(c.home.empty());
    EXPECT_TRUE(c.isPrivileged());
    EXPECT_EQ(Identity::OK, c.verifyUid());

    Credential none;
    // A failed fill must leave the credential as it was: the name set here survives both an
    // unknown and an empty user, and the uid keeps its initial -1.
    none.uname = "kept";
    EXPECT_EQ(1, none.getCredentials("zv-no-such-user"));
    EXPECT_EQ(1, none.getCredentials(""));
    EXPECT_STREQ(none.uname.c_str(), "kept");
    EXPECT_EQ(none.uid, -1);
}
