#include "log/LogText.h"

#include <string>

string logText(const char *s) {
    if (!s) return string();
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        unsigned char c = *p;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return string(out.c_str());
}

string logText(const string &s) { return logText(s.c_str()); }

string logTextLine(const string &s) {
    std::string t = s.c_str();
    while (!t.empty() && t.back() == '\n') t.pop_back();
    string out = logText(t.c_str());
    out += "\n";
    return out;
}
