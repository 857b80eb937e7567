/*
 * Checks the bit sets mainly through their text form, which shows members and ranges in one
 * string, and through size, ones and the order operators. Several sizes leave a partly used last
 * word or give the two operands unequal word counts, the cases where trimming and reading past the
 * shorter set matter.
 */
#include <gtest/gtest.h>

#include <memory>

#include "util/BitArray.h"

namespace {

// A member at or past size is silently left out, since set ignores it.
BitArray bits(int size, std::initializer_list<int> members) {
    BitArray b(size, 0);
    for (int i : members) b.set(i);
    return b;
}

TEST(BitVector, SetClearTestAndBounds) {
    // 65519 is 2047 * 32 + 15, so bit 65519 would still fall inside the last allocated word; only
    // the range checks keep it out.
    BitVector v(65519, 0);
    EXPECT_EQ(v.size(), 65519);
    EXPECT_EQ(v.ones(), 0);
    v += 0;
    v += 65518;
    v.set(65519);  // past the end: ignored
    v.set(-1);
    EXPECT_TRUE(v == 0);
    EXPECT_TRUE(v.test(65518));
    EXPECT_FALSE(v.test(65519));
    EXPECT_TRUE(v != 65519);
    EXPECT_EQ(v.ones(), 2);
    v -= 0;
    EXPECT_FALSE(v.test(0));
    EXPECT_EQ(v.next_one(0), 65518);

    // Two words hold 64 bits, of which trim leaves 40.
    BitVector full(40, 1);
    EXPECT_EQ(full.ones(), 40);  // the unused bits of the last word stay clear
    full.clear();
    EXPECT_EQ(full.ones(), 0);
    full.reset(1);
    EXPECT_EQ(full.ones(), 40);
}

TEST(BitVector, OrInAndTextForm) {
    BitVector a(70, 0), b(100, 0);
    a += 1;
    b += 2;
    b += 3;
    b += 4;
    b += 69;
    b += 90;  // beyond a's size: not taken over
    a.bitORbit(b);
    EXPECT_EQ(a.size(), 70);
    EXPECT_EQ(static_cast<string>(a), string("1-4,69"));
    std::unique_ptr<string> out(a.output_vector());
    EXPECT_STREQ(out->c_str(), "1-4,69");
    EXPECT_STREQ(static_cast<string>(BitVector(8, 0)).c_str(), "");
    BitVector c = a;
    // 1 drops out because b lacks it; 90 stays out because c has a's size of 70.
    c &= b;
    EXPECT_STREQ(static_cast<string>(c).c_str(), "2-4,69");
}

TEST(BitArray, AlgebraAcrossSizes) {
    BitArray a = bits(8, {0, 1, 5});
    // Member 33 lies in a second word, which a does not have until it grows.
    BitArray b = bits(40, {1, 2, 33});
    EXPECT_EQ(static_cast<string>(a | b), string("0-2,5,33"));
    EXPECT_EQ((a | b).size(), 40);
    EXPECT_EQ(static_cast<string>(a & b), string("1"));
    EXPECT_EQ(static_cast<string>(a - b), string("0,5"));
    EXPECT_EQ(static_cast<string>(~a), string("2-4,6-7"));
    EXPECT_EQ((~a).size(), 8);
    a += b;
    EXPECT_EQ(a.size(), 40);
    EXPECT_EQ(static_cast<string>(a), string("0-2,5,33"));
    a -= bits(3, {0, 1});
    EXPECT_EQ(static_cast<string>(a), string("2,5,33"));
    // 5 is the highest bit a size of 6 can hold, so only 33 is lost.
    a.resize(6);
    EXPECT_EQ(static_cast<string>(a), string("2,5"));
    a.resize(64);
    EXPECT_FALSE(a.test(33));  // dropped bits do not come back
    EXPECT_EQ(a.size(), 64);
}

TEST(BitArray, OrderIsByMembers) {
    BitArray empty(0, 0);
    BitArray one = bits(4, {3});
    BitArray low = bits(4, {0, 3});
    BitArray high = bits(64, {1, 3});
    EXPECT_TRUE(empty < one);
    EXPECT_TRUE(one < low);
    EXPECT_TRUE(low < high);  // as many members: the lowest differing member decides
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(high >= empty);
    EXPECT_TRUE(bits(4, {1}) == bits(90, {1}));  // same members, whatever the sizes
    EXPECT_FALSE(bits(4, {1}) < bits(90, {1}));
    // Both are empty, so compare gives 0 although one has a word of storage and the other none.
    EXPECT_TRUE(BitArray(10, 0) >= BitArray(0, 0));
}

}  // namespace

// The list form read back: the kernel's CPU lists and the set's own string form.
TEST(BitArray, ListFormReadsBackOrIsRefused) {
    struct Case {
        const char *text;
        int size;
        const char *members;  // the string form read, or null when refused
    } cases[] = {
        {"0-3,8,10-11\n", 16, "0-3,8,10-11"},
        {"5", 8, "5"},
        {"\n", 8, ""},
        {"", 8, ""},
        {"7-7", 8, "7"},
        {"0-8", 8, nullptr},
        {"3-1", 8, nullptr},
        {"1,,2", 8, nullptr},
        {"1-", 8, nullptr},
        {"-1", 8, nullptr},
        {" 1", 8, nullptr},
        {"1\n2", 8, nullptr},
        {"x", 8, nullptr},
    };
    for (const Case &c : cases) {
        // Starts as 0-2, so a refused text that still wrote to out would show in the string check
        // below. Among the refusals, 0-8 fails because member 8 needs a size of at least 9.
        BitArray out(3, 1);
        bool ok = BitArray::fromList(c.text, c.size, out);
        EXPECT_EQ(ok, c.members != nullptr) << c.text;
        EXPECT_STREQ(static_cast<string>(out).c_str(), c.members ? c.members : "0-2") << c.text;
    }
}
