/*
 * Pins down the text class at its edges: the step from the inline buffer to the heap, sources that
 * overlap their destination, numbers beyond the int range, and positions past the end. Several
 * expected values depend on sizes chosen in the class, so a change of layout or buffer size shows
 * here first.
 */
#include "text/zvstring.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(ZvString, InlineUpTo15CharactersHeapFrom16) {
    // The union takes 16 bytes and the two 32-bit fields 4 each, so another field would break
    // this.
    EXPECT_EQ(sizeof(string), 24u);
    string s15(std::string(15, 'a').c_str());
    string s16(std::string(16, 'b').c_str());
    EXPECT_TRUE(s15.is_inline());
    EXPECT_EQ(s15.capacity(), 15u);
    EXPECT_FALSE(s16.is_inline());
    EXPECT_GE(s16.capacity(), 16u);
    EXPECT_EQ(s16.length(), 16);
    // Growing an inline text past the buffer moves it to the heap and keeps the contents.
    s15 += "xy";
    EXPECT_FALSE(s15.is_inline());
    EXPECT_STREQ(s15.c_str(), (std::string(15, 'a') + "xy").c_str());
    // A move takes the heap buffer; a moved-from text is empty and inline again.
    string moved(std::move(s15));
    EXPECT_STREQ(moved.c_str(), (std::string(15, 'a') + "xy").c_str());
    EXPECT_TRUE(s15.is_inline());
    EXPECT_TRUE(s15.empty());
    // Assigning a short text into a heap text keeps it readable.
    moved = "short";
    EXPECT_STREQ(moved.c_str(), "short");
}

TEST(ZvString, CopyMoveAndSelfAppend) {
    string a("a fairly long text that lives on the heap");
    string b(a);
    string c(std::move(a));
    EXPECT_EQ(b, c);
    EXPECT_TRUE(a.empty());
    // c holds 41 characters in a buffer of just that capacity. Doubling it to 82 needs a new
    // buffer while the source still points into the old one.
    c += c;  // appending itself must not read freed storage
    EXPECT_EQ(c.length(), 2 * b.length());
    string d("short");
    d = d.c_str() + 1;  // assigning a tail of itself
    EXPECT_STREQ(d.c_str(), "hort");
    string e;
    e = static_cast<const char *>(nullptr);
    EXPECT_TRUE(e.empty());
}

TEST(ZvString, LibraryOperations) {
    struct Case {
        const char *in;
        const char *stripped;
        const char *trunc_dot;
        bool isint;
        int toint;
    } cases[] = {
        {"  host.example.com \t", "host.example.com", "  host.example", false, 0},
        {"42", "42", "42", true, 42},
        {"-17", "-17", "-17", true, -17},
        {"+", "+", "+", false, 0},
        {"", "", "", false, 0},
        {"99999999999", "99999999999", "99999999999", true, 2147483647},
        {"12a", "12a", "12a", false, 0},
    };
    // Two texts are made for each row because strip and strtrunc change theirs in place. In the
    // row 99999999999, isint looks at characters only and accepts it, and toint then clamps the
    // value to 2147483647.
    for (const Case &c : cases) {
        string s(c.in);
        EXPECT_EQ(s.isint(), c.isint) << c.in;
        EXPECT_EQ(s.toint(), c.toint) << c.in;
        string t(c.in);
        EXPECT_STREQ(t.strtrunc('.').c_str(), c.trunc_dot) << c.in;
        EXPECT_STREQ(s.strip().c_str(), c.stripped) << c.in;
    }
}

TEST(ZvString, FindSubstrMargin) {
    string s("job.12.3");
    EXPECT_EQ(s.find('.'), 3);
    EXPECT_EQ(s.rfind('.'), 6);
    EXPECT_EQ(s.find("12"), 4);
    EXPECT_EQ(s.find("zz"), -1);
    EXPECT_STREQ(s.substr(4, 2).c_str(), "12");
    EXPECT_STREQ(s.substr(7).c_str(), "3");
    EXPECT_STREQ(s.substr(70).c_str(), "");
    EXPECT_EQ(s[100], '\0');
    string m("a\nb\n");
    // Nothing follows the last newline, so no blanks are added after it.
    EXPECT_STREQ(m.margin(2).c_str(), "  a\n  b\n");
}

TEST(ZvString, FormatLongerThanItsBuffer) {
    std::string big(1000, 'z');
    string s = string::format("<%s>", big.c_str());
    // The result does not fit the 256-byte buffer tried first, so this takes the second formatting
    // pass.
    EXPECT_EQ(s.length(), 1002);
    EXPECT_EQ(string(12345), "12345");
    EXPECT_LT(string("abc"), string("abd"));
    EXPECT_EQ(string("x") + "y" + string("z"), "xyz");
}

}  // namespace
