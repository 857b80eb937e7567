/*
 * Checks the helpers with which the commands read their argument words: word lists, job and step
 * identifiers, cluster names, and small number and string functions. Argv holds the words and a
 * cursor that a helper moves forward, so a test can check both the result and how many words were
 * taken. In the tests of the CmdArgs fixture, printed messages are collected in Lines; calls that
 * end the process are run as death tests. Results are given back through the helpers' matching
 * free functions. The last test loads a configuration of its own to have remote clusters to choose
 * from.
 */
#include "common/CmdArgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "log/dprintf.h"

namespace {

// An argument vector the helpers can walk with a cursor.
struct Argv {
    // The pointers refer to the strings inside words, and the cursor to the array ptrs, so a
    // copied Argv would still point into the one it was copied from. The closing null is what ends
    // a helper's walk.
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        for (auto &s : words) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        cursor = ptrs.data();
    }
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    char **cursor;
    // Counts the words the cursor has passed: 2 when it has stopped at "-u" in HostA. hostb -u.
    size_t taken() const { return static_cast<size_t>(cursor - ptrs.data()); }
};

// A null list gives an empty vector, just as an empty list does, so a test that cares about the
// difference has to check the pointer itself.
std::vector<std::string> as_vector(char **list) {
    std::vector<std::string> v;
    for (char **p = list; p && *p; ++p) v.emplace_back(*p);
    return v;
}

struct Lines {
    std::vector<std::string> v;
    // A static function, since the capture takes a plain function and a pointer; that pointer
    // brings back the object to fill.
    static void take(const char *l, void *a) { static_cast<Lines *>(a)->v.emplace_back(l); }
};

class CmdArgs : public ::testing::Test {
protected:
    void SetUp() override {
        // The messages begin with this name, and the expected texts below rely on it.
        MyName = "zvq";
        dprintf_set_capture(&Lines::take, &lines_);
    }
    // The capture holds a pointer to lines_, which goes away with the test, so it has to be taken
    // off here.
    void TearDown() override { dprintf_set_capture(nullptr, nullptr); }
    Lines lines_;
};

TEST_F(CmdArgs, WordListsStopAtADashOrTheEnd) {
    // No words at all give a null list, while a dash word in first place gives a list that exists
    // but is empty. Host names come back in lower case without their final dot: "HostA." becomes
    // "hosta".
    struct Case {
        std::vector<std::string> words;
        bool null_list;
        std::vector<std::string> list;
        size_t taken;
    } cases[] = {
        {{}, true, {}, 0},
        {{"-u", "bob"}, false, {}, 0},
        {{"HostA.", "hostb", "-u"}, false, {"hosta", "hostb"}, 2},
        {{"one", "two", "three"}, false, {"one", "two", "three"}, 3},
    };
    for (auto &c : cases) {
        Argv a(c.words);
        int count = -1;
        char **list = GetHosts2(&a.cursor, &count);
        EXPECT_EQ(list == nullptr, c.null_list);
        EXPECT_EQ(as_vector(list), c.list);
        EXPECT_EQ(count, static_cast<int>(c.list.size()));
        EXPECT_EQ(a.taken(), c.taken);
        free_list(list);
    }
    // GetStrings leaves the words as typed, where GetHosts2 would have changed the case.
    Argv s({"Keep.Case", "-x"});
    char **list = GetStrings(&s.cursor);
    EXPECT_EQ(as_vector(list), std::vector<std::string>{"Keep.Case"});
    free_list(list);
}

TEST_F(CmdArgs, ListsGrowPastTheirFirst128Words) {
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i) words.push_back("w" + std::to_string(i));
    Argv a(words);
    int count = 0;
    char **list = GetStrings2(&a.cursor, &count);
    EXPECT_EQ(count, 200);
    // The size is found from the list alone, so it agrees with count only if the list still has
    // its terminator after growing.
    EXPECT_EQ(size_of_list(reinterpret_cast<void **>(list)), 200);
    EXPECT_STREQ(list[199], "w199");
    free_list(list);
}

TEST_F(CmdArgs, IdentifiersGrowAndEndWithATerminator) {
    std::vector<std::string> words;
    for (int i = 1; i <= 200; ++i) words.push_back("hostA." + std::to_string(i) + ".0");
    Argv a(words);
    PROC_ID *ids = nullptr;
    int count = 0;
    ASSERT_EQ(GetProcs2(&a.cursor, &ids, &count), 1);
    EXPECT_EQ(count, 200);
    EXPECT_EQ(ids[199].cluster, 200);
    // The entry after the last has job number 0. That can mark the end because 0 is refused as a
    // job number, as the grammar cases show.
    EXPECT_EQ(ids[200].cluster, 0);
    free_procs(ids);
}

