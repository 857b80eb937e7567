// The credential operations of mechanisms this system does not use answer "none" and change
// nothing: a caller reads 0 as "nothing to take over", and a program that registers no proxy
// starter (this one) gets a null proxy, "none started".
#include <gtest/gtest.h>

#include "model/job/Credential.h"
#include "model/job/Step.h"
#include "stream/ZvStream.h"

namespace {

TEST(CredentialStandIns, AnswerNoneAndChangeNothing) {
    Credential c;
    c.uname = "alice";
    c.uid = 1234;
    c.gid = 100;
    c.principal = "alice@site";
    c.flags = Credential::CRED_PROXY;
    Step step;
    ZvStream in(NetRecordStream::growable);

    EXPECT_EQ(c.startProxy(&step), nullptr);
    EXPECT_EQ(c.startProxy(nullptr), nullptr);
    c.proxyPurge();
    EXPECT_EQ(c.receiveExportedCreds(in), 0);
    EXPECT_EQ(c.getNewToks("/usr/sbin/zvtoks", &step), 0);
    EXPECT_EQ(c.getDceIdentity("token"), 0);
    EXPECT_EQ(c.getDceIdentity(nullptr), 0);
    EXPECT_EQ(c.getCxSecIdentity("token"), 0);
    EXPECT_EQ(c.getCxSecIdentity(nullptr), 0);

    EXPECT_STREQ(c.uname.c_str(), "alice");
    EXPECT_EQ(c.uid, 1234);
    EXPECT_EQ(c.gid, 100);
    EXPECT_STREQ(c.principal.c_str(), "alice@site");
    EXPECT_EQ(c.flags, (unsigned)Credential::CRED_PROXY);
    EXPECT_EQ(in.bufferSize(), 0u) << "nothing read from or written to the connection";
}

}  // namespace
