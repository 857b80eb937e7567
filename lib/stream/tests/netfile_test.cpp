// Files sent and received on record streams, directly and relayed through pipes.
#include "stream/NetFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "stream/FileDesc.h"
#include "stream/PipedNetFile.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"

namespace {

// An empty file makes the insertion set ss's failbit, yet str() still answers the empty string, so
// size 0 compares like the others.
std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Repeatable pseudo-random bytes: the same n gives the same contents, and lost or swapped chunks
// show up in a comparison. x wraps modulo 2^32, and bits 16 to 23 are taken because the low bits
// of such a generator repeat quickly.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    unsigned int x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// Two record streams joined by a socketpair: tests send on tx and read on rx. The streams own
// their FileDescs, so a test may close one early but must not delete it.
class NetFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        tx = new ZvStream(new FileDesc(sv[0]), 4096, 4096, 30);
        rx = new ZvStream(new FileDesc(sv[1]), 4096, 4096, 30);
        tx->setOwnsSocket(true);
        rx->setOwnsSocket(true);
    }
    void TearDown() override {
        delete tx;
        delete rx;
    }
    std::string write_file(const std::string &name, const std::string &contents) {
        std::string p = dir + "/" + name;
        // The temporary ofstream is destroyed at the end of its statement, which flushes and
        // closes the file before the path is returned.
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    // Sends a marker record after the file, so the receiver can show it is still in step.
    void send_marker(int v) {
        tx->encode();
        ASSERT_TRUE(tx->route(v) && tx->endofrecord(true));
    }
    // skiprecord moves past whatever the file transfer left of its last record; had the receiver
    // lost its place, some other word would turn up here instead of v.
    void expect_marker(int v) {
        rx->decode();
        int got = 0;
        ASSERT_TRUE(rx->skiprecord());
        ASSERT_TRUE(rx->route(got));
        EXPECT_EQ(got, v);
    }
    zvtest::TempDir tmp{"zv_netfile"};
    std::string dir = tmp.path();
    ZvStream *tx = nullptr, *rx = nullptr;
};

class NetFileSizes : public NetFileTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(NetFileSizes, SentAndReceived) {
    const std::string contents = pattern(GetParam());
    std::string src = write_file("src", contents);
    long long sent = -2;
    // Sender and receiver have to run at once: a socket buffer holds a limited amount, and a large
    // send would block with nobody reading.
    std::thread sender([&] {
        FileDesc *f = FileDesc::open(src.c_str(), O_RDONLY);
        ASSERT_NE(f, nullptr);
        NetFile nf(src.c_str(), f, tx);
        sent = nf.send();
        delete f;
        send_marker(7);
    });
    std::string dst = dir + "/dst";
    FileDesc *out = FileDesc::create_new(dst.c_str(), 0600);
    ASSERT_NE(out, nullptr);
    NetFile nf(dst.c_str(), out, rx);
    rx->decode();
    ASSERT_TRUE(rx->skiprecord());
    long long got = nf.receive();
    delete out;
    expect_marker(7);
    // After the join, sent can be read without a race; until then the other thread may still write
    // it.
    sender.join();
    EXPECT_EQ(sent, static_cast<long long>(contents.size()));
    EXPECT_EQ(got, static_cast<long long>(contents.size()));
    // The name sent along is the last path component, without the directory.
    EXPECT_EQ(nf.remoteName(), "src");
    EXPECT_EQ(read_all(dst), contents);
}

// Empty, two sizes that need padding, exactly one chunk, one byte into a second chunk, and a long
// file that is no multiple of four.
INSTANTIATE_TEST_SUITE_P(Sizes, NetFileSizes,
                         ::testing::Values(0, 1, 3, NetFile::CHUNK, NetFile::CHUNK + 1, 200001));

// The receiving side cannot write: the file fails, the stream stays in step.
TEST_F(NetFileTest, WriteErrorKeepsStreamInStep) {
    std::string src = write_file("src", pattern(150000));
    std::thread sender([&] {
        FileDesc *f = FileDesc::open(src.c_str(), O_RDONLY);
        NetFile nf(src.c_str(), f, tx);
        // The sender is not told of the far side's trouble and still counts all 150000 bytes; the
        // receiver has to read and drop them to reach the marker.
        EXPECT_EQ(nf.send(), 150000);
        delete f;
        send_marker(9);
    });
    std::string dst = write_file("readonly", "");
    // Opened for reading only, so write answers EBADF whoever runs the test; file permissions
    // would not stop root.
    FileDesc *out = FileDesc::open(dst.c_str(), O_RDONLY);
    ASSERT_NE(out, nullptr);
    NetFile nf(dst.c_str(), out, rx);
    rx->decode();
    ASSERT_TRUE(rx->skiprecord());
    EXPECT_EQ(nf.receive(), -1);
    EXPECT_EQ(nf.error(), EBADF);
    EXPECT_TRUE(nf.inStep());
    delete out;
    expect_marker(9);
    sender.join();
}

