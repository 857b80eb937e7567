// The multi-cluster record: one per "type = cluster" stanza of the administration file. The
// local cluster's record also lists the remote clusters it is associated with, each through a
// usage record (ZvMClusterUsage) naming the remote record and its inbound and outbound daemons.
//
// Stream form: the attributes ZV_MC_* (the local SSL library path stays at home) and the
// associations as one list of usage records, each carrying its remote record whole. The compact
// form (routeFastPath) is the same tagged form.
#ifndef ZV_CONFIG_ZVMCLUSTER_H
#define ZV_CONFIG_ZVMCLUSTER_H

#include "config/StreamedConfig.h"
#include "config/ZvConfig.h"
#include "config/ZvMClusterUsage.h"
#include "model/core/ContextList.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Stanza;

class ZvMCluster : public StreamedConfig {
public:
    ZvMCluster();
    explicit ZvMCluster(const Stanza &s);
    ~ZvMCluster() override;

    int sub_type() const override { return ZV_MCLUSTER_TYPE; }
    using Element::type_name;
    const char *type_name() const override { return "ZvMCluster"; }

    // The compact form is the tagged one.
    bool routeFastPath(ZvStream &s) override { return Context::route(s); }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // In lists the record is held through its reference count.
    void incr_ref() override { get_ref(nullptr); }
    void decr_ref() override { rel_ref(nullptr); }
    Element *key() override { return Element::allocate_string(name); }
    bool matches(Element *k) override;
    string getMyName() override { return name; }

    // The program's own subclass for every decoded or created record.
    static ZvMCluster *(*_allocFcn)();
    static void registerAlloc(ZvMCluster *(*fn)()) { _allocFcn = fn; }
    static ZvMCluster *allocate();

    string name;
    int inbound_schedd_port;
    int secure_schedd_port;
    int local;  // 1 for this cluster's own record
    int flag;   // marker of an association; 0 ones go into cluster query answers
    Vector<string> inbound_hosts;
    Vector<string> outbound_hosts;
    Vector<string> include_users, exclude_users;
    Vector<string> include_groups, exclude_groups;
    Vector<string> include_classes, exclude_classes;
    string multicluster_security;
    string ssl_cipher_list;
    string ssl_library_path;
    int secure_sockets;  // the record asks for secure sockets

    // The remote clusters this record is associated with (for the local record). The list holds a
    // reference on each usage record, and each usage record one on its remote record.
    ContextList<ZvMClusterUsage> *associations;
    // Adds an association with a remote record; the usage lists are copied.
    ZvMClusterUsage *associate(ZvMCluster *remote, const Vector<string> &inbound,
                               const Vector<string> &outbound);

    bool isInbound(const char *host) const;
    bool isOutbound(const char *host) const;
};

#endif