TEST_F(CmdArgs, IdentifierGrammar) {
    string local = local_host_name();
    // The numbers stand at the end and what precedes them is the host, dots included:
    // node1.example.com.7.3 is job 7, step 3 on node1.example.com. With a single number the step
    // is -1, meaning the whole job. Step 0 is valid but job 0 is not, and 99999999999 does not fit
    // in an int.
    struct Case {
        const char *text;
        bool ok;
        int job, step;
        std::string host;  // empty: the local machine
    } cases[] = {
        {"hostA.12.0", true, 12, 0, "hosta"},
        {"hostA.12", true, 12, -1, "hosta"},
        {"node1.example.com.7.3", true, 7, 3, "node1.example.com"},
        {"node1.example.com.7", true, 7, -1, "node1.example.com"},
        {"12", true, 12, -1, ""},
        {"12.3", true, 12, 3, ""},
        {"", false, 0, 0, ""},
        {"hostA", false, 0, 0, ""},
        {"hostA.x", false, 0, 0, ""},
        {"host;rm.1", false, 0, 0, ""},
        {"hostA.99999999999", false, 0, 0, ""},
        {"-x", false, 0, 0, ""},
        {"hostA.1.", false, 0, 0, ""},
        {"0", false, 0, 0, ""},
        {"hostA.0.1", false, 0, 0, ""},
    };
    for (auto &c : cases) {
        PROC_ID *id = ConvertToProcId(c.text);
        EXPECT_EQ(id != nullptr, c.ok) << c.text;
        if (id) {
            EXPECT_EQ(id->cluster, c.job) << c.text;
            EXPECT_EQ(id->proc, c.step) << c.text;
            EXPECT_EQ(std::string(id->host), c.host.empty() ? std::string(local.c_str()) : c.host) << c.text;
        }
        // Also called with the null of a refused identifier.
        free_proc_id(id);
    }
}

TEST_F(CmdArgs, MalformedIdentifierNamedAndNoArrayLeft) {
    Argv a({"12", "-x"});
    PROC_ID *ids = nullptr;
    EXPECT_EQ(GetProcs(&a.cursor, &ids), 0);  // GetProcs takes -x as an identifier
    // The first word was a valid identifier, yet nothing of it is handed back when a later one is
    // refused.
    EXPECT_EQ(ids, nullptr);
    ASSERT_EQ(lines_.v.size(), 1u);
    EXPECT_EQ(
        lines_.v[0],
        "zvq: 2512-232 The format of character string specified \"-x\" is not valid for a Zelvane job or job "
        "step.\n");
    Argv b({"12", "-x"});
    int count = 0;
    EXPECT_EQ(GetProcs2(&b.cursor, &ids, &count), 1);  // GetProcs2 stops before it
    EXPECT_EQ(count, 1);
    free_procs(ids);
}

TEST_F(CmdArgs, StepAndJobListsDropWhatCannotBeAnIdentifier) {
    std::string longhost(256, 'h');
    // A step of -1 sends an entry to the job list, 0 or more to the step list. The others are
    // dropped for one reason each: a negative job number, a step below -1, a host of 256
    // characters, and no host. The last entry only ends the array.
    PROC_ID ids[] = {
        {12, -1, strdup("hostA")}, {12, 0, strdup("hostA")},         {-4, 0, strdup("hostB")},
        {5, -2, strdup("hostC")},  {6, 1, strdup(longhost.c_str())}, {7, 2, nullptr},
        {0, 0, nullptr},
    };
    char **steps, **jobs;
    int sc, jc;
    ASSERT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids, &sc, &jc), 1);
    EXPECT_EQ(as_vector(jobs), std::vector<std::string>{"hostA.12"});
    EXPECT_EQ(as_vector(steps), std::vector<std::string>{"hostA.12.0"});
    EXPECT_EQ(sc, 1);
    EXPECT_EQ(jc, 1);
    free_list(steps);
    free_list(jobs);
    // The array is a local one, so only the host names made with strdup are freed, one by one.
    for (auto &id : ids) free(id.host);
    // An array with nothing before its terminator gives 0, and so does a null one.
    PROC_ID empty[] = {{0, 0, nullptr}};
    EXPECT_EQ(CreateSteplistJoblist(&steps, &jobs, empty), 0);
    EXPECT_EQ(steps, nullptr);
    EXPECT_EQ(CreateSteplistJoblist(&steps, &jobs, nullptr), 0);
}

