/*
 * Parses expression text with scan or scan_named, evaluates the tree against variable contexts and
 * compares both the return code and the result. A table drives the integer cases, and the later
 * tests cover assignment text, writing a tree back as text, refused input, size limits and values
 * clamped to an integer range. Vars supplies variables wherever a test needs them. A tree that was
 * parsed belongs to the test, which hands it to free_expr after its last use.
 */
#include "config/Expr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>

namespace {

// A context of fixed variables, looked up ignoring case as step variables are.
class Vars : public ExprContext {
public:
    std::map<std::string, ExprValue> v;
    // Only the requested name is lowered, so keys of v must be stored in lower case: "LoadAvg"
    // finds "loadavg", but a key stored as "LoadAvg" would never match. A missing name returns
    // false and leaves out untouched, which is how "Nosuch" ends up undefined in the table.
    bool exprValue(const char *name, ExprValue &out) const override {
        std::string k(name);
        for (auto &c : k) c = static_cast<char>(tolower(c));
        auto it = v.find(k);
        if (it == v.end()) return false;
        out = it->second;
        return true;
    }
};

// The values sit on the edges the table probes: memory is exactly 4096, so "Memory >= 4096" is 1
// while "Memory > 4096" is 0.
Vars machine() {
    Vars m;
    m.v["loadavg"] = ExprValue::number(1.5);
    m.v["memory"] = ExprValue::integer(4096);
    m.v["arch"] = ExprValue::text("x86_64");
    SimpleVector<string> f;
    f.insert("gpu");
    f.insert("ssd");
    m.v["feature"] = ExprValue::list(f);
    return m;
}

struct Case {
    const char *text;
    int rc;           // evaluate_bool / evaluate_int answer
    long long value;  // the integer (or 0/1) result when rc is 0
};

class ExprTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExprTable, EvaluatesAgainstContexts) {
    const Case &c = GetParam();
    string why;
    Expr *e = scan(c.text, &why);
    ASSERT_NE(e, nullptr) << c.text << ": " << why;
    Vars m = machine();
    Vars step;
    // "(Memory > 1) && (Priority == 50)" needs both contexts: priority exists only here, and this
    // memory of 1 would make the first half false if it won over the machine's 4096.
    step.v["memory"] = ExprValue::integer(1);  // the machine is asked first
    step.v["priority"] = ExprValue::integer(50);
    // No row expects -777, so finding it still in place after an undefined or error result shows
    // that evaluate_int64 left the output alone.
    long long got = -777;
    int rc = evaluate_int64(e, &got, &m, &step);
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(got, c.rc == EXPR_OK ? c.value : -777) << c.text;
    free_expr(e);
}

// Integer division truncates (7 / 2 is 3), and 64-bit overflow stops at the limit instead of
// wrapping. A deciding operand settles a logical operator whatever the other side is: "Nosuch &&
// F" is 0 although its left side is undefined, and "F && (Arch + 1)" is 0 although its right side
// alone is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExprTable,
    ::testing::Values(
        // arithmetic and precedence
        Case{"1 + 2 * 3", 0, 7}, Case{"(1 + 2) * 3", 0, 9}, Case{"7 / 2", 0, 3}, Case{"7 % 3", 0, 1},
        Case{"-3 + 10", 0, 7}, Case{"10 - 4 - 3", 0, 3}, Case{"2.5 * 2", 0, 5},
        Case{"9223372036854775807 + 1", 0, LLONG_MAX}, Case{"-9223372036854775807 - 5", 0, LLONG_MIN},
        Case{"1 / 0", EXPR_ERROR, 0}, Case{"5 % 0", EXPR_ERROR, 0},
        // comparisons and logic
        Case{"Memory >= 4096", 0, 1}, Case{"Memory > 4096", 0, 0}, Case{"LoadAvg < 2", 0, 1},
        Case{"Arch == \"x86_64\"", 0, 1}, Case{"Arch != \"x86_64\"", 0, 0}, Case{"Arch < \"y\"", 0, 1},
        Case{"(Memory > 1) && (Priority == 50)", 0, 1}, Case{"!(Memory > 1)", 0, 0}, Case{"T", 0, 1},
        Case{"(F)", 0, 0}, Case{"TRUE || F", 0, 1},
        // lists: membership
        Case{"Feature == \"gpu\"", 0, 1}, Case{"Feature == \"fpga\"", 0, 0},
        Case{"Feature != \"fpga\"", 0, 1},
        // sets of literal values, as the job builder writes a machine list
        Case{"(Arch == {\"ppc\" \"x86_64\"} )", 0, 1}, Case{"Arch == {\"a\" \"b\"}", 0, 0},
        Case{"{\"x86_64\", \"a\"} == Arch", 0, 1}, Case{"Arch != {\"a\"}", 0, 1}, Case{"Arch == {}", 0, 0},
        // undefined is neither true nor false
        Case{"Nosuch", EXPR_UNDEFINED, 0}, Case{"Nosuch == 1", EXPR_UNDEFINED, 0},
        Case{"!Nosuch", EXPR_UNDEFINED, 0}, Case{"F && Nosuch", 0, 0}, Case{"Nosuch && F", 0, 0},
        Case{"T || Nosuch", 0, 1}, Case{"Nosuch || T", 0, 1}, Case{"T && Nosuch", EXPR_UNDEFINED, 0},
        Case{"UNDEFINED", EXPR_UNDEFINED, 0},
        // wrong types
        Case{"Arch + 1", EXPR_ERROR, 0}, Case{"Arch == 1", EXPR_ERROR, 0}, Case{"Arch", EXPR_ERROR, 0},
        Case{"Arch && T", EXPR_ERROR, 0}, Case{"F && (Arch + 1)", 0, 0}));

