// Writes the catalog's texts as a C++ header: the programs' built-in defaults and zelva.cat then
// come from the one source, zelva.msg. Takes the gencat input subset that zelva.msg uses:
// "$set N", "$" comments and directives, and lines "NUMBER "text"" with C escapes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: msgheader zelva.msg out.h\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "msgheader: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string body;
    std::regex setLine(R"re(^\$set ([0-9]+)\s*$)re"), msgLine(R"re(^([0-9]+) "(.*)"\s*$)re");
    std::string line;
    int set = 0, lineNo = 0;
    while (std::getline(in, line)) {
        lineNo++;
        std::smatch m;
        if (std::regex_match(line, m, setLine)) {
            set = std::stoi(m[1]);
        } else if (std::regex_match(line, m, msgLine)) {
            if (set == 0) {
                std::cerr << argv[1] << ":" << lineNo << ": message before any $set\n";
                return 1;
            }
            body += "    {" + std::to_string(set) + ", " + m[1].str() + ", \"" + m[2].str() + "\"},\n";
        } else if (!line.empty() && line[0] != '$') {
            std::cerr << argv[1] << ":" << lineNo << ": not a catalog line\n";
            return 1;
        }
    }
    std::string out =
        "// Made from zelva.msg at build time; edit zelva.msg.\n"
        "#ifndef ZV_CATALOG_TEXTS_H\n#define ZV_CATALOG_TEXTS_H\n\n"
        "struct ZvCatalogText {\n    int set;\n    int number;\n    const char *text;\n};\n\n"
        "inline constexpr ZvCatalogText zvCatalogTexts[] = {\n" +
        body +
        "};\n\n"
        "// The catalog's default text of (set, number); null when the catalog has none.\n"
        "constexpr const char *zvCatalogDefault(int set, int number) {\n"
        "    for (const ZvCatalogText &t : zvCatalogTexts)\n"
        "        if (t.set == set && t.number == number) return t.text;\n"
        "    return nullptr;\n}\n\n#endif\n";
    std::ofstream o(argv[2], std::ios::trunc);
    o << out;
    return o ? 0 : 1;
}
