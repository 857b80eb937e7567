// The step's umask: what the submitter's umask is written as, and what a task's files get from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "model/job/Step.h"

namespace {

struct UmaskCase {
    const char *name;
    bool from_submitter;  // mask is the submitter's umask; else text is a stored step's text
    unsigned mask;
    const char *text;  // the text written (from_submitter) or read
    unsigned applied;  // the umask the task runs with
};

const UmaskCase kCases[] = {
    {"Submitter022", true, 022, "----W--W-", 022},
    {"Submitter077", true, 077, "---RWXRWX", 077},
    {"Submitter027", true, 027, "----W-RWX", 027},
    // A submitter without a umask gets no world-writable output by default.
    {"Submitter0000", true, 0, "----W--W-", 022},
    // A job of an older submitter carries no text.
    {"EmptyText", false, 0, "", 022},
    {"AllCapitals", false, 0, "RWXRWXRWX", 0777},
    {"SmallLettersAndDashes", false, 0, "rwxr-x---", 0},
    {"CapitalWInPositionNine", false, 0, "--------W", 0},
};

class StepUmask : public ::testing::TestWithParam<UmaskCase> {};

TEST_P(StepUmask, TextAndAppliedMask) {
    const UmaskCase &c = GetParam();
    string text = c.from_submitter ? Step::umaskText(c.mask) : string(c.text);
    if (c.from_submitter) {
        EXPECT_STREQ(c.text, text.c_str());
    }
    EXPECT_EQ(c.applied, Step::umaskOf(text));

    // A file made under the applied umask, in a child so the test's own umask stays.
    char dir[] = "/tmp/zv-umask-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/out";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        umask(static_cast<mode_t>(Step::umaskOf(text)));
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        _exit(fd < 0 ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    struct stat sb;
    ASSERT_EQ(0, stat(path.c_str(), &sb));
    EXPECT_EQ(0666 & ~c.applied, sb.st_mode & 0777);
    unlink(path.c_str());
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, StepUmask, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
