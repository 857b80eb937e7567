#include "config/ConfigFile.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "log/dprintf.h"
#include "util/zvfile.h"

namespace {

bool is_word_char(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// A keyword: a name, optionally with one "[subscript]" (START_CLASS[small]).
bool valid_keyword(const string &k) {
    int n = k.length();
    if (n == 0) return false;
    if (!isalpha(static_cast<unsigned char>(k[0])) && k[0] != '_') return false;
    int i = 1;
    while (i < n && is_word_char(k[i])) i++;
    if (i == n) return true;
    if (k[i] != '[' || k[n - 1] != ']' || n - i < 3) return false;
    for (int j = i + 1; j < n - 1; j++)
        if (!is_word_char(k[j])) return false;
    return true;
}

bool valid_label(const string &k) {
    if (k.empty()) return false;
    for (int i = 0; i < k.length(); i++)
        if (!is_word_char(k[i])) return false;
    return true;
}

// Cuts a "#" comment that stands outside double quotes.
string cut_comment(const string &line) {
    bool quoted = false;
    for (int i = 0; i < line.length(); i++) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        if (c == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

}  // namespace

string ConfigError::text() const {
    return string::format("%s, line %d: %s", file.c_str(), line, message.c_str());
}

ConfigFile::ConfigFile() : open_(nullptr), skipping_body_(false) {}
ConfigFile::~ConfigFile() = default;

namespace {
// One finding of the reader, kept in its list and logged as it is made unless a load holds it.
void record(std::vector<ConfigError> &list, bool hold, const char *file, int line, const char *fmt,
            va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    ConfigError e;
    e.file = file ? file : "";
    e.line = line;
    e.message = buf;
    if (!hold) dprintfx(D_ALWAYS, 0, "%s\n", e.text().c_str());
    list.push_back(e);
}
}  // namespace

void ConfigFile::addError(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record(errors_, holding_, file, line, fmt, ap);
    va_end(ap);
}

void ConfigFile::addWarning(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record(warnings_, holding_, file, line, fmt, ap);
    va_end(ap);
}

void ConfigFile::printFindings() const {
    std::vector<const ConfigError *> all;
    for (const ConfigError &e : errors_) all.push_back(&e);
    for (const ConfigError &e : warnings_) all.push_back(&e);
    auto rank = [this](const ConfigError *e) {
        for (size_t i = 0; i < files_read_.size(); i++)
            if (files_read_[i] == e->file.c_str()) return i;
        return files_read_.size();
    };
    std::stable_sort(all.begin(), all.end(), [&](const ConfigError *a, const ConfigError *b) {
        size_t ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a->line < b->line;
    });
    for (const ConfigError *e : all) dprintfx(D_ALWAYS, 0, "%s\n", e->text().c_str());
}

bool ConfigFile::referenced(const char *name) const {
    std::string n = name ? name : "";
    for (char &c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return referenced_.count(n) > 0;
}

int ConfigFile::read(const char *path) {
    // Never a wait on a FIFO, and never a directory read as an empty file.
    int fd = openRegularFile(path);
    files_read_.push_back(path ? path : "(null)");
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        addError(path ? path : "(null)", 0, "cannot open the file: %s", regularFileError(err));
        return -1;
    }
    string text;
    char buf[8192];
    size_t n;
    bool failed = false;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (ferror(f)) failed = true;
    int err = errno;
    fclose(f);
    if (failed) {
        addError(path, 0, "cannot read the file: %s", strerror(err));
        return -1;
    }
    readText(text, path);
    return 0;
}

void ConfigFile::readText(const char *text, const char *name) { readText(string(text ? text : ""), name); }

void ConfigFile::readText(const string &text, const char *name) {
    if (name && std::find(files_read_.begin(), files_read_.end(), name) == files_read_.end())
        files_read_.push_back(name);
    open_ = nullptr;
    skipping_body_ = false;
    const char *p = text.data() ? text.data() : "";
    const char *end = p + text.length();
    int lineno = 0;
    while (p < end) {
        // Gather one logical line: a line ending in a backslash continues on the next one.
        string logical;
        int first = lineno + 1;
        bool indented = *p == ' ' || *p == '\t';
        bool too_long = false;
        int nul_line = 0;
        for (;;) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            size_t len = nl ? static_cast<size_t>(nl - p) : static_cast<size_t>(end - p);
            lineno++;
            if (!nul_line && memchr(p, '\0', len)) nul_line = lineno;
            string piece(p, len);
            p = nl ? nl + 1 : p + len;
            if (piece.endsWith("\r")) piece = piece.substr(0, piece.length() - 1);
            bool more = piece.endsWith("\\") && p < end;
            if (more) piece = piece.substr(0, piece.length() - 1);
            if (logical.length() + piece.length() > MAX_ENTRY_LENGTH)
                too_long = true;
            else
                logical += piece;
            if (!more) break;
        }
        if (nul_line) {
            // Read as text the line would end at the byte and mean something else.
            addError(name, nul_line, "the line holds a NUL byte; the entry is ignored");
            continue;
        }
        if (too_long) {
            addError(name, first, "the entry is longer than %d characters; it is ignored", MAX_ENTRY_LENGTH);
            continue;
        }
        parseLine(logical, name, first, indented);
    }
    open_ = nullptr;
    skipping_body_ = false;
}

void ConfigFile::parseLine(const string &raw, const char *file, int line, bool indented) {
    string text = cut_comment(raw);
    text.strip();
    if (text.empty()) return;

    int eq = text.find('=');
    if (eq < 0) {
        addError(file, line, "\"%s\" is not of the form KEYWORD = value", text.c_str());
        return;
    }
    int colon = text.find(':');
    if (colon >= 0 && colon < eq && !indented) {
        // A stanza header: "label: type = word".
        open_ = nullptr;
        skipping_body_ = true;
        string label = text.substr(0, colon);
        label.strip();
        string kw = text.substr(colon + 1, eq - colon - 1);
        kw.strip();
        string word = text.substr(eq + 1);
        word.strip();
        if (!valid_label(label)) {
            addError(file, line, "\"%s\" is not a valid stanza label", label.c_str());
            return;
        }
        if (kw.compare_nocase("type") != 0) {
            addError(file, line, "the stanza \"%s\" must begin with \"type = \"", label.c_str());
            return;
        }
        int type = stanza_type_from_name(word.c_str());
        if (type < 0) {
            addError(file, line, "\"%s\" is not a stanza type", word.c_str());
            return;
        }
        Stanza *s = stanza(label.c_str(), type);
        if (!s) s = addStanza(label.c_str(), type, file, line);
        open_ = s;
        skipping_body_ = false;
        return;
    }

    string key = text.substr(0, eq);
    key.strip();
    string value = text.substr(eq + 1);
    value.strip();

    if (indented && (open_ || skipping_body_)) {
        if (skipping_body_) return;  // the header was reported already
        if (!valid_keyword(key)) {
            addError(file, line, "\"%s\" is not a valid key in stanza \"%s\"", key.c_str(),
                     open_->label().c_str());
            return;
        }
        open_->set(key.c_str(), value.c_str(), line);
        return;
    }

    open_ = nullptr;
    skipping_body_ = false;
    if (!valid_keyword(key)) {
        addError(file, line, "\"%s\" is not a valid keyword", key.c_str());
        return;
    }
    setSetting(key, value, file, line);
}

namespace {
// Keywords are compared without regard to case.
std::string folded(const char *keyword) {
    std::string k(keyword);
    for (char &c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return k;
}
}  // namespace

void ConfigFile::setSetting(const string &keyword, const string &value, const char *file, int line) {
    auto at = index_.find(folded(keyword.c_str()));
    if (at != index_.end()) {
        ConfigSetting &s = settings_[at->second];
        s.value = value;
        s.file = file;
        s.line = line;
        return;
    }
    ConfigSetting s;
    s.keyword = keyword;
    s.value = value;
    s.file = file;
    s.line = line;
    index_.emplace(folded(keyword.c_str()), settings_.size());
    settings_.push_back(s);
}

void ConfigFile::reindex() {
    index_.clear();
    for (size_t i = 0; i < settings_.size(); i++) index_.emplace(folded(settings_[i].keyword.c_str()), i);
}

const ConfigSetting *ConfigFile::setting(const char *keyword) const {
    if (!keyword) return nullptr;
    auto at = index_.find(folded(keyword));
    return at == index_.end() ? nullptr : &settings_[at->second];
}

Stanza *ConfigFile::stanza(const char *label, int type) const {
    if (!label) return nullptr;
    for (const auto &s : stanzas_)
        if (s->type() == type && s->label() == label) return s.get();
    return nullptr;
}

std::vector<Stanza *> ConfigFile::stanzas(int type) const {
    std::vector<Stanza *> out;
    for (const auto &s : stanzas_)
        if (s->type() == type) out.push_back(s.get());
    return out;
}

Stanza *ConfigFile::addStanza(const char *label, int type, const char *file, int line) {
    stanzas_.push_back(std::make_unique<Stanza>(label, type, file, line));
    return stanzas_.back().get();
}

void ConfigFile::linkDefaults() {
    for (const auto &s : stanzas_) {
        if (s->isDefault()) {
            s->setDefaults(nullptr);
            continue;
        }
        s->setDefaults(stanza("default", s->type()));
    }
}

struct ConfigFile::MacroCache {
    enum State { EXPANDING, DONE, FAILED };
    struct Result {
        State state;
        string value;
        string why;
    };
    std::map<const ConfigSetting *, Result> results;
};

bool ConfigFile::expandSetting(const ConfigSetting &s, int depth, MacroCache &cache, const string **value,
                               string &why) {
    auto it = cache.results.find(&s);
    if (it != cache.results.end()) {
        MacroCache::Result &r = it->second;
        if (r.state == MacroCache::EXPANDING) {
            why = string::format("the macro \"%s\" refers to itself", s.keyword.c_str());
            return false;
        }
        if (r.state == MacroCache::FAILED) {
            why = r.why;
            return false;
        }
        *value = &r.value;
        return true;
    }
    if (s.value.find("$(") < 0) {
        *value = &s.value;
        return true;
    }
    cache.results[&s].state = MacroCache::EXPANDING;
    string out;
    bool ok = expand(s.value, out, depth + 1, cache, why);
    // The map's nodes stay where they are as others are added.
    MacroCache::Result &r = cache.results[&s];
    if (!ok) {
        r.state = MacroCache::FAILED;
        r.why = why;
        return false;
    }
    r.state = MacroCache::DONE;
    r.value = out;
    *value = &r.value;
    return true;
}

bool ConfigFile::expand(const string &in, string &out, int depth, MacroCache &cache, string &why) {
    out.clear();
    int i = 0;
    int n = in.length();
    while (i < n) {
        if (in[i] == '$' && i + 1 < n && in[i + 1] == '(') {
            int close = in.find(')', i + 2);
            if (close < 0) {
                why = "a macro reference \"$(\" is not closed";
                return false;
            }
            string name = in.substr(i + 2, close - i - 2);
            name.strip();
            {
                std::string lower = name.c_str();
                for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                referenced_.insert(lower);
            }
            const ConfigSetting *s = setting(name.c_str());
            if (!s) {
                why = string::format("the macro \"%s\" is not defined", name.c_str());
                return false;
            }
            // Cycles are found by the chain (a macro met again while it is expanded); this only
            // bounds the stack.
            if (depth >= MAX_MACRO_DEPTH) {
                why = string::format("the macros nest deeper than %d at \"%s\"",
                                     static_cast<int>(MAX_MACRO_DEPTH), name.c_str());
                return false;
            }
            const string *inner = nullptr;
            if (!expandSetting(*s, depth, cache, &inner, why)) return false;
            if (out.length() + inner->length() > MAX_ENTRY_LENGTH) {
                why = "the value grows past the longest entry allowed";
                return false;
            }
            out += *inner;
            i = close + 1;
            continue;
        }
        out += in[i];
        i++;
    }
    return true;
}

void ConfigFile::expandMacros() {
    // Settings see each other's unexpanded values, so the order of the lines does not matter.
    MacroCache cache;
    std::vector<ConfigSetting> done;
    for (const ConfigSetting &s : settings_) {
        string why;
        const string *out = nullptr;
        if (s.value.find("$(") < 0) {
            done.push_back(s);
            continue;
        }
        if (!expandSetting(s, -1, cache, &out, why)) {
            addError(s.file.c_str(), s.line, "%s; \"%s\" is ignored", why.c_str(), s.keyword.c_str());
            continue;
        }
        ConfigSetting c = s;
        c.value = *out;
        done.push_back(c);
    }
    for (const auto &st : stanzas_) {
        std::vector<Stanza::Entry> &entries = st->entries();
        for (size_t k = 0; k < entries.size();) {
            Stanza::Entry &e = entries[k];
            if (e.value.find("$(") < 0) {
                k++;
                continue;
            }
            string out, why;
            if (!expand(e.value, out, 0, cache, why)) {
                addError(st->file().c_str(), e.line, "%s; \"%s\" of stanza \"%s\" is ignored", why.c_str(),
                         e.key.c_str(), st->label().c_str());
                entries.erase(entries.begin() + static_cast<long>(k));
                continue;
            }
            e.value = out;
            k++;
        }
    }
    settings_.swap(done);
    reindex();
}
