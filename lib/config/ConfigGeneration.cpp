/*
 * Builds one generation of the configuration and answers lookups in it. load and loadText both
 * parse into files_, expand macros after each text, and end in finish, which adds the default
 * stanzas, configures the cluster record and makes the local machine's record. Afterwards machine
 * and registerStanza add records on demand, each list under its own mutex, while the files'
 * stanzas are read without one.
 */
#include "config/ConfigGeneration.h"

#include <strings.h>
#include <sys/time.h>

#include <cctype>

#include "config/ConfigCheck.h"
#include "log/dprintf.h"

ConfigGeneration::ConfigGeneration() : cluster_(new ZvCluster()), local_(nullptr), number_(0) {
    cluster_->get_ref("ConfigGeneration");
}

ConfigGeneration::~ConfigGeneration() {
    // A holder that took its own reference keeps the record past the generation.
    cluster_->rel_ref("ConfigGeneration");
}

int ConfigGeneration::load(const char *config_path, const char *local_host) {
    files_.holdFindings();
    if (files_.read(config_path) < 0) {
        files_.tellFindings();
        return -1;
    }
    // Macros are expanded before ADMIN_FILE is looked up, so the name may itself be written with
    // macros.
    files_.expandMacros();
    if (const ConfigSetting *a = files_.setting("ADMIN_FILE")) {
        string path = config_unquote(a->value.c_str());
        if (!path.empty() && path[0] != '/') {
            // A relative name is taken from the configuration file's directory.
            string dir(config_path);
            int slash = dir.rfind('/');
            // With /etc/zv/main.cfg and ADMIN_FILE = admin.cfg, slash is 7 and the path becomes
            // /etc/zv/admin.cfg. A configuration file named without a slash leaves the path as it
            // is.
            path = (slash >= 0 ? dir.substr(0, slash + 1) : string("")) + path;
        }
        if (!path.empty()) {
            files_.read(path.c_str());
            files_.expandMacros();
        }
    }
    finish(local_host);
    return 0;
}

void ConfigGeneration::loadText(const char *config_text, const char *admin_text, const char *local_host) {
    files_.holdFindings();
    files_.readText(config_text, "Zelva_config");
    files_.expandMacros();
    if (admin_text) {
        files_.readText(admin_text, "Zelva_admin");
        files_.expandMacros();
    }
    finish(local_host);
}

void ConfigGeneration::finish(const char *local_host) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    read_seconds_ = static_cast<int>(now.tv_sec);
    read_microseconds_ = static_cast<int>(now.tv_usec);
    // Every type has a "default" stanza, so a lookup that falls back to it always finds one.
    for (int t = 0; t < STANZA_TYPE_COUNT; t++)
        if (!files_.stanza("default", t)) files_.addStanza("default", t);
    // The loop above has to run first, so that there is a default stanza of each type to link to.
    files_.linkDefaults();
    cluster_->configure(files_);
    local_host_ = local_host ? local_host : "";
    local_ = machine(local_host_.c_str());
    config_check(files_);
    files_.tellFindings();
}

// Three passes, strictest first, so an exact label wins over an earlier stanza that differs only
// in case. Host node1.a can still find label NODE1 or node1.b in the last pass.
Stanza *ConfigGeneration::machineStanza(const char *host) const {
    if (!host || !*host) return nullptr;
    std::vector<Stanza *> all = files_.stanzas(STANZA_MACHINE);
    for (Stanza *s : all)
        if (!s->isDefault() && s->label() == host) return s;
    for (Stanza *s : all)
        if (!s->isDefault() && strcasecmp(s->label().c_str(), host) == 0) return s;
    string h(host);
    string short_host = h.find('.') > 0 ? h.substr(0, h.find('.')) : h;
    for (Stanza *s : all) {
        if (s->isDefault()) continue;
        string l = s->label();
        string short_label = l.find('.') > 0 ? l.substr(0, l.find('.')) : l;
        if (strcasecmp(short_label.c_str(), short_host.c_str()) == 0) return s;
    }
    return nullptr;
}

ZvMachineConfig *ConfigGeneration::machine(const char *host) {
    // No name is the empty name, so asking again finds the record made the first time.
    if (!host) host = "";
    std::string key(host);
    for (char &ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // Held from the lookup until the new record is indexed, so two threads asking for the same
    // machine cannot both build it.
    std::lock_guard<std::mutex> hold(machines_lock_);
    auto found = machine_index_.find(key);
    if (found != machine_index_.end()) return found->second;
    Stanza *s = machineStanza(host);
    const Stanza *use = s ? s : files_.stanza("default", STANZA_MACHINE);
    // The records are allocated one by one, so pointers handed out earlier stay valid when the
    // vector grows.
    machines_.push_back(std::make_unique<ZvMachineConfig>());
    machines_.back()->configure(files_, use, host);
    machine_index_[key] = machines_.back().get();
    return machines_.back().get();
}

Stanza *ConfigGeneration::registeredStanza(const char *label, int type) {
    if (!label) return nullptr;
    std::lock_guard<std::mutex> hold(registered_lock_);
    for (const auto &s : registered_)
        if (s->type() == type && s->label() == label) return s.get();
    return nullptr;
}

Stanza *ConfigGeneration::registerStanza(const char *label, int type) {
    if (!label) return nullptr;
    if (Stanza *s = files_.stanza(label, type)) return s;
    // The search and the append share one lock, so a stanza is not registered twice. The search is
    // written out because registeredStanza takes the same non-recursive mutex.
    std::lock_guard<std::mutex> hold(registered_lock_);
    for (const auto &s : registered_)
        if (s->type() == type && s->label() == label) return s.get();
    registered_.push_back(std::make_unique<Stanza>(label, type, "", 0));
    Stanza *s = registered_.back().get();
    s->setDefaults(files_.stanza("default", type));
    return s;
}

std::vector<Stanza *> ConfigGeneration::registered(int type) {
    std::vector<Stanza *> out;
    std::lock_guard<std::mutex> hold(registered_lock_);
    for (const auto &s : registered_)
        if (s->type() == type) out.push_back(s.get());
    return out;
}