TEST(Expr, AssignmentFormNamesTheExpression) {
    Expr *e = scan("MACHPRIO = 0 - (LoadAvg)");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->assignedName(), "MACHPRIO");
    Vars m = machine();
    double d = 0;
    ASSERT_EQ(evaluate_float(e, &d, &m), EXPR_OK);
    EXPECT_DOUBLE_EQ(d, -1.5);
    EXPECT_EQ(e->toText(), "MACHPRIO = 0 - LoadAvg");
    free_expr(e);

    Expr *s = scan("SYSPRIO = 0");
    ASSERT_NE(s, nullptr);
    // Starts at a value other than the expected 0, so the check proves that a result was written.
    int v = 9;
    EXPECT_EQ(evaluate_int(s, &v), EXPR_OK);
    EXPECT_EQ(v, 0);
    free_expr(s);
}

// Whether two parsed trees are the same expression, literal kinds and values included.
bool same_tree(const Expr *a, const Expr *b) {
    // Kinds are compared before values, because the accessor used below is chosen by the kind of x
    // and is applied to y as well.
    if (a->op() != b->op() || a->name() != b->name() || a->assignedName() != b->assignedName()) return false;
    const ExprValue &x = a->literal(), &y = b->literal();
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
        case ExprValue::INT:
        case ExprValue::BOOL:
            if (x.asInt() != y.asInt()) return false;
            break;
        // Exact comparison is intended: the written form must carry enough digits for
        // 0.123456789012345678 to scan back to the same double.
        case ExprValue::FLOAT:
            if (x.asFloat() != y.asFloat()) return false;
            break;
        case ExprValue::STRING:
            if (x.asString() != y.asString()) return false;
            break;
        case ExprValue::LIST:
            if (x.asList().size() != y.asList().size()) return false;
            for (int k = 0; k < x.asList().size(); k++)
                if (x.asList()[k] != y.asList()[k]) return false;
            break;
        default:
            break;
    }
    // Equal counts must be established first, since the loop indexes the operands of b by the size
    // of a.
    if (a->operands().size() != b->operands().size()) return false;
    for (size_t k = 0; k < a->operands().size(); k++)
        if (!same_tree(a->operands()[k].get(), b->operands()[k].get())) return false;
    return true;
}

// Trees are compared rather than the source text, as writing may drop redundant parentheses.
// Needed ones must survive: 10 - (4 - 3) - 1 is 8, but 10 - 4 - 3 - 1 is 2.
TEST(Expr, TextRoundTripsThroughItsWrittenForm) {
    for (const char *t :
         {"(Arch == \"a\\\"b\") || (Memory * 2 > 10) && !(T)", "-(3) + +4", "A % B / C - D",
          "Feature == {\"gpu\" \"fast disk\", \"a\\\"q\\\\\"}", "Pool == {1 2.5 3}", "X == {}",
          "LoadAvg < 0.123456789012345678", "Speed * 3.0 > 7", "Cpus == 1e300", "Mem > 2.5e-10",
          "X == 0.1 + 0.2", "S == \"back\\\\slash\\\\\" && T", "Y == UNDEFINED", "a && (b && c) || (d || e)",
          "a - (b - c) - d", "NAME = !(a < b) == F", "N == 9223372036854775807"}) {
        Expr *e = scan(t);
        ASSERT_NE(e, nullptr) << t;
        string text = e->toText();
        Expr *again = scan(text.c_str());
        ASSERT_NE(again, nullptr) << t << " written as " << text.c_str();
        EXPECT_TRUE(same_tree(e, again)) << t << " written as " << text.c_str();
        EXPECT_EQ(again->toText(), text);
        free_expr(again);
        free_expr(e);
    }
}

TEST(Expr, MalformedTextIsRefusedWithAReason) {
    for (const char *t :
         {"", "1 +", "(1 + 2", "1 + 2)", "A = = 1", "A == ", "\"open", "1 2", "A = B = C", "(Arch = \"x\")",
          "1 < 2 < 3", "a @ b", "12abc", "99999999999999999999", "{\"a\"", "Arch == {\"a\" Arch}", ","}) {
        string why;
        Expr *e = scan(t, &why);
        EXPECT_EQ(e, nullptr) << t;
        EXPECT_FALSE(why.empty()) << t;
        // When the text is refused as expected, e is null here, so this test also relies on
        // free_expr accepting a null pointer.
        free_expr(e);
    }
}

