/*
 * Checks openUserFile and userFileError against real file system objects. The fixture builds a
 * fresh temporary directory with a FIFO, a directory, a plain file and links to a FIFO, a
 * directory and a device, and removes it afterwards. One test walks a table of refusals and
 * compares the reason texts; the other covers opens that succeed, the flags left on the descriptor
 * and the error for a missing file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "util/zvfile.h"

namespace {

class UserFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/zvuserfileXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
        int fd = open(path("plain").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(symlink(path("fifo").c_str(), path("to-fifo").c_str()), 0);
        ASSERT_EQ(symlink(path("dir").c_str(), path("to-dir").c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", path("to-device").c_str()), 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)system(cmd.c_str());
    }
    // An absolute name passes unchanged, so the table can hold /dev/zero beside names inside the
    // temporary directory.
    std::string path(const char *name) const { return name[0] == '/' ? name : dir_ + "/" + name; }
    std::string dir_;
};

// Each kind a user may name in place of a file: refused at once (a FIFO without a peer would hold
// a blocking open for ever), with the kind in the reason.
TEST_F(UserFile, RefusesEveryOtherKindAtOnceWithItsKind) {
    struct Case {
        const char *name;
        int flags;
        const char *why;
    } cases[] = {
        {"fifo", O_RDONLY, "it is a FIFO"},
        {"fifo", O_WRONLY | O_CREAT | O_TRUNC, "it is a FIFO"},
        {"dir", O_RDONLY, "it is a directory"},
        {"dir", O_WRONLY | O_CREAT | O_TRUNC, "it is a directory"},
        {"/dev/zero", O_RDONLY, "it is a character device"},
        {"/dev/zero", O_WRONLY | O_CREAT | O_TRUNC, "it is a character device"},
        {"to-fifo", O_RDONLY, "it is a FIFO"},
        {"to-fifo", O_WRONLY | O_CREAT | O_TRUNC, "it is a FIFO"},
        {"to-dir", O_RDONLY, "it is a directory"},
        {"to-device", O_WRONLY | O_CREAT | O_TRUNC, "it is a character device"},
        {"to-fifo", O_RDONLY | O_NOFOLLOW, "it is a symbolic link"},
        {"to-dir", O_WRONLY | O_CREAT | O_NOFOLLOW, "it is a symbolic link"},
        {"to-device", O_RDONLY | O_NOFOLLOW, "it is a symbolic link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        mode_t found = 0;
        errno = 0;
        int fd = openUserFile(path(c.name).c_str(), c.flags, 0600, USER_FILE_REGULAR, &found);
        // Saved before the assertions and close below, which may change errno.
        int err = errno;
        EXPECT_EQ(fd, -1);
        if (fd >= 0) close(fd);
        // Opening the FIFO to write fails with ENXIO since nobody reads it; the text still says
        // FIFO because found is looked at before the error number.
        EXPECT_STREQ(userFileError(err, found), c.why);
    }
    // Nothing was made in place of what was refused.
    struct stat st;
    // lstat does not follow links, so a link put in the FIFO's place would show up here.
    ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(UserFile, TakesWhatTheCallerMeantAndBlocksAgain) {
    int fd = openUserFile(path("plain").c_str(), O_RDONLY, 0, USER_FILE_REGULAR);
    ASSERT_GE(fd, 0);
    // The open itself is made with O_NONBLOCK, which has to be gone from the descriptor handed
    // back.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    fd = openUserFile(path("new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, USER_FILE_REGULAR);
    ASSERT_GE(fd, 0);
    close(fd);
    // The null device only where it is allowed, and no other device with it.
    EXPECT_EQ(openUserFile("/dev/null", O_WRONLY, 0, USER_FILE_REGULAR), -1);
    fd = openUserFile("/dev/null", O_WRONLY, 0, USER_FILE_REGULAR | USER_FILE_DEV_NULL);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    // Also a character device, but its device number differs from that of /dev/null.
    EXPECT_EQ(openUserFile("/dev/zero", O_RDONLY, 0, USER_FILE_REGULAR | USER_FILE_DEV_NULL), -1);
    fd = openUserFile(path("dir").c_str(), O_RDONLY | O_DIRECTORY, 0, USER_FILE_DIRECTORY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(openUserFile(path("plain").c_str(), O_RDONLY, 0, USER_FILE_DIRECTORY), -1);
    // A missing file keeps its own error.
    mode_t found = 1;
    // found starts at 1, so reading 0 below proves that the call cleared it.
    EXPECT_EQ(openUserFile(path("none").c_str(), O_RDONLY, 0, USER_FILE_REGULAR, &found), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(found, 0u);
}

}  // namespace
