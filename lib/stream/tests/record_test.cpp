// Record streams over real sockets and pipes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "stream/FileDesc.h"
#include "stream/InetListenInfo.h"
#include "stream/ListenInfo.h"
#include "stream/ZvStream.h"

namespace {

// Two connected record streams over a socketpair.
class RecordPair : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        a_fd = new FileDesc(sv[0]);
        b_fd = new FileDesc(sv[1]);
        a = new ZvStream(a_fd, 4096, 4096, 30);
        b = new ZvStream(b_fd, 4096, 4096, 30);
        a->setOwnsSocket(true);
        b->setOwnsSocket(true);
    }
    void TearDown() override {
        delete a;
        delete b;
    }
    // Raw bytes written on b's side of the pair, bypassing its stream.
    void raw_to_a(const std::vector<unsigned char> &bytes) {
        ASSERT_EQ(b_fd->write(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }
    FileDesc *a_fd = nullptr, *b_fd = nullptr;
    ZvStream *a = nullptr, *b = nullptr;
};

TEST_F(RecordPair, SeveralRecordsWithEndMarks) {
    const int records = 50;
    std::thread writer([&] {
        a->encode();
        for (int r = 0; r < records; ++r) {
            int n = r;
            // Some records span several fragments of the 4096-byte buffer.
            string text(std::string(static_cast<size_t>(r) * 300, static_cast<char>('a' + r % 26)).c_str());
            long long big = (static_cast<long long>(r) << 33) | 5;
            ASSERT_TRUE(a->route(n) && a->route(text) && a->route(big));
            ASSERT_TRUE(a->endofrecord(true));
        }
    });
    b->decode();
    for (int r = 0; r < records; ++r) {
        ASSERT_TRUE(b->skiprecord());
        int n = -1;
        string text;
        long long big = 0;
        ASSERT_TRUE(b->route(n) && b->route(text) && b->route(big)) << "record " << r;
        EXPECT_EQ(n, r);
        EXPECT_EQ(text.length(), r * 300);
        if (r) {
            EXPECT_EQ(text[0], static_cast<char>('a' + r % 26));
        }
        EXPECT_EQ(big, (static_cast<long long>(r) << 33) | 5);
    }
    writer.join();
    EXPECT_FALSE(b->failed());
}

// skiprecord drops the unread rest of a record, whatever its size.
TEST_F(RecordPair, SkipRecordDropsUnreadRest) {
    std::thread writer([&] {
        a->encode();
        int first = 1, second = 2;
        string filler(std::string(20000, 'z').c_str());
        ASSERT_TRUE(a->route(first) && a->route(filler) && a->endofrecord(true));
        ASSERT_TRUE(a->route(second) && a->endofrecord(true));
    });
    b->decode();
    int v = 0;
    ASSERT_TRUE(b->skiprecord());
    ASSERT_TRUE(b->route(v));
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(b->skiprecord());
    ASSERT_TRUE(b->route(v));
    EXPECT_EQ(v, 2);
    writer.join();
}

// A request and its answer on the same connection, each side switching direction.
TEST_F(RecordPair, RequestAndAnswer) {
    std::thread server([&] {
        b->decode();
        int q = 0;
        ASSERT_TRUE(b->skiprecord() && b->route(q));
        b->encode();
        int answer = q * 2;
        ASSERT_TRUE(b->route(answer) && b->endofrecord(true));
    });
    a->encode();
    int q = 21;
    ASSERT_TRUE(a->route(q) && a->endofrecord(true));
    a->decode();
    int answer = 0;
    ASSERT_TRUE(a->skiprecord() && a->route(answer));
    EXPECT_EQ(answer, 42);
    server.join();
}

struct RawRecord {
    const char *name;
    std::vector<unsigned char> bytes;
};

class RecordBadInput : public RecordPair, public ::testing::WithParamInterface<RawRecord> {};

// The peer sends a broken record and closes: the read fails and the failure is remembered.
TEST_P(RecordBadInput, FailsCleanly) {
    raw_to_a(GetParam().bytes);
    b_fd->close();
    a->decode();
    ASSERT_TRUE(a->skiprecord());
    string s("unchanged");
    EXPECT_FALSE(a->route(s));
    EXPECT_TRUE(a->failed());
    EXPECT_EQ(s, "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordBadInput,
    ::testing::Values(
        // Last fragment of 100 bytes announced, a 40-byte string begun, 8 bytes sent.
        RawRecord{"truncated_record", {0x80, 0, 0, 100, 0, 0, 0, 40, 'a', 'b', 'c', 'd'}},
        // A string length far beyond anything sane.
        RawRecord{"garbage_length", {0x80, 0, 0, 8, 0xff, 0xff, 0xff, 0xf0, 'a', 'b', 'c', 'd'}},
        // The record ends before the string does.
        RawRecord{"record_ends_early", {0x80, 0, 0, 4, 0, 0, 0, 8}}, RawRecord{"no_input", {}}),
    [](const ::testing::TestParamInfo<RawRecord> &i) { return std::string(i.param.name); });

// A peer that sends nothing: the read gives up after the time-out instead of blocking.
TEST_F(RecordPair, SilentPeerTimesOut) {
    a->setTimeout(1);
    a->decode();
    ASSERT_TRUE(a->skiprecord());
    int v = 0;
    EXPECT_FALSE(a->route(v));
    EXPECT_TRUE(a->failed());
    EXPECT_TRUE(a->timedOut());
}

// A peer that does not read: the write of a large record gives up after the time-out.
TEST_F(RecordPair, PeerThatDoesNotReadTimesOut) {
    a->setTimeout(1);
    a->encode();
    string chunk(std::string(65536, 'w').c_str());
    bool ok = true;
    for (int i = 0; i < 1000 && ok; ++i) ok = a->route(chunk);
    if (ok) ok = a->endofrecord(true);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(a->timedOut());
}

TEST(RecordStream, OverPipe) {
    FileDesc *p[2];
    ASSERT_EQ(FileDesc::pipe(p), 0);
    ZvStream out(p[1]);
    ZvStream in(p[0]);
    out.setOwnsSocket(true);
    in.setOwnsSocket(true);
    int v = 123;
    out.encode();
    ASSERT_TRUE(out.route(v) && out.endofrecord(true));
    in.decode();
    int r = 0;
    ASSERT_TRUE(in.skiprecord() && in.route(r));
    EXPECT_EQ(r, 123);
    p[1]->close();
    EXPECT_TRUE(in.eof());
}

// Without a socket every I/O answers -1 and routing that needs I/O fails.
TEST(RecordStream, WithoutSocket) {
    ZvStream s;
    char buf[8] = {};
    EXPECT_EQ(s.get_fd(), -1);
    EXPECT_EQ(s.read(buf, 8), -1);
    EXPECT_EQ(s.write(buf, 8), -1);
    EXPECT_EQ(s.send(buf, 8), -1);
    EXPECT_EQ(s.recvfrom(buf, 8), -1);
    EXPECT_EQ(s.sendto(buf, 8), -1);
    int v = 1;
    s.encode();
    EXPECT_TRUE(s.route(v));  // buffered
    EXPECT_FALSE(s.endofrecord(true));
    EXPECT_TRUE(s.failed());
    s.decode();
    EXPECT_FALSE(s.route(v));
}

TEST(RecordStream, DatagramPeerAddress) {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(b, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(b, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ZvStream sender(new FileDesc(a), 4096, 4096, 10);
    sender.setOwnsSocket(true);
    sender.setPeerAddress(reinterpret_cast<sockaddr *>(&addr), len);
    ZvStream receiver(new FileDesc(b), 4096, 4096, 10);
    receiver.setOwnsSocket(true);
    ASSERT_EQ(sender.sendto("ping", 4), 4);
    char buf[16] = {};
    ASSERT_EQ(receiver.recvfrom(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(reinterpret_cast<sockaddr_in *>(receiver.peerAddress())->sin_family, AF_INET);
    ASSERT_EQ(receiver.sendto("pong", 4), 4);
    ASSERT_EQ(sender.recvfrom(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
}

TEST(RecordStream, PeerIdentityStartsUnknown) {
    ZvStream s;
    EXPECT_EQ(s.peerVersion(), -1);
    EXPECT_EQ(s.uid(), -1);
    EXPECT_TRUE(s.userName().empty());
    EXPECT_FALSE(s.isZelvaneAdministrator());
    EXPECT_FALSE(s.authenticated());
    s.setUserName("alice");
    s.setPeerIds(1000, 100);
    s.setPeerVersion(110);
    EXPECT_EQ(s.userName(), "alice");
    EXPECT_EQ(s.gid(), 100);
    EXPECT_EQ(s.peerVersion(), 110);
}

TEST(ListenInfo, Identity) {
    InetListenInfo unnamed(9614);
    EXPECT_EQ(unnamed.identity(), "port 9614");
    unnamed.setPort(1);
    EXPECT_EQ(unnamed.identity(), "port 9614");  // the name is kept once made
    InetListenInfo named(9612, nullptr, "collector");
    EXPECT_EQ(named.identity(), "collector");
    ListenInfo plain(nullptr, "unix");
    EXPECT_EQ(plain.identity(), "unix");
    plain.close();  // no socket: nothing to do

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[1]);
    ListenInfo owned(new FileDesc(fds[0]), "p");
    owned.close();
    EXPECT_EQ(owned.socket()->fd(), -1);
}

}  // namespace
