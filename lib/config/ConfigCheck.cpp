/*
 * Examines a configuration that has already been read and records warnings about it in the same
 * ConfigFile, changing no setting. config_check walks the settings and then the stanzas, looks up
 * each name in the keyword tables through config_known_keyword and config_known_stanza_key, and
 * tests stanza values against the kind that kKinds gives for their key. Findings are gathered
 * first, sorted by file and line, and passed to addWarning at the very end. The name tables and
 * kKinds are independent: a key listed in a name table but not in kKinds is accepted by name and
 * gets no check of its kind.
 */
#include "config/ConfigCheck.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "config/Stanza.h"
#include "config/ZvCluster.h"
#include "config/ZvMachineConfig.h"

namespace {

// Keywords read outside the two tables of typed settings.
const char *const kOtherKeywords[] = {
    "ADMIN_FILE",
    "KBDD_DISPLAY",
    "FS_INTERVAL",
    "FS_NOTIFY",
    "FS_SUSPEND",
    "FS_TERMINATE",
    "INODE_NOTIFY",
    "INODE_SUSPEND",
    "INODE_TERMINATE",
    "X_AUTHORITY",
    "SCHEDULER_TYPE",
    "DEFAULT_PREEMPT_METHOD",
    "FLOATING_RESOURCES",
    "HISTORY_BACKLOG_LIMIT",
    "MAX_TRACKERS",
    "TRACKER_TIMEOUT",
    "HEARTBEAT_INTERVAL",
    "ZV_AUTHENTICATION",
    "ZV_KEEP_CONNECTION",
    "ZV_MAX_CONNECTIONS",
    "ZV_MAX_RECORD_BYTES",
    "ZV_OPENING_DEADLINE",
    "ZV_OPENING_PERCENT",
    "ZV_OPENING_PER_SOURCE",
    "ZV_REQUEST_DEADLINE",
    "MACHINE_LIST",
    "CENTRAL_MANAGER_LIST",
    "ZELVA_ADMIN",
    "ACCT",
    "RELEASEDIR",
    "ARCH",
    "OPSYS",
    "START_CLASS",
    "PREEMPT_CLASS",
    "print_btree_info",
    "print_btree_info_cm",
    "print_btree_info_schedd",
    "print_btree_info_master",
    "print_btree_info_startd",
    "SCHEDD_CRASH_POINT",
    "STARTD_CRASH_POINT",
    "SCHEDD_FAIL_WORKER_START",
    "SCHEDD_FAIL_STEP_STORE",
    "STARTER_CRASH_POINT",
    // Work between clusters: the TLS key directory, and how long a submission waits for the
    // other cluster's final answer.
    "CLUSTER_AUTH_DIR",
    "MULTICLUSTER_ANSWER_TIMEOUT",
    "MULTICLUSTER_LEDGER_DAYS",
    // zvctl start on another machine, and the starter's checkpoint program.
    "REMOTE_START",
    "CKPT_PROGRAM",
    // Kept for configurations of other releases: the programs read them to refuse or ignore them.
    "DCE_ENABLED",
    "DCE_AUTHENTICATION_PAIR",
    "NQS_DIR",
    "PVM_ROOT",
};

// Stanza keys by type; a machine stanza also takes every keyword of Zelva_config.
const char *const kMachineKeys[] = {"central_manager",
                                    "gateway",
                                    "schedd_host",
                                    "max_jobs_scheduled",
                                    "master_node_exclusive",
                                    "schedd_fenced",
                                    "reservation_permitted",
                                    "enforce_resources",
                                    "machine_mode",
                                    "feature",
                                    "pool_list",
                                    "adapter_stanzas",
                                    "alias",
                                    "resources",
                                    "class",
                                    "speed",
                                    "START",
                                    "SUSPEND",
                                    "CONTINUE",
                                    "VACATE",
                                    "KILL",
                                    "ARCH",
                                    "OPSYS",
                                    "comment",
                                    nullptr};
// A key missing from this list is reported as having no effect, so the list has to follow what
// class stanzas really take. The same holds for the user, group, adapter and cluster lists below.
const char *const kClassKeys[] = {"maxjobs",
                                  "max_total_tasks",
                                  "priority",
                                  "master_node_requirement",
                                  "nice",
                                  "class_comment",
                                  "comment",
                                  "include_users",
                                  "exclude_users",
                                  "include_groups",
                                  "exclude_groups",
                                  "admin",
                                  "ckpt_dir",
                                  "max_processors",
                                  "execution_factor",
                                  "ckpt_time_limit",
                                  "wall_clock_limit",
                                  "job_cpu_limit",
                                  "cpu_limit",
                                  "data_limit",
                                  "core_limit",
                                  "file_limit",
                                  "stack_limit",
                                  "rss_limit",
                                  "resources",
                                  "nqs_class",
                                  "nqs_submit",
                                  "nqs_query",
                                  "max_proto_instances",
                                  "preempt_class",
                                  "start_class",
                                  "total_tasks",
                                  nullptr};
// Keys such as default_class, default_group and account have no entry in kKinds, so their names
// are checked but not their values.
const char *const kUserKeys[] = {"maxjobs",
                                 "max_queued",
                                 "max_idle",
                                 "max_total_tasks",
                                 "max_reservations",
                                 "max_reservation_duration",
                                 "priority",
                                 "default_class",
                                 "default_group",
                                 "account",
                                 "total_tasks",
                                 "max_processors",
                                 nullptr};
const char *const kGroupKeys[] = {"maxjobs",
                                  "max_queued",
                                  "max_idle",
                                  "max_total_tasks",
                                  "max_reservations",
                                  "max_reservation_duration",
                                  "priority",
                                  "include_users",
                                  "exclude_users",
                                  "admin",
                                  "total_tasks",
                                  "max_processors",
                                  nullptr};
const char *const kAdapterKeys[] = {"adapter_name",   "network_type",       "interface_address",
                                    "interface_name", "device_driver_name", "logical_id",
                                    "network_id",     "multilink_address",  "multilink_list",
                                    "kcs_type",       "adapter_type",       "comment",
                                    nullptr};
// Of these keys, local, secure_sockets and the two port keys also have a kind in kKinds; the
// values of the others are not looked into.
const char *const kClusterKeys[] = {"local",
                                    "inbound_hosts",
                                    "outbound_hosts",
                                    "inbound_schedd_port",
                                    "secure_schedd_port",
                                    "secure_sockets",
                                    "multicluster_security",
                                    "ssl_cipher_list",
                                    "ssl_library_path",
                                    "include_users",
                                    "exclude_users",
                                    "include_groups",
                                    "exclude_groups",
                                    "include_classes",
                                    "exclude_classes",
                                    "comment",
                                    nullptr};

// The list must end with a null pointer, which is what stops the loop. Case is ignored, so MaxJobs
// matches maxjobs.
bool inList(const char *const *list, const char *key) {
    for (; *list; ++list)
        if (strcasecmp(*list, key) == 0) return true;
    return false;
}

// The text must be longer than the tail, so "_LOG" by itself does not count while "KBDD_LOG" does.
// The length test also comes first to keep the subtraction from wrapping below zero.
bool endsWith(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() > n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The per-daemon log settings: D_LOG, D_DEBUG, MAX_D_LOG, TRUNC_D_LOG_ON_OPEN, D_COREDUMP_DIR.
bool isLogSetting(const std::string &k) {
    // The part before the ending is not compared with a list of daemons. MAX_SCHEDD_LOG needs no
    // test of its own because it ends in _LOG, while TRUNC_SCHEDD_LOG_ON_OPEN has another ending
    // and gets one.
    return endsWith(k, "_LOG") || endsWith(k, "_DEBUG") || endsWith(k, "_COREDUMP_DIR") ||
           (strncasecmp(k.c_str(), "TRUNC_", 6) == 0 && endsWith(k, "_LOG_ON_OPEN"));
}

// Works for both tables of typed settings, whose row types differ but share a keyword member.
// These tables come with a count, so they need no null at the end as inList does.
template <class R>
bool inRows(const R *rows, int n, const char *key) {
    for (int k = 0; k < n; k++)
        if (strcasecmp(rows[k].keyword, key) == 0) return true;
    return false;
}

enum Kind { K_ANY, K_INT, K_BOOL, K_TIME, K_SIZE, K_INT_LIST };

struct KeyKind {
    const char *key;
    Kind kind;
    // The check prints this text in its warning and sets nothing, so it must be kept in step with
    // the default that the readers of the stanza apply.
    const char *dflt;  // what is used instead of a value of the wrong kind
};

// Entries are found by key alone, whatever the stanza type, so maxjobs has one kind and one
// default for classes, users and groups. The first entry for a key decides; a second one with the
// same key would not be reached.
const KeyKind kKinds[] = {
    {"maxjobs", K_INT, "-1"},
    {"max_total_tasks", K_INT, "-1"},
    {"max_queued", K_INT, "-1"},
    {"max_idle", K_INT, "-1"},
    {"max_reservations", K_INT, "-1"},
    {"max_reservation_duration", K_INT, "-1"},
    {"priority", K_INT, "0"},
    {"nice", K_INT, "0"},
    {"max_processors", K_INT, "-1"},
    {"execution_factor", K_INT, "1"},
    {"max_proto_instances", K_INT, "-1"},
    {"max_jobs_scheduled", K_INT, "-1"},
    {"inbound_schedd_port", K_INT, "the default port"},
    {"secure_schedd_port", K_INT, "0"},
    {"logical_id", K_INT, "0"},
    {"network_id", K_INT, "0"},
    {"master_node_requirement", K_BOOL, "false"},
    {"master_node_exclusive", K_BOOL, "false"},
    {"schedd_fenced", K_BOOL, "false"},
    {"reservation_permitted", K_BOOL, "true"},
    {"enforce_resources", K_BOOL, "false"},
    {"gateway", K_BOOL, "false"},
    {"schedd_host", K_BOOL, "false"},
    {"local", K_BOOL, "false"},
    {"secure_sockets", K_BOOL, "false"},
    {"nqs_class", K_BOOL, "false"},
    {"ckpt_time_limit", K_TIME, "no limit"},
    {"wall_clock_limit", K_TIME, "no limit"},
    {"job_cpu_limit", K_TIME, "no limit"},
    {"cpu_limit", K_TIME, "no limit"},
    {"data_limit", K_SIZE, "no limit"},
    {"core_limit", K_SIZE, "no limit"},
    {"file_limit", K_SIZE, "no limit"},
    {"stack_limit", K_SIZE, "no limit"},
    {"rss_limit", K_SIZE, "no limit"},
    {"pool_list", K_INT_LIST, "no pool"},
};

// Takes null as an empty text, cuts blanks and tabs at both ends and then removes one pair of
// double quotes. Blanks inside the quotes stay, as the cutting is done before the quotes go.
std::string trimmed(const char *v) {
    std::string s = v ? v : "";
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // A text of blanks alone has no first character to keep, and substr would throw on npos, so it
    // becomes empty here.
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// One limit word: a number with an optional unit, [[hh:]mm:]ss for a time, or a word meaning none.
bool limitWord(std::string w, bool time) {
    if (w.empty()) return false;
    if (strcasecmp(w.c_str(), "unlimited") == 0 || strcasecmp(w.c_str(), "rlim_infinity") == 0 ||
        strcasecmp(w.c_str(), "copy") == 0)
        return true;
    size_t i = 0;
    bool digit = false;
    // The cast matters: isdigit is undefined for a negative char, which bytes above 127 can be.
    // For "10mb" the loop stops at index 2 and leaves "mb" as the unit; for the time "1:30:00" it
    // runs to the end and leaves none.
    while (i < w.size() &&
           (isdigit(static_cast<unsigned char>(w[i])) || w[i] == '.' || (time && w[i] == ':'))) {
        digit = digit || isdigit(static_cast<unsigned char>(w[i]));
        i++;
    }
    // Refuses words that have a point or colon but no number, and those that start with something
    // else: "-1" stops the loop at once with no digit seen.
    if (!digit) return false;
    std::string unit = w.substr(i);
    if (unit.empty()) return true;
    // Times are counted with colons and take no unit, so "30m" is refused as a time although it is
    // accepted as a size.
    if (time) return false;
    static const char *const units[] = {"b",  "w",  "kb", "kw", "mb", "mw", "gb", "gw", "tb",   "tw",
                                        "pb", "pw", "eb", "ew", "k",  "m",  "g",  "t",  nullptr};
    return inList(units, unit.c_str());
}

// Tells whether the value can be read as the kind. The parsed numbers and flags are thrown away,
// because only the parser's verdict is wanted.
bool ofKind(const char *value, Kind kind) {
    std::string v = trimmed(value);
    switch (kind) {
        case K_ANY:
            return true;
        case K_INT: {
            long long n;
            return config_parse_int64(v.c_str(), n);
        }
        case K_BOOL: {
            bool b;
            return config_parse_bool(v.c_str(), b);
        }
        case K_TIME:
        case K_SIZE: {
            // A limit is "hard" or "hard,soft". With no comma, find gives npos and substr(0, npos)
            // is the whole text. Each half is trimmed again, so "10mb, 8mb" passes, while "10mb,"
            // fails because limitWord refuses an empty word.
            size_t comma = v.find(',');
            std::string hard = trimmed(v.substr(0, comma).c_str());
            if (!limitWord(hard, kind == K_TIME)) return false;
            return comma == std::string::npos ||
                   limitWord(trimmed(v.substr(comma + 1).c_str()), kind == K_TIME);
        }
        case K_INT_LIST: {
            SimpleVector<string> words = config_split_list(v.c_str());
            // One word that is no integer refuses the whole list; a list without words passes.
            for (int k = 0; k < words.size(); k++) {
                long long n;
                if (!config_parse_int64(words[k].c_str(), n)) return false;
            }
            return true;
        }
    }
    return true;
}

// The wording is made to follow "is not" in the warning built by config_check, as in "is not an
// integer".
const char *kindName(Kind k) {
    switch (k) {
        case K_INT:
            return "an integer";
        case K_BOOL:
            return "true or false";
        case K_TIME:
            return "a time limit";
        case K_SIZE:
            return "a size limit";
        case K_INT_LIST:
            return "a list of integers";
        default:
            return "valid";
    }
}

}  // namespace

bool config_known_keyword(const char *keyword) {
    if (!keyword || !*keyword) return false;
    std::string k = keyword;
    // A keyword may carry a bracketed part, which is cut off before the lookup: START_CLASS[abc]
    // is looked up as START_CLASS.
    size_t bracket = k.find('[');
    if (bracket != std::string::npos) k = k.substr(0, bracket);
    int nc = 0, nm = 0;
    // Asking the two classes for their own tables means that a typed setting added there is known
    // here without a second entry.
    const ZvCluster::Row *cluster = ZvCluster::rows(&nc);
    const ZvMachineConfig::Row *machine = ZvMachineConfig::rows(&nm);
    if (inRows(cluster, nc, k.c_str()) || inRows(machine, nm, k.c_str())) return true;
    for (const char *o : kOtherKeywords)
        if (strcasecmp(o, k.c_str()) == 0) return true;
    // A machine's keys may be given once for all machines as settings (CLASS = ...).
    return isLogSetting(k) || inList(kMachineKeys, k.c_str());
}

bool config_known_stanza_key(int type, const char *key) {
    if (!key) return false;
    switch (type) {
        case STANZA_MACHINE:
            // Going through config_known_keyword lets a machine stanza also take bracketed
            // keywords and log settings such as SCHEDD_LOG.
            return inList(kMachineKeys, key) || config_known_keyword(key);
        case STANZA_CLASS:
            return inList(kClassKeys, key);
        case STANZA_USER:
            return inList(kUserKeys, key);
        case STANZA_GROUP:
            return inList(kGroupKeys, key);
        case STANZA_ADAPTER:
            return inList(kAdapterKeys, key);
        case STANZA_CLUSTER:
            return inList(kClusterKeys, key);
        default:
            // Features, pools and networks carry what their users give them.
            return true;
    }
}

namespace {

// The findings of one check, told in the order of the files and of their lines.
struct Finding {
    // file is the number rank gave to path. Sorting uses that number, and path is kept for the
    // warning itself.
    int file, line;
    std::string path, text;
};

}  // namespace

void config_check(ConfigFile &cf) {
    std::vector<Finding> found;
    std::vector<std::string> files;  // in the order they were read
    // Answers the position of a path in files and appends a path it has not seen, so the order of
    // the first calls fixes the order of the files in the result.
    auto rank = [&files](const std::string &path) {
        for (size_t k = 0; k < files.size(); k++)
            if (files[k] == path) return static_cast<int>(k);
        files.push_back(path);
        return static_cast<int>(files.size() - 1);
    };
    // Formats into a fixed buffer, so a message longer than 1023 characters is cut and never
    // overruns it. The arguments must match fmt as they would for printf, since they are passed on
    // unchanged.
    auto add = [&](const char *path, int line, const char *fmt, auto... args) {
        char buf[1024];
        snprintf(buf, sizeof buf, fmt, args...);
        found.push_back({rank(path), line, path, buf});
    };
    // Files are numbered before anything is checked. Otherwise the first finding would fix the
    // order: with settings read from A and then B, a finding in B's settings followed by one in
    // A's stanzas would put B ahead of A.
    for (const ConfigSetting &s : cf.settings()) rank(s.file.c_str());
    for (const auto &st : cf.allStanzas()) rank(st->file().c_str());
    // A class list entry the machines take otherwise than it reads: a name with a bad count, or a
    // count parted from its name.
    auto classList = [&](const char *path, int line, const char *value, const char *where) {
        SimpleVector<string> words = config_split_list(value);
        for (int k = 0; k < words.size(); k++) {
            RunClassConfig rc;
            // The message below prints rc after parse has failed, so parse must leave in it the
            // name and count that will be used. Each bad word gets its own finding, and all of
            // them carry the same line.
            if (RunClassConfig::parse(words[k], rc)) continue;
            add(path, line,
                "\"%s\" in the class list of %s is not a class name or name(number) with a number above 0; "
                "it is taken as class \"%s\" with %d initiators",
                words[k].c_str(), where, rc.name.c_str(), rc.count);
        }
    };
    for (const ConfigSetting &s : cf.settings()) {
        if (strcasecmp(s.keyword.c_str(), "CLASS") == 0)
            classList(s.file.c_str(), s.line, s.value.c_str(), "CLASS");
        if (strcasecmp(s.keyword.c_str(), "JOB_LIMIT_POLICY") == 0) {
            long long n = 0;
            // n means something only when the parse succeeded, hence the order of the two tests.
            // With -5 the line is reported; 0 and text that is no integer are not reported here.
            if (config_parse_int64(trimmed(s.value.c_str()).c_str(), n) && n < 0)
                add(s.file.c_str(), s.line,
                    "JOB_LIMIT_POLICY = %lld is below 0; POLLING_FREQUENCY*POLLS_PER_UPDATE is used", n);
        }
        if (strcasecmp(s.keyword.c_str(), "MAIL_PROGRAM") == 0) {
            std::string prog = trimmed(s.value.c_str());
            // Only the first word is the program: "/usr/bin/mail -s note" is tested as
            // "/usr/bin/mail". An empty setting leaves prog empty and is passed over.
            prog = prog.substr(0, prog.find_first_of(" \t"));
            struct stat st;
            // The file type is tested as well as the permission, because a directory can carry
            // execute permission too. access answers for the real user of the process running this
            // check.
            if (!prog.empty() &&
                (stat(prog.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(prog.c_str(), X_OK) != 0))
                add(s.file.c_str(), s.line,
                    "MAIL_PROGRAM %s is not a program that can be run; no mail is sent", prog.c_str());
        }
        // An unknown name that the configuration refers to elsewhere is not reported, since it
        // takes effect through the line that uses it.
        if (config_known_keyword(s.keyword.c_str()) || cf.referenced(s.keyword.c_str())) continue;
        add(s.file.c_str(), s.line, "\"%s\" is not a keyword of this system; the line has no effect",
            s.keyword.c_str());
    }
    for (const auto &st : cf.allStanzas()) {
        for (const Stanza::Entry &e : st->entries()) {
            if (!config_known_stanza_key(st->type(), e.key.c_str())) {
                add(st->file().c_str(), e.line,
                    "\"%s\" is not a key of a %s stanza; it has no effect in stanza \"%s\"", e.key.c_str(),
                    stanza_type_name(st->type()), st->label().c_str());
                // An unknown key gets this one finding; testing the value of a key that is not
                // used would tell nothing more.
                continue;
            }
            // Here class holds a machine's class list, so its words are checked one by one. It has
            // no entry in kKinds, so the loop below adds no second finding for it.
            if (st->type() == STANZA_MACHINE && strcasecmp(e.key.c_str(), "class") == 0) {
                std::string where = "machine \"" + std::string(st->label().c_str()) + "\"";
                classList(st->file().c_str(), e.line, e.value.c_str(), where.c_str());
            }
            for (const KeyKind &k : kKinds) {
                if (strcasecmp(k.key, e.key.c_str()) != 0) continue;
                // For example, max_idle set to many in a user stanza is of kind K_INT and fails to
                // parse, so the warning says that "many" is not an integer and that the default
                // "-1" is taken.
                if (!ofKind(e.value.c_str(), k.kind))
                    add(st->file().c_str(), e.line,
                        "\"%s\" is not %s; %s of stanza \"%s\" takes the default \"%s\"", e.value.c_str(),
                        kindName(k.kind), e.key.c_str(), st->label().c_str(), k.dflt);
                break;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Finding &a, const Finding &b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    // The text goes in as an argument to "%s" because it quotes the configuration, where a percent
    // sign would otherwise be read as a format. Adding the warnings last also keeps cf unchanged
    // while its settings and stanzas are walked.
    for (const Finding &f : found) cf.addWarning(f.path.c_str(), f.line, "%s", f.text.c_str());
}
