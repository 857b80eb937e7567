// The keyword table and the statement reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "jcf/JcfReader.h"
#include "jcf/Keytab.h"

namespace {

struct KeyCase {
    const char *name;
    int code;
};

// Every keyword with the code the builder knows it by.
const KeyCase kKeys[] = {
    {"executable", 0},
    {"arguments", 1},
    {"input", 2},
    {"output", 3},
    {"error", 4},
    {"initialdir", 5},
    {"notify_user", 7},
    {"notification", 8},
    {"checkpoint", 9},
    {"environment", 10},
    {"job_name", 11},
    {"shell", 12},
    {"startdate", 13},
    {"user_priority", 15},
    {"class", 16},
    {"requirements", 17},
    {"preferences", 18},
    {"queue", 19},
    {"arch", 20},
    {"opsys", 21},
    {"memory", 22},
    {"machine", 23},
    {"disk", 26},
    {"feature", 27},
    {"restart", 29},
    {"image_size", 30},
    {"cpu_limit", 31},
    {"data_limit", 32},
    {"core_limit", 33},
    {"file_limit", 34},
    {"stack_limit", 35},
    {"rss_limit", 36},
    {"hold", 37},
    {"account_no", 39},
    {"comment", 40},
    {"min_processors", 41},
    {"max_processors", 42},
    {"job_type", 43},
    {"step_name", 44},
    {"dependency", 45},
    {"parallel_path", 46},
    {"pool", 47},
    {"adapter", 49},
    {"job_cpu_limit", 50},
    {"group", 51},
    {"number", 52},
    {"wall_clock_limit", 53},
    {"network.komi", 54},
    {"network.mpi", 55},
    {"node", 56},
    {"node_usage", 57},
    {"tasks_per_node", 58},
    {"total_tasks", 60},
    {"zv_version", 62},
    {"blocking", 63},
    {"task_geometry", 64},
    {"resources", 65},
    {"restart_from_ckpt", 66},
    {"ckpt_dir", 67},
    {"ckpt_file", 68},
    {"restart_on_same_nodes", 69},
    {"ckpt_time_limit", 70},
    {"network.mpi_komi", 71},
    {"large_page", 72},
    {"largepagememory", 73},
    {"totalmemory", 74},
    {"connectivity", 75},
    {"bulkxfer", 76},
    {"env_copy", 78},
    {"cluster_list", 79},
    {"cluster_input_file", 80},
    {"cluster_output_file", 81},
    {"rset", 82},
    {"mcm_affinity_options", 83},
    {"ckpt_execute_dir", 84},
};

TEST(Keytab, EveryKeywordHasItsCode) {
    for (const KeyCase &k : kKeys) {
        const KeytabEntry *e = keytab_lookup(k.name);
        ASSERT_NE(e, nullptr) << k.name;
        EXPECT_EQ(e->code, k.code) << k.name;
        EXPECT_EQ(keytab_by_code(k.code), e) << k.name;
    }
    EXPECT_EQ(TORVANE_KEYTAB_SIZE, static_cast<int>(sizeof(kKeys) / sizeof(kKeys[0])));
}

TEST(Keytab, NamesAreLowerCaseUniqueAndCodesInRange) {
    std::set<std::string> names, nqs;
    std::set<int> codes;
    for (int i = 0; i < TORVANE_KEYTAB_SIZE; i++) {
        const KeytabEntry &e = keytab[i];
        EXPECT_GE(e.code, 0);
        EXPECT_LE(e.code, 84);
        EXPECT_TRUE(codes.insert(e.code).second) << e.code;
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        for (const char *p = e.name; *p; p++) EXPECT_FALSE(*p >= 'A' && *p <= 'Z') << e.name;
        if (e.nqs_name) {
            EXPECT_TRUE(nqs.insert(e.nqs_name).second) << e.nqs_name;
        }
    }
    // The look-up is exact: callers lower-case job command file keywords first.
    EXPECT_EQ(keytab_lookup("Cpu_Limit"), nullptr);
    EXPECT_EQ(keytab_lookup("bogus"), nullptr);
    EXPECT_EQ(keytab_lookup_nqs("o")->code, KW_OUTPUT);
    EXPECT_EQ(keytab_lookup_nqs("lT")->code, KW_JOB_CPU_LIMIT);
    EXPECT_EQ(keytab_lookup_nqs("lt")->code, KW_CPU_LIMIT);
}

// A stream over a text, rewound.
FILE *textFile(const std::string &text) {
    FILE *f = tmpfile();
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

TEST(JcfReader, SplitsStatementsAndScript) {
    FILE *f = textFile(
        "#!/bin/ksh\n"
        "# plain comment\n"
        "# @ Job_Name   =   my job  \n"
        "#@class=small\n"
        "# @ requirements = (Arch == \"x\") && \\\n"
        "#   (Disk >= 10)\n"
        "# @ comment =\n"
        "# @ queue\n"
        "\n"
        "echo hello\n"
        "   \n"
        "exit 0\n");
    JcfReader r;
    ASSERT_TRUE(r.read(f, JcfReader::KIND_JCF));
    fclose(f);
    EXPECT_TRUE(r.problems().empty());
    const auto &s = r.statements();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_STREQ(s[0].keyword.c_str(), "job_name");
    EXPECT_STREQ(s[0].value.c_str(), "my job");
    EXPECT_EQ(s[0].line, 3);
    EXPECT_STREQ(s[1].keyword.c_str(), "class");
    EXPECT_STREQ(s[1].value.c_str(), "small");
    EXPECT_STREQ(s[2].value.c_str(), "(Arch == \"x\") && (Disk >= 10)");
    EXPECT_EQ(s[2].line, 5);
    EXPECT_TRUE(s[3].has_value);
    EXPECT_TRUE(s[3].value.empty());
    EXPECT_STREQ(s[4].keyword.c_str(), "queue");
    EXPECT_FALSE(s[4].has_value);
    EXPECT_EQ(s[4].line, 8);
    ASSERT_EQ(r.script().size(), 2u);
    EXPECT_STREQ(r.script()[0].c_str(), "echo hello");
}

struct ShapeCase {
    const char *text;
    int line;
    const char *problem;  // part of the problem text
};

class JcfReaderShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(JcfReaderShape, ReportsTheLine) {
    FILE *f = textFile(GetParam().text);
    JcfReader r;
    ASSERT_TRUE(r.read(f, JcfReader::KIND_JCF));
    fclose(f);
    ASSERT_EQ(r.problems().size(), 1u);
    EXPECT_EQ(r.problems()[0].line, GetParam().line);
    EXPECT_NE(strstr(r.problems()[0].text.c_str(), GetParam().problem), nullptr) << r.problems()[0].text;
}

const std::string kLong = "# @ comment = " + std::string(JcfReader::MAX_LINE + 10, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(Cases, JcfReaderShape,
                         ::testing::Values(ShapeCase{"#!/bin/sh\n# @ class small\n", 2, "keyword = value"},
                                           ShapeCase{"# @\n", 1, "keyword = value"},
                                           ShapeCase{"# @ comment = a \\\n", 1, "ends inside"},
                                           ShapeCase{"# @ comment = a \\\necho x\n", 2, "must go on"},
                                           ShapeCase{kLong.c_str(), 1, "longer than 24832"}));

TEST(JcfReader, LongLineIsCutNotOverrun) {
    std::string text = "# @ queue\n" + kLong + "# @ class = c\n";
    FILE *f = textFile(text);
    JcfReader r;
    ASSERT_TRUE(r.read(f, JcfReader::KIND_JCF));
    fclose(f);
    ASSERT_EQ(r.statements().size(), 3u);
    EXPECT_EQ(r.statements()[1].value.length(), JcfReader::MAX_LINE - 14);
    EXPECT_EQ(r.statements()[2].line, 3);  // the reader is back in step after the cut line
}

TEST(JcfReader, ClassifiesAndReadsNqsScripts) {
    FILE *f = textFile("#!/bin/sh\n#@$-q batch\n#@$-o /tmp/out\n#@$-nr\necho hi\n");
    EXPECT_EQ(type_of_input_file(f), JcfReader::KIND_NQS);
    char **list = read_nqs_file(f, 0);
    fclose(f);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "q");
    EXPECT_STREQ(list[1], "batch");
    EXPECT_STREQ(list[2], "o");
    EXPECT_STREQ(list[4], "nr");
    EXPECT_EQ(list[5], nullptr);
    EXPECT_STREQ(list[6], "queue");  // a script is one step
    EXPECT_EQ(list[7], nullptr);
    EXPECT_EQ(list[8], nullptr);
    free_strings(list);

    FILE *g = textFile("#!/bin/ksh\n# @ class = a\n#@$-q b\n");
    EXPECT_EQ(type_of_input_file(g), JcfReader::KIND_JCF);
    fclose(g);
}

TEST(JcfReader, CFormPairsKeywordsWithValues) {
    FILE *f = textFile("# @ executable = /bin/date\n# @ queue\n# @ class = x\n# @ queue\n");
    char **list = read_torvane_file(f, JcfReader::KIND_JCF, 0);
    fclose(f);
    ASSERT_NE(list, nullptr);
    const char *want[] = {"executable", "/bin/date", "queue", nullptr, "class", "x", "queue", nullptr};
    for (int i = 0; i < 8; i++) {
        if (want[i])
            EXPECT_STREQ(list[i], want[i]) << i;
        else
            EXPECT_EQ(list[i], nullptr) << i;
    }
    EXPECT_EQ(list[8], nullptr);
    free_strings(list);
    FILE *empty = textFile("echo only a script\n");
    EXPECT_EQ(read_torvane_file(empty, 1, 0), nullptr);
    fclose(empty);
}

// The builder's character check walks a file with these: every line in order, comments told
// apart from statements and script lines.
TEST(JcfReader, LinesAndCommentsForTheCharacterCheck) {
    FILE *f = textFile("#!/bin/ksh\n# @ class = x\n#@$-q small\n\n#  plain comment\necho hi");
    std::vector<std::pair<std::string, int>> got;
    for (char *l; (l = zv_getline(f));) got.emplace_back(l, ckcommentln(l));
    fclose(f);
    std::vector<std::pair<std::string, int>> want = {{"#!/bin/ksh", 1},       {"# @ class = x", 0},
                                                     {"#@$-q small", 0},      {"", 0},
                                                     {"#  plain comment", 1}, {"echo hi", 0}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(ckcommentln(nullptr), 0);
    EXPECT_EQ(zv_getline(nullptr), nullptr);
}

}  // namespace
