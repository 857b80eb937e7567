// What a peer can make a listener hold: a cap on the connections served at once, a deadline for a
// whole request however slowly it arrives, a budget of bytes per record, and the mode of the
// Unix socket file.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestLog.h"
#include "TestTransactions.h"
#include "config/ZvConfig.h"
#include "fwork/MachineQueue.h"
#include "fwork/TransAction.h"
#include "fwork/TransListener.h"
#include "fwork/TransStream.h"
#include "security/AuthPeer.h"
#include "security/AuthSettings.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "thread/Thread.h"

using namespace zvtest;

namespace {

int await(Event &ev) {
    if (!eventually([&] { return ev.posted(); }, 60000)) return -2;
    return ev.code();
}

int send_one(MachineQueue &q, EchoOrder *o) {
    Event ev;
    EchoOrder::watch(o, &ev);
    q.enQueue(o, nullptr);
    return await(ev);
}

// A good client's order: a user request, which any user may send (a daemon order needs root).
EchoOrder *good(int value) { return new EchoOrder(USER_NUMBER, value, -1, senderName().c_str()); }

int connect_raw(int port, const char *from = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from) {
        struct sockaddr_in b {};
        b.sin_family = AF_INET;
        inet_pton(AF_INET, from, &b.sin_addr);
        if (::bind(fd, reinterpret_cast<struct sockaddr *>(&b), sizeof b) != 0) {
            ::close(fd);
            return -1;
        }
    }
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The threads at work: those waiting for a next body do not count.
int threads() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n - Thread::idle_thread_count();
}

// Takes every free descriptor below the highest open one (closed again by the destructor), so
// the lowest free one lies above all that are open, the listener's spare among them.
class FilledHoles {
public:
    FilledHoles() {
        int highest = -1;
        if (DIR *d = opendir("/proc/self/fd")) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.') highest = std::max(highest, atoi(e->d_name));
            closedir(d);
        }
        int fd;
        while ((fd = dup(0)) >= 0 && fd < highest) fds_.push_back(fd);
        if (fd >= 0) ::close(fd);
    }
    ~FilledHoles() {
        for (int fd : fds_) ::close(fd);
    }
    FilledHoles(const FilledHoles &) = delete;
    FilledHoles &operator=(const FilledHoles &) = delete;

private:
    std::vector<int> fds_;
};

// Idle connections held by a child process (its descriptors are not the listener's): count of
// them from each of the loopback addresses 127.0.0.<first>.. in turn. Killed by the destructor.
class Flood {
public:
    Flood(int port, int count, int sources, int first = 2) {
        int p[2];
        if (pipe(p) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(p[0]);
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
            int made = 0;
            for (int i = 0; i < count; i++) {
                char from[32];
                snprintf(from, sizeof from, "127.0.0.%d", first + i % sources);
                if (connect_raw(port, from) >= 0) made++;
            }
            if (::write(p[1], &made, sizeof made) != sizeof made) _exit(1);
            pause();
            _exit(0);
        }
        ::close(p[1]);
        if (::read(p[0], &made_, sizeof made_) != sizeof made_) made_ = -1;
        ::close(p[0]);
    }
    ~Flood() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int made() const { return made_; }

private:
    pid_t pid_ = -1;
    int made_ = -1;
};

void put32(std::vector<unsigned char> &b, unsigned int v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

// One transaction as bytes on the wire: the record mark, the header and the value.
std::vector<unsigned char> echo_record(int value, unsigned int claimed_length = 0,
                                       unsigned int number = ECHO_NUMBER) {
    std::vector<unsigned char> body;
    put32(body, TransStream::HEADER_MAGIC);
    put32(body, number);
    put32(body, ZV_PROTOCOL_VERSION);
    put32(body, static_cast<unsigned int>(value));
    std::vector<unsigned char> rec;
    put32(rec, 0x80000000u | (claimed_length ? claimed_length : static_cast<unsigned int>(body.size())));
    rec.insert(rec.end(), body.begin(), body.end());
    return rec;
}

class BoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestCommands();
        Received::get().clear();
        AuthSettings::setEnabled(false);
        MachineQueue::retry_base_ms = 20;
        MachineQueue::retry_max_ms = 200;
        saved_timeout_ = NetRecordStream::timeout_interval;
        saved_cap_ = TransListener::max_connections;
        saved_deadline_ = TransListener::request_deadline;
        saved_budget_ = TransListener::max_record_bytes;
        saved_opening_ = {TransListener::opening_deadline, TransListener::opening_per_source,
                          TransListener::opening_percent};
        NetRecordStream::timeout_interval = 30;
    }
    void TearDown() override {
        NetRecordStream::timeout_interval = saved_timeout_;
        TransListener::max_connections = saved_cap_;
        TransListener::request_deadline = saved_deadline_;
        TransListener::max_record_bytes = saved_budget_;
        TransListener::opening_deadline = saved_opening_[0];
        TransListener::opening_per_source = saved_opening_[1];
        TransListener::opening_percent = saved_opening_[2];
        AuthSettings::reset();
    }
    std::unique_ptr<TransListener> tcpListener() {
        auto l = std::make_unique<TransListener>(TransListener::TCP_STREAM);
        EXPECT_GT(l->openInet(0, "127.0.0.1"), 0);
        EXPECT_EQ(l->start(), 0);
        return l;
    }
    // An opened connection on which the test writes raw bytes.
    std::unique_ptr<TransStream> openedClient(int port) {
        FileDesc *fd =
            MachineQueue::connectTo(MachineQueue::INET_QUEUE, "127.0.0.1", port, SOCKET_STREAM, 10);
        EXPECT_NE(fd, nullptr);
        auto s = std::make_unique<TransStream>(fd, 4096u, 4096u, 30);
        s->setOwnsSocket(true);
        string err;
        EXPECT_TRUE(AuthPeer::clientOpen(*s, AuthPeer::TRANSPORT_INET, err)) << err.c_str();
        return s;
    }
    // Whether the listener closed the connection (a read finds its end).
    static bool closed(int fd) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        if (poll(&p, 1, 0) <= 0) return false;
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    }

    TempDir tmp{"zv-bounds"};
    int saved_timeout_ = 0, saved_cap_ = 0, saved_deadline_ = 0;
    long long saved_budget_ = 0;
    std::vector<int> saved_opening_;
};

}  // namespace

