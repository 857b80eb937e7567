// The START expression of a run policy is parsed once per change of its text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/Expr.h"
#include "log/dprintf.h"
#include "model/machine/ZvRunpolicy.h"

namespace {

std::vector<std::string> lines;
void capture(const char *line, void *) { lines.push_back(line); }

int value_of(const std::shared_ptr<const Expr> &e) {
    int v = -1;
    EXPECT_EQ(evaluate_bool(e.get(), &v), EXPR_OK);
    return v;
}

TEST(RunpolicyStart, ParsedOncePerChangeOfTheText) {
    ZvRunpolicy policy;
    ZvRunpolicy *p = &policy;
    EXPECT_EQ(p->startExpression(), nullptr);  // no text, no expression

    p->start_expr("1 < 2");
    std::shared_ptr<const Expr> first = p->startExpression();
    ASSERT_NE(first, nullptr);
    // Held here, a new parse could not reuse the address: the same object means no parse.
    for (int step = 0; step < 1000; step++) ASSERT_EQ(p->startExpression().get(), first.get());
    EXPECT_EQ(value_of(first), 1);

    p->start_expr("1 < 2");  // the same text: still the same parse
    EXPECT_EQ(p->startExpression().get(), first.get());

    p->start_expr("2 < 1");
    std::shared_ptr<const Expr> second = p->startExpression();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(value_of(second), 0);
    EXPECT_EQ(value_of(first), 1) << "a caller's parse stays valid after a change";
    EXPECT_EQ(p->startExpression().get(), second.get());

    p->start_expr("");
    EXPECT_EQ(p->startExpression(), nullptr);
}

TEST(RunpolicyStart, TextThatDoesNotParseIsReportedOnce) {
    ZvRunpolicy policy;
    ZvRunpolicy *p = &policy;
    p->start_expr("LoadAvg < < 2");
    lines.clear();
    dprintf_set_capture(capture, nullptr);
    for (int step = 0; step < 5; step++) EXPECT_EQ(p->startExpression(), nullptr);
    p->start_expr("LoadAvg < 2");
    EXPECT_NE(p->startExpression(), nullptr);
    dprintf_set_capture(nullptr, nullptr);
    int reports = 0;
    for (auto &l : lines)
        reports += l.find("START expression \"LoadAvg < < 2\" cannot be parsed") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

// Readers under a shared hold of the machine's lock ask at the same time.
TEST(RunpolicyStart, ConcurrentReadersShareOneParse) {
    ZvRunpolicy policy;
    ZvRunpolicy *p = &policy;
    p->start_expr("(3 * 4) == 12");
    std::vector<const Expr *> seen(8, nullptr);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                std::shared_ptr<const Expr> e = p->startExpression();
                int v = 0;
                if (evaluate_bool(e.get(), &v) != EXPR_OK || v != 1) return;
                seen[t] = e.get();
            }
        });
    for (auto &t : ts) t.join();
    for (const Expr *e : seen) EXPECT_EQ(e, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

}  // namespace
