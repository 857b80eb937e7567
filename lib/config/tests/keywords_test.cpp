// Every keyword the programs read is one the configuration check knows, and the sample
// configuration lists it with what it does and its default: gathered from the sources (the
// literals handed to the readers of settings) and from the typed rows of the cluster and the
// machine settings.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "TestLog.h"
#include "config/ConfigCheck.h"
#include "config/ConfigFile.h"
#include "config/ConfigGeneration.h"
#include "config/ZvCluster.h"
#include "config/ZvMachineConfig.h"

namespace fs = std::filesystem;

namespace {

// Keyword -> the first source file that reads it.
std::map<std::string, std::string> keywordsInSources() {
    std::map<std::string, std::string> found;
    const std::regex call(R"(\b(param|param_has_value_ic|setting|value)\("([A-Z][A-Z0-9_]+)\")");
    for (const char *dir :
         {"lib", "cm", "schedd", "startd", "starter", "master", "commands", "auxiliary", "zelva_monitor"}) {
        fs::path root = fs::path(ZV_SOURCE_DIR) / dir;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
             ++it) {
            if (it->is_directory() && it->path().filename() == "tests") {
                it.disable_recursion_pending();
                continue;
            }
            std::string ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::string text = zvtest::read_file(it->path().string());
            for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m)
                found.emplace((*m)[2].str(), fs::relative(it->path(), ZV_SOURCE_DIR).string());
        }
    }
    return found;
}

}  // namespace

TEST(Keywords, EveryKeywordReadIsKnownAndListedInTheSample) {
    std::map<std::string, std::string> read = keywordsInSources();
    ASSERT_GT(read.size(), 10u) << "the sources were not found under " << ZV_SOURCE_DIR;
    int n = 0;
    const ZvCluster::Row *cr = ZvCluster::rows(&n);
    for (int k = 0; k < n; k++) read.emplace(cr[k].keyword, "the cluster settings");
    const ZvMachineConfig::Row *mr = ZvMachineConfig::rows(&n);
    for (int k = 0; k < n; k++) read.emplace(mr[k].keyword, "the machine settings");

    // "# KEY: what it does" and "KEY = default" (commented or not) in the sample.
    std::set<std::string> described, defaulted;
    std::ifstream sample(std::string(ZV_SOURCE_DIR) + "/share/Zelva_config.sample");
    ASSERT_TRUE(sample.good());
    const std::regex what(R"(^# ([A-Za-z_0-9]+): \S.*)"), dflt(R"(^(# )?([A-Za-z_0-9]+) =.*)");
    std::smatch m;
    for (std::string line; std::getline(sample, line);) {
        if (std::regex_match(line, m, what)) described.insert(m[1].str());
        if (std::regex_match(line, m, dflt)) defaulted.insert(m[2].str());
    }
    auto has = [](const std::set<std::string> &s, const std::string &k) {
        for (const std::string &e : s)
            if (strcasecmp(e.c_str(), k.c_str()) == 0) return true;
        return false;
    };
    for (const auto &r : read) {
        const std::string &k = r.first;
        EXPECT_TRUE(config_known_keyword(k.c_str())) << k << " (read in " << r.second << ") draws a warning";
        EXPECT_TRUE(has(described, k))
            << k << " (read in " << r.second << ") has no \"# " << k << ": ...\" line in the sample";
        EXPECT_TRUE(has(defaulted, k))
            << k << " (read in " << r.second << ") has no \"" << k << " = ...\" line in the sample";
    }
}

// A file's warnings are told in line order, a keyword given twice at the line that counts.
TEST(Keywords, WarningsComeInLineOrder) {
    ConfigFile cf;
    cf.readText(
        "NOT_A_KEYWORD_B = 1\n"
        "NOT_A_KEYWORD_A = 1\n"
        "here: type = cluster\n"
        "    no_such_key = 1\n"
        "NOT_A_KEYWORD_B = 2\n",
        "cfg");
    config_check(cf);
    std::vector<int> lines;
    for (const ConfigError &e : cf.warnings()) lines.push_back(e.line);
    std::vector<int> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines, sorted);
}

// Every finding of a load, whoever makes it (the reader, the settings, the check), is told once,
// in file and line order, once the files are read.
TEST(Keywords, ALoadTellsEachFindingOnceInFileAndLineOrder) {
    zvtest::TestLog log;
    ConfigGeneration g;
    g.loadText(
        "MACHINE_LIST = zm1\n"
        "NOT_A_KEYWORD = 1\n"
        "SCHEDULER_TYPE = NO_SUCH_SCHEDULER\n"
        "this line has no equals sign\n"
        "ACCT = A_ON NO_SUCH_WORD\n"
        "ANOTHER_UNKNOWN = 2\n",
        "zm1: type = machine\n"
        "    no_such_key = 1\n",
        "zm1");
    std::vector<std::pair<int, int>> told;  // file (0 config, 1 admin), line
    for (const std::string &l : log.lines()) {
        for (int f = 0; f < 2; f++) {
            std::string tag = f == 0 ? "Zelva_config, line " : "Zelva_admin, line ";
            size_t at = l.find(tag);
            if (at != std::string::npos) told.emplace_back(f, atoi(l.c_str() + at + tag.size()));
        }
    }
    const std::vector<std::pair<int, int>> want = {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 2}};
    EXPECT_EQ(want, told) << log.all();
}
