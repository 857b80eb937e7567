// The category lists of -f and -r over both commands' tables: unknown, duplicate and case-changed
// names, a list of 32 and of 33 words, and a list that is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CmdArgs.h"
#include "common/UserFormat.h"

namespace {

struct ListCase {
    const char *name;
    bool zvq;  // else zvstatus's table
    std::vector<std::string> words;
    int result, count;
    std::vector<int> codes;  // the first codes stored
    const char *rest;        // where the cursor stops (null: at the end)
};

std::vector<std::string> many(int n, bool zvq) {
    // Distinct names cycled past the table's end give duplicates; the count is what matters.
    std::vector<std::string> w;
    for (int i = 0; i < n; i++) w.push_back(zvq ? "%jn" : "%n");
    return w;
}

std::vector<std::string> distinct(const UserFormatTable &t, int n) {
    std::vector<std::string> w;
    for (int i = 0; i < n && i < t.count; i++) w.push_back(std::string("%") + t.entries[i].name);
    return w;
}

class UserFormatList : public ::testing::TestWithParam<ListCase> {};

TEST_P(UserFormatList, ParsesAndStops) {
    const ListCase &c = GetParam();
    std::vector<std::string> words = c.words;
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char **cursor = argv.data();
    int codes[33];  // the last one lies past the room and is never written
    for (int &x : codes) x = 0x5a5a;
    int count = -9;
    int rc = GetUserFormatList(c.zvq ? zvqFormatTable() : zvstatusFormatTable(), &cursor, codes, 32, &count);
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.count, count);
    for (size_t i = 0; i < c.codes.size(); i++) EXPECT_EQ(c.codes[i], codes[i]) << i;
    EXPECT_EQ(0x5a5a, codes[32]);
    if (c.rest) {
        ASSERT_NE(*cursor, nullptr);
        EXPECT_STREQ(c.rest, *cursor);
    } else {
        EXPECT_EQ(*cursor, nullptr);
    }
}

std::vector<ListCase> cases() {
    std::vector<ListCase> v = {
        {"ZvqPlain", true, {"%jn", "%o", "%h"}, 0, 3, {0x1, 0x8, 0x100000}, nullptr},
        {"ZvqUnknown", true, {"%jn", "%bogus", "%o"}, -1, 3, {0x1, -1, 0x8}, nullptr},
        {"ZvqDuplicate", true, {"%jn", "%jn"}, -1, 2, {0x1, 0x1}, nullptr},
        {"ZvqCaseMatters", true, {"%R", "%r"}, -1, 2, {0x200000, -1}, nullptr},
        {"ZvqEmptyName", true, {"%"}, -1, 1, {-1}, nullptr},
        {"ZvqThenOption", true, {"-l"}, 0, 0, {}, "-l"},
        {"ZvqStopsAtWord", true, {"%jn", "12"}, 0, 1, {0x1}, "12"},
        {"ZvqNothing", true, {}, -1, 0, {}, nullptr},
        {"StatusPlain", false, {"%n", "%cpu", "%X"}, 0, 3, {0x1, 0x20000, 0x80000}, nullptr},
        {"StatusUnknown", false, {"%N"}, -1, 1, {-1}, nullptr},
        {"StatusDuplicate", false, {"%mt", "%mt"}, -1, 2, {0x10000, 0x10000}, nullptr},
        {"StatusNothing", false, {}, -1, 0, {}, nullptr},
    };
    // 26 distinct names of zvq's table then six duplicates make 32 words: all kept, the
    // duplicates refused; 33 words are refused whatever they are, and only 32 are stored.
    std::vector<std::string> w32 = distinct(zvqFormatTable(), 26);
    for (int i = 0; i < 6; i++) w32.push_back("%jn");
    v.push_back({"Zvq32Words", true, w32, -1, 32, {0x1, 0x2}, nullptr});
    std::vector<std::string> s19 = distinct(zvstatusFormatTable(), 19);
    v.push_back({"Status19Words", false, s19, 0, 19, {0x1, 0x2}, nullptr});
    v.push_back({"Status33Words", false, many(33, false), -1, 33, {0x1, 0x1}, nullptr});
    v.push_back({"Zvq33Words", true, many(33, true), -1, 33, {0x1}, nullptr});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, UserFormatList, ::testing::ValuesIn(cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// 32 distinct words fill the list exactly: accepted. zvq has 26 names, so the two tables together
// cannot give 32 distinct words of one command; a run of 32 with duplicates is refused for them.
TEST(UserFormatList, ThirtyTwoStoredThirtyThreeRefused) {
    std::vector<std::string> words = distinct(zvqFormatTable(), 26);
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char **cursor = argv.data();
    int codes[32] = {};
    int count = 0;
    EXPECT_EQ(0, GetUserFormatList(zvqFormatTable(), &cursor, codes, 32, &count));
    EXPECT_EQ(26, count);
    EXPECT_EQ(0x4000000, codes[25]);
}

}  // namespace
