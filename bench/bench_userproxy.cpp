// Receiving one large file through the job queue daemon's user proxy (a "-w" UserProxyProcess fed
// over a socket pair, as from another cluster's daemon) beside cp of the same file on the same
// disk, in the same run. Root: the proxy writes as a test user. Arguments: [megabytes] [directory].
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "TestUsers.h"
#include "model/job/Credential.h"
#include "proxy/UserProxyProcess.h"
#include "stream/FileDesc.h"
#include "stream/PipedNetFile.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"

namespace {

// Fills a temporary directory with a source file, times cp of it, then times the same file going
// through UserProxyProcess. For the second timing one thread runs the receiving side while main
// plays the sender on the other end of a socket pair. Both timings end with sync, so they cover
// data reaching the disk and not just the page cache. The transfer's outcome is gathered from the
// sender's flag, the receiver's result and a comparison of file sizes, and is printed with the
// ratio.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run_cp(const std::string &from, const std::string &to) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/cp", "cp", from.c_str(), to.c_str(), (char *)nullptr);
        // Reached when exec fails: the child must not return into the parent's code, and status
        // 127 makes run_cp report false.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    long long mb = argc > 1 ? atoll(argv[1]) : 1024;
    std::string base = argc > 2 ? argv[2] : "/tmp";
    if (geteuid() != 0) {
        fprintf(stderr, "bench_userproxy: needs root (the proxy writes as a test user)\n");
        return 1;
    }
    zvtest::ScopedTestUser user("zvbup", "/nonexistent", false);
    if (!user.made()) {
        fprintf(stderr, "bench_userproxy: no test user\n");
        return 1;
    }
    std::string dir = base + "/zvbench_userproxy." + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    // The receiving side writes as this user, so the user must own the directory to create
    // by_proxy in it.
    chown(dir.c_str(), user.user().uid, user.user().gid);
    std::string src = dir + "/source", by_cp = dir + "/by_cp", by_proxy = dir + "/by_proxy";
    {
        int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(1 << 20);
        // The product is cut to one byte: indexes 0, 1 and 2 give 7, 138 and 13 (269 - 256). The
        // pattern repeats after 256 bytes, so the file is not one run of a single value.
        for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 131 + 7);
        for (long long i = 0; i < mb; i++)
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) return 1;
        // Writes the source out before the clock starts; otherwise the sync in the cp timing would
        // also pay for it.
        fsync(fd);
        close(fd);
    }
    // The proxy from a directory the user can reach (the build may be under one only root enters).
    run_cp(std::string(ZV_BINARY_DIR) + "/bin/zvuserproxy", dir + "/zvuserproxy");
    chmod((dir + "/zvuserproxy").c_str(), 0755);
    std::string prog = dir + "/Zelva_schedd";

    auto t0 = std::chrono::steady_clock::now();
    bool cp_ok = run_cp(src, by_cp);
    sync();
    double cp_s = seconds_since(t0);

    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    FileDesc a_fd(sv[0]), b_fd(sv[1]);
    ZvStream a(&a_fd, 4096, 4096, 60, 110), b(&b_fd, 4096, 4096, 60, 110);
    Credential *c = Credential::allocate();
    c->uname = user.name().c_str();
    c->uid = static_cast<int>(user.user().uid);
    c->gid = static_cast<int>(user.user().gid);
    string text;
    t0 = std::chrono::steady_clock::now();
    // The receiver needs its own thread because the two ends wait for each other's records. It
    // captures locals by reference, so they must live until receiver.get() below.
    auto receiver = std::async(std::launch::async, [&] {
        UserProxyProcess *p = new UserProxyProcess("bench", string(prog.c_str()), "-w", c, nullptr, text, &b);
        // The reference taken next keeps the object through receiveFiles; the result is copied to
        // r before the release, after which p must not be touched.
        p->get_ref("bench");
        Vector<string> names(0, 5);
        names.insert(string(by_proxy.c_str()));
        int r = p->receiveFiles(names);
        p->rel_ref("bench");
        return r;
    });
    // The sending daemon's side: ready, the receiver's flag, the file.
    int flag = 1, ready = 0;
    a.encode();
    bool ok = a.route(flag) && a.endofrecord(true);
    a.decode();
    // The && chain stops at the first failed exchange, and the file is sent only if the receiver
    // answered 1.
    ok = ok && a.skiprecord() && a.route(ready) && ready == 1;
    if (ok) {
        FileDesc *fd = FileDesc::open(src.c_str(), O_RDONLY);
        PipedNetFile pf(string(src.c_str()), fd, &a, &a);
        try {
            pf.sendFile();
        } catch (ZvError *e) {
            delete e;
            ok = false;
        }
        delete fd;
    }
    // Waits for the thread to end, after which text can be read and c deleted.
    int r = receiver.get();
    sync();
    double proxy_s = seconds_since(t0);
    struct stat st1, st2;
    bool same =
        stat(by_cp.c_str(), &st1) == 0 && stat(by_proxy.c_str(), &st2) == 0 && st1.st_size == st2.st_size;
    // With cp at 2.0 s and the proxy at 3.0 s the ratio is 1.50; a cp time of zero prints 0.00
    // instead of dividing.
    printf("file %lld MB: cp %.3f s, user proxy %.3f s, ratio %.2f (%s)\n", mb, cp_s, proxy_s,
           cp_s > 0 ? proxy_s / cp_s : 0.0, cp_ok && ok && r == 0 && same ? "both complete" : text.c_str());
    for (const std::string &f : {src, by_cp, by_proxy, dir + "/zvuserproxy"}) unlink(f.c_str());
    rmdir(dir.c_str());
    delete c;
    return 0;
}
