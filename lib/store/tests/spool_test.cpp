/*
 * Checks how spool files are named, written and committed; except for the naming test, each works
 * in its own TempDir so that real files, links and modes can be inspected. A file goes through
 * open, write and then commit or commitNamedFirst, and one that is destroyed or abandoned before
 * that must leave nothing behind. The checks look at the directory from outside with access, stat
 * and lstat instead of asking the SpoolFile.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "store/SpoolFile.h"

using zvtest::TempDir;

namespace {
// access follows symbolic links, so a link counts as present only when its target is there.
bool exists(const string &p) { return access(p.c_str(), F_OK) == 0; }
}  // namespace

// Six digits is a minimum width, not a limit: key 42 is padded to 000042, while 1234567 keeps all
// seven digits.
TEST(SpoolFile, NamesPadTheKeyToSixDigitsAtLeast) {
    EXPECT_STREQ("/s/job000042.ickpt.0", SpoolFile::executable("/s", 42, 0).c_str());
    EXPECT_STREQ("/s/job000042.ickpt.3.tmp", SpoolFile::temporaryExecutable("/s", 42, 3).c_str());
    EXPECT_STREQ("/s/job000042.ckpt.1", SpoolFile::checkpoint("/s", 42, 1).c_str());
    EXPECT_STREQ("/s/job000042.jcf", SpoolFile::jcf("/s", 42).c_str());
    EXPECT_STREQ("/s/job1234567.ickpt.0", SpoolFile::executable("/s", 1234567, 0).c_str());
}

TEST(SpoolFile, AnExecutableHasItsNameOnlyWhenWhole) {
    TempDir dir;
    const char *spool = dir.path().c_str();
    string fin = SpoolFile::executable(spool, 7, 0), tmp = SpoolFile::temporaryExecutable(spool, 7, 0);
    {
        SpoolFile f(fin, tmp);
        ASSERT_EQ(0, f.open());
        ASSERT_EQ(0, f.write("#!/bin/sh\n", 10));
        // The bytes are written, but the final name must stay unseen until commit, or a reader
        // could pick up part of an executable.
        EXPECT_FALSE(exists(fin));
        ASSERT_EQ(0, f.commit());
    }
    EXPECT_TRUE(exists(fin));
    EXPECT_FALSE(exists(tmp));
    struct stat st;
    ASSERT_EQ(0, stat(fin.c_str(), &st));
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(10, st.st_size);

    // A reception that stops is removed, and leaves the earlier file alone.
    string fin1 = SpoolFile::executable(spool, 7, 1), tmp1 = SpoolFile::temporaryExecutable(spool, 7, 1);
    {
        SpoolFile f(fin1, tmp1);
        ASSERT_EQ(0, f.open());
        // No commit follows, so the destructor at the end of this scope has to do the cleaning up.
        f.write("partial", 7);
    }
    EXPECT_FALSE(exists(tmp1));
    EXPECT_FALSE(exists(fin1));
    EXPECT_TRUE(exists(fin));
}

TEST(SpoolFile, AJobCommandFileIsWrittenInPlaceAndRemovedOnFailure) {
    TempDir dir;
    string jcf = SpoolFile::jcf(dir.path().c_str(), 9);
    SpoolFile f(jcf);
    ASSERT_EQ(0, f.open());
    f.write("# @ queue\n", 10);
    EXPECT_TRUE(exists(jcf));
    f.abandon();
    EXPECT_FALSE(exists(jcf));
}

// Either commit: named after its sync, or before it.
TEST(SpoolFile, NeverWritesThroughALink) {
    TempDir dir;
    std::string target = dir / "elsewhere";
    std::ofstream(target) << "keep";
    // Key 3 goes through commit and key 4 through commitNamedFirst; both names of each key are
    // planted as links to the same target.
    for (int key : {3, 4}) {
        bool named_first = key == 4;
        string tmp = SpoolFile::temporaryExecutable(dir.path().c_str(), key, 0);
        string fin = SpoolFile::executable(dir.path().c_str(), key, 0);
        ASSERT_EQ(0, symlink(target.c_str(), tmp.c_str()));
        ASSERT_EQ(0, symlink(target.c_str(), fin.c_str()));
        SpoolFile f(fin, tmp);
        if (f.open() == 0) {
            // Written unnamed: the links at both names are replaced, never followed.
            ASSERT_EQ(0, f.write("new", 3));
            ASSERT_EQ(0, named_first ? f.commitNamedFirst() : f.commit());
            struct stat st;
            // lstat looks at the name itself; stat would follow a link left at fin and report the
            // regular file behind it.
            ASSERT_EQ(0, lstat(fin.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode)) << key;
            EXPECT_EQ(3, st.st_size) << key;
            EXPECT_FALSE(exists(tmp)) << key;
        } else {
            // Refusing to open is accepted too, as long as the reason is the link.
            EXPECT_EQ(ELOOP, errno);
        }
    }
    std::ifstream in(target);
    EXPECT_EQ("keep", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Arrivals side by side, more than the files made ahead (half of them named before their sync):
// each executable has its own name and content once committed, and no temporary name is left.
TEST(SpoolFile, ConcurrentFilesEachGetTheirOwnName) {
    TempDir dir;
    const char *spool = dir.path().c_str();
    const int kFiles = 80;
    std::vector<std::thread> ts;
    // Thread t takes keys t, t + 8, t + 16 and so on, so the 80 keys are shared out without
    // overlap, ten to a thread.
    for (int t = 0; t < 8; t++)
        ts.emplace_back([spool, t] {
            for (int k = t; k < kFiles; k += 8) {
                SpoolFile f(SpoolFile::executable(spool, k, 0), SpoolFile::temporaryExecutable(spool, k, 0));
                // Length and fill byte both depend on the key (key 5 gives 105 bytes of 'f'), so
                // swapped or mixed contents show up as a mismatch.
                std::string data(100 + k, static_cast<char>('a' + k));
                if (f.open() == 0 && f.write(data.data(), data.size()) == 0)
                    k % 2 ? f.commitNamedFirst() : f.commit(false);
            }
        });
    for (auto &t : ts) t.join();
    ASSERT_EQ(0, SpoolFile::syncDirectoryOf(SpoolFile::executable(spool, 0, 0)));
    for (int k = 0; k < kFiles; k++) {
        std::ifstream in(SpoolFile::executable(spool, k, 0).c_str());
        EXPECT_EQ(std::string(100 + k, static_cast<char>('a' + k)),
                  std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()))
            << k;
        EXPECT_FALSE(exists(SpoolFile::temporaryExecutable(spool, k, 0)));
    }
}

TEST(SpoolFile, RemoveIfPresent) {
    TempDir dir;
    std::string p = dir / "job000001.ckpt.0";
    std::ofstream(p) << "x";
    EXPECT_EQ(1, SpoolFile::removeIfPresent(p.c_str()));
    // A file that is already gone is no error: the count is 1 for a removal and 0 for nothing to
    // remove.
    EXPECT_EQ(0, SpoolFile::removeIfPresent(p.c_str()));
}
