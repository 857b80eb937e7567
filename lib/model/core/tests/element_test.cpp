// Value elements, step states and the list form.
#include <gtest/gtest.h>

#include <string>

#include "model/core/ContextList.h"
#include "model/job/Step.h"
#include "model/job/ZvLimit.h"
#include "model/tests/model_support.h"

using modeltest::decode;
using modeltest::encode;
using modeltest::release;

namespace {

// When text is null, the test only compares the decoded element's text with the original's, and no
// fixed text is expected.
struct ValueCase {
    const char *name;
    Element *(*make)();
    int type;
    const char *text;
};

Element *makeInt() { return Element::allocate_int(-42); }
// The value -(1 << 40) is -1099511627776, far below what 32 bits can hold, so a form that cut it
// to one word would show up in the text comparison.
Element *makeInt64() { return Element::allocate_int64(-(1LL << 40)); }
Element *makeFloat() { return Element::allocate_float(2.5); }
Element *makeString() { return Element::allocate_string("a text"); }
// The text form joins the elements with one space, so these two strings read as "x y z".
Element *makeStrings() {
    Vector<string> v;
    v.insert("x");
    v.insert("y z");
    return Element::allocate_array(v);
}
Element *makeInts() {
    Vector<int> v;
    v.insert(1);
    v.insert(-2);
    return Element::allocate_array(v);
}
// Without elements the type is still ZV_ARRAY_TYPE and the text is empty, not null.
Element *makeEmpty() { return Element::allocate_array(Vector<string>()); }

const ValueCase kValues[] = {
    {"Int", makeInt, ZV_INT_TYPE, "-42"},
    {"Int64", makeInt64, ZV_INT64_TYPE, "-1099511627776"},
    {"Float", makeFloat, ZV_FLOAT_TYPE, nullptr},
    {"String", makeString, ZV_STRING_TYPE, "a text"},
    {"Strings", makeStrings, ZV_ARRAY_TYPE, "x y z"},
    {"Ints", makeInts, ZV_ARRAY_TYPE, "1 -2"},
    {"EmptyArray", makeEmpty, ZV_ARRAY_TYPE, ""},
};

class ValueElements : public ::testing::TestWithParam<ValueCase> {};

// Encodes the element, decodes the bytes into a second one and compares type and text. Both
// elements come from allocation functions, so each is given back with deallocate at the end.
TEST_P(ValueElements, RoundTrip) {
    Element *e = GetParam().make();
    std::string bytes = encode(e, 0);
    // A failed decode gives null, so the assertion has to stop the test before d is used.
    Element *d = decode(bytes);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type(), GetParam().type);
    string a, b;
    e->to_string(a);
    d->to_string(b);
    EXPECT_EQ(std::string(a.c_str()), std::string(b.c_str()));
    if (GetParam().text) {
        EXPECT_EQ(std::string(b.c_str()), GetParam().text);
    }
    // Every cut of the form is refused.
    for (size_t n = 0; n < bytes.size(); n++) EXPECT_EQ(decode(bytes.substr(0, n)), nullptr) << n;
    e->deallocate();
    d->deallocate();
}

INSTANTIATE_TEST_SUITE_P(Model, ValueElements, ::testing::ValuesIn(kValues),
                         [](const ::testing::TestParamInfo<ValueCase> &i) {
                             // The name becomes part of the test's name, where gtest takes only
                             // letters, digits and underscores; names in kValues must also differ
                             // from each other.
                             return std::string(i.param.name);
                         });

// The end of a list is the integer element 29 with its value: two XDR integers.
TEST(ValueElements, EndingIntegerIsTwoWords) {
    IntElement end(29);
    std::string bytes = encode(&end, 0);
    ASSERT_EQ(bytes.size(), 8u);
    // 29 is 0x1d, and XDR writes an integer as four bytes, highest first. The length 8 is passed
    // because the literal starts with zero bytes, at which a plain C string would end.
    EXPECT_EQ(bytes, std::string("\0\0\0\x1d\0\0\0\x1d", 8));
}

TEST(ValueElements, Conversions) {
    Int64Element big(1LL << 40);
    int i = 0;
    // 1 << 40 does not fit an int, and the conversion reports failure instead of cutting the
    // value.
    EXPECT_FALSE(big.to_int(i));
    // The whole string has to be a number: "123" converts, while "12x" is refused although it
    // starts with digits.
    StringElement num("123"), word("12x");
    EXPECT_TRUE(num.to_int(i));
    EXPECT_EQ(i, 123);
    EXPECT_FALSE(word.to_int(i));
    IntElement a(INT32_MAX), b(1);
    // INT32_MAX + 1 has to come out as 2147483648, so the sum is read as 64 bits. The result is a
    // new element that the caller gives back.
    Element *sum = a.arithmetic(&b, OP_PLUS);
    ASSERT_NE(sum, nullptr);
    long long v = 0;
    sum->to_int64(v);
    EXPECT_EQ(v, 2147483648LL);
    sum->deallocate();
    IntElement zero(0);
    // Division by zero is answered with null, so callers must check the result before using it.
    EXPECT_EQ(a.arithmetic(&zero, OP_DIVIDE), nullptr);
    Element *lt = b.logical(&a, OP_LT);
    ASSERT_NE(lt, nullptr);
    lt->to_int(i);
    EXPECT_EQ(i, 1);
    lt->deallocate();
}

struct StateCase {
    int code;
    const char *name;
    const char *shortName;
    bool idle, running, terminating;
    int normalized;
};

