// The reader of the user environment prolog's output: which lines become variables, in pieces,
// overlong lines and too many of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "starter/EnvCommandReader.h"

namespace {

struct Case {
    const char *line;
    const char *taken;  // "" when the line is refused
};

// Each piece goes to the reader in a feed call of its own, so a test chooses where the reads
// split. finish comes after the last piece, and what the callback collected by then is the result.
std::vector<std::string> readAll(const std::vector<std::string> &pieces) {
    std::vector<std::string> got;
    EnvCommandReader r([&](const string &v) { got.push_back(v.c_str()); });
    for (auto &p : pieces) r.feed(p.data(), static_cast<int>(p.size()));
    r.finish();
    return got;
}

}  // namespace

TEST(EnvCommandReader, LinesTable) {
    const Case cases[] = {
        {"env A=1", "A=1"},
        {"env   B_2=x y", "B_2=x y"},
        {"env\tC=", "C="},
        {"env A", ""},
        {"env =1", ""},
        {"envA=1", ""},
        {"setenv A=1", ""},
        {"", ""},
        {"env PATH=/tmp:/bin", "PATH=/tmp:/bin"},
        {"env A-B=1", ""},
    };
    for (const Case &c : cases) {
        // The newline is needed: a line without one is not taken.
        auto got = readAll({std::string(c.line) + "\n"});
        if (*c.taken)
            EXPECT_EQ(got, std::vector<std::string>{c.taken}) << c.line;
        else
            EXPECT_TRUE(got.empty()) << c.line;
    }
}

// "env Y" and "=2" join into one variable across two pieces, while "env Z=3" is lost even though
// finish is called.
TEST(EnvCommandReader, LinesSplitOverReadsAndTextWithoutNewline) {
    EXPECT_EQ(readAll({"en", "v X=1\nenv Y", "=2\nenv Z=3"}), (std::vector<std::string>{"X=1", "Y=2"}));
}

TEST(EnvCommandReader, OverlongLineIsDroppedAndReadingGoesOn) {
    std::string big = "env BIG=" + std::string(2000, 'x') + "\n";
    // The cut at 700 makes the long line overflow across two feeds; B=2 shows that dropping ends
    // at its newline.
    auto got = readAll({"env A=1\n", big.substr(0, 700), big.substr(700), "env B=2\n"});
    EXPECT_EQ(got, (std::vector<std::string>{"A=1", "B=2"}));
    // A line of exactly the most the reader holds is still taken.
    std::string fits = "env F=" + std::string(1023 - 6, 'y');
    // "env F=" is 6 characters, so the line is 1023 long without its newline; substr(4) removes
    // "env ".
    EXPECT_EQ(readAll({fits + "\n"}), std::vector<std::string>{fits.substr(4)});
    // One character more makes 1024, and the whole line is dropped, not shortened.
    EXPECT_TRUE(readAll({fits + "z\n"}).empty());
}

TEST(EnvCommandReader, AtMost256EnvLines) {
    std::string text;
    for (int i = 0; i < 300; i++) text += "env V" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    auto got = readAll({text});
    ASSERT_EQ(got.size(), 256u);
    // Counting starts at V0, so V255 is the 256th: the first lines are kept and the 44 after them
    // ignored.
    EXPECT_EQ(got.back(), "V255=255");
}
