// The loopback blocks: claims of two holders differ, a killed holder's block is free again, a lock
// directory someone else could have planted is refused.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "LoopbackBlocks.h"
#include "TempDir.h"

using namespace zvtest;

namespace {

// Drives blocks_of_range() and BlockAllocator from the outside, through claims whose expected
// block is fixed by the order of the list passed in. A successful claim answers the block's
// prefix, such as "127.201.1."; a refused one answers an empty string and leaves the reason in
// why. Each allocator test builds its lock directory under a fresh TempDir, so claims in one test
// cannot disturb another. Holders are played by two allocators in one process, by a forked child
// or by a thread, and the parameterized cases plant a bad directory first.
const std::vector<std::string> kFour = {"127.201.1.", "127.201.2.", "127.201.3.", "127.201.4."};

std::string lockDirIn(const TempDir &t) { return t / "blocks"; }

}  // namespace

TEST(LoopbackBlocks, RangesListEveryBlock) {
    std::vector<std::string> one = blocks_of_range("127.44");
    ASSERT_EQ(one.size(), 250u);
    EXPECT_EQ(one[0], "127.44.0.");
    EXPECT_EQ(one[249], "127.44.249.");
    std::vector<std::string> many = blocks_of_range("127.80-119");
    ASSERT_EQ(many.size(), 250u * 40);
    EXPECT_EQ(many[1], "127.81.0.");
    // The second octet runs fastest: entry i is 127.(80 + i % 40).(i / 40), so 1 gives 127.81.0.
    // and 40 wraps round to 127.80.1.
    EXPECT_EQ(many[40], "127.80.1.");
    // A malformed, reversed (90-80), over-long or out-of-range prefix must give an empty list, not
    // a partial one.
    for (const char *bad : {"", "127", "127.x", "127.90-80", "127.44.1", "300.1"})
        EXPECT_TRUE(blocks_of_range(bad).empty()) << bad;
}

TEST(LoopbackBlocks, TwoHoldersGetDifferentBlocks) {
    TempDir t;
    // Both allocators live in one process, so the lock has to tell two holders apart even where
    // they share a pid.
    BlockAllocator a(lockDirIn(t)), b(lockDirIn(t));
    std::string why;
    std::string first = a.claim(kFour, 0, 0, &why);
    ASSERT_EQ(first, "127.201.1.") << why;
    std::string second = b.claim(kFour, 0, 0, &why);
    ASSERT_EQ(second, "127.201.2.") << why;
    // One holder asking again gets yet another block.
    EXPECT_EQ(a.claim(kFour, 0, 0, &why), "127.201.3.") << why;
    struct stat st;
    ASSERT_EQ(lstat(lockDirIn(t).c_str(), &st), 0);
    // The mask drops the file type bits; lstat() would show a link as a link. The comparison is
    // exact, so the mode must come out as 01777 whatever the umask.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(LoopbackBlocks, AnotherProcessIsKeptOutUntilItsHolderIsKilled) {
    TempDir t;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        BlockAllocator mine(lockDirIn(t));
        std::string why;
        bool ok = mine.claim(kFour, 0, 0, &why) == "127.201.1.";
        // The child passes its verdict as a byte because a failed assertion in it would not reach
        // the parent's test result.
        if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking for good.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
    BlockAllocator me(lockDirIn(t));
    std::string why;
    EXPECT_EQ(me.claim(kFour, 0, 0, &why), "127.201.2.") << why;
    // The held block's file names its holder, which a claim that runs out lists.
    std::string none = me.claim({"127.201.1."}, 0, 0, &why);
    EXPECT_EQ(none, "");
    EXPECT_NE(why.find("127.201.1.0/24 " + std::to_string(child)), std::string::npos) << why;
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child first makes sure that it is gone, and its open files with it, before the
    // block is claimed again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(me.claim({"127.201.1."}, 0, 0, &why), "127.201.1.") << why;
}

TEST(LoopbackBlocks, AClaimWaitsForABlockGivenBack) {
    TempDir t;
    BlockAllocator a(lockDirIn(t)), b(lockDirIn(t));
    std::string why;
    ASSERT_EQ(a.claim({"127.201.1."}, 0, 0, &why), "127.201.1.") << why;
    std::thread giver([&] { a.release("127.201.1."); });
    EXPECT_EQ(b.claim({"127.201.1."}, 0, 60, &why), "127.201.1.") << why;
    giver.join();
}

TEST(LoopbackBlocks, APlantedLockFileLinkIsPassedOver) {
    TempDir t;
    BlockAllocator a(lockDirIn(t));
    std::string why;
    // The directory has to exist before a link can be planted in it.
    ASSERT_TRUE(a.check_dir(&why)) << why;
    std::string target = t / "target";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(symlink(target.c_str(), (lockDirIn(t) + "/127.201.1.lock").c_str()), 0);
    EXPECT_EQ(a.claim(kFour, 0, 0, &why), "127.201.2.") << why;
    std::ifstream f(target);
    std::string text;
    std::getline(f, text);
    EXPECT_EQ(text, "keep");
}

// A lock directory that is not the machine's own is refused with its name, never used unlocked.
struct Hostile {
    const char *name;
    std::function<bool(const std::string &dir, const TempDir &t)> plant;  // false: cannot here
};

class HostileLockDir : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileLockDir, IsRefused) {
    TempDir t;
    std::string dir = lockDirIn(t);
    if (!GetParam().plant(dir, t)) GTEST_SKIP() << "needs root to plant another user's directory";
    BlockAllocator a(dir);
    std::string why;
    EXPECT_EQ(a.claim(kFour, 0, 0, &why), "");
    EXPECT_NE(why.find(dir), std::string::npos) << why;
    EXPECT_NE(why.find("remove it"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLockDir,
    ::testing::Values(Hostile{"Link",
                              [](const std::string &dir, const TempDir &t) {
                                  mkdir((t / "elsewhere").c_str(), 01777);
                                  // mkdir() applies the umask, chmod() does not. The target gets
                                  // the proper mode, so that the link itself is the reason left
                                  // for a refusal.
                                  chmod((t / "elsewhere").c_str(), 01777);
                                  return symlink((t / "elsewhere").c_str(), dir.c_str()) == 0;
                              }},
                      Hostile{"NotSticky",
                              [](const std::string &dir, const TempDir &) {
                                  mkdir(dir.c_str(), 0777);
                                  return chmod(dir.c_str(), 0777) == 0;
                              }},
                      Hostile{"PlainFile",
                              [](const std::string &dir, const TempDir &) {
                                  std::ofstream(dir) << "x";
                                  return true;
                              }},
                      Hostile{"OtherOwner",
                              [](const std::string &dir, const TempDir &) {
                                  struct passwd *nobody = getpwnam("nobody");
                                  if (geteuid() != 0 || !nobody) return false;
                                  mkdir(dir.c_str(), 01777);
                                  chmod(dir.c_str(), 01777);
                                  return chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
                              }}),
    [](const ::testing::TestParamInfo<Hostile> &i) { return std::string(i.param.name); });