// Normalizing changes five of these codes: 1 becomes 2, 4 and 5 become 3, 6 becomes 10 and 15
// becomes 0. Code 15 also shares the short name "I" with code 0, yet does not count as idle-like.
const StateCase kStates[] = {
    {0, "Idle", "I", true, false, false, 0},
    {1, "Pending", "P", false, true, false, 2},
    {3, "Running", "R", false, true, false, 3},
    {4, "Complete Pending", "CP", false, false, true, 3},
    {5, "Reject Pending", "XP", true, false, false, 3},
    {6, "Remove Pending", "RP", false, false, true, 10},
    {13, "Not Run", "NR", false, false, false, 13},
    {15, "Unexpanded", "I", false, false, false, 0},
    {17, "Hold", "H", true, false, false, 17},
    {22, "Resume Pending", "MP", false, true, false, 22},
    {23, "Unknown", "?", false, false, false, 23},
};

class StepStates : public ::testing::TestWithParam<StateCase> {};

// The group tests get the code as given, before normalizing. It matters for code 4, which is
// terminating and not running, while its normalized code 3 is running.
TEST_P(StepStates, NamesAndGroups) {
    const StateCase &c = GetParam();
    EXPECT_STREQ(Step::stateName(c.code), c.name);
    EXPECT_STREQ(Step::stateShortName(c.code), c.shortName);
    EXPECT_EQ(Step::isIdleLike(c.code), c.idle);
    EXPECT_EQ(Step::isRunningLike(c.code), c.running);
    EXPECT_EQ(Step::isTerminating(c.code), c.terminating);
    EXPECT_EQ(Step::normalizeReceivedState(c.code), c.normalized);
}

INSTANTIATE_TEST_SUITE_P(Model, StepStates, ::testing::ValuesIn(kStates));

// A list of limits inside a holder of its own.
class LimitList : public ContextList<ZvLimit> {
public:
    void add(int res, long long hard) {
        ZvLimit *l = ZvLimit::allocate();
        l->resource = res;
        l->hard = hard;
        append(l);
    }
};

std::string listBytes(LimitList &l, int peer_version) { return encode(&l, 0, nullptr, peer_version); }

// The locate item (5004) goes only to peers of version 100 or later, or of no known version.
TEST(ContextListForm, LocateItemByPeerVersion) {
    LimitList l;
    l.add(ZvLimit::CPU, 5);
    // 5004 is 0x138c, since 0x13 * 256 + 0x8c = 4864 + 140. The cast is needed because 0x8c is
    // above the range of a signed char, which a braced initializer does not accept.
    const char locate[] = {0, 0, 0x13, static_cast<char>(0x8c)};  // 5004
    struct Case {
        int version;
        bool present;
    };
    // Versions 99 and 100 lie on the two sides of the limit; -1 is the unknown version.
    for (Case c : {Case{-1, true}, Case{99, false}, Case{100, true}}) {
        std::string b = listBytes(l, c.version);
        EXPECT_EQ(b.find(std::string(locate, 4)) != std::string::npos, c.present) << c.version;
        LimitList into;
        ZvStream in(b.data(), static_cast<unsigned int>(b.size()));
        in.decode();
        in.setPeerVersion(c.version);
        // t already points to a list, so the decode fills that list, with or without the locate
        // item.
        Element *t = &into;
        ASSERT_TRUE(Element::route_decode(in, t)) << c.version;
        ASSERT_EQ(into.count(), 1);
        UiLink<ZvLimit> *cur = nullptr;
        EXPECT_EQ(into.first(cur)->hard, 5);
    }
}

// An empty list still carries its header items, 5001 and the end marker.
TEST(ContextListForm, EmptyListRoundTrip) {
    ContextList<ZvLimit> l;
    std::string b = encode(&l, 0);
    EXPECT_NE(b.find(".end of context list."), std::string::npos);
    ContextList<ZvLimit> into;
    ZvStream in(b.data(), static_cast<unsigned int>(b.size()));
    in.decode();
    Element *e = &into;
    ASSERT_TRUE(Element::route_decode(in, e));
    EXPECT_EQ(into.count(), 0);
}

// Merging by key updates the element already in the receiving list; mode 2 appends.
TEST(ContextListForm, MergeAndAppendModes) {
    ContextList<Step> l;
    Step *s = Step::allocate();
    s->_id = "a.1.0";
    s->user_priority = 70;
    l.append(s);
    // Both lists hold a step with the id "a.1.0". Mode 1 finds the receiver's step by that key and
    // raises its priority from 0 to 70, leaving one step; mode 2 adds a second step and leaves the
    // first at 0.
    for (int mode : {1, 2}) {
        ZvStream out(ZvStream::growable);
        // The mode is set on the sending stream alone; the receiver follows it from the bytes.
        out.listMode = mode;
        Element *const e = &l;
        ASSERT_TRUE(out.route(e));
        ContextList<Step> into;
        // The pointer is kept so that the check after decoding sees whether this very object was
        // updated, not a replacement.
        Step *mine = Step::allocate();
        mine->_id = "a.1.0";
        into.append(mine);
        ZvStream in(out.bufferData(), out.bufferSize());
        in.decode();
        Element *t = &into;
        ASSERT_TRUE(Element::route_decode(in, t));
        EXPECT_EQ(into.count(), mode == 1 ? 1 : 2);
        EXPECT_EQ(mine->user_priority, mode == 1 ? 70 : 0);
    }
}

}  // namespace
