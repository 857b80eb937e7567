// The commands' process object gives back what it was handed when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "fwork/ApiProcess.h"
#include "model/answer/ReturnData.h"
#include "stream/FileDesc.h"
#include "stream/InetListenInfo.h"
#include "stream/Vector.h"

namespace {

// Destructors and close() append here, so the content shows both what was released and in which
// order. It outlives a test, so each test clears it before its process object is built.
std::vector<std::string> g_order;

class CountedAnswer : public ReturnData {
public:
    ~CountedAnswer() override { g_order.push_back("answer"); }
};

class CountedRequest : public Vector<int> {
public:
    ~CountedRequest() override { g_order.push_back("request"); }
};

class CountedListen : public InetListenInfo {
public:
    // A pipe end stands in for the listening socket: releasing it needs only a valid descriptor.
    explicit CountedListen(int fd) : InetListenInfo(0, new FileDesc(fd), string("listen")) {}
    void close() override {
        g_order.push_back("listen closed");
        InetListenInfo::close();
    }
    ~CountedListen() override { g_order.push_back("listen deleted"); }
};

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(ApiProcess, DestructorReleasesWhatItHolds) {
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    g_order.clear();
    {
        // The inner scope ends the object's life here, so the expectations below see what its
        // destructor has done.
        ApiProcess p(1);
        p.setListenInfo(new CountedListen(a[0]));
        p.setRequest(new CountedRequest);
        p.setFd(b[0]);
        p.returnData().insert(new CountedAnswer);
        p.returnData().insert(new CountedAnswer);
    }
    EXPECT_EQ(g_order,
              (std::vector<std::string>{"listen closed", "listen deleted", "request", "answer", "answer"}));
    EXPECT_FALSE(is_open(a[0])) << "the listening socket";
    EXPECT_FALSE(is_open(b[0])) << "the descriptor";
    // The write ends were never handed to the process object, so the test closes them itself.
    close(a[1]);
    close(b[1]);
}

TEST(ApiProcess, DescriptorZeroIsNotClosed) {
    g_order.clear();
    // Started with no standard input: descriptor 0 is the null device for the test.
    if (fcntl(0, F_GETFD) < 0) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
    // dup fails on a closed descriptor, so this also shows that 0 is open before the process
    // object gets it.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    {
        ApiProcess p(1);
        p.setFd(0);
    }
    EXPECT_TRUE(is_open(0));
    EXPECT_TRUE(g_order.empty());
    close(saved);
}

}  // namespace