// The sending side cannot read its file: both sides learn it, the stream stays in step.
TEST_F(NetFileTest, ReadErrorOnSenderReported) {
    long long sent = 0;
    int send_err = 0;
    std::thread sender([&] {
        FileDesc *f = FileDesc::open(dir.c_str(), O_RDONLY);  // a directory: reads fail
        ASSERT_NE(f, nullptr);
        NetFile nf(dir.c_str(), f, tx);
        sent = nf.send();
        send_err = nf.error();
        delete f;
        send_marker(11);
    });
    std::string dst = dir + "/dst";
    FileDesc *out = FileDesc::create_new(dst.c_str(), 0600);
    NetFile nf(dst.c_str(), out, rx);
    rx->decode();
    ASSERT_TRUE(rx->skiprecord());
    EXPECT_EQ(nf.receive(), -1);
    EXPECT_TRUE(nf.inStep());
    delete out;
    expect_marker(11);
    sender.join();
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(send_err, EISDIR);
    // The receiver's own file had no trouble: this errno is the sender's, carried over the stream.
    EXPECT_EQ(nf.error(), EISDIR);
}

struct BadTransfer {
    const char *name;
    std::vector<unsigned char> body;  // one record's contents
};

class NetFileGarbage : public NetFileTest, public ::testing::WithParamInterface<BadTransfer> {};

