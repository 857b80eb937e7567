// zvextCPD: machine and adapter stanzas for the administration file, from the cluster technology's
// peer domain, or from the local machine when there is no domain or no such technology here.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>

#include "common/ClusterTechCalls.h"
#include "common/CmdFrame.h"
#include "config/HostsFile.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "fwork/ApiProcess.h"
#include "log/Catalog.h"
#include "util/zvversion.h"

namespace {

// Prints stanzas for a cluster's machines and their adapters on standard output, with warnings and
// errors on standard error. The main routine loads two libraries at run time, opens a session
// through them, and fills a list of machines, each with its own list of adapters. Only after the
// session has ended are entries that cannot be written dropped, the remaining stanza fields
// derived and the result printed. The call table filled while loading is shared by the query code,
// so nothing may go through it until loading has returned 0. The exit status tells which step
// failed, and some nonzero values still come with output.
const char *const kProgram = "zvextCPD";

// A catalog message of set 40, the program name its first argument.
void msg(FILE *to, int number, const char *deflt, ...) {
    // The format comes from the catalog at run time, so the compiler cannot check the arguments
    // against it. The defaults use numbered arguments such as %2$s, which lets a catalog text
    // reorder them; a caller must therefore keep the position and type of each argument when it
    // changes a message.
    const char *fmt = Catalog::process().text(40, number, deflt);
    va_list ap;
    va_start(ap, deflt);
    vfprintf(to, fmt, ap);
    va_end(ap);
}

const char kUsage[] = "%1$s: Usage: zvextCPD [ -H | -? | -v | [ -m ] [ -a adapter_name ] ]\n";
const char kHelp[] =
    "%1$s: Usage: zvextCPD [ -H | -? | -v | [ -m ] [ -a adapter_name ] ]\n\t -H : display long help "
    "information.\n\t -? : display usage.\n\t -v : display version number.\n\t -m : generate only machine "
    "stanzas.\n\t -a : the adapter name to use for the machine stanza\n\n\tThis command extracts information "
    "for "
    "the machine and adapter stanzas from the\n\tcurrently active Cindral Peer Domain.\n\n";

// The first group of fields is filled by queryAdapters and the second by derive. A derived string
// left empty means that its line is omitted when the stanza is printed, so optional values need no
// separate flag.
struct myAdapter {
    // From the query.
    std::string name, ip_address, device_name;
    unsigned device_subtype = 0;
    // -1 marks an adapter for which no logical ID was reported; 0 is an ordinary value and is
    // printed.
    long long logical_id_value = -1;
    long long network_id_value = 0;
    // Derived.
    std::string stanza, adapter_name, network_type, interface_address, interface_name, logical_id,
        adapter_type, kcs_type, device_driver_name, network_id;
};

// node_name stays the name used for the query, while stanza is the heading to print: it starts as
// node_name and becomes an interface name when an adapter matches the -a option, which also sets
// found. The other strings are lists or values that derive gathers from the adapters.
struct myMachine {
    std::string node_name, stanza, adapter_stanzas, aliases, multilink_address, switch_adapters;
    std::list<myAdapter> adapters;
    bool found = false;
};

// Every pointer is null until loadLibraries stores the address it looked up. It returns 0 only
// when all of them are set, which is why the callers do not test them one by one.
struct Calls {
    vq_start_session_fn start_session = nullptr;
    vq_query_p_select_bp_fn query = nullptr;
    vq_free_response_fn free_response = nullptr;
    vq_end_session_fn end_session = nullptr;
    vu_get_cluster_info_fn cluster_info = nullptr;
    vu_get_error_fn get_error = nullptr;
    vu_rel_error_fn rel_error = nullptr;
    vu_get_errmsg_fn get_errmsg = nullptr;
    vu_rel_errmsg_fn rel_errmsg = nullptr;
} calls;

// Index 0 is the library of session and query calls, index 1 that of cluster information and error
// texts; the lib field in loadLibraries uses the same numbers. The handles are kept open for the
// life of the process because the pointers in calls lead into them.
void *handles[2] = {nullptr, nullptr};

// A library runs as whoever runs this command (root, as a rule): only one that root owns, in a
// directory root owns, that no one else may change, is loaded.
bool trusted(const std::string &path, std::string &why) {
    // Fills why only when it returns false, so the caller can put the reason in its message. stat
    // follows symbolic links, so what is judged is the target and not the link itself.
    auto check = [&](const std::string &p, bool dir) -> bool {
        struct stat st;
        if (stat(p.c_str(), &st) != 0) {
            why = strerror(errno);
            return false;
        }
        if (!dir && !S_ISREG(st.st_mode)) {
            why = "not a regular file";
            return false;
        }
        if (st.st_uid != 0) {
            why = std::string(dir ? "its directory " : "") + "not owned by root";
            return false;
        }
        // Either write bit is enough to refuse: mode 0775 fails on the group bit, mode 0755
        // passes.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = std::string(dir ? "its directory is" : "it is") + " writable by others than its owner";
            return false;
        }
        return true;
    };
    // Gives "/usr/lib" for "/usr/lib/x.so", "/" for "/x.so" and "." for a bare "x.so". The root
    // case needs its own branch, since cutting at position 0 would leave an empty path.
    auto dirOf = [](const std::string &p) {
        size_t s = p.rfind('/');
        return s == std::string::npos ? std::string(".") : (s == 0 ? std::string("/") : p.substr(0, s));
    };
    // The directory of the path as given is checked as well as that of the resolved file: when the
    // path is a symbolic link, whoever can write to the link's directory decides where it leads.
    if (!check(dirOf(path), true)) return false;
    char *real = realpath(path.c_str(), nullptr);
    if (!real) {
        why = strerror(errno);
        return false;
    }
    // realpath allocates its result when given a null buffer, so it is copied and freed here
    // before the last checks, which may return early.
    std::string resolved = real;
    free(real);
    return check(resolved, false) && check(dirOf(resolved), true);
}