// Idle connections that never send a credential, held while a user's order is sent: the user
// is answered during the flood, the connections in their opening stay within their share, and the
// listener's threads stay bounded.
TEST_F(BoundsTest, FloodOfIdleConnectionsLeavesAUserServed) {
    struct Case {
        const char *name;
        int count, sources, cap, per_source;
        int tight;  // descriptors left to the listener above those in use (0: the limit as it is)
        const char *logged;
    };
    const Case cases[] = {
        {"many sources past the share", 3000, 60, 100, 16, 0, "too many connections are in their opening"},
        {"one source past its limit", 200, 1, 1000, 16, 0, "its address has as many connections"},
        {"descriptor limit", 600, 40, 10000, 0, 120, "few descriptors are left"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TransListener::max_connections = c.cap;
        TransListener::opening_per_source = c.per_source;
        TransListener::opening_percent = 10;
        TestLog log;
        auto l = tcpListener();
        const int base = threads();
        // Made before the limit is tightened: the order looks up the test's user name.
        EchoOrder *order = good(6);
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        if (c.tight) {
            int probe = dup(0);
            ::close(probe);
            struct rlimit t = rl;
            t.rlim_cur = static_cast<rlim_t>(probe + c.tight);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &t), 0);
        }
        {
            Flood flood(l->port(), c.count, c.sources);
            ASSERT_GT(flood.made(), 0);
            EXPECT_TRUE(log.waitFor({c.logged})) << log.all();
            int bound = c.tight ? c.tight : c.cap * 10 / 100;
            if (c.per_source) bound = std::min(bound, c.per_source * c.sources);
            EXPECT_LE(l->openingConnections(), bound);
            MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
            EXPECT_EQ(send_one(q, order), 7) << log.all();
            // A connection refused a moment ago may still have its thread winding down on a
            // loaded host; what must hold is that the flood's threads settle within the bound.
            EXPECT_TRUE(eventually([&] { return threads() - base <= bound + 8; }))
                << threads() - base << " threads above the base, bound " << bound + 8;
        }
        setrlimit(RLIMIT_NOFILE, &rl);
        EXPECT_TRUE(eventually([&] { return l->activeConnections() == 0; }));
    }
}

TEST_F(BoundsTest, ConnectionThatSendsNoCredentialIsCutAtTheOpeningDeadline) {
    TransListener::opening_deadline = 1;
    TestLog log;
    auto l = tcpListener();
    int fd = connect_raw(l->port(), "127.0.0.3");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(eventually([&] { return closed(fd); }));
    EXPECT_TRUE(log.waitFor({"its opening took longer than 1 seconds"})) << log.all();
    ::close(fd);
}

TEST_F(BoundsTest, TricklingPeerIsCutAtTheDeadline) {
    TransListener::request_deadline = 2;
    TestLog log;
    auto l = tcpListener();
    auto s = openedClient(l->port());
    int fd = s->socket()->fd();
    // One byte every 300 ms: each read comes well within the per-read time-out, the whole request
    // would take 6 s.
    std::vector<unsigned char> rec = echo_record(5);
    bool cut = false;
    for (size_t i = 0; i < rec.size() * 20 && !cut; i++) {
        if (i < rec.size() && ::send(fd, &rec[i], 1, MSG_NOSIGNAL) != 1) cut = true;
        for (int w = 0; w < 30 && !cut; w++) {
            cut = closed(fd);
            if (!cut) usleep(10000);
        }
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(log.waitFor({"cut: no complete request within 2 seconds"})) << log.all();
    EXPECT_TRUE(Received::get().snapshot().empty());
    // The same request sent at once is served.
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, good(5)), 6);
}