TEST_P(NetFileGarbage, RefusedAndNotInStep) {
    std::vector<unsigned char> rec = GetParam().body;
    unsigned int len = static_cast<unsigned int>(rec.size());
    // The record mark, high byte first: the top bit says last fragment, the other 31 hold the
    // length. A 20-byte body gives 80 00 00 14.
    std::vector<unsigned char> raw = {static_cast<unsigned char>(0x80 | (len >> 24)),
                                      static_cast<unsigned char>(len >> 16),
                                      static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    raw.insert(raw.end(), rec.begin(), rec.end());
    ASSERT_EQ(tx->socket()->write(raw.data(), static_cast<int>(raw.size())), static_cast<int>(raw.size()));
    // Closing lets a receiver that wants more bytes than were sent meet the end of input instead
    // of waiting for its time-out.
    tx->socket()->close();
    std::string dst = dir + "/dst";
    FileDesc *out = FileDesc::create_new(dst.c_str(), 0600);
    NetFile nf(dst.c_str(), out, rx);
    rx->decode();
    ASSERT_TRUE(rx->skiprecord());
    EXPECT_EQ(nf.receive(), -1);
    EXPECT_FALSE(nf.inStep());
    delete out;
}

// Each body starts with name length 1, 'f' and three padding bytes, then the eight-byte size and,
// where it gets that far, a four-byte chunk length.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NetFileGarbage,
    ::testing::Values(
        // name "f", size 4, then a chunk claiming 0x7fffffff bytes
        BadTransfer{"absurd_chunk",
                    {0, 0, 0, 1, 'f', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x7f, 0xff, 0xff, 0xff}},
        // a chunk larger than the announced size
        BadTransfer{"chunk_beyond_size", {0, 0, 0, 1, 'f', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 8}},
        // a negative size
        BadTransfer{"negative_size",
                    {0, 0, 0, 1, 'f', 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        // the record ends inside the contents
        BadTransfer{"truncated", {0, 0, 0, 1, 'f', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 'a', 'b'}}),
    [](const ::testing::TestParamInfo<BadTransfer> &i) { return std::string(i.param.name); });

TEST_F(NetFileTest, CreateNewRefusesExistingAndLinks) {
    std::string existing = write_file("exists", "x");
    errno = 0;
    EXPECT_EQ(FileDesc::create_new(existing.c_str(), 0600), nullptr);
    EXPECT_EQ(errno, EEXIST);
    std::string link = dir + "/link";
    // The link dangles: an open that followed it would create target, so create_new must refuse
    // the link itself.
    ASSERT_EQ(symlink((dir + "/target").c_str(), link.c_str()), 0);
    EXPECT_EQ(FileDesc::create_new(link.c_str(), 0600), nullptr);
    struct stat st;
    EXPECT_NE(stat((dir + "/target").c_str(), &st), 0);  // nothing created through the link
}

// A child's file goes over its pipe to a daemon, over a connection to another daemon, over that
// daemon's pipe to its child, which writes it.
TEST_F(NetFileTest, PipedRelayEndToEnd) {
    const std::string contents = pattern(300000);
    std::string src = write_file("src", contents);
    std::string dst = dir + "/dst";

    FileDesc *p1[2], *p2[2];
    ASSERT_EQ(FileDesc::pipe(p1), 0);
    ASSERT_EQ(FileDesc::pipe(p2), 0);
    // The path is src, child1_out, p1, daemon1_in, tx, rx, daemon2_out, p2, child2_in, dst. [1] is
    // a pipe's writing end, [0] its reading end.
    ZvStream child1_out(p1[1]), daemon1_in(p1[0]);
    ZvStream daemon2_out(p2[1]), child2_in(p2[0]);
    for (ZvStream *s : {&child1_out, &daemon1_in, &daemon2_out, &child2_in}) s->setOwnsSocket(true);

    long long sent = 0, forwarded1 = 0, forwarded2 = 0, received = 0;
    // All four parties must run together, this thread being the last child: 300000 bytes are more
    // than a pipe usually holds, and a stage without a reader would block.
    std::thread child1([&] {
        FileDesc *f = FileDesc::open(src.c_str(), O_RDONLY);
        PipedNetFile pf(src.c_str(), f, nullptr, &child1_out);
        sent = pf.sendFile();
        delete f;
    });
    std::thread daemon1([&] {
        // A relay has no file of its own, hence the null descriptor; it moves the data from one
        // stream to the other.
        PipedNetFile pf(src.c_str(), nullptr, &daemon1_in, nullptr);
        daemon1_in.decode();
        ASSERT_TRUE(daemon1_in.skiprecord());
        forwarded1 = pf.forwardFileToSocket(*tx);
    });
    std::thread daemon2([&] {
        PipedNetFile pf(dst.c_str(), nullptr, nullptr, &daemon2_out);
        rx->decode();
        ASSERT_TRUE(rx->skiprecord());
        forwarded2 = pf.forwardFileToPipe(*rx);
    });
    FileDesc *out = FileDesc::create_new(dst.c_str(), 0700);
    PipedNetFile pf(dst.c_str(), out, &child2_in, nullptr);
    child2_in.decode();
    ASSERT_TRUE(child2_in.skiprecord());
    received = pf.receiveFile();
    delete out;
    child1.join();
    daemon1.join();
    daemon2.join();
    EXPECT_EQ(sent, 300000);
    EXPECT_EQ(forwarded1, 300000);
    EXPECT_EQ(forwarded2, 300000);
    EXPECT_EQ(received, 300000);
    EXPECT_EQ(read_all(dst), contents);
}

// A failed file is thrown with the in-step mark; a broken stream without it, and its descriptor
// is closed so the caller can tell which side is gone.
TEST_F(NetFileTest, PipedErrorsThrowZvError) {
    std::string src = write_file("src", pattern(1000));
    std::thread sender([&] {
        FileDesc *f = FileDesc::open(src.c_str(), O_RDONLY);
        NetFile nf(src.c_str(), f, tx);
        EXPECT_EQ(nf.send(), 1000);
        delete f;
    });
    FileDesc *ro = FileDesc::open(src.c_str(), O_RDONLY);
    PipedNetFile pf(src.c_str(), ro, rx, nullptr);
    rx->decode();
    ASSERT_TRUE(rx->skiprecord());
    ZvError *caught = nullptr;
    try {
        pf.receiveFile();
    } catch (ZvError *e) {
        // Thrown as a pointer, so the catcher owns the error and deletes it.
        caught = e;
    }
    // Joined before the assertions: an ASSERT that returned with the thread still joinable would
    // end the whole program.
    sender.join();
    ASSERT_NE(caught, nullptr);
    EXPECT_TRUE(caught->flags() & ZvError::IN_STEP);
    EXPECT_EQ(caught->code(), 1);
    string text;
    caught->explain(text);
    EXPECT_NE(text.find("src"), -1);
    delete caught;
    delete ro;
    EXPECT_GE(rx->get_fd(), 0);

    // Now the peer is gone mid-way: not in step, the descriptor is closed.
    tx->socket()->close();
    FileDesc *out = FileDesc::create_new((dir + "/dst").c_str(), 0600);
    PipedNetFile pf2((dir + "/dst").c_str(), out, rx, nullptr);
    // Still succeeds with the peer gone; the end of input is met when receiveFile reads.
    ASSERT_TRUE(rx->skiprecord());
    caught = nullptr;
    try {
        pf2.receiveFile();
    } catch (ZvError *e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_FALSE(caught->flags() & ZvError::IN_STEP);
    EXPECT_EQ(caught->code(), 0);
    delete caught;
    delete out;
    EXPECT_EQ(rx->get_fd(), -1);
}

TEST(ZvErrorTest, ChainExplainsEarliestFirst) {
    // On the heap because second takes it over and deletes it in its destructor; second itself
    // lives on the stack.
    ZvError *first = new ZvError(D_ALWAYS, 0, nullptr, "first %d\n", 1);
    ZvError second(D_ALWAYS | D_NOHEADER, 1, first, "second %s\n", "two");
    string text;
    second.explain(text);
    EXPECT_EQ(text, "first 1\nsecond two\n");
    EXPECT_EQ(second.severity(), 1);
    EXPECT_EQ(second.previous(), first);
}

}  // namespace
