// One stanza of the administration file: a label, a type and "key = value" entries. A stanza other
// than "default" inherits every key it does not give from the "default" stanza of its type.
#ifndef ZV_CONFIG_STANZA_H
#define ZV_CONFIG_STANZA_H

#include <vector>

#include "text/zvstring.h"
#include "util/SimpleVector.h"

// Stanza type numbers, as find_stanza and select_tree take them.
enum StanzaType {
    STANZA_ADAPTER = 0,
    STANZA_NETWORK = 1,
    STANZA_CLASS = 2,
    STANZA_MACHINE = 3,
    STANZA_FEATURE = 4,
    STANZA_GROUP = 5,
    STANZA_CLUSTER = 6,
    STANZA_NETWORK_NAME = 7,
    STANZA_POOL = 8,
    STANZA_USER = 9,
    STANZA_TYPE_COUNT = 10
};

// The word written after "type =" for a type number, and back; -1 for an unknown word.
const char *stanza_type_name(int type);
int stanza_type_from_name(const char *word);

class Stanza {
public:
    struct Entry {
        string key;
        string value;
        int line = 0;
    };

    Stanza(const char *label, int type, const char *file, int line);

    const string &label() const { return label_; }
    int type() const { return type_; }
    const string &file() const { return file_; }
    int line() const { return line_; }
    bool isDefault() const { return label_ == "default"; }

    void setDefaults(const Stanza *d) { defaults_ = d; }
    const Stanza *defaults() const { return defaults_; }

    // Sets or replaces an entry (key case ignored).
    void set(const char *key, const char *value, int line);
    const std::vector<Entry> &entries() const { return entries_; }
    std::vector<Entry> &entries() { return entries_; }

    // The stanza's own value, else the default stanza's, else null.
    const char *value(const char *key) const;
    // Whether this stanza itself (not its default) gives the key.
    bool hasOwn(const char *key) const;
    bool has(const char *key) const { return value(key) != nullptr; }

    // Typed access; dflt when the key is absent or its value is not of the type.
    string getString(const char *key, const char *dflt = "") const;  // one pair of quotes removed
    int getInt(const char *key, int dflt) const;                     // clamped to the int range
    long long getInt64(const char *key, long long dflt) const;       // accepts K/M/G/T suffixes
    double getDouble(const char *key, double dflt) const;
    bool getBool(const char *key, bool dflt) const;  // true/yes/on/1, false/no/off/0 (case ignored)
    // Words separated by blanks or commas; an absent key gives an empty list.
    SimpleVector<string> getList(const char *key) const;

private:
    const Entry *find(const char *key) const;

    string label_;
    int type_;
    string file_;
    int line_;
    const Stanza *defaults_;
    std::vector<Entry> entries_;
};

// Value parsing shared by stanzas and settings: false when text is not of the kind.
bool config_parse_int64(const char *text, long long &out);  // decimal, optional sign, K/M/G/T (1024)
bool config_parse_double(const char *text, double &out);
bool config_parse_bool(const char *text, bool &out);
SimpleVector<string> config_split_list(const char *text);
string config_unquote(const char *text);

#endif