TEST(Expr, UserTextIsParsedAsOneExpressionOnItsOwn) {
    // A user's text that tries to close the parenthesis of a spliced "NAME = (%s)" and add its
    // own terms stays one expression, or is refused.
    string why;
    // Spliced as plain text this would read "DEPENDENCY = (step1 == 0) || (T)", which is true
    // whatever step1 returned.
    Expr *e = scan_named("DEPENDENCY", "step1 == 0) || (T", &why);
    EXPECT_EQ(e, nullptr);
    e = scan_named("REQUIREMENTS", "X = 1", &why);
    EXPECT_EQ(e, nullptr) << "the assignment form is not for user text";
    e = scan_named("DEPENDENCY", "step1 == 0 || step2 >= 2");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->assignedName(), "DEPENDENCY");
    // With step1 at 1 the first comparison is false, so the result of 1 comes from step2 >= 2.
    Vars steps;
    steps.v["step1"] = ExprValue::integer(1);
    steps.v["step2"] = ExprValue::integer(2);
    int r = 0;
    EXPECT_EQ(evaluate_bool(e, &r, &steps), EXPR_OK);
    EXPECT_EQ(r, 1);
    free_expr(e);
}

TEST(Expr, OverlongAndDeepTextsAreRefused) {
    // Apart from its length the text is just the number 1 followed by blanks, which leaves the
    // length as the reason for refusal.
    std::string longtext(Expr::MAX_LENGTH + 1, ' ');
    longtext[0] = '1';
    EXPECT_EQ(scan(longtext.c_str()), nullptr);

    std::string deep(1000, '(');
    deep += "1";
    deep += std::string(1000, ')');
    string why;
    EXPECT_EQ(scan(deep.c_str(), &why), nullptr);
    EXPECT_NE(why.find("nested"), -1) << why.c_str();

    // Prefix operators nest without any parentheses, so a long run of them must be refused too.
    std::string nots(100000, '!');
    nots += "T";
    EXPECT_EQ(scan(nots.c_str()), nullptr);

    std::string chain = "1";
    for (int k = 0; k < 500; k++) chain += " + 1";
    EXPECT_EQ(scan(chain.c_str()), nullptr) << "a left-deep chain nests one level per operator";

    // Long "||" chains stay flat, so a long list of alternatives is accepted.
    std::string ors = "(Arch == \"a0\")";
    // Builds a0 to a999; the machine's "a999" matches only the last alternative, so the answer 1
    // requires evaluating the chain to its end.
    for (int k = 1; k < 1000; k++) ors += " || (Arch == \"a" + std::to_string(k) + "\")";
    Expr *e = scan(ors.c_str());
    ASSERT_NE(e, nullptr);
    Vars m;
    m.v["arch"] = ExprValue::text("a999");
    int r = 0;
    EXPECT_EQ(evaluate_bool(e, &r, &m), EXPR_OK);
    EXPECT_EQ(r, 1);
    free_expr(e);
}

// A null expression has its own code, EXPR_NONE, and r keeps its 5. The product 6000000000 fits in
// 64 bits but not in an int, so evaluate_int returns INT_MAX with EXPR_OK.
TEST(Expr, NullExpressionAndIntClamp) {
    int r = 5;
    EXPECT_EQ(evaluate_bool(nullptr, &r), EXPR_NONE);
    EXPECT_EQ(r, 5);
    Expr *e = scan("3000000000 * 2");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(evaluate_int(e, &r), EXPR_OK);
    EXPECT_EQ(r, INT_MAX);
    free_expr(e);
}

}  // namespace

// NaN counts as undefined, also after arithmetic, while a finite double outside the 64-bit range
// is clamped: 1e300 - 2e300 is -1e300 and gives LLONG_MIN.
TEST(Expr, NotANumberHasNoValue) {
    Vars m;
    m.v["load"] = ExprValue::number(std::nan(""));
    m.v["big"] = ExprValue::number(1e300);
    struct Case {
        const char *text;
        int rc;
        long long value;
    } cases[] = {
        {"Load", EXPR_UNDEFINED, 0},
        {"Load + 1", EXPR_UNDEFINED, 0},
        {"Big", EXPR_OK, LLONG_MAX},
        {"Big - Big * 2", EXPR_OK, LLONG_MIN},
    };
    for (const Case &c : cases) {
        Expr *e = scan(c.text);
        ASSERT_NE(e, nullptr) << c.text;
        long long got = 0;
        EXPECT_EQ(evaluate_int64(e, &got, &m), c.rc) << c.text;
        if (c.rc == EXPR_OK) {
            EXPECT_EQ(got, c.value) << c.text;
        }
        free_expr(e);
    }
}