// 0 when both libraries and every call were found; else the exit status (20 or 21).
int loadLibraries(const std::string &vq, const std::string &vu) {
    // One wanted symbol: the library it is looked up in, its exported name, and the place in calls
    // that receives the address. A new call needs a field in Calls and a row in the table below.
    struct Want {
        int lib;
        const char *name;
        void **slot;
    };
    Want wants[] = {{0, "vq_start_session_2", reinterpret_cast<void **>(&calls.start_session)},
                    {0, "vq_query_p_select_bp_1", reinterpret_cast<void **>(&calls.query)},
                    {0, "vq_free_response_1", reinterpret_cast<void **>(&calls.free_response)},
                    {0, "vq_end_session_1", reinterpret_cast<void **>(&calls.end_session)},
                    {1, "vu_get_cluster_info_1", reinterpret_cast<void **>(&calls.cluster_info)},
                    {1, "vu_get_error_1", reinterpret_cast<void **>(&calls.get_error)},
                    {1, "vu_rel_error_1", reinterpret_cast<void **>(&calls.rel_error)},
                    {1, "vu_get_errmsg_1", reinterpret_cast<void **>(&calls.get_errmsg)},
                    {1, "vu_rel_errmsg_1", reinterpret_cast<void **>(&calls.rel_errmsg)}};
    const std::string *paths[2] = {&vq, &vu};
    for (int lib = 0; lib < 2; lib++) {
        std::string why;
        // This check has to come before dlopen, because loading a library already runs its
        // initialisers.
        if (!trusted(*paths[lib], why)) {
            msg(stderr, 16,
                "%1$s: 2512-690 Unable to open the file %2$s for processing: %3$s. Verify that Cindral is "
                "installed.\n",
                kProgram, paths[lib]->c_str(), why.c_str());
            return 20;
        }
        handles[lib] = dlopen(paths[lib]->c_str(), RTLD_LAZY);
        if (!handles[lib]) {
            const char *e = dlerror();
            msg(stderr, 16,
                "%1$s: 2512-690 Unable to open the file %2$s for processing: %3$s. Verify that Cindral is "
                "installed.\n",
                kProgram, paths[lib]->c_str(), e ? e : "unknown error");
            return 20;
        }
        // The table is walked once per library and rows of the other one are skipped. The first
        // missing symbol ends the load with 21, whereas a file that is refused or cannot be opened
        // gives 20.
        for (Want &w : wants) {
            if (w.lib != lib) continue;
            // Clears any earlier error, so that the dlerror after the lookup can only concern this
            // symbol. The address is tested as well, because a symbol may exist with a null value,
            // in which case dlerror reports nothing.
            dlerror();
            *w.slot = dlsym(handles[lib], w.name);
            const char *e = dlerror();
            if (e || !*w.slot) {
                msg(stderr, 17,
                    "%1$s: 2512-691 Unable to obtain address of \"%2$s\" symbol in Cindral library %3$s: "
                    "%4$s.\n",
                    kProgram, w.name, paths[lib]->c_str(), e ? e : "no such symbol");
                return 21;
            }
        }
    }
    return 0;
}