TEST_F(CmdArgs, SmallHelpers) {
    // z_imax keeps to a lower limit of -1, p_imax to one of 0. The second argument is the upper
    // limit, so 7 with a limit of 5 gives 5.
    EXPECT_EQ(z_imax(-3, 5), -1);
    EXPECT_EQ(p_imax(-3, 5), 0);
    EXPECT_EQ(p_imax(7, 5), 5);
    EXPECT_EQ(p_dmax(-1.0, 2.0), 0.0);
    const char *abc = "abc";
    // A text shorter than the limit comes back as the same pointer. One that reaches it comes back
    // in other storage, even when nothing is cut, as with "abc" and 3.
    EXPECT_NE(trunc_string(abc, 3), abc);
    EXPECT_STREQ(trunc_string(abc, 3), "abc");
    EXPECT_EQ(trunc_string(abc, 4), abc);
    EXPECT_STREQ(trunc_string("abcdef", 2), "ab");

    // The last two dotted parts are dropped and the rest is the host, whether or not those parts
    // are numbers. In "a.b" nothing would remain, so the answer is null. The caller frees the
    // result.
    char *h = stepname_to_hostname("a.b.c");
    EXPECT_STREQ(h, "a");
    free(h);
    EXPECT_EQ(stepname_to_hostname("a.b"), nullptr);
    h = stepname_to_hostname("node.example.com.12.0");
    EXPECT_STREQ(h, "node.example.com");
    free(h);

    char **list = nullptr;
    // The list starts as null and is made by the first call. A word already present and a null
    // word are both left out.
    add_string_to_list(&list, "x");
    add_string_to_list(&list, "y");
    add_string_to_list(&list, "x");
    add_string_to_list(&list, nullptr);
    EXPECT_EQ(as_vector(list), (std::vector<std::string>{"x", "y"}));
    free_list(list);
    EXPECT_EQ(create_new_list(nullptr), nullptr);
    EXPECT_EQ(size_of_list(nullptr), 0);
}

TEST_F(CmdArgs, NonAsciiAnywhereRefused) {
    std::string prog = "zv\xc3\xa9q", ok = "zvq", arg = "-u", bad = "b\xffob";
    char *a1[] = {ok.data(), arg.data(), nullptr};
    // The program name is checked as well as the arguments.
    char *a2[] = {prog.data(), arg.data(), nullptr};
    char *a3[] = {ok.data(), arg.data(), bad.data(), nullptr};
    EXPECT_EQ(NLS_CommandLineCheck(2, a1, "zvq"), 0);
    EXPECT_NE(NLS_CommandLineCheck(2, a2, "zvq"), 0);
    EXPECT_NE(NLS_CommandLineCheck(3, a3, "zvq"), 0);
}

TEST_F(CmdArgs, FatalMessagesAndExitStatus) {
    // Each call runs in a child process, as it would otherwise end the test program. The text is a
    // regular expression, hence the escaped dots.
    EXPECT_EXIT(InternalErrors(), ::testing::ExitedWithCode(1),
                "zvq: 2512-176 Internal errors detected\\. Exiting\\.\n");
    EXPECT_EXIT(OutOfMemory(), ::testing::ExitedWithCode(1), "zvq: 2512-010 Unable to allocate memory\\.\n");
}

}  // namespace

#include "config/ZvCluster.h"
#include "config/ZvMCluster.h"

namespace {

TEST(GetClusters, NamesUniqueAndAllOnlyWithMultiCluster) {
    SimpleVector<string> names;
    // Blanks around a name are removed before it is compared, so " c1 " repeats "c1". It is
    // dropped from the names but still counts among the three words taken.
    Argv a({"c1", " c1 ", "c2", "-h"});
    GetClusters(&a.cursor, nullptr, names);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], "c1");
    EXPECT_EQ(names[1], "c2");
    EXPECT_EQ(a.taken(), 3u);

    SimpleVector<string> none;
    Argv b({"all"});
    // With no cluster given, "all" stands for nothing.
    GetClusters(&b.cursor, nullptr, none);
    EXPECT_EQ(none.size(), 0);
}

TEST(GetClusters, AnyIsRefused) {
    Argv a({"c1", "any"});
    SimpleVector<string> names;
    EXPECT_EXIT(GetClusters(&a.cursor, nullptr, names), ::testing::ExitedWithCode(1),
                "The reserved word \"any\" is not a valid value for -X for this command\\.\n");
}

}  // namespace

#include <fstream>

#include "config/ZvConfig.h"

namespace {

TEST(GetClusters, AllNamesTheLocalClusterAndEveryUsableRemoteOne) {
    zvtest::TempDir tmp("zvcl");
    const std::string &dir = tmp.path();
    std::ofstream(dir + "/Zelva_config") << "ADMIN_FILE = admin\n";
    std::ofstream(dir + "/admin") << "here: type = cluster\n    local = true\n"
                                     "east: type = cluster\n    inbound_hosts = e1\n    outbound_hosts = e2\n"
                                     "west: type = cluster\n    inbound_hosts = w1\n";
    ASSERT_GE(ZvConfig::load((dir + "/Zelva_config").c_str()), 0);
    ASSERT_NE(ZvConfig::this_cluster, nullptr);
    SimpleVector<string> names;
    // "all" does not add east a second time, and the names keep the order in which they were first
    // met.
    Argv a({"east", "all"});
    GetClusters(&a.cursor, ZvConfig::this_cluster, names);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0], "east");
    EXPECT_EQ(names[1], "here");  // west has no outbound daemons: it takes no part in "all"
}

}  // namespace