TEST_F(BoundsTest, RecordPastTheByteBudgetEndsTheConnection) {
    TransListener::max_record_bytes = 4096;
    TestLog log;
    auto l = tcpListener();
    auto s = openedClient(l->port());
    int fd = s->socket()->fd();
    // A header that claims a long record, then more bytes than the budget. A user request, which
    // any sender gets read: its user name (the value is the name's length) runs past the budget.
    std::vector<unsigned char> rec = echo_record(8192, 1u << 20, USER_NUMBER);
    rec.resize(rec.size() + 16384, 0);
    ::send(fd, rec.data(), rec.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(eventually([&] { return closed(fd); }));
    EXPECT_TRUE(log.waitFor({"longer than 4096 bytes"})) << log.all();
}

TEST_F(BoundsTest, UnixSocketIsOpenToEveryLocalUserWhateverTheUmask) {
    mode_t old = umask(077);
    TransListener l(TransListener::UNIX_STREAM);
    std::string path = tmp.path() + "/sun";
    ASSERT_EQ(l.openUnix(string(path.c_str())), 0);
    // The umask of the process is as it was.
    EXPECT_EQ(umask(old), 077u);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(BoundsTest, AcceptAtTheDescriptorLimitTakesTheConnectionOffAndRecovers) {
    TestLog log;
    auto l = tcpListener();
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    // The client's socket takes the last free descriptor: the listener's accept finds none. The
    // holes an earlier case left below the listener's spare are taken first, as a limit that never
    // moves would have them: the spare lies below the limit, and closing it frees one under it.
    FilledHoles filled;
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    struct rlimit tight = rl;
    tight.rlim_cur = static_cast<rlim_t>(probe) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int fd = connect_raw(l->port());
    // The descriptor kept in reserve takes it off the queue; with none to spare it is refused.
    bool limited = fd >= 0 && log.waitFor({"refused: few descriptors are left"});
    setrlimit(RLIMIT_NOFILE, &rl);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(limited) << log.all();
    EXPECT_TRUE(eventually([&] { return closed(fd); }));
    EXPECT_TRUE(log.matching("Cannot accept a connection on").empty()) << log.all();
    ::close(fd);
    MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", l->port());
    EXPECT_EQ(send_one(q, good(1)), 2);
}

// Loaded in a child: the configuration in force would change what the other tests see.
TEST_F(BoundsTest, BoundsComeFromTheConfiguration) {
    std::string cfg = tmp.path() + "/Zelva_config";
    {
        std::ofstream f(cfg);
        f << "ZV_MAX_RECORD_BYTES = 1048576\nZV_MAX_CONNECTIONS = 12\nZV_REQUEST_DEADLINE = nonsense\n"
          << "ZV_KEEP_CONNECTION = 100\n";
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TestLog log;
        if (ZvConfig::load(cfg.c_str()) < 0) _exit(1);
        TransListener::applySettings();
        bool ok = TransListener::max_record_bytes == 1048576 && TransListener::max_connections == 12 &&
                  TransListener::request_deadline == 300 &&
                  // Kept connections stay within their bound, and their peers wait longer.
                  MachineQueue::keep_idle_ms == 60000 && TransListener::idle_wait == 120 &&
                  !log.matching("ZV_REQUEST_DEADLINE = nonsense").empty();
        _exit(ok ? 0 : 2);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

namespace {
// A handler that stops the listener it was called from (as a daemon that ends in a handler
// does), then says it got past the stop.
Event *g_past_stop = nullptr;
int stopFromHandler(ZvStream &s, Machine *, void *data) {
    s.skiprecord();
    static_cast<TransListener *>(data)->stop();
    g_past_stop->do_post(1);
    return 1;
}
}  // namespace

TEST_F(BoundsTest, StopFromOneOfItsOwnConnectionsReturns) {
    CommandTable table;
    table.registerCommand(ECHO_NUMBER, "StopHere", &stopFromHandler);
    Event past;
    g_past_stop = &past;
    auto l = std::make_unique<TransListener>(TransListener::TCP_STREAM, table);
    l->listenerData = l.get();
    ASSERT_GT(l->openInet(0, "127.0.0.1"), 0);
    ASSERT_EQ(l->start(), 0);
    auto s = openedClient(l->port());
    std::vector<unsigned char> rec = echo_record(1);
    ASSERT_EQ(static_cast<ssize_t>(rec.size()),
              ::send(s->socket()->fd(), rec.data(), rec.size(), MSG_NOSIGNAL));
    EXPECT_EQ(1, await(past)) << "the stop waited for the connection it was called from";
    EXPECT_TRUE(eventually([&] { return l->activeConnections() == 0; }));
    g_past_stop = nullptr;
}
