#include "starter/EnvCommandReader.h"

#include <cctype>

#include "log/dprintf.h"
#include "starter/Starter.h"

namespace {

bool idChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

string EnvCommandReader::assignment(const string &l) {
    if (l.length() < 3 || l.substr(0, 3) != "env") return string();
    int i = 0;
    while (i < l.length() && idChar(l[i])) i++;
    while (i < l.length() && isspace(static_cast<unsigned char>(l[i]))) i++;
    int name = i;
    while (i < l.length() && idChar(l[i])) i++;
    if (i == name || i >= l.length() || l[i] != '=') return string();
    return l.substr(name);
}

void EnvCommandReader::line(const string &l) {
    dprintfc(D_STARTER, "%s Command from user environment prolog : %s\n", Starter::step_id, l.c_str());
    if (l.length() < 3 || l.substr(0, 3) != "env") {
        dprintfc(D_ALWAYS, "%s Unknown command from user environment prolog: %s\n", Starter::step_id,
                 l.c_str());
        return;
    }
    string a = assignment(l);
    if (a.empty()) {
        dprintfc(D_ALWAYS, "%s env command syntax error (expecting id=value) : %s\n", Starter::step_id,
                 l.c_str());
        return;
    }
    if (accepted_ >= MAX_ENV_LINES) {
        dprintfc(D_ALWAYS, "%s More than %d env commands from user environment prolog; ignored : %s\n",
                 Starter::step_id, static_cast<int>(MAX_ENV_LINES), l.c_str());
        return;
    }
    accepted_++;
    take_(a);
}

void EnvCommandReader::feed(const char *data, int n) {
    for (int i = 0; i < n; i++) {
        char c = data[i];
        if (c == '\n') {
            if (!dropping_) line(buf_);
            dropping_ = false;
            buf_.clear();
            continue;
        }
        if (dropping_) continue;
        if (buf_.length() >= LINE_MAX_BYTES) {
            dprintfc(D_ALWAYS,
                     "%s Line of more than %d bytes from user environment prolog dropped : %.64s...\n",
                     Starter::step_id, static_cast<int>(LINE_MAX_BYTES), buf_.c_str());
            dropping_ = true;
            buf_.clear();
            continue;
        }
        buf_ += c;
    }
}

void EnvCommandReader::finish() {
    if (!buf_.empty() && !dropping_)
        dprintfc(D_FULLDEBUG, "%s Command data left in pipe buffer : %d %s\n", Starter::step_id,
                 buf_.length(), buf_.c_str());
    buf_.clear();
    dropping_ = false;
}
