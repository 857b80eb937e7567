// Byte-exact XDR forms and memory streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stream/NetStream.h"
#include "stream/ZvStream.h"

namespace {

// Copies the buffer, so the result outlives later changes to the stream. The cast to unsigned char
// keeps 0xff equal to the 0xff of the expected tables, where a signed char would read -1.
std::vector<unsigned char> bytes_of(ZvStream &s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.bufferData());
    return std::vector<unsigned char>(p, p + s.bufferSize());
}

struct EncodingCase {
    const char *name;
    std::function<bool(ZvStream &)> write;
    std::vector<unsigned char> expected;
};

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, ProducesExactBytes) {
    const EncodingCase &c = GetParam();
    // A growable stream starts out encoding, so the case can route at once.
    ZvStream s(ZvStream::growable);
    ASSERT_TRUE(c.write(s));
    EXPECT_EQ(bytes_of(s), c.expected);
    EXPECT_FALSE(s.failed());
}

INSTANTIATE_TEST_SUITE_P(
    Values, Encoding,
    ::testing::
        Values(
            EncodingCase{"int_minus_one",
                         [](ZvStream &s) {
                             int v = -1;
                             return s.route(v);
                         },
                         {0xff, 0xff, 0xff, 0xff}},
            EncodingCase{"int_258",
                         [](ZvStream &s) {
                             // 258 is 1 * 256 + 2, so the most significant byte comes first.
                             int v = 258;
                             return s.route(v);
                         },
                         {0, 0, 1, 2}},
            EncodingCase{"uint_max",
                         [](ZvStream &s) {
                             unsigned int v = 0xfffffffeu;
                             return s.route(v);
                         },
                         {0xff, 0xff, 0xff, 0xfe}},
            EncodingCase{"int64_high_word_first",
                         [](ZvStream &s) {
                             // Eight different bytes: swapped words or swapped bytes within a word
                             // would both show.
                             long long v = 0x0102030405060708LL;
                             return s.route(v);
                         },
                         {1, 2, 3, 4, 5, 6, 7, 8}},
            EncodingCase{"int64_negative",
                         [](ZvStream &s) {
                             // The sign has to fill the high word too; sending the low word alone,
                             // zero-extended, would begin with four zeros.
                             long long v = -2;
                             return s.route(v);
                         },
                         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}},
            EncodingCase{"uint64_low_word_only",
                         [](ZvStream &s) {
                             unsigned long long v = 5;
                             return s.route(v);
                         },
                         {0, 0, 0, 0, 0, 0, 0, 5}},
            EncodingCase{"bool_true",
                         [](ZvStream &s) {
                             // A bool takes a whole four-byte word, like an int.
                             bool v = true;
                             return s.route(v);
                         },
                         {0, 0, 0, 1}},
            EncodingCase{"double_one",
                         [](ZvStream &s) {
                             // IEEE 754 double: sign 0, biased exponent 1023 (0x3ff) and a zero
                             // fraction give 3f f0 and six zeros.
                             double v = 1.0;
                             return s.route(v);
                         },
                         {0x3f, 0xf0, 0, 0, 0, 0, 0, 0}},
            EncodingCase{"string_padded",
                         [](ZvStream &s) {
                             // The length word counts the text alone, 3; one zero byte then fills
                             // the body to a multiple of four.
                             string v("abc");
                             return s.route(v);
                         },
                         {0, 0, 0, 3, 'a', 'b', 'c', 0}},
            EncodingCase{"string_exact_word",
                         [](ZvStream &s) {
                             // Four characters fill their word, so neither padding nor a
                             // terminator follows.
                             string v("abcd");
                             return s.route(v);
                         },
                         {0, 0, 0, 4, 'a', 'b', 'c', 'd'}},
            EncodingCase{"string_empty",
                         [](ZvStream &s) {
                             string v;
                             return s.route(v);
                         },
                         {0, 0, 0, 0}},
            EncodingCase{"c_string_null_as_empty",
                         [](ZvStream &s) {
                             // A null pointer goes out as length 0, so the reader cannot tell it
                             // from an empty string.
                             char *v = nullptr;
                             return s.route(v);
                         },
                         {0, 0, 0, 0}},
            EncodingCase{"opaque_block",
                         [](ZvStream &s) {
                             // Length 5, five bytes, then three of padding: 12 bytes in all.
                             char data[] = {9, 8, 7, 6, 5};
                             datum d{data, 5};
                             return s.route(d);
                         },
                         {0, 0, 0, 5, 9, 8, 7, 6, 5, 0, 0, 0}},
            EncodingCase{
                "sequence",
                [](ZvStream &s) {
                    // Values follow one another without tags or separators: 4 bytes for a, 4 + 4
                    // for the padded "x", 8 for c, whose high word is 1. The reader must therefore
                    // route the same types in the same order.
                    int a = 1;
                    string b("x");
                    long long c = 1LL << 32;
                    return s.route(a) && s.route(b) && s.route(c);
                },
                {0, 0, 0, 1, 0, 0, 0, 1, 'x', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<EncodingCase> &i) { return std::string(i.param.name); });

// The writer sits in the top four bits, the reader in the next four and the number below: 2 << 28
// | 4 << 24 | 3 is 0x24000003. A writer of 8 sets the top bit, hence the unsigned constants.
TEST(RouteFlag, PacksWriterReaderAndNumber) {
    EXPECT_EQ(NetStream::makeRouteFlag(2, 4, 3), 0x24000003u);
    EXPECT_EQ(NetStream::makeRouteFlag(NetStream::ROUTE_CM, NetStream::ROUTE_SCHEDD, 3), 0x32000003u);
    EXPECT_EQ(NetStream::makeRouteFlag(NetStream::ROUTE_SCHEDD, NetStream::ROUTE_JOB_QUEUE, 0), 0x26000000u);
    EXPECT_EQ(NetStream::makeRouteFlag(8, 2, 0x8c), 0x8200008cu);
    ZvStream s(ZvStream::growable);
    s.setRouteFlag(0x27000000u);
    EXPECT_EQ(s.routeFlag(), 0x27000000u);
}

// Values written by a growable stream decode from a memory stream over the same bytes.
TEST(MemoryStream, RoundTripAndFreeMode) {
    ZvStream out(ZvStream::growable);
    int i = -7;
    unsigned int u = 42;
    long long ll = -(1LL << 40) - 3;
    unsigned long long ull = 0xfedcba9876543210ULL;
    double d = -2.5;
    bool b = true;
    string str("hello, world");
    char *cs = const_cast<char *>("c text");
    char block[] = {0, 1, 2};
    datum blk{block, 3};
    ASSERT_TRUE(out.route(i) && out.route(u) && out.route(ll) && out.route(ull) && out.route(d) &&
                out.route(b) && out.route(str) && out.route(cs) && out.route(blk));
    // Ending the record adds nothing the reader has to skip: in starts straight at i2 and stands
    // at its end after blk2.
    EXPECT_TRUE(out.endofrecord(true));

    datum rec;
    ASSERT_TRUE(out.bufferFlush(rec));
    ZvStream in(rec);
    // Freed before the first read: the decodes below work only if in took its own copy of the
    // bytes.
    std::free(rec.dptr);
    EXPECT_TRUE(in.isDecoding());
    int i2 = 0;
    unsigned int u2 = 0;
    long long ll2 = 0;
    unsigned long long ull2 = 0;
    double d2 = 0;
    bool b2 = false;
    string str2;
    char *cs2 = nullptr;
    datum blk2;
    ASSERT_TRUE(in.route(i2) && in.route(u2) && in.route(ll2) && in.route(ull2) && in.route(d2) &&
                in.route(b2) && in.route(str2) && in.route(cs2) && in.route(blk2));
    EXPECT_EQ(i2, i);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(ll2, ll);
    EXPECT_EQ(ull2, ull);
    EXPECT_EQ(d2, d);
    EXPECT_TRUE(b2);
    EXPECT_EQ(str2, str);
    EXPECT_STREQ(cs2, "c text");
    // Asserted, since the memcmp after it reads three bytes.
    ASSERT_EQ(blk2.dsize, 3);
    EXPECT_EQ(std::memcmp(blk2.dptr, block, 3), 0);
    EXPECT_TRUE(in.eof());

    // The free mode releases what the decode allocated.
    in.freeing();
    EXPECT_TRUE(in.route(cs2) && in.route(blk2) && in.route(str2));
    EXPECT_EQ(cs2, nullptr);
    EXPECT_EQ(blk2.dptr, nullptr);
    EXPECT_EQ(blk2.dsize, 0);

    // Past the end, a decode fails and the stream remembers it.
    in.decode();
    EXPECT_FALSE(in.route(i2));
    EXPECT_TRUE(in.failed());
}

TEST(MemoryStream, GrowsPastInitialBufferAndResets) {
    ZvStream out(ZvStream::growable);
    string big(std::string(100000, 'q').c_str());
    ASSERT_TRUE(out.route(big));
    // 100000 is a multiple of four, so no padding is added and the size is the text plus its
    // 4-byte length.
    EXPECT_EQ(out.bufferSize(), 100004u);
    ZvStream in(out.bufferData(), out.bufferSize());
    string back;
    ASSERT_TRUE(in.route(back));
    EXPECT_EQ(back.length(), 100000);
    out.bufferReset();
    EXPECT_EQ(out.bufferSize(), 0u);
    int v = 1;
    ASSERT_TRUE(out.route(v));
    // 4 and not 100008: the reset dropped the old contents and writing restarts at the front.
    EXPECT_EQ(out.bufferSize(), 4u);
}

struct BadInput {
    const char *name;
    std::vector<unsigned char> bytes;
};

class BadDecode : public ::testing::TestWithParam<BadInput> {};

// Truncated or garbage input fails cleanly: false, remembered, nothing allocated for the caller.
TEST_P(BadDecode, FailsCleanly) {
    const BadInput &c = GetParam();
    ZvStream in(reinterpret_cast<const char *>(c.bytes.data()), static_cast<unsigned int>(c.bytes.size()));
    string s("unchanged");
    EXPECT_FALSE(in.route(s));
    EXPECT_TRUE(in.failed());
    EXPECT_EQ(s, "unchanged");

    // A new stream for each type: a failure stays with its stream, so a second route on in would
    // prove nothing about the input.
    ZvStream in2(reinterpret_cast<const char *>(c.bytes.data()), static_cast<unsigned int>(c.bytes.size()));
    datum d;
    EXPECT_FALSE(in2.route(d));
    EXPECT_EQ(d.dptr, nullptr);
    ZvStream in3(reinterpret_cast<const char *>(c.bytes.data()), static_cast<unsigned int>(c.bytes.size()));
    char *cs = nullptr;
    EXPECT_FALSE(in3.route(cs));
    EXPECT_EQ(cs, nullptr);
}

// The lengths claimed in the last three rows are 8, 0xfffffff0 and 0x7f000000, with four bytes
// behind them. The second is negative as a signed int, the third is not, so a sign test alone
// would miss it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadDecode,
    ::testing::Values(BadInput{"empty", {}}, BadInput{"short_length", {0, 0, 3}},
                      BadInput{"body_missing", {0, 0, 0, 8, 'a', 'b', 'c', 'd'}},
                      BadInput{"garbage_length", {0xff, 0xff, 0xff, 0xf0, 'a', 'b', 'c', 'd'}},
                      BadInput{"length_over_max", {0x7f, 0, 0, 0, 'a', 'b', 'c', 'd'}}),
    [](const ::testing::TestParamInfo<BadInput> &i) { return std::string(i.param.name); });

TEST(MemoryStream, MaximumStringLengthIsASetting) {
    // A static shared by all streams; left at 4, it would make later tests reject longer strings.
    unsigned int saved = NetStream::max_string_length;
    NetStream::max_string_length = 4;
    ZvStream out(ZvStream::growable);
    string a("abcd"), b("abcde");
    ASSERT_TRUE(out.route(a) && out.route(b));  // the limit guards decoding only
    ZvStream in(out.bufferData(), out.bufferSize());
    string r;
    // A length equal to the limit still passes; 5 is the first refused.
    EXPECT_TRUE(in.route(r));
    EXPECT_EQ(r, "abcd");
    EXPECT_FALSE(in.route(r));
    NetStream::max_string_length = saved;
}

// The high word is complete, but only two bytes of the low word are there. v may be set only once
// both halves have arrived, or it would hold a half-built number instead of 77.
TEST(MemoryStream, TruncatedInt64LeavesValue) {
    const unsigned char bytes[] = {0, 0, 0, 1, 0, 0};
    ZvStream in(reinterpret_cast<const char *>(bytes), sizeof bytes);
    long long v = 77;
    EXPECT_FALSE(in.route(v));
    EXPECT_EQ(v, 77);
}

}  // namespace
