// Every catalog message the commands print, (set, number) with its built-in text, is in
// zelva.cat with that same text: the catalog can be translated, and a translation is what prints.
#include <gtest/gtest.h>
#include <nl_types.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestPaths.h"

namespace {

struct Use {
    int set = 0, number = 0;
    std::string text;  // the built-in text, escapes resolved
    std::string where;
};

void skipBlanks(const std::string &s, size_t &i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
}

bool readInt(const std::string &s, size_t &i, int &v) {
    skipBlanks(s, i);
    size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) i++;
    if (i == start) return false;
    v = std::stoi(s.substr(start, i - start));
    skipBlanks(s, i);
    return i < s.size() && s[i++] == ',';
}

// Adjacent string literals, joined, with their escapes resolved.
bool readLiterals(const std::string &s, size_t &i, std::string &out) {
    bool any = false;
    for (;;) {
        skipBlanks(s, i);
        if (i >= s.size() || s[i] != '"') return any;
        any = true;
        for (i++; i < s.size() && s[i] != '"'; i++) {
            if (s[i] != '\\') {
                out += s[i];
                continue;
            }
            char e = s[++i];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        i++;
    }
}

// dprintfx(<flags>, 0, <set>, <number>, "text"...): the calls that read the catalog.
std::vector<Use> catalogUses() {
    std::vector<Use> out;
    std::string dir = std::string(ZV_SOURCE_DIR) + "/commands";
    for (const char *sub : {"", "/common"}) {
        for (auto &e : std::filesystem::directory_iterator(dir + sub)) {
            if (e.path().extension() != ".cpp") continue;
            std::ifstream f(e.path());
            std::stringstream ss;
            ss << f.rdbuf();
            std::string s = ss.str();
            for (size_t at = s.find("dprintfx("); at != std::string::npos; at = s.find("dprintfx(", at + 1)) {
                size_t i = at + 9;
                size_t comma = s.find(',', i);
                if (comma == std::string::npos) break;
                i = comma + 1;
                skipBlanks(s, i);
                if (s.compare(i, 2, "0,") != 0) continue;
                i += 2;
                Use u;
                if (!readInt(s, i, u.set) || !readInt(s, i, u.number)) continue;
                if (!readLiterals(s, i, u.text)) continue;
                u.where = e.path().filename().string();
                out.push_back(u);
            }
            // The step analysis's own printers take the set and number first.
            for (const char *call : {"zvqds_msg(", "zvqds_text("})
                for (size_t at = s.find(call); at != std::string::npos; at = s.find(call, at + 1)) {
                    size_t i = at + strlen(call);
                    Use u;
                    if (!readInt(s, i, u.set) || !readInt(s, i, u.number)) continue;
                    if (!readLiterals(s, i, u.text)) continue;
                    u.where = e.path().filename().string();
                    out.push_back(u);
                }
        }
    }
    return out;
}

TEST(CatalogEntries, EveryMessageTheCommandsPrintIsInTheCatalog) {
    std::vector<Use> uses = catalogUses();
    ASSERT_GT(uses.size(), 50u) << "the scan of the commands' sources found too little";
    std::string path = zvTestShareDir() + "/zelva.cat";
    nl_catd cat = catopen(path.c_str(), NL_CAT_LOCALE);
    ASSERT_NE(reinterpret_cast<nl_catd>(-1), cat) << path;
    // Numbers that the commands print with two texts: only the built-in texts can say both.
    const std::set<std::pair<int, int>> twoTexts = {{15, 107}, {43, 1}, {43, 3}};
    static const char kAbsent[] = "(absent from the catalog)";
    for (const Use &u : uses) {
        if (twoTexts.count({u.set, u.number})) continue;
        const char *t = catgets(cat, u.set, u.number, kAbsent);
        EXPECT_NE(std::string(kAbsent), t)
            << u.set << "/" << u.number << " (" << u.where << ") is not in the catalog";
        if (std::string(kAbsent) != t) {
            EXPECT_EQ(u.text, t) << u.set << "/" << u.number << " (" << u.where << ")";
        }
    }
    catclose(cat);
}

}  // namespace
