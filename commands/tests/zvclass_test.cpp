// zvclass: the standard row's fields in process, and the real binary against a stand-in central
// manager answering 119 with crafted slot counts (golden listings, every constraint note), the
// class list, and peers that break the answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "common/CmdClass.h"
#include "model/request/QueryParms.h"
#include "stream/Vector.h"

using namespace zvtest;

namespace {

// The limits are long long so that a row can hold 2147483648, one more than an int can.
struct RowCase {
    const char *name;
    long long job_cpu, cpu;
    int free_slots, max_slots;
    const char *comment;
    const char *row;
};

// The rows sit on the edges of each column. A 17-character name is cut to 14 and a dash; -1 is
// undefined; 10000 slots show as 9999+ and -5 as 0. 90061 seconds is 86400 + 3600 + 60 + 1, hence
// 1+01:01:01. 2147483646 is still a time, 24855 days and 11646 seconds, while 2147483647 and
// anything above it is unlimited.
TEST(ZvclassRow, Fields) {
    const RowCase cases[] = {
        {"seventeen_chars_x", -1, 2147483647, 10000, -5, "\"quoted comment\"",
         "seventeen_char-      undefined      unlimited 9999+     0  quoted comment"},
        {"short", 3600, 90061, 0, 9999, "plain",
         "short                 01:00:00     1+01:01:01     0  9999  plain"},
        {"q", 2147483646, 2147483648LL, 3, 4, "\"open",
         "q               24855+03:14:06      unlimited     3     4  open"},
        {"e", 0, 0, 1, 1, "", "e                     00:00:00       00:00:00     1     1  "},
    };
    for (const RowCase &c : cases)
        EXPECT_EQ(c.row,
                  FormatClassShortRecord(c.name, c.job_cpu, c.cpu, c.free_slots, c.max_slots, c.comment))
            << c.name;
    // 300 characters are cut to 255 and a dash, so the last 256 characters of the row are exactly
    // the comment column.
    std::string long_comment(300, 'c');
    std::string row = FormatClassShortRecord("n", 0, 0, 0, 0, long_comment);
    EXPECT_EQ(std::string(255, 'c') + "-", row.substr(row.size() - 256));
    // A null comment gives an empty string. At most one quote goes from each end, so three quotes
    // leave the middle one, and the "open" row above shows that a lone leading quote goes too.
    EXPECT_EQ("", RemoveQuotes(nullptr));
    EXPECT_EQ("\"", RemoveQuotes("\"\"\""));
}

// The answer of 119: the four vectors and the ending integer.
TestPeer::Answer classAnswer(std::vector<std::string> names, std::vector<int> maximum, std::vector<int> free,
                             std::vector<int> bits) {
    // Captures by value, since the answer is called later, when the command has connected and the
    // arguments of this function are gone.
    return [=](ZvStream &s, const PeerRecord &, int) {
        s.encode();
        s.setRouteFlag(0x38000077);
        Vector<string> n(0, 5);
        // The four vectors are parallel: position i in each belongs to the same class. Their
        // lengths are not compared here, which lets the "Unequal" peer below send a mismatch on
        // purpose.
        Vector<int> m(0, 5), f(0, 5), b(0, 5);
        for (auto &x : names) n.insert(string(x.c_str()));
        for (int x : maximum) m.insert(x);
        for (int x : free) f.insert(x);
        for (int x : bits) b.insert(x);
        Element *end = Element::allocate_int(0);
        // The order of this chain is the order on the wire, and the first failure stops the rest.
        // The element is released after the chain on both outcomes, and ok tells the peer whether
        // the whole answer went out.
        bool ok = n.route(s) && m.route(s) && f.route(s) && b.route(s) && Element::route_encode(s, end) &&
                  s.endofrecord(true);
        end->deallocate();
        return ok;
    };
}

// Gives every zvclass suite the same administration file and the same answer to 119, so the golden
// listings and the notes depend on the values set here; a change to either means checking the
// golden files too.
class ZvclassTest : public CommandsFixture {
protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        // A skip inside the base SetUp() only returns from that function, so it has to be asked
        // about here before the files are written.
        if (IsSkipped()) return;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the chmod and before any command reads it. The answer also names "short", which has no
        // stanza here, and "a_seventeen_chars" has one with only a comment; "batch" sets limits
        // and resources for the long listing.
        std::ofstream(tmp / "Zelva_admin")
            << "default: type = class\n  wall_clock_limit = 2:00:00,1:00:00\n"
               "batch: type = class\n  class_comment = \"the batch class\"\n  priority = 10\n"
               "  include_users = alice bob\n  maxjobs = 4\n  resources = ConsumableMemory(64mb) licence(2)\n"
               "  cpu_limit = 1:00:00\n  data_limit = 1gb,512mb\n  nice = 5\n"
               "a_seventeen_chars: type = class\n  class_comment = plain words\n";
        // Sets the mode outright, so that it does not depend on the umask of whoever runs the
        // tests.
        chmod((tmp / "Zelva_admin").c_str(), 0644);
        writeConfig("ADMIN_FILE = " + (tmp / "Zelva_admin") + "\n");
        // By position, batch gets 6 maximum, 6 free and bits 0x3; a_seventeen_chars gets 10000, -5
        // and 0x1, which reach both clamped ends of the slot columns; short gets 2, 0 and 0x4.
        cm->leg(
            119, "QueryClasses", TestPeer::fields("e"),
            classAnswer({"batch", "a_seventeen_chars", "short"}, {6, 10000, 2}, {6, -5, 0}, {0x3, 0x1, 0x4}));
    }
    void expectGolden(const std::string &name, const std::string &out) {
        std::string path = std::string(ZV_SOURCE_DIR) + "/commands/tests/golden/" + name;
        // Setting the variable, even to nothing, rewrites the expected file in the source tree.
        // The comparison then passes by itself, so the new text has to be read before it is kept.
        if (getenv("ZV_UPDATE_GOLDEN")) std::ofstream(path) << out;
        EXPECT_EQ(slurp(path), out) << name;
    }
};

