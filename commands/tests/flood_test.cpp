// Idle connections from addresses that are no machine of the cluster, held open against the real
// job queue daemon's port: a user's zvsubmit is still served, and the daemon's threads stay few.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

int threadsOf(pid_t pid) {
    int n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

// count idle connections to address:port from 127.24.0.<1..sources>, held by a child until killed.
pid_t flood(const std::string &address, int port, int count, int sources, int &made) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        int n = 0;
        for (int i = 0; i < count; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in b {
            }, a{};
            b.sin_family = a.sin_family = AF_INET;
            char from[32];
            snprintf(from, sizeof from, "127.24.0.%d", 1 + i % sources);
            inet_pton(AF_INET, from, &b.sin_addr);
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&b), sizeof b) == 0 &&
                connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0)
                n++;
        }
        if (write(p[1], &n, sizeof n) != sizeof n) _exit(1);
        pause();
        _exit(0);
    }
    close(p[1]);
    if (read(p[0], &made, sizeof made) != sizeof made) made = -1;
    close(p[0]);
    return pid;
}

class Flood : public CommandsFixture {};

}  // namespace

TEST_F(Flood, IdleConnectionsFromOutsideDoNotStopASubmission) {
    std::ofstream(tmp / "job.sh") << "#!/bin/sh\necho hello\n";
    chmod((tmp / "job.sh").c_str(), 0755);
    std::ofstream(tmp / "job.cmd") << "# @ executable = " << (tmp / "job.sh") << "\n# @ queue\n";
    startSchedd();
    int made = 0;
    pid_t holder = flood(local_addr, sport, 3000, 60, made);
    ASSERT_GT(holder, 0);
    EXPECT_GT(made, 1000);
    CommandResult r = run({"zvsubmit", "job.cmd"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << slurp(tmp / "log/SchedLog");
    EXPECT_EQ(r.out, "zvsubmit: The job \"zc1.1\" has been submitted.\n") << r.err;
    // The connections in their opening hold a tenth of the cap at most, each with its thread.
    EXPECT_LT(threadsOf(schedd), 200);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}
