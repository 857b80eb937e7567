// The task daemon's messages between its launcher and its node managers: whole messages out of
// input that arrives in pieces, and input that is not ours.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TaskWire.h"
#include "Tkd.h"

namespace {

// Returns the exact bytes sendMessage writes, by sending through a pipe. Nothing reads until the
// send is over, so a message must fit into the pipe's buffer.
std::string wire(char type, const std::string &payload) {
    int p[2];
    EXPECT_EQ(0, pipe(p));
    EXPECT_TRUE(tkd::sendMessage(p[1], type, payload));
    // The read loop below ends only at end of file, which needs the write end closed.
    close(p[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    return out;
}

TEST(TkdWire, MessagesComeOutWholeHoweverTheBytesArrive) {
    std::string both = wire(tkd::OUT, "0 hello\nworld\n") + wire(tkd::EXITED, "0 256") + wire(tkd::GO, "");
    // One byte at a time, three at a time, and everything at once. Small steps split a message
    // across several calls, and the last hands over all three together, hence the inner loop that
    // empties the reader after each piece.
    for (size_t step : {size_t(1), size_t(3), both.size()}) {
        tkd::MessageReader r;
        std::vector<std::pair<char, std::string>> got;
        for (size_t at = 0; at < both.size(); at += step) {
            r.take(both.data() + at, std::min(step, both.size() - at));
            char t;
            std::string p;
            while (r.next(t, p)) got.push_back({t, p});
        }
        ASSERT_EQ(3u, got.size()) << step;
        EXPECT_EQ(std::make_pair(char(tkd::OUT), std::string("0 hello\nworld\n")), got[0]);
        EXPECT_EQ(std::make_pair(char(tkd::EXITED), std::string("0 256")), got[1]);
        EXPECT_EQ(std::make_pair(char(tkd::GO), std::string()), got[2]);
        EXPECT_FALSE(r.bad());
    }
}

// next() also returns false when a message is merely incomplete, so bad() is what tells refused
// input from input still to come. The last sample has no newline at all and must be refused, not
// waited on.
TEST(TkdWire, InputNotInTheFormEndsTheExchange) {
    const char *bad[] = {"Rx\n",        "R-1\n", "R12345678901234567890123456789\n",
                         "R99999999\n", "\n",    "Rxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    for (const char *b : bad) {
        tkd::MessageReader r;
        r.take(b, strlen(b));
        char t;
        std::string p;
        EXPECT_FALSE(r.next(t, p)) << b;
        EXPECT_TRUE(r.bad()) << b;
    }
}

// Blanks, an empty argument and quotes must survive the round trip unchanged.
TEST(TkdWire, ARunOrderKeepsEveryArgumentAsItIs) {
    std::vector<std::string> argv = {"./prog", "a b", "", "'q'"};
    int id = -1, total = -1;
    std::vector<std::string> back;
    ASSERT_TRUE(tkd::parseRun(tkd::runPayload(11, 12, argv), id, total, back));
    EXPECT_EQ(11, id);
    EXPECT_EQ(12, total);
    EXPECT_EQ(argv, back);
    // The length is given because the text holds a NUL byte. The digit stands in a separate
    // literal, since "\02" would be read as one octal escape.
    EXPECT_FALSE(tkd::parseRun(std::string("1\0", 2) + "2", id, total, back)) << "no program";
    EXPECT_FALSE(tkd::parseRun(std::string("x\0"
                                           "2\0"
                                           "p",
                                           5),
                               id, total, back));
}

TEST(TkdWire, HostsAndQuoting) {
    // Repeated blanks yield no empty host, while a host named twice is kept twice.
    EXPECT_EQ((std::vector<std::string>{"zm2", "zm3", "zm3"}), tkd::splitHosts("zm2 zm3  zm3 "));
    EXPECT_TRUE(tkd::splitHosts("").empty());
    // A quote inside the text closes the quoting, adds an escaped quote and opens it again.
    EXPECT_EQ("'/a b/it'\\''s'", tkd::shellQuote("/a b/it's"));
}

// A soft limit's SIGXCPU does not end the node manager: it stays, passes the launcher's signal on,
// and the task that traps it ends as it chooses.
TEST(TkdManager, ASoftLimitSignalReachesTheTaskAndTheManagerRunsOn) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    pid_t manager = fork();
    ASSERT_GE(manager, 0);
    if (manager == 0) {
        // The child drops its copy of the test's end, or it would itself keep that end open.
        close(sv[0]);
        dup2(sv[1], 0);
        close(sv[1]);
        // Leaves at once, so that the forked copy does not run the rest of the test program.
        _exit(tkd::runManager());
    }
    // With this copy closed, read returns 0 if the manager ends, and the loop fails instead of
    // waiting.
    close(sv[1]);
    int fd = sv[0];
    // The shell runs a trap only after its current command, so the sleeps are short. "ready" is
    // printed after the trap is set.
    const std::string script = "trap 'echo trapped; exit 0' XCPU; echo ready; while :; do sleep 0.05; done";
    ASSERT_TRUE(tkd::sendMessage(fd, tkd::RUN, tkd::runPayload(0, 1, {"/bin/sh", "-c", script})));
    ASSERT_TRUE(tkd::sendMessage(fd, tkd::GO, ""));
    tkd::MessageReader in;
    std::string out, exited;
    bool signalled = false;
    while (exited.empty()) {
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 30000)) << "the manager said nothing; output so far: " << out;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << "the manager ended before its task; output so far: " << out;
        in.take(buf, static_cast<size_t>(n));
        char type;
        std::string payload;
        while (in.next(type, payload)) {
            // The text follows the first blank: "0 ready" gives "ready".
            if (type == tkd::OUT) out += payload.substr(payload.find(' ') + 1);
            if (type == tkd::EXITED) exited = payload;
        }
        // Waits for "ready" because the signal would end a shell that has not set its trap yet,
        // and sends it only once.
        if (!signalled && out.find("ready") != std::string::npos) {
            signalled = true;
            // First as the starter would signal it, then as the launcher passes it on.
            ASSERT_EQ(0, kill(manager, SIGXCPU));
            ASSERT_TRUE(tkd::sendMessage(fd, tkd::KILL, std::to_string(SIGXCPU)));
        }
    }
    EXPECT_NE(std::string::npos, out.find("trapped")) << out;
    EXPECT_EQ("0 0", exited);
    int status = 0;
    // The test's end of the socket is still open here, so the manager has to finish by itself
    // after its task.
    ASSERT_EQ(manager, waitpid(manager, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "the manager ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    close(fd);
}

}  // namespace
