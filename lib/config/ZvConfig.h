// A program's configuration record, and the library's access to the configuration in force:
// the cluster record, the stanzas, the machine records and the settings.
//
// The configuration is read by ZvConfig::load (start-up) and read again by ZvConfig::reread
// (SIGHUP); each reading is a new generation, numbered by global_config_count. The process
// framework holds the configuration lock exclusively while it re-reads and shared while a thread
// uses what these calls return. A pointer into one generation stays valid while the thread holds
// the lock shared, or holds the generation itself (ConfigHold); code that holds neither must not
// keep what these calls return.
#ifndef ZV_CONFIG_ZVCONFIG_H
#define ZV_CONFIG_ZVCONFIG_H

#include <atomic>
#include <memory>
#include <vector>

#include "config/ConfigContext.h"
#include "config/Stanza.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ConfigGeneration;
class ZvCluster;
class ZvMachineConfig;

class ZvConfig : public ConfigContext {
public:
    ZvConfig();
    ~ZvConfig() override {}

    // insert hands the element to do_insert and then releases it, whatever do_insert answers.
    bool insert(ZV_Specification spec, Element *e) override;
    Element *fetch(ZV_Specification) override { return nullptr; }
    Element *fetch(const char *name) override { return Context::fetch(name); }

    // Whether this record belongs to the configuration in force.
    virtual bool isCurrent() { return generation_ == global_config_count; }
    virtual bool inUse() { return display_ref() > 1; }
    virtual bool reInit() { return true; }
    virtual bool merge(ZvConfig *) { return true; }
    virtual Context *getDynamicMachine() { return nullptr; }
    virtual bool isUptoDate() { return false; }
    virtual void saveConfigFileStatus() {}
    virtual void processDevoda(ZvCluster *, void *) {}
    int generation() const { return generation_; }

    // --- the configuration in force ---

    // The path of the configuration file: ZELVA_CONFIG, else the built-in default.
    static string configPath();
    // This host's name as the configuration knows it: ZELVA_HOSTNAME, else the system's name.
    static string localHostName();
    // Reads the configuration and puts it in force. -1 (the old one stays) when the
    // configuration file cannot be read; else the number of bad lines reported.
    static int load(const char *path = nullptr);
    static int reread();
    // Puts a generation in force (tests build one from texts); takes it over. The one it replaces
    // goes once no ConfigHold keeps it. A caller that holds a generation holds the new one from then
    // on (what it read before stays alive until its hold ends).
    static void install(ConfigGeneration *g);
    // The generation this thread holds (ConfigHold), else the one in force.
    static ConfigGeneration *current();
    // A reference that keeps that generation alive; null before the first load.
    static std::shared_ptr<ConfigGeneration> pin();
    // The generation in force, whatever the thread holds.
    static std::shared_ptr<ConfigGeneration> inForce();

    // The cluster record of ZvConfig::current(): reads follow the generation in force, or the one
    // the thread holds, so the record a reader is given is never one a re-read has freed under it.
    class ClusterInForce {
    public:
        ZvCluster *get() const;
        operator ZvCluster *() const { return get(); }
        ZvCluster *operator->() const { return get(); }
        ZvCluster &operator*() const { return *get(); }
    };

    // Read by every thread (is this record of the generation in force?) while a re-read counts on.
    static std::atomic<int> global_config_count;
    static ClusterInForce this_cluster;
    static int categories;

    // The stanza of that name and type, else the type's "default" stanza (which always exists
    // once a configuration is in force); null only before the first load.
    static Stanza *find_stanza(const string &name, int type);
    static Stanza *find_stanza(const char *name, int type) {
        return find_stanza(string(name ? name : ""), type);
    }
    // The stanzas of a kind, "default" left out, in label order.
    static std::vector<Stanza *> select_tree(int type);
    // Registers a name as a stanza of a type (features 4, pools 8) when the configuration in force
    // has none of that name. The stanza belongs to the configuration generation: it stays valid
    // until the next re-read and is not reference counted, so there is nothing to release. Null
    // before the first load.
    static Stanza *add_stanza(const string &name, int type);
    static void add_stringlist(const SimpleVector<string> &names, int type);
    static void add_intlist(const SimpleVector<int> &numbers, int type);
    // The same for the names (a text or an array of texts) or numbers (an integer or an array of
    // integers) an element holds; an element of another kind registers nothing.
    static void add_stringlist(Element *e, int type);
    static void add_intlist(Element *e, int type);
    static bool isHybrid(int) { return false; }

    // Appends the texts (or integers) an element holds to a list; false, with the list unchanged,
    // for none or an element of another kind.
    static bool insert_stringlist(Element *e, Vector<string> &out);
    static bool insert_intlist(Element *e, Vector<int> &out);

    // The machine records.
    static ZvMachineConfig *localMachine();
    static ZvMachineConfig *machine(const char *host);

    // Log lines of the B-tree settings (the trees' shape is fixed).
    static void print_CM_btree_info();
    static void print_SCHEDD_btree_info();
    static void print_MASTER_btree_info();
    static void print_STARTD_btree_info();

private:
    int generation_;
};

// The value of a setting of this machine (its stanza, else the configuration file), as a copy the
// caller frees with free(); null when it is not set.
char *param(const char *keyword);
// Whether the setting has that value, letter case ignored.
bool param_has_value_ic(const char *keyword, const char *value);

#endif