TEST_F(ZvclassTest, StandardListingAndEveryNote) {
    CommandResult r = run({"zvclass"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("zvclass.txt", r.out);
    // Makes sure a query was recorded; without it the loop below would pass on an empty list.
    ASSERT_TRUE(cm->waitFor(119));
    for (auto &rec : cm->records())
        if (rec.number == 119) {
            QueryParms *p = rec.elements.empty() ? nullptr : dynamic_cast<QueryParms *>(rec.elements[0]);
            ASSERT_NE(p, nullptr);
            // A plain listing asks with flag 1 and no class list; the test with -c expects 0x20
            // instead.
            EXPECT_EQ(p->query_flags, 1u);
        }
}

TEST_F(ZvclassTest, LongListing) {
    CommandResult r = run({"zvclass", "-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("zvclass-l.txt", r.out);
}

TEST_F(ZvclassTest, LongHelpEndsWithItsEmptyLines) {
    CommandResult r = run({"zvclass", "-H"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectGolden("zvclass-H.txt", r.out);
    // The last 11 characters are "queried." and three line ends. This stays a check of its own
    // even when the golden file is being rewritten.
    EXPECT_EQ(r.out.substr(r.out.size() - 11), "queried.\n\n\n");
}

// -X makes the process object at once, the listing asks for it again: one message.
TEST_F(ZvclassTest, WithoutConfigurationTheMessageComesOnce) {
    std::string cfg = tmp / "Zelva_config";
    // The configuration is moved away only for the run and is put back before the first check on
    // the output, so a failed check cannot leave it missing.
    ASSERT_EQ(rename(cfg.c_str(), (cfg + ".away").c_str()), 0);
    CommandResult r = run({"zvclass", "-X", "all"});
    ASSERT_EQ(rename((cfg + ".away").c_str(), cfg.c_str()), 0);
    // Both streams are joined because the count matters here, not which stream carries the
    // message.
    std::string all = r.out + r.err;
    size_t first = all.find("2512-023 Could not obtain configuration data.");
    ASSERT_NE(first, std::string::npos) << all;
    // The first and last match being at the same place means that the text occurs exactly once,
    // given that the check above has found it.
    EXPECT_EQ(first, all.rfind("2512-023")) << all;
    EXPECT_EQ(all.find("cannot be read"), all.rfind("cannot be read")) << all;
}

TEST_F(ZvclassTest, AClassListNamesItsOwnInItsOrder) {
    CommandResult r = run({"zvclass", "-c", "short", "batch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"Maximum Slots\" value of the class \"batch\" is constrained by the MAX_STARTERS"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"Free Slots\" value of the class \"batch\" is constrained by the MAX_STARTERS"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"Free Slots\" value of the class \"short\" is constrained by the MAXJOBS limit."),
              std::string::npos)
        << r.out;
    for (auto &rec : cm->records())
        if (rec.number == 119) {
            QueryParms *p = rec.elements.empty() ? nullptr : dynamic_cast<QueryParms *>(rec.elements[0]);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->query_flags, 0x20u);
            // Fatal, as the next line reads the first entry. "short" must lead as it was typed,
            // although the manager's answer lists "batch" first.
            ASSERT_EQ(p->classes.size(), 2);
            EXPECT_STREQ(p->classes[0].c_str(), "short");
        }
}

struct OptCase {
    std::vector<std::string> args;
    int status;
    const char *text;
};

// The parameter comes through WithParamInterface because ZvclassTest already is a test fixture;
// TestWithParam would add a second Test base.
class ZvclassOptions : public ZvclassTest, public ::testing::WithParamInterface<OptCase> {};

TEST_P(ZvclassOptions, RefusedOrShown) {
    std::vector<std::string> args = {"zvclass"};
    for (auto &a : GetParam().args) args.push_back(a);
    CommandResult r = run(args);
    // The status is needed beside the text: "-?" and a refused option both print the usage, but
    // the first ends with 0 and the second with 1.
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_NE(r.out.find(GetParam().text), std::string::npos) << r.out << r.err;
}

// Cases are named by index, since the arguments hold characters that a test name may not. "-Dxyz"
// is the row that goes on to the listing.
INSTANTIATE_TEST_SUITE_P(Cases, ZvclassOptions,
                         ::testing::Values(OptCase{{"-c", "a", "-l", "b"}, 1, "Usage: zvclass"},
                                           OptCase{{"a", "-l", "b"}, 1, "Usage: zvclass"},
                                           OptCase{{"-t"}, 1, "Usage: zvclass"},
                                           OptCase{{"-?"}, 0, "Usage: zvclass"},
                                           OptCase{{"-H"}, 0, "     status. If no class list is specified"},
                                           OptCase{{"-Dxyz"}, 0, "Name                 MaxJobCPU"}),
                         [](const auto &i) { return "c" + std::to_string(i.index); });

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct BadClassPeer {
    const char *name;
    TestPeer::Answer answer;
};

class ZvclassBadPeer : public ZvclassTest, public ::testing::WithParamInterface<BadClassPeer> {};

// Whatever the peer sends, the command says it could not be read and ends with status 1.
TEST_P(ZvclassBadPeer, IsAFailedConnection) {
    // SetUp() has already given 119 a good answer; the broken one has to be set for the same
    // number before the command starts.
    cm->leg(119, "QueryClasses", TestPeer::fields("e"), GetParam().answer);
    CommandResult r = run({"zvclass"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("zvclass: 2512-041 Failed to connect to Zelvane."), std::string::npos) << r.out;
}

// Each peer breaks the answer in another place: a count of 2 with no names after it, a negative
// count, a count far beyond the data, two names with only one maximum, and a lone integer where
// the vectors belong.
INSTANTIATE_TEST_SUITE_P(Peers, ZvclassBadPeer,
                         ::testing::Values(BadClassPeer{"CutShort",
                                                        [](ZvStream &s, const PeerRecord &, int) {
                                                            s.encode();
                                                            int n = 2, inc = 5;
                                                            s.route(n);
                                                            s.route(inc);
                                                            return s.endofrecord(true);
                                                        }},
                                           BadClassPeer{"NegativeCount",
                                                        [](ZvStream &s, const PeerRecord &, int) {
                                                            s.encode();
                                                            int n = -3, inc = 5;
                                                            s.route(n);
                                                            s.route(inc);
                                                            return s.endofrecord(true);
                                                        }},
                                           // A count no answer holds: the names run out at the record's end.
                                           BadClassPeer{"EndlessCount",
                                                        [](ZvStream &s, const PeerRecord &, int) {
                                                            s.encode();
                                                            int n = 0x7fffffff, inc = 5;
                                                            bool ok = s.route(n) && s.route(inc);
                                                            string name("c");
                                                            // Sends 20000 real names against a count of
                                                            // 2147483647, so the reader gets well into its loop
                                                            // before the data ends. The loop stops early if the
                                                            // command has hung up, and the record is closed in
                                                            // either case.
                                                            for (int i = 0; ok && i < 20000; i++)
                                                                ok = s.route(name);
                                                            return s.endofrecord(true);
                                                        }},
                                           BadClassPeer{"Unequal",
                                                        classAnswer({"a", "b"}, {1}, {1, 2}, {0, 0})},
                                           BadClassPeer{"Garbage", TestPeer::answers({7})}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
