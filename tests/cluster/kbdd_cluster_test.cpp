// The keyboard daemon beside the execute node, on a private X server (Xvfb on a display of its
// own, no TCP, its own authority file): key presses reach the node as X events and make its
// reported keyboard idle time fall to nothing; without input nothing is sent; when the X server
// ends under it the daemon ends, the master starts it again, and it keeps trying the display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

using namespace zvcluster;

namespace {

int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The idle time of the last "screen saver idle time = N seconds" line, -1 when none.
int lastIdle(const std::string &log) {
    const std::string key = "screen saver idle time = ";
    size_t at = log.rfind(key);
    return at == std::string::npos ? -1 : atoi(log.c_str() + at + key.size());
}

class Kbdd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = Cluster::missing();
        if (!why.empty()) GTEST_SKIP() << why;
        if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0 ||
            access("/usr/bin/xauth", X_OK) != 0)
            GTEST_SKIP() << "Xvfb, xdotool or xauth is not installed (packages xvfb, xdotool, xauth)";
        if (std::string p = unbuilt({"Zelva_kbdd", "zvstatus"}); !p.empty())
            GTEST_SKIP() << p << " is not built";
        c.machines(1);
        ASSERT_TRUE(c.prepare(&why)) << why;
        for (display = 200 + getpid() % 500;; display++)
            if (access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) != 0 &&
                access(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), F_OK) != 0)
                break;
        dpy = ":" + std::to_string(display);
        auth = c.dir() + "/xauthority";
        std::random_device rd;
        char cookie[33];
        for (int i = 0; i < 16; i++) snprintf(cookie + 2 * i, 3, "%02x", rd() & 0xff);
        int code = -1;
        std::string out = runProgram({"/usr/bin/xauth", "-f", auth, "add", dpy, "MIT-MAGIC-COOKIE-1", cookie},
                                     {"PATH=/usr/bin:/bin"}, &code);
        ASSERT_EQ(code, 0) << out;
        startX();
        c.set("KBDD_RUNS_HERE = true");
        c.set("KBDD = " + binDir() + "/Zelva_kbdd");
        c.set("KBDD_DISPLAY = " + dpy);
        c.set("X_AUTHORITY = " + auth);
        c.writeConfig();
        c.startAll();
        ASSERT_TRUE(c.waitFor("the daemons up", [&] { return c.allUp(); }));
        ASSERT_TRUE(c.logHas(0, "KbdLog", "Connection completed on '" + dpy + "'"));
    }
    void TearDown() override {
        pressing = false;
        if (presser.joinable()) presser.join();
        stopX();
    }
    void startX() {
        fflush(nullptr);
        xvfb = fork();
        if (xvfb == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", dpy.c_str(), "-nolisten", "tcp", "-auth", auth.c_str(), "-screen",
                  "0", "640x480x24", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(xvfb, 0);
        ASSERT_TRUE(c.waitFor("the X server's socket", [&] {
            return access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0;
        }));
    }
    void stopX() {
        if (xvfb <= 0) return;
        kill(xvfb, SIGTERM);
        int st;
        waitpid(xvfb, &st, 0);
        xvfb = -1;
    }
    std::vector<std::string> xenv() { return {"DISPLAY=" + dpy, "XAUTHORITY=" + auth, "PATH=/usr/bin:/bin"}; }
    // KeyboardIdle of the node as zvstatus -l shows it, -1 when not shown.
    int keyboardIdle() {
        std::string out = c.command(0, {"zvstatus", "-l"});
        size_t at = out.find("KeyboardIdle");
        if (at == std::string::npos) return -1;
        at = out.find('=', at);
        return at == std::string::npos ? -1 : atoi(out.c_str() + at + 1);
    }

    Cluster c;
    int display = 0;
    std::string dpy, auth;
    pid_t xvfb = -1;
    std::atomic<bool> pressing{false};
    std::thread presser;
};

TEST_F(Kbdd, KeyPressesReachTheNodeAndTheDaemonOutlivesItsXServer) {
    // A user at the console: keys pressed all along.
    pressing = true;
    presser = std::thread([this] {
        while (pressing) {
            runProgram({"/usr/bin/xdotool", "key", "a"}, xenv());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    ASSERT_TRUE(c.logHas(0, "StartLog", "X_EVENT_NOTIFICATION: Starting.")) << c.log(0, "KbdLog");
    // POLLING_FREQUENCY is 1 in the cluster's configuration.
    EXPECT_TRUE(c.waitFor("KeyboardIdle below POLLING_FREQUENCY", [&] {
        int k = keyboardIdle();
        return k >= 0 && k < 1;
    }));
    pressing = false;
    presser.join();

    // No input: the daemon keeps polling and sends nothing.
    ASSERT_TRUE(c.waitFor("an idle poll of two seconds", [&] { return lastIdle(c.log(0, "KbdLog")) >= 2; }));
    int events = countOf(c.log(0, "StartLog"), "X_EVENT_NOTIFICATION: Starting.");
    ASSERT_TRUE(c.waitFor("an idle poll of four seconds", [&] { return lastIdle(c.log(0, "KbdLog")) >= 4; }));
    EXPECT_EQ(countOf(c.log(0, "StartLog"), "X_EVENT_NOTIFICATION: Starting."), events);

    // The X server ends under the daemon: it ends, the master starts it again, and the new one
    // keeps trying the display and stays up.
    pid_t first = c.daemonPid(0, "Zelva_kbdd");
    ASSERT_GT(first, 0);
    c.allowExit("Zelva_kbdd");
    stopX();
    ASSERT_TRUE(c.logHas(0, "KbdLog", "Got X I/O Error"));
    ASSERT_TRUE(c.waitFor("the keyboard daemon started again", [&] {
        pid_t p = c.daemonPid(0, "Zelva_kbdd");
        return p > 0 && p != first;
    }));
    pid_t second = c.daemonPid(0, "Zelva_kbdd");
    int failed = countOf(c.log(0, "KbdLog"), "Could not open display");
    ASSERT_TRUE(c.waitFor("two more attempts at the display", [&] {
        return countOf(c.log(0, "KbdLog"), "Could not open display") >= failed + 2;
    }));
    EXPECT_EQ(c.daemonPid(0, "Zelva_kbdd"), second);
    EXPECT_EQ(kill(second, 0), 0);
}

}  // namespace
