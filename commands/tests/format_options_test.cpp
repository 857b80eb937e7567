// The category lists of zvq and zvstatus -f and -r are checked while the options are read: a
// refused list ends the command with its messages, in order, before any query is made. Also the
// extended help of both commands and the -X banner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandsFixture.h"

using namespace zvtest;

namespace {

const char kInvalid[] = "2512-296 An invalid category associated with -f or -r option has been specified.\n";
const char kDuplicate[] =
    "2512-293 A duplicate category associated with -f or -r option has been specified.\n";
const char kListError[] =
    "2512-271 An error was detected while processing the parameters of the -r or -f option.\n";
const char kZvstatusUsage[] = "zvstatus: Usage: zvstatus [-?] [-H] [-v] [-R] [-F] [-l]";

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // in this order in what the command wrote
};

const OptionCase kCases[] = {
    {"ZvqUnknownCategory",
     {"zvq", "-f", "%r"},
     {std::string("zvq: ") + kInvalid, std::string("zvq: ") + kListError}},
    {"ZvqDuplicate",
     {"zvq", "-f", "%id", "%id"},
     {std::string("zvq: ") + kDuplicate, std::string("zvq: ") + kListError}},
    {"ZvqRawWithoutList", {"zvq", "-r"}, {std::string("zvq: ") + kListError}},
    {"ZvqCaseMatters",
     {"zvq", "-r", "%JN"},
     {std::string("zvq: ") + kInvalid, std::string("zvq: ") + kListError}},
    {"ZvstatusDuplicate",
     {"zvstatus", "-f", "%n", "%n"},
     {std::string("zvstatus: ") + kDuplicate, kZvstatusUsage}},
    {"ZvstatusCaseMatters", {"zvstatus", "-f", "%N"}, {std::string("zvstatus: ") + kInvalid, kZvstatusUsage}},
    {"ZvstatusNoCategory", {"zvstatus", "-r", "x"}, {std::string("zvstatus: ") + kInvalid, kZvstatusUsage}},
};

class FormatOptions : public CommandsFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(FormatOptions, RefusedBeforeAnyQuery) {
    const OptionCase &c = GetParam();
    CommandResult r = run(c.args);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    std::string all = r.err + r.out;
    size_t at = 0;
    for (const std::string &l : c.lines) {
        size_t found = all.find(l, at);
        EXPECT_NE(std::string::npos, found) << "missing or out of order: " << l << "\nin:\n" << all;
        if (found != std::string::npos) at = found + l.size();
    }
    EXPECT_EQ(std::string::npos, all.find("not available")) << all;
    EXPECT_TRUE(cm->records().empty()) << "a query was made: " << cm->log().size();
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatOptions, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

class ExtendedHelp : public CommandsFixture, public ::testing::WithParamInterface<const char *> {};

// Every entry of the extended help, in order and with its spacing (zvq's has 31 entries).
TEST_P(ExtendedHelp, AsTheGoldenFile) {
    std::string command = GetParam();
    CommandResult r = run({command, "-H"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(slurp(std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/" + command + "-H.txt"), r.out);
}

INSTANTIATE_TEST_SUITE_P(Commands, ExtendedHelp, ::testing::Values("zvq", "zvstatus"));

// -X prints its banner on every pass: the named cluster, or the local cluster's name (here none)
// when the list named nothing.
class ClusterBanner : public CommandsFixture {};

TEST_F(ClusterBanner, OnEveryPass) {
    const std::string banner = "=================== Cluster %s ====================================\n\n";
    auto bannerOf = [&](const std::string &name) {
        std::string b = banner;
        b.replace(b.find("%s"), 2, name);
        return b;
    };
    CommandResult q = run({"zvq", "-X", "all"});
    EXPECT_EQ(0u, q.out.find(bannerOf(""))) << q.out << q.err;
    CommandResult s = run({"zvstatus", "-X", "all"});
    EXPECT_EQ(0u, s.out.find(bannerOf(""))) << s.out << s.err;
    CommandResult n = run({"zvq", "-X", "c1", "c2"});
    size_t first = n.out.find(bannerOf("c1")), second = n.out.find(bannerOf("c2"));
    EXPECT_NE(std::string::npos, first) << n.out << n.err;
    EXPECT_NE(std::string::npos, second) << n.out << n.err;
    EXPECT_LT(first, second) << n.out;
}

}  // namespace
