/*
 * Builds multi-cluster records, from defaults or from a stanza, links them to remote clusters and
 * maps their fields to stream attributes. Both constructors end up with an associations list on
 * which the record holds one reference until its destructor. associate() fills that list in the
 * program, while decoding fills the same list through the attribute table, so the list object
 * stays the same for the record's whole life.
 */
#include "config/ZvMCluster.h"

#include <strings.h>

#include "config/Stanza.h"
#include "model/core/ContextAttrAccess.h"

namespace {

// Host names are compared without regard to letter case, and a null host is in no list.
bool holds_host(const Vector<string> &l, const char *host) {
    if (!host) return false;
    for (int k = 0; k < l.size(); k++)
        if (strcasecmp(l[k].c_str(), host) == 0) return true;
    return false;
}

Vector<string> list_of(const Stanza &s, const char *key) {
    Vector<string> v;
    v.insert(s.getList(key));
    return v;
}

}  // namespace

ZvMCluster *(*ZvMCluster::_allocFcn)() = nullptr;

// Gives the program's own subclass once registerAlloc() has been called, else a plain record, so
// code that creates records should come here rather than use new.
ZvMCluster *ZvMCluster::allocate() { return _allocFcn ? _allocFcn() : new ZvMCluster(); }

ZvMCluster::ZvMCluster()
    : inbound_schedd_port(9605),
      secure_schedd_port(0),
      local(0),
      flag(0),
      secure_sockets(0),
      associations(new ContextList<ZvMClusterUsage>()) {
    // The list holds its usage records by reference; others may hold them too.
    associations->ownsElements = 0;
    // This is the record's own reference on the list; the destructor gives it back with rel_ref.
    associations->get_ref(nullptr);
}

// Delegates first, so the associations list exists and flag is 0 before the stanza is read. A key
// the stanza lacks gets the default given here, for instance port 9605 for inbound_schedd_port.
ZvMCluster::ZvMCluster(const Stanza &s) : ZvMCluster() {
    name = s.label();
    init(name);
    inbound_schedd_port = s.getInt("inbound_schedd_port", 9605);
    secure_schedd_port = s.getInt("secure_schedd_port", 0);
    local = s.getBool("local", false) ? 1 : 0;
    inbound_hosts = list_of(s, "inbound_hosts");
    outbound_hosts = list_of(s, "outbound_hosts");
    include_users = list_of(s, "include_users");
    exclude_users = list_of(s, "exclude_users");
    include_groups = list_of(s, "include_groups");
    exclude_groups = list_of(s, "exclude_groups");
    include_classes = list_of(s, "include_classes");
    exclude_classes = list_of(s, "exclude_classes");
    multicluster_security = s.getString("multicluster_security");
    ssl_cipher_list = s.getString("ssl_cipher_list");
    ssl_library_path = s.getString("ssl_library_path");
    secure_sockets = s.getBool("secure_sockets", false) ? 1 : 0;
}

ZvMCluster::~ZvMCluster() { associations->rel_ref(nullptr); }

// The type is tested before the conversion, so a key that is not a text never matches, whatever it
// would convert to.
bool ZvMCluster::matches(Element *k) {
    string s;
    return k && k->type() == ZV_STRING_TYPE && k->to_string(s) == name;
}

// The usage takes its own reference on the remote record, and the list keeps the usage. The
// pointer returned is for immediate use; a caller that keeps it beyond this record needs a
// reference of its own.
ZvMClusterUsage *ZvMCluster::associate(ZvMCluster *remote, const Vector<string> &inbound,
                                       const Vector<string> &outbound) {
    ZvMClusterUsage *u = ZvMClusterUsage::allocate();
    u->cluster(remote);
    u->inbound = inbound;
    u->outbound = outbound;
    associations->append(u);
    return u;
}

bool ZvMCluster::isInbound(const char *host) const { return holds_host(inbound_hosts, host); }
bool ZvMCluster::isOutbound(const char *host) const { return holds_host(outbound_hosts, host); }

namespace {

// The associations are decoded into the record's own list; a peer does not decide who owns its
// usage records.
Element *get_associations(Context *c) { return static_cast<ZvMCluster *>(c)->associations; }
// Accepts nothing but the list that get_associations handed out: the test is on identity, so an
// equal but separate list is refused and the record keeps its own. Ownership is reset each time
// because the list must go on holding its elements by reference.
bool set_associations(Context *c, Element *e) {
    ZvMCluster *m = static_cast<ZvMCluster *>(c);
    if (e != m->associations) return false;
    m->associations->ownsElements = 0;
    return true;
}

// A field is streamed through its row here, so a new field that peers should see needs a row as
// well as a member.
const ContextAttr kMClusterAttrs[] = {
    ZV_ATTR(ZV_MC_NAME, &ZvMCluster::name),
    ZV_ATTR(ZV_MC_INBOUND_PORT, &ZvMCluster::inbound_schedd_port),
    ZV_ATTR(ZV_MC_LOCAL, &ZvMCluster::local),
    ZV_ATTR(ZV_MC_INBOUND_HOSTS, &ZvMCluster::inbound_hosts),
    ZV_ATTR(ZV_MC_OUTBOUND_HOSTS, &ZvMCluster::outbound_hosts),
    ZV_ATTR(ZV_MC_INCLUDE_USERS, &ZvMCluster::include_users),
    ZV_ATTR(ZV_MC_EXCLUDE_USERS, &ZvMCluster::exclude_users),
    ZV_ATTR(ZV_MC_INCLUDE_GROUPS, &ZvMCluster::include_groups),
    ZV_ATTR(ZV_MC_EXCLUDE_GROUPS, &ZvMCluster::exclude_groups),
    ZV_ATTR(ZV_MC_INCLUDE_CLASSES, &ZvMCluster::include_classes),
    ZV_ATTR(ZV_MC_EXCLUDE_CLASSES, &ZvMCluster::exclude_classes),
    ZV_ATTR(ZV_MC_SECURE_PORT, &ZvMCluster::secure_schedd_port),
    ZV_ATTR(ZV_MC_SECURITY, &ZvMCluster::multicluster_security),
    ZV_ATTR(ZV_MC_SSL_CIPHERS, &ZvMCluster::ssl_cipher_list),
    ZV_ATTR(ZV_MC_FLAG, &ZvMCluster::flag),
    ZV_ATTR(ZV_MC_SECURE_SOCKETS, &ZvMCluster::secure_sockets),
    {ZV_MC_ASSOCIATIONS, "ZV_MC_ASSOCIATIONS", &get_associations, &set_associations, 0, 0, &get_associations},
};

}  // namespace

// The row count comes from the array itself, so adding a row needs no change here.
const ContextAttrTable ZvMCluster::attr_table = {kMClusterAttrs,
                                                 sizeof(kMClusterAttrs) / sizeof(kMClusterAttrs[0]), nullptr};
