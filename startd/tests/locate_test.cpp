// The step of an id in a node's set kept in id order, and where the walk stops.
#include <gtest/gtest.h>

#include "startd/step/LocateStep.h"
#include "startd/step/StartdStep.h"

TEST(LocateStepTest, FindsTheIdOrStopsWhereItWouldGo) {
    StartdStep a(0), b(0), c(0);
    a._id = "n1.1.0";
    b._id = "n1.2.0";
    c._id = "n1.3.0";
    Set<StartdStep> empty, set;
    for (StartdStep *s : {&a, &b, &c}) set.insert_last(s);
    Set<StartdStep>::cursor_t cur = nullptr;
    EXPECT_EQ((locate<StartdStep, string>(empty, string("n1.2.0"), cur)), nullptr);
    const struct {
        const char *id;
        StartdStep *found, *stoppedAt;
    } cases[] = {
        {"n1.0.0", nullptr, &a},  // below every id
        {"n1.2.0", &b, &b},       // in the middle
        {"n1.25.0", nullptr, &c}, // between two: stops at the next
        {"n1.9.0", nullptr, &c},  // above every id: at the end
    };
    for (const auto &k : cases) {
        EXPECT_EQ((locate<StartdStep, string>(set, string(k.id), cur)), k.found) << k.id;
        ASSERT_NE(cur, nullptr) << k.id;
        EXPECT_EQ(cur->element, k.stoppedAt) << k.id;
    }
}
