// The reader of the configuration file and the administration file: "KEYWORD = value" settings and
// stanzas of a label and a type (the syntax is in lib/config/README.md).
//
// A bad line is reported with its file and line and skipped; the rest of the file is kept.
#ifndef ZV_CONFIG_CONFIGFILE_H
#define ZV_CONFIG_CONFIGFILE_H

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/Stanza.h"
#include "text/zvstring.h"

// One "KEYWORD = value" line of a file, with where it stood.
struct ConfigSetting {
    string keyword;
    string value;
    string file;
    int line = 0;
};

// One problem met while reading.
struct ConfigError {
    string file;
    int line = 0;
    string message;
    string text() const;  // "file, line N: message"
};

class ConfigFile {
public:
    ConfigFile();
    ~ConfigFile();
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;

    // Reads a file into this object; later settings replace earlier ones of the same keyword and
    // later stanza entries replace earlier ones of the same stanza. 0, or -1 when the file cannot
    // be opened (that too is recorded as an error).
    int read(const char *path);
    // Reads text as if it were the named file (tests, generated files). A line that holds a NUL
    // byte is an error at that line and is dropped.
    void readText(const char *text, const char *name);
    void readText(const string &text, const char *name);

    // Replaces every $(NAME) in the values by the setting NAME; an undefined or circular
    // reference is an error at the line that holds it, and that line is dropped. A cycle is found
    // by the chain of macros being expanded; a chain deeper than MAX_MACRO_DEPTH is an error of
    // its own.
    void expandMacros();

    // The value of a setting (keyword case ignored), or null.
    const ConfigSetting *setting(const char *keyword) const;
    const std::vector<ConfigSetting> &settings() const { return settings_; }

    // The stanza of that label and type, or null; no fall-back to "default" here.
    Stanza *stanza(const char *label, int type) const;
    // The stanzas of one type in file order.
    std::vector<Stanza *> stanzas(int type) const;
    const std::vector<std::unique_ptr<Stanza>> &allStanzas() const { return stanzas_; }
    // Adds an empty stanza (used for a "default" stanza the files do not give).
    Stanza *addStanza(const char *label, int type, const char *file = "", int line = 0);

    const std::vector<ConfigError> &errors() const { return errors_; }
    void addError(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
    // What is read but used by nothing (config_check): logged and kept like errors, but nothing
    // is dropped for them.
    const std::vector<ConfigError> &warnings() const { return warnings_; }
    void addWarning(const char *file, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
    // While a load is under way the findings are kept and not logged; tellFindings logs them all
    // once, errors and warnings together, by file in the order read and by line.
    void holdFindings() { holding_ = true; }
    void tellFindings() {
        holding_ = false;
        printFindings();
    }
    // Logs every finding so far in that order (into a log opened after the load).
    void printFindings() const;
    // Names referred to as $(NAME), in lower case: such a setting is a macro of the files' own.
    bool referenced(const char *name) const;

    // Points every stanza other than "default" at the "default" stanza of its type.
    void linkDefaults();

    // Longest value and most continued lines accepted for one entry.
    enum { MAX_ENTRY_LENGTH = 65536 };
    // Macros that refer to macros nest at most this deep (far beyond any real configuration).
    enum { MAX_MACRO_DEPTH = 1000 };

private:
    void parseLine(const string &text, const char *file, int line, bool indented);
    void setSetting(const string &keyword, const string &value, const char *file, int line);
    // Each setting is expanded once per expandMacros and its result reused, so the work stays
    // linear in the text however the references nest.
    struct MacroCache;
    bool expand(const string &in, string &out, int depth, MacroCache &cache, string &why);
    bool expandSetting(const ConfigSetting &s, int depth, MacroCache &cache, const string **value,
                       string &why);

    void reindex();

    std::vector<ConfigSetting> settings_;
    // Each setting's place by its keyword in lower case: a lookup is not a walk of the settings.
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::unique_ptr<Stanza>> stanzas_;
    std::vector<ConfigError> errors_;
    std::vector<ConfigError> warnings_;
    std::set<std::string> referenced_;
    std::vector<std::string> files_read_;  // in the order read
    bool holding_ = false;
    Stanza *open_;        // the stanza whose body lines follow, or null
    bool skipping_body_;  // the open header was bad: its body lines are dropped
};

#endif
