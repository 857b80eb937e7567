/*
 * Checks how a Vector travels through a ZvStream: the element count, the increment, then the
 * elements, with ints as 32-bit words. encode and decode call the same route, and the mode set on
 * the stream decides the direction. xdr_ints builds bytes by hand, so the wire form is checked
 * against something other than the stream's own output. The same helper makes the short and
 * contradictory inputs, after which the tests look at what the vector still holds.
 */
#include "stream/Vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream/ZvStream.h"
#include "text/zvstring.h"
#include "util/BitArray.h"

namespace {

// Copies the bytes out, because the stream in encode is gone once that function returns.
std::vector<unsigned char> bytes_of(ZvStream &s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.bufferData());
    return std::vector<unsigned char>(p, p + s.bufferSize());
}

// Pushes the high byte first by shifting 24, 16, 8 and 0. Going through unsigned keeps the shifts
// well defined for negatives: -1 gives ff ff ff ff, and 300 gives 00 00 01 2c.
std::vector<unsigned char> xdr_ints(std::initializer_list<int> v) {
    std::vector<unsigned char> out;
    for (int x : v) {
        unsigned int u = static_cast<unsigned int>(x);
        for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<unsigned char>(u >> sh));
    }
    return out;
}

template <class T>
std::vector<unsigned char> encode(Vector<T> &v) {
    ZvStream s(NetRecordStream::growable);
    s.encode();
    EXPECT_TRUE(v.route(s));
    return bytes_of(s);
}

TEST(VectorStream, ByteExactWireForm) {
    Vector<int> three(0, 5);
    for (int x : {7, -1, 300}) three.insert(x);
    EXPECT_EQ(encode(three), xdr_ints({3, 5, 7, -1, 300}));  // 20 bytes

    Vector<int> empty(0, 9);
    EXPECT_EQ(encode(empty), xdr_ints({0, 9}));  // 8 bytes

    Vector<unsigned long long> wide(0, 2);
    wide.insert(0x0102030405060708ULL);
    EXPECT_EQ(encode(wide), xdr_ints({1, 2, 0x01020304, 0x05060708}));  // high word first
}

// Hands the result of route back instead of expecting true as encode does, since the failure tests
// need to see false.
template <class T>
bool decode(const std::vector<unsigned char> &wire, Vector<T> &into) {
    ZvStream s(reinterpret_cast<const char *>(wire.data()), static_cast<unsigned int>(wire.size()));
    s.decode();
    return into.route(s);
}

TEST(VectorStream, RoundTripsTakeTheSendersIncrement) {
    Vector<string> names(0, 3);
    names.insert("node01");
    names.insert("");
    names.insert("a rather longer host name than twenty-three");
    std::vector<unsigned char> wire = encode(names);
    // The receiver starts with its own element and another increment, so the checks below show
    // that decoding replaces both and adds to neither.
    Vector<string> got(10, 1);
    got.insert("stale");
    ASSERT_TRUE(decode(wire, got));
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got.capacity(), 3);  // exactly count slots
    EXPECT_EQ(got.increment(), 3);
    for (int i = 0; i < 3; i++) EXPECT_STREQ(got[i].c_str(), names[i].c_str());

    Vector<BitArray> sets(0, 4);
    // Writing to index 1 first makes the vector two elements long. Bit 69 is the last of 70, so a
    // loss at the end of the set would show.
    sets[1].resize(70);
    sets[1].set(0);
    sets[1].set(69);
    sets[0].resize(3);
    Vector<BitArray> back;
    ASSERT_TRUE(decode(encode(sets), back));
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1].size(), 70);
    EXPECT_STREQ(static_cast<string>(back[1]).c_str(), "0,69");
    EXPECT_EQ(back[0].size(), 3);
    EXPECT_EQ(back[0].ones(), 0);

    Vector<unsigned int> none;
    ASSERT_TRUE(decode(xdr_ints({0, 6}), none));
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.increment(), 6);
}

struct BadCase {
    const char *name;
    std::vector<unsigned char> wire;
    bool want;
    // The receiver is built with increment 5. A row wanting 5 therefore says the increment was
    // never taken from the wire, and one wanting 4 says it was.
    int want_count, want_increment;
};

class VectorStreamFailure : public ::testing::TestWithParam<BadCase> {};

TEST_P(VectorStreamFailure, KeepsWhatWasReceived) {
    const BadCase &c = GetParam();
    Vector<int> v(0, 5);
    EXPECT_EQ(decode(c.wire, v), c.want);
    EXPECT_EQ(v.size(), c.want_count);
    EXPECT_EQ(v.increment(), c.want_increment);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VectorStreamFailure,
    ::testing::Values(BadCase{"NegativeCountFailsBeforeTheIncrement", xdr_ints({-1, 77}), false, 0, 5},
                      BadCase{"NoCount", {}, false, 0, 5}, BadCase{"NoIncrement", xdr_ints({2}), false, 0, 5},
                      BadCase{"ShortElements", xdr_ints({3, 4, 10, 11}), false, 2, 4},
                      // A count far beyond what was sent costs only what arrived.
                      BadCase{"LyingCount", xdr_ints({2000000000, 4, 10, 11}), false, 2, 4},
                      BadCase{"Complete", xdr_ints({2, 4, 10, 11}), true, 2, 4}),
    [](const ::testing::TestParamInfo<BadCase> &i) { return i.param.name; });

// A negative count is refused, and what the array held before is not left behind as if received.
TEST(VectorStream, ANegativeCountLeavesTheArrayEmpty) {
    Vector<int> v(0, 5);
    for (int x : {1, 2, 3}) v.insert(x);
    EXPECT_FALSE(decode(xdr_ints({-1, 5}), v));
    EXPECT_EQ(v.size(), 0);

    Vector<int> sized(0, 5);
    for (int x : {1, 2, 3}) sized.insert(x);
    std::vector<unsigned char> wire = xdr_ints({-1, 5});
    ZvStream s(reinterpret_cast<const char *>(wire.data()), static_cast<unsigned int>(wire.size()));
    s.decode();
    // route_size alone must already empty the array, without the rest of route.
    EXPECT_FALSE(sized.route_size(s));
    EXPECT_EQ(sized.size(), 0);
}

TEST(VectorStream, PlainArraysRouteNothing) {
    SimpleVector<int> plain;
    plain.insert(1);
    ZvStream s(NetRecordStream::growable);
    s.encode();
    GenericVector &g = plain;
    // A true result does not mean that something was written: this route succeeds with zero bytes.
    EXPECT_TRUE(g.route(s));
    EXPECT_EQ(s.bufferSize(), 0u);
}

}  // namespace
