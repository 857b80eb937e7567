// The encoder into memory: what it puts on a record stream is byte for byte what a direct encode
// writes, fragments and record marks included.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "stream/FileDesc.h"
#include "stream/MemoryEncoder.h"
#include "stream/ZvStream.h"

namespace {

// A record stream whose bytes are read raw at the other end of a socketpair.
struct RawSink {
    RawSink() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        far = sv[1];
        stream = new ZvStream(new FileDesc(sv[0]), 4096, 4096, 30);
        stream->setOwnsSocket(true);
        stream->encode();
        reader = std::thread([this] {
            char buf[8192];
            for (;;) {
                ssize_t n = ::read(far, buf, sizeof buf);
                if (n <= 0) break;
                bytes.insert(bytes.end(), buf, buf + n);
            }
        });
    }
    // Closes the writing side and answers all that arrived.
    const std::vector<char> &finish() {
        delete stream;
        stream = nullptr;
        reader.join();
        ::close(far);
        return bytes;
    }
    ~RawSink() {
        if (stream) finish();
    }
    ZvStream *stream = nullptr;
    int far = -1;
    std::thread reader;
    std::vector<char> bytes;
};

// One record of every kind of value; big enough to span several 4096-byte fragments.
void writeRecord(ZvStream &s, int r) {
    int n = r;
    unsigned int u = 0xfffffff0u + static_cast<unsigned int>(r);
    long long big = -(static_cast<long long>(r) << 40) - 3;
    string odd(std::string(static_cast<size_t>(r) * 997 + 1, static_cast<char>('a' + r % 26)).c_str());
    char *text = const_cast<char *>("three");
    char blob[5] = {1, 2, 3, 4, 5};
    datum d{blob, 5};
    double f = r / 3.0;
    ASSERT_TRUE(s.route(n) && s.route(u) && s.route(big) && s.route(odd) && s.route(text) && s.route(d) &&
                s.route(f));
}

TEST(MemoryEncoder, BytesOnTheWireAreThoseOfADirectEncode) {
    const int records = 12;
    RawSink direct, copied;
    for (int r = 0; r < records; ++r) {
        writeRecord(*direct.stream, r);
        ASSERT_TRUE(direct.stream->endofrecord(true));
    }
    MemoryEncoder enc(*copied.stream);
    for (int r = 0; r < records; ++r) {
        // Part of a record written straight, part through the encoder: one record all the same.
        int head = 7;
        ASSERT_TRUE(copied.stream->route(head));
        writeRecord(enc, r);
        EXPECT_GT(enc.pending(), 0u);
        ASSERT_TRUE(enc.writeTo(*copied.stream));
        EXPECT_EQ(enc.pending(), 0u);
        ASSERT_TRUE(copied.stream->endofrecord(true));
    }
    std::vector<char> want;
    {
        RawSink again;
        for (int r = 0; r < records; ++r) {
            int head = 7;
            ASSERT_TRUE(again.stream->route(head));
            writeRecord(*again.stream, r);
            ASSERT_TRUE(again.stream->endofrecord(true));
        }
        want = again.finish();
    }
    EXPECT_EQ(copied.finish(), want);
    EXPECT_GT(direct.finish().size(), 40000u);
}

TEST(MemoryEncoder, TakesTheConnectionsWordsAndIdentity) {
    ZvStream out(nullptr, 4096, 4096, 30, 120);
    out.setRouteFlag(0x3100001f);
    out.listMode = 0;
    out.listOwnsSetting = 2;
    out.setUserName("kavan");
    out.setAdministrator(true);
    MemoryEncoder enc(out);
    EXPECT_EQ(enc.routeFlag(), 0x3100001fu);
    EXPECT_EQ(enc.listMode, 0);
    EXPECT_EQ(enc.listOwnsSetting, 2);
    EXPECT_EQ(enc.peerVersion(), 120);
    EXPECT_EQ(enc.userName(), "kavan");
    EXPECT_TRUE(enc.isZelvaneAdministrator());
    EXPECT_TRUE(enc.isEncoding());
}

// An encode that failed half way puts nothing on the connection.
TEST(MemoryEncoder, AFailedEncodeIsNotWritten) {
    RawSink sink;
    MemoryEncoder enc(*sink.stream);
    int n = 5;
    ASSERT_TRUE(enc.route(n));
    enc.setFailed();
    EXPECT_FALSE(enc.writeTo(*sink.stream));
    EXPECT_FALSE(sink.stream->failed());
    EXPECT_FALSE(enc.failed());
    ASSERT_TRUE(enc.route(n) && enc.writeTo(*sink.stream));
    ASSERT_TRUE(sink.stream->endofrecord(true));
    // One record mark and the one word.
    EXPECT_EQ(sink.finish().size(), 8u);
}

// A connection that is gone fails the write and remembers it.
TEST(MemoryEncoder, AClosedConnectionFailsTheWrite) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::close(sv[1]);
    ZvStream out(new FileDesc(sv[0]), 4096, 4096, 5);
    out.setOwnsSocket(true);
    out.encode();
    MemoryEncoder enc(out);
    string big(std::string(20000, 'q').c_str());
    ASSERT_TRUE(enc.route(big));
    EXPECT_FALSE(enc.writeTo(out));
    EXPECT_TRUE(out.failed());
}

}  // namespace