// The library's own text for its last failure; empty when it has none.
std::string lastError() {
    // Works on the library's current error, so it is called right after the failing call, before
    // another library call can replace that error. The text is copied into the string before the
    // message and then the error handle are released.
    std::string text;
    ct_error_t err = nullptr;
    if (calls.get_error(&err) != 0 || !err) return text;
    char *m = nullptr;
    if (calls.get_errmsg(err, &m) == 0 && m) {
        text = m;
        calls.rel_errmsg(m);
    }
    calls.rel_error(err);
    return text;
}

// A number becomes decimal text and a null text becomes an empty string, so callers can assign the
// result whatever type the attribute has.
std::string textOf(const ct_attribute &a) {
    if (a.type == CT_TEXT) return a.text ? a.text : "";
    return std::to_string(a.number);
}

// A name, address or device name goes into a stanza as one word.
bool writable(const std::string &v) {
    // Refuses blanks, control characters and the characters = # " and '. Thus "en0" passes and "en
    // 0" does not. The unsigned type matters: with a signed char, bytes above 0x7f would be
    // negative and fail the first comparison. An empty string passes, as there is nothing in it to
    // refuse.
    for (unsigned char c : v)
        if (c <= ' ' || c == 0x7f || c == '=' || c == '#' || c == '"' || c == '\'') return false;
    return true;
}

