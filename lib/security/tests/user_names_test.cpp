// The peers' user names are read again when the user database file changes or its entry is old.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "security/UserNames.h"

namespace {

class UserNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zv-usernames.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        file_ = dir_ + "/passwd";
        db_[1001] = "ann";
        write();
    }
    void TearDown() override {
        unlink(file_.c_str());
        rmdir(dir_.c_str());
    }
    // The database file's text follows the map, so a change shows in its size and times.
    void write() {
        std::ofstream f(file_, std::ios::trunc);
        for (auto &[uid, name] : db_) f << name << ":x:" << uid << ":" << uid << "::/:/bin/sh\n";
    }
    UserNames names() {
        return UserNames(
            file_,
            [this](uid_t uid, std::string &out) {
                lookups_++;
                auto it = db_.find(uid);
                if (it == db_.end()) return false;
                out = it->second;
                return true;
            },
            [this] { return clock_; }, 5.0);
    }
    std::string name(UserNames &n, uid_t uid) {
        std::string out;
        return n.name(uid, out) ? out : std::string("(none)");
    }

    std::string dir_, file_;
    std::map<uid_t, std::string> db_;
    double clock_ = 100;
    int lookups_ = 0;
};

TEST_F(UserNamesTest, ReadOnceWhileTheFileIsUnchanged) {
    UserNames n = names();
    EXPECT_EQ("ann", name(n, 1001));
    EXPECT_EQ("ann", name(n, 1001));
    clock_ += 4;
    EXPECT_EQ("ann", name(n, 1001));
    EXPECT_EQ(1, lookups_);
}

TEST_F(UserNamesTest, AChangedFileIsSeenAtTheNextConnection) {
    UserNames n = names();
    EXPECT_EQ("ann", name(n, 1001));
    db_[1001] = "anna";
    write();
    EXPECT_EQ("anna", name(n, 1001));
    // A user removed is no longer named.
    db_.erase(1001);
    write();
    EXPECT_EQ("(none)", name(n, 1001));
}

TEST_F(UserNamesTest, AnOldEntryIsReadAgainThoughTheFileIsUnchanged) {
    UserNames n = names();
    EXPECT_EQ("ann", name(n, 1001));
    db_[1001] = "bob";  // another source of the database, the file untouched
    clock_ += 5;
    EXPECT_EQ("bob", name(n, 1001));
    EXPECT_EQ(2, lookups_);
}

TEST_F(UserNamesTest, AnUnknownUserIsAskedForEachTime) {
    UserNames n = names();
    EXPECT_EQ("(none)", name(n, 1002));
    db_[1002] = "cy";  // another source again
    EXPECT_EQ("cy", name(n, 1002));
}

}  // namespace