// Makes a refused value fit for a message: control characters are written as hexadecimal escapes,
// so a tab appears as \x09 and cannot disturb the terminal or split the line. Other bytes are
// copied unchanged.
std::string shown(const std::string &v) {
    std::string out;
    for (unsigned char c : v) {
        if (c < ' ' || c == 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// compare limits itself to the characters s has, so a string shorter than the prefix gives false:
// "e" does not start with "en".
bool startsWith(const std::string &s, const char *p) { return s.compare(0, strlen(p), p) == 0; }

// The host name of an address: the configured hosts file alone when there is one, else the system's.
std::string nameOfAddress(const std::string &address) {
    // The cluster is null when no configuration was read, and the system's resolver is then used.
    // Once a hosts file is configured its answer is final, even when it has no name for the
    // address. An empty result means unresolved, and derive falls back to the address. The
    // resolver branch takes dotted IPv4 text only; anything else returns empty at inet_pton.
    ZvCluster *c = ZvConfig::this_cluster;
    if (c && !c->hosts_file.empty()) return HostsFile::current().nameOf(address);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return "";
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return "";
    return host;
}

// Reads a node's interfaces through the library; the exit status it sets (0, 5 or 6).
int queryAdapters(ct_session_t session, myMachine &m) {
    // The number of names is passed to the query as a literal 6, so it has to change together with
    // this list.
    static const char *names[] = {"IPAddress",     "Name",      "DeviceName",
                                  "DeviceSubType", "LogicalID", "NetworkID"};
    // The name is placed between quotes in the selection, for example NodeNameList == "node1". The
    // caller must have passed it through writable, which refuses quotes; otherwise the name could
    // end the string early.
    std::string sel = "NodeNameList == \"" + m.node_name + "\"";
    ct_response *resp = nullptr;
    unsigned count = 0;
    int rc = calls.query(session, &resp, &count, "Korr.NetworkInterface", sel.c_str(), names, 6);
    if (rc != 0) {
        msg(stderr, 8,
            "%1$s: 2512-682 Unable to query OSI \"%2$s\" for Korr.NetworkInterface data. "
            "vq_query_p_select_bp "
            "returned error code = %3$d and error message:\n%4$s\n",
            kProgram, m.node_name.c_str(), rc, lastError().c_str());
        return 5;
    }
    int status = 0;
    // A query can succeed as a call and still carry an error in its first row, hence the second
    // test. No rows at all is no error: the machine simply has no adapters and the status stays 0.
    if (count > 0 && resp[0].error_number != 0) {
        msg(stderr, 9,
            "%1$s: 2512-683 Unable to query OSI \"%2$s\" for Korr.NetworkInterface data. "
            "vq_query_p_select_bp "
            "returned successfully but retrieved data contains error code = %3$d and error message:\n%4$s\n",
            kProgram, m.node_name.c_str(), resp[0].error_number,
            resp[0].error_message ? resp[0].error_message : "");
        status = 6;
    } else {
        for (unsigned i = 0; i < count; i++) {
            myAdapter a;
            // Attributes are matched by name, not by position, so their order in the row does not
            // matter. One that is absent leaves the field at its initial value, for instance -1
            // for the logical ID.
            for (unsigned k = 0; k < resp[i].attribute_count; k++) {
                const ct_attribute &at = resp[i].attributes[k];
                std::string n = at.name ? at.name : "";
                if (n == "IPAddress")
                    a.ip_address = textOf(at);
                else if (n == "Name")
                    a.name = textOf(at);
                else if (n == "DeviceName")
                    a.device_name = textOf(at);
                else if (n == "DeviceSubType")
                    a.device_subtype = static_cast<unsigned>(at.number);
                else if (n == "LogicalID")
                    a.logical_id_value = at.number;
                else if (n == "NetworkID")
                    a.network_id_value = at.number;
            }
            m.adapters.push_back(a);
        }
    }
    // Freed only here because the error message above still points into the response. The adapters
    // hold copies, so they outlive it.
    calls.free_response(resp);
    return status;
}

// Expects machines that dropUnwritable has already gone through. The first loop fills in each
// adapter and may change the machine's heading; the second builds the lists that depend on the
// final heading.
void derive(myMachine &m, const std::string &wanted) {
    m.stanza = m.node_name;
    for (myAdapter &a : m.adapters) {
        a.interface_address = a.ip_address;
        a.interface_name = nameOfAddress(a.interface_address);
        if (a.interface_name.empty()) {
            msg(stderr, 11,
                "%1$s: 2512-685 Unable to convert interface address \"%2$s\" to name in OSI \"%3$s\". Using "
                "unconverted interface address as the name.\n",
                kProgram, a.interface_address.c_str(), m.node_name.c_str());
            a.interface_name = a.interface_address;
        }
        a.stanza = a.interface_name;
        a.adapter_name = a.name;
        // The name has to match exactly, so "en" does not select "en0". If several adapters match,
        // the last one gives the heading.
        if (!wanted.empty() && a.adapter_name == wanted) {
            m.stanza = a.interface_name;
            m.found = true;
        }
        // The type is judged by the prefix of the adapter name alone: "en0" and "eth1" give
        // ethernet, "sn0" gives switch, and a name such as "lo0" ends as unknown. The tests that
        // follow look at the same prefix again.
        const std::string &n = a.adapter_name;
        if (startsWith(n, "en") || startsWith(n, "eth"))
            a.network_type = "ethernet";
        else if (startsWith(n, "tr"))
            a.network_type = "token_ring";
        else if (startsWith(n, "kcs") || startsWith(n, "sn"))
            a.network_type = "switch";
        else if (startsWith(n, "fddi"))
            a.network_type = "fddi";
        else if (startsWith(n, "ml"))
            a.network_type = "multilink";
        else
            a.network_type = "unknown";
        if (startsWith(n, "ml")) m.multilink_address = a.interface_address;
        // Builds a list separated by commas, such as "sn0,sn1", which print later writes as the
        // multilink_list of a multilink adapter.
        if (a.network_type == "switch") {
            if (!m.switch_adapters.empty()) m.switch_adapters += ",";
            m.switch_adapters += n;
        }
        if (a.logical_id_value != -1) a.logical_id = std::to_string(a.logical_id_value);
        if (startsWith(n, "sn")) {
            // Both ends belong to the range: 9696 and 9699 are accepted, while 9695 and 9700 give
            // the unknown type and a warning. The stanza is generated either way.
            if (a.device_subtype >= 9696 && a.device_subtype <= 9699) {
                a.adapter_type = "Switch_Network_Interface_For_TFS";
            } else {
                a.adapter_type = "unknown_adapter_type";
                msg(stderr, 12,
                    "%1$s: 2512-686 Unknown DeviceSubType \"%2$u\" encountered for adapter \"%3$s\" in OSI "
                    "\"%4$s\". The adapter stanza will be generated with adapter_type=%5$s.\n",
                    kProgram, a.device_subtype, n.c_str(), m.stanza.c_str(), "unknown_adapter_type");
            }
        }
        if (startsWith(n, "kcs")) {
            a.kcs_type = "unknown_kcs_type";
            msg(stderr, 13,
                "%1$s: 2512-687 Unable to process adapters of type \"%2$s\". The adapter stanza for adapter "
                "\"%3$s\" in OSI \"%4$s\" will be generated with kcs_type=%5$s.\n",
                kProgram, "KCS", n.c_str(), m.stanza.c_str(), "unknown_kcs_type");
        }
        a.device_driver_name = a.device_name;
        if (a.device_driver_name.empty() && startsWith(n, "sn"))
            msg(stderr, 15,
                "%1$s: 2512-689 The DeviceName is missing from the returned TVQ data from the "
                "Korr.NetworkInterface for adapter \"%2$s\" with address \"%3$s\" for the OSI (machine) "
                "\"%4$s\". "
                "This may cause errors when attempting to use the adapter or load the switch table.\n",
                kProgram, a.stanza.c_str(), a.interface_address.c_str(), m.node_name.c_str());
        // Unlike the logical ID, this has no value for "not reported": an "sn" adapter always gets
        // the line, with 0 when the query gave none.
        if (startsWith(n, "sn")) a.network_id = std::to_string(a.network_id_value);
    }
    // Needs its own loop because a match on the last adapter still changes m.stanza. Say -a en0
    // matched and the stanzas are hostA for en0, hostB for en1 and hostS for sn0: adapter_stanzas
    // becomes "hostA hostB hostS", and aliases only "hostB", since the heading itself and "sn"
    // adapters are left out.
    for (myAdapter &a : m.adapters) {
        if (!m.adapter_stanzas.empty()) m.adapter_stanzas += " ";
        m.adapter_stanzas += a.stanza;
        if (a.stanza != m.stanza && !startsWith(a.adapter_name, "sn")) {
            if (!m.aliases.empty()) m.aliases += " ";
            m.aliases += a.stanza;
        }
    }
}

// Leaves out what cannot be written as a stanza word, with a warning naming it.
void dropUnwritable(std::list<myMachine> &machines) {
    // The loop header has no increment because erase already returns the next element; stepping
    // again after an erase would skip one. Leaving something out is reported on standard error but
    // does not change the exit status.
    for (auto m = machines.begin(); m != machines.end();) {
        if (!writable(m->node_name)) {
            fprintf(stderr, "%s: The machine \"%s\" is left out: its name cannot be written in a stanza.\n",
                    kProgram, shown(m->node_name).c_str());
            m = machines.erase(m);
            continue;
        }
        for (auto a = m->adapters.begin(); a != m->adapters.end();) {
            // The fields are tested in the order name, address, device name, and only the first
            // bad one is reported. field doubles as the flag that the adapter has to go.
            const char *field = nullptr;
            const std::string *value = nullptr;
            if (!writable(a->name))
                field = "name", value = &a->name;
            else if (!writable(a->ip_address))
                field = "address", value = &a->ip_address;
            else if (!a->device_name.empty() && !writable(a->device_name))
                field = "device name", value = &a->device_name;
            if (field) {
                // The machine name is printed as it is because it passed writable above; the
                // adapter name and the bad value have not, so they go through shown.
                fprintf(stderr,
                        "%s: The adapter \"%s\" of machine \"%s\" is left out: its %s \"%s\" cannot be "
                        "written in "
                        "a stanza.\n",
                        kProgram, shown(a->name).c_str(), m->node_name.c_str(), field, shown(*value).c_str());
                a = m->adapters.erase(a);
            } else {
                ++a;
            }
        }
        ++m;
    }
}

// A resolved name that would break its stanza falls back to the address, as an unresolved one does.
void keepNamesWritable(std::list<myMachine> &machines) {
    for (myMachine &m : machines)
        for (myAdapter &a : m.adapters)
            if (!writable(a.interface_name)) {
                fprintf(stderr,
                        "%s: The name \"%s\" of address \"%s\" cannot be written in a stanza; the address is "
                        "used.\n",
                        kProgram, shown(a.interface_name).c_str(), a.interface_address.c_str());
                a.interface_name = a.interface_address;
                a.stanza = a.interface_address;
            }
}

// The format is handed to printf, so it must hold exactly one %s. Skipping empty values here is
// what lets print list every possible line without conditions.
void line(const char *fmt, const std::string &v) {
    if (!v.empty()) printf(fmt, v.c_str());
}

void print(std::list<myMachine> &machines, const std::string &cluster, const std::string &id,
           const char *when, bool adapters, const std::string &wanted) {
    // There is no newline in the format because the time text from ctime_r ends with one.
    printf("\n#%s: Cluster = \"%s\" ID = \"%s\" on %s", kProgram, cluster.c_str(), id.c_str(), when);
    for (myMachine &m : machines) {
        if (!m.stanza.empty()) printf("\n%s: type = machine\n", m.stanza.c_str());
        // The warning goes to standard error, so it does not mix with stanzas redirected to a
        // file. As nothing matched, m.stanza is still the node name here.
        if (!wanted.empty() && !m.found)
            msg(stderr, 14,
                "%1$s: 2512-688 The \"-a\" parameter was specified but no adapters of type \"%2$s\" could be "
                "found "
                "for the OSI (machine) \"%3$s\". The Korr.PeerNode name is used for this machine stanza "
                "name.\n",
                kProgram, wanted.c_str(), m.stanza.c_str());
        if (adapters) line("\tadapter_stanzas = %s\n", m.adapter_stanzas);
        line("\talias = %s\n", m.aliases);
        // With -m the machine keeps its heading and alias line; only the adapter list and the
        // adapter stanzas are suppressed.
        if (!adapters) continue;
        for (myAdapter &a : m.adapters) {
            line("\n%s: type = adapter\n", a.stanza);
            line("\tadapter_name = %s\n", a.adapter_name);
            line("\tnetwork_type = %s\n", a.network_type);
            line("\tinterface_address = %s\n", a.interface_address);
            line("\tinterface_name = %s\n", a.interface_name);
            // Both lines need a multilink adapter with an address on the same machine. Each switch
            // adapter then names that address, and the multilink adapter names the switch
            // adapters, which links the two kinds of stanza in both directions.
            if (!m.multilink_address.empty()) {
                if (a.network_type == "switch") line("\tmultilink_address = %s\n", m.multilink_address);
                if (a.network_type == "multilink") line("\tmultilink_list = %s\n", m.switch_adapters);
            }
            line("\tlogical_id = %s\n", a.logical_id);
            line("\tadapter_type = %s\n", a.adapter_type);
            line("\tkcs_type = %s\n", a.kcs_type);
            line("\tdevice_driver_name = %s\n", a.device_driver_name);
            line("\tnetwork_id = %s\n", a.network_id);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    // One byte is held back from gethostname so that the buffer stays terminated even if a long
    // name is cut off. The result is used only when the configuration code gives no local name.
    char host[HOST_NAME_MAX + 1] = "";
    gethostname(host, sizeof host - 1);
    std::string localHost = ZvConfig::localHostName().c_str();
    if (localHost.empty()) localHost = host;
    setlocale(LC_ALL, "");

    // getopt returns '?' both for a real -? and for an option it does not know. Looking for -?
    // first separates them: a request for usage goes to standard output with status 0, an unknown
    // option to standard error with status 1. The scan covers all arguments, so -? wins wherever
    // it stands.
    for (int i = 0; i < argc; i++)
        if (argv[i] && strncmp(argv[i], "-?", 2) == 0) {
            msg(stdout, 1, kUsage, kProgram);
            return 0;
        }
    std::string wanted;
    bool adapters = true;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "va:H?m")) != -1) {
        switch (c) {
            case 'H':
                msg(stdout, 2, kHelp, kProgram);
                return 0;
            case 'v':
                zv_print_version(kProgram);
                return 0;
            case 'm':
                adapters = false;
                break;
            case 'a':
                wanted = optarg;
                break;
            default:
                msg(stderr, 1, kUsage, kProgram);
                return 1;
        }
    }

    // The configuration, when there is one, names the libraries and the hosts file; its reader's
    // noise is not the user's.
    CmdFrameOptions o;
    o.ascii_check = false;
    o.info_on_first_argument = false;
    CmdFrame frame(kProgram, o);
    // An argument count of 1 shows the frame only the program name, since the options have already
    // been handled above.
    frame.start(1, argv, nullptr, nullptr);
    // Set before the process object is created, so that its output meets the null printer. This
    // command's own messages are unaffected because msg writes directly to a stdio stream.
    Printer::setDefPrinter(frame.nullPrinter());
    ApiProcess::create(1);
    std::string vq = "/usr/sbin/cindral/lib/libcx_vq.so", vu = "/usr/sbin/cindral/lib/libcx_vu.so";
    // Each path is replaced on its own, so a configuration may name one library and leave the
    // other at its default.
    if (ZvCluster *cl = ZvConfig::this_cluster) {
        if (!cl->ct_vq_library.empty()) vq = cl->ct_vq_library.c_str();
        if (!cl->ct_vu_library.empty()) vu = cl->ct_vu_library.c_str();
    }

    std::list<myMachine> machines;
    int status = loadLibraries(vq, vu);
    if (status != 0) return status;

    // Kept apart from status because a nonzero status does not always mean there is nothing to
    // print: on a workstation without a cluster the status is 10 and the local machine's stanzas
    // still follow. Only stopped suppresses the output.
    bool stopped = false;
    ct_cluster_info info{};
    int rc = calls.cluster_info(&info);
    bool local = false;
    if (rc != 0) {
        msg(stderr, 3,
            "%1$s: 2512-677 Unable to obtain machine and adapter information for the current Cindral Peer "
            "Domain.\nvu_get_cluster_info utility returned an error code of %2$d when trying to determine "
            "the active "
            "cluster.\n",
            kProgram, rc);
        status = 16;
        stopped = true;
    } else if (strcmp(info.cluster_name, "IW") == 0) {
        msg(stderr, 4,
            "%1$s: 2512-678 Unable to obtain machine and adapter information for the current Cindral Peer "
            "Domain.\nvu_get_cluster_info utility returned a cluster name of %2$s indicating that this is an "
            "Independent Workstation and that no cluster has been started.\nExtracted data will contain "
            "information only for the local machine \"%3$s\".\n",
            kProgram, info.cluster_name, localHost.c_str());
        status = 10;
        local = true;
    }
    ct_session_t session = nullptr;
    // Remembers that a session is open even if a later query sets stopped, so it is still ended
    // below.
    bool haveSession = false;
    if (!stopped) {
        rc = calls.start_session(nullptr, nullptr, local ? CT_SCOPE_LOCAL : CT_SCOPE_DOMAIN, &session);
        if (rc != 0) {
            msg(stderr, 5,
                "%1$s: 2512-679 Unable to start tvq session. vq_start_session returned error code = %2$d and "
                "error "
                "message:\n%3$s\n",
                kProgram, rc, lastError().c_str());
            status = 17;
            stopped = true;
        } else {
            haveSession = true;
        }
    }
    if (!stopped) {
        // Without a domain there are no peer nodes to ask for, so the list gets a single entry
        // with the local host name. From here on both cases take the same path.
        if (local) {
            myMachine m;
            m.node_name = localHost;
            machines.push_back(m);
        } else {
            const char *attrs[] = {"Name"};
            ct_response *resp = nullptr;
            unsigned count = 0;
            rc = calls.query(session, &resp, &count, "Korr.PeerNode", nullptr, attrs, 1);
            if (rc != 0) {
                msg(stderr, 6,
                    "%1$s: 2512-680 Unable to query the active cluster for Korr.PeerNode data. "
                    "vq_query_p_select_bp "
                    "returned error code = %2$d and error message:\n%3$s\n",
                    kProgram, rc, lastError().c_str());
                status = 18;
                stopped = true;
            } else {
                if (count > 0 && resp[0].error_number != 0) {
                    msg(stderr, 7,
                        "%1$s: 2512-681 Unable to query the active cluster for Korr.PeerNode data. "
                        "vq_query_p_select_bp returned successfully but retrieved data contains error code = "
                        "%2$d "
                        "and error message:\n%3$s\n",
                        kProgram, resp[0].error_number, resp[0].error_message ? resp[0].error_message : "");
                    status = 19;
                    stopped = true;
                } else {
                    for (unsigned i = 0; i < count; i++) {
                        myMachine m;
                        for (unsigned k = 0; k < resp[i].attribute_count; k++)
                            if (resp[i].attributes[k].name && strcmp(resp[i].attributes[k].name, "Name") == 0)
                                m.node_name = textOf(resp[i].attributes[k]);
                        machines.push_back(m);
                    }
                }
                // The node names were copied and any error message printed before this, so nothing
                // refers to the response afterwards.
                calls.free_response(resp);
            }
        }
    }
    if (!stopped)
        for (myMachine &m : machines) {
            if (!writable(m.node_name)) continue;  // left out below; its name would break the query too
            // A failure on one machine does not stop the others, and that machine is still printed
            // with whatever was read. The last failure decides the status: results 5, 0 and 6
            // leave 6, and a failure also replaces the 10 of a local run.
            int s = queryAdapters(session, m);
            if (s) status = s;
        }
    if (haveSession) {
        rc = calls.end_session(session);
        if (rc != 0) {
            msg(stderr, 10,
                "%1$s: 2512-684 Unable to end tvq session. vq_end_session returned error code = %2$d and "
                "error "
                "message:\n%3$s\n",
                kProgram, rc, lastError().c_str());
            // An earlier status says more about the output than a failed session end, so 1 is set
            // only when everything before it went well.
            if (status == 0) status = 1;
        }
    }
    if (!stopped) {
        // Has to run before derive, so that an adapter left out adds nothing to the machine's
        // lists and cannot become its heading.
        dropUnwritable(machines);
        for (myMachine &m : machines) derive(m, wanted);
        keepNamesWritable(machines);
        print(machines, info.cluster_name, info.cluster_id, when, adapters, wanted);
    }
    fflush(stdout);
    return status;
}
