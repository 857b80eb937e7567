/*
 * Fills the cluster record from the configuration and answers questions about it. The constructor
 * applies the text defaults in kRows; configure lays the settings over them, builds the values
 * derived from them, and ends with readRules and readStanzas, which use what was read before.
 * Resource work is handed to an object made on first use through ClusterResourceOps::make and
 * thrown away when the floating resources are read again or their use arrives in a stream. The
 * attribute table near the end decides which part of the record travels.
 */
#include "config/ZvCluster.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "config/ConfigFile.h"
#include "config/Expr.h"
#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "util/zvtext.h"

namespace {

typedef ZvCluster C;

// Every cluster-wide keyword, its default and where it goes.
const ZvCluster::Row kRows[] = {
    row_int<C>("NEGOTIATOR_INTERVAL", &C::negotiator_interval, "60"),
    row_int<C>("NEGOTIATOR_CYCLE_DELAY", &C::min_cycle_delay, "1"),
    row_int<C>("NEGOTIATOR_RESCAN_QUEUE", &C::rescan_queue_interval, "90"),
    row_int<C>("NEGOTIATOR_PARALLEL_HOLD", &C::parallel_hold_interval, "300"),
    row_int<C>("NEGOTIATOR_REMOVE_COMPLETED", &C::remove_completed_interval, "0"),
    row_int<C>("NEGOTIATOR_REJECT_DEFER", &C::reject_defer_interval, "120"),
    row_int<C>("NEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL", &C::sysprio_interval, "0"),
    row_int<C>("MACHINE_UPDATE_INTERVAL", &C::machine_update_interval, "300"),
    row_int<C>("NEGOTIATOR_CYCLE_TIME_LIMIT", &C::cycle_time_limit, "0"),
    row_double<C>("NEGOTIATOR_LOADAVG_INCREMENT", &C::loadavg_increment, "0.5"),
    row_int<C>("GANG_MATRIX_NODE_SUBSET_SIZE", &C::gang_node_subset_size, "1024"),
    row_int<C>("GANG_MATRIX_BROADCAST_CYCLE", &C::gang_broadcast_cycle, "300"),
    row_int<C>("GANG_MATRIX_REORG_CYCLE", &C::gang_reorg_cycle, "10"),
    row_int<C>("GANG_MATRIX_TIME_SLICE", &C::gang_matrix_param, "60"),
    row_int<C>("GANG_PREEMPTION", &C::gang_preemption, "0"),
    row_string<C>("MACHPRIO", &C::machprio_text, ""),
    row_string<C>("SYSPRIO", &C::sysprio_text, ""),
    row_int<C>("SYSPRIO_THRESHOLD_TO_IGNORE_STEP", &C::sysprio_threshold, "-2147483648"),
    row_bool<C>("ENFORCE_RESOURCE_USAGE", &C::rgm_enabled, "false"),
    row_int<C>("PREEMPTION_SUPPORT", &C::preempt_support_type, "0"),
    row_int<C>("ADAPTER_MPL_MODE", &C::adapter_mpl_mode, "0"),
    row_bool<C>("ADAPTER_PREEMPTION", &C::adapter_preemption, "false"),
    row_bool<C>("ADAPTER_USAGE_LEVEL_ZERO", &C::adapter_usage_level0, "false"),
    row_int<C>("LOW_FABRIC", &C::low_fabric, "0"),
    row_int<C>("HIGH_FABRIC", &C::high_fabric, "0"),
    row_list<C>("SCHEDULE_BY_RESOURCES", &C::schedule_by_resources, ""),
    row_list<C>("PREEMPTABLE_RESOURCES", &C::preemptable_resources, "ConsumableCpus"),
    row_string<C>("vm_image_algorithm", &C::vm_image_algorithm, ""),
    row_int<C>("MAX_RESERVATIONS", &C::max_reservations, "-1"),
    row_int<C>("RESERVATION_MIN_ADVANCE_TIME", &C::reservation_min_advance, "0"),
    row_int<C>("RESERVATION_SETUP_TIME", &C::reservation_setup_time, "0"),
    row_int<C>("RESERVATION_SETUP_PREEMPTION", &C::reservation_setup_preemption, "0"),
    row_int<C>("RESERVATION_SETUP_PREEMPTION_METHOD", &C::reservation_setup_preemption_method, "0"),
    row_bool<C>("RESERVATION_OVERRUN", &C::reservation_can_be_exceeded, "false"),
    row_string<C>("RESERVATION_PRIORITY", &C::reservation_priority, ""),
    row_int<C>("NEGOTIATOR_STREAM_PORT", &C::negotiator_port, "9614"),
    row_int<C>("COLLECTOR_STREAM_PORT", &C::collector_port, "9612"),
    row_int<C>("MASTER_STREAM_PORT", &C::master_stream_port, "9616"),
    row_int<C>("MASTER_DGRAM_PORT", &C::master_dgram_port, "9617"),
    row_int<C>("SCHEDD_STREAM_PORT", &C::schedd_stream_port, "9605"),
    row_int<C>("SCHEDD_STATUS_PORT", &C::schedd_status_port, "9606"),
    row_int<C>("STARTD_STREAM_PORT", &C::startd_stream_port, "9611"),
    row_int<C>("STARTD_DGRAM_PORT", &C::startd_dgram_port, "9615"),
    row_list<C>("ZELVA_ADMIN", &C::admin_list, ""),
    row_string<C>("ZELVA_USER", &C::admin_user, "zelva"),
    row_string<C>("ADMIN_FILE", &C::admin_file, ""),
    row_bool<C>("Machine_Authenticate", &C::machine_authenticate, "false"),
    row_bool<C>("DCE_ENABLED", &C::dce_enabled, "false"),
    row_string<C>("SECURITY_MECHANISM", &C::security_mechanism, ""),
    row_string<C>("SEC_ADMIN_GROUP", &C::sec_admin_group, ""),
    row_string<C>("SEC_SERVICES_GROUP", &C::sec_services_group, ""),
    row_string<C>("DCE_ADMIN_GROUP", &C::dce_admin_group, ""),
    row_string<C>("DCE_SERVICES_GROUP", &C::dce_services_group, ""),
    row_list<C>("DCE_AUTHENTICATION_PAIR", &C::dce_auth_pair, ""),
    row_string<C>("MUNGE_SOCKET", &C::munge_socket, "/run/munge/munge.socket.2"),
    row_string<C>("MAIL_PROGRAM", &C::mail_program, "/usr/sbin/sendmail -oi -t"),
    row_string<C>("HOSTS_FILE", &C::hosts_file, ""),
    row_string<C>("CT_VQ_LIBRARY", &C::ct_vq_library, "/usr/sbin/cindral/lib/libcx_vq.so"),
    row_string<C>("CT_VU_LIBRARY", &C::ct_vu_library, "/usr/sbin/cindral/lib/libcx_vu.so"),
    row_int<C>("OUTBOUND_RETRY_BASE", &C::outbound_retry_base, "1"),
    row_int<C>("OUTBOUND_RETRY_CAP", &C::outbound_retry_cap, "60"),
    row_int<C>("PURGESCHEDD_TIMEOUT", &C::purgeschedd_timeout, "600"),
    row_int<C>("NEGOTIATOR_STORE_WAIT", &C::negotiator_store_wait, "20"),
    row_int<C>("SCHEDD_INTERVAL", &C::schedd_interval, "120"),
    row_int<C>("CKPT_CLEANUP_INTERVAL", &C::ckpt_cleanup_interval, "0"),
    row_string<C>("CKPT_CLEANUP_PROGRAM", &C::ckpt_cleanup_program, ""),
    row_int<C>("POLLING_FREQUENCY", &C::polling_frequency, "5"),
    row_int<C>("POLLS_PER_UPDATE", &C::polls_per_update, "24"),
    row_int<C>("JOB_ACCT_Q_POLICY", &C::job_acct_q_policy, "300"),
    row_int<C>("JOB_LIMIT_POLICY", &C::job_limit_policy, "0"),
    row_int<C>("CENTRAL_MANAGER_HEARTBEAT_INTERVAL", &C::cm_heartbeat, "300"),
    row_int<C>("CENTRAL_MANAGER_TIMEOUT", &C::cm_timeout, "6"),
    row_int<C>("Lines", &C::obituary_lines, "20"),
    row_int<C>("PublishObituaries", &C::publish_obituaries, "0"),
    row_int<C>("PROBLEM_MAIL_LINES", &C::problem_mail_lines, "0"),
    row_string<C>("ACTION_ON_SWITCH_TABLE_ERROR", &C::action_on_switch_table_error, ""),
    row_int<C>("DRAIN_ON_SWITCH_TABLE_ERROR", &C::drain_on_switch_table_error, "0"),
    row_int<C>("RESUME_ON_SWITCH_TABLE_ERROR_CLEAR", &C::resume_on_adapter_recovery, "0"),
    row_int<C>("SWITCH_TABLE_MODE", &C::switch_table_mode, "-1"),
    row_int<C>("REJECT_ACTION", &C::reject_action, "1"),
    row_int<C>("REJECT_HOLD_TYPE", &C::reject_hold_type, "1"),
    row_int<C>("REJECT_LIMIT", &C::reject_limit, "-1"),
    row_int<C>("CONSUMABLE_CPUS_CHECK", &C::consumable_cpus_check, "0"),
    row_int<C>("GUI_CONFIG_SWITCH", &C::gui_config_switch, "0"),
    row_list<C>("ACCT", &C::acct, ""),
    row_string<C>("CLUSTER_METRIC", &C::cluster_metric, ""),
    row_string<C>("CLUSTER_USER_MAPPER", &C::user_mapper, ""),
    row_int<C>("EXIT_TIMEOUT", &C::exit_timeout, "60"),
    row_string<C>("HISTORY_PERMISSION", &C::history_permission, ""),
    row_string<C>("GLOBAL_HISTORY", &C::global_history, ""),
    row_string<C>("SAVELOGS", &C::savelogs_dir, ""),
    row_int<C>("FS_INTERVAL", &C::fs_interval, "0"),
    row_pair<C>("FS_NOTIFY", &C::fs_notify_low, &C::fs_notify_high, "-1, -1"),
    row_pair<C>("FS_SUSPEND", &C::fs_suspend_low, &C::fs_suspend_high, "-1, -1"),
    row_pair<C>("FS_TERMINATE", &C::fs_terminate_low, &C::fs_terminate_high, "-1, -1"),
    row_pair<C>("INODE_NOTIFY", &C::inode_notify_low, &C::inode_notify_high, "-1, -1"),
    row_pair<C>("INODE_SUSPEND", &C::inode_suspend_low, &C::inode_suspend_high, "-1, -1"),
    row_pair<C>("INODE_TERMINATE", &C::inode_terminate_low, &C::inode_terminate_high, "-1, -1"),
    row_list<C>("CENTRAL_MANAGER_LIST", &C::central_managers, ""),
    row_list<C>("MACHINE_LIST", &C::machine_list, ""),
};

// A method's number is its position here: "SU" is 0 and "UH" is 4. preempt_method_name and
// preempt_method_from_name both carry the count of five in their own bounds, so a new word means
// changing them too.
const char *const kMethodNames[] = {"SU", "VC", "RM", "SH", "UH"};

bool is_allclasses(const char *s) { return s && strcasecmp(s, "allclasses") == 0; }

// The key under which a class's rule is kept: "allclasses" in any case is one key.
string rule_key(const char *cls) {
    // Other class names keep their case: "AllClasses" becomes "allclasses", but "Small" stays
    // "Small" and is a different key from "small". A null class gives the empty key.
    return is_allclasses(cls) ? string("allclasses") : string(cls ? cls : "");
}

// Compares without case, so an implied start limit is not added beside one that spells the class
// differently.
bool contains(const SimpleVector<string> &l, const char *s) {
    for (int k = 0; k < l.size(); k++)
        if (strcasecmp(l[k].c_str(), s) == 0) return true;
    return false;
}

// "KEYWORD[subscript]" -> subscript when the keyword matches (case ignored).
bool subscript_of(const string &keyword, const char *base, string &sub) {
    size_t n = strlen(base);
    // The shortest keyword that fits has three characters after the base: a bracket, one character
    // of subscript and a bracket. An empty subscript is thus no match.
    if (static_cast<size_t>(keyword.length()) < n + 3) return false;
    if (strncasecmp(keyword.c_str(), base, n) != 0 || keyword[static_cast<int>(n)] != '[') return false;
    // For "START_CLASS[small]" the base is 11 characters long and the whole 18, so 5 characters
    // are taken from position 12: "small".
    sub = keyword.substr(static_cast<int>(n) + 1, keyword.length() - static_cast<int>(n) - 2);
    return true;
}

}  // namespace

const char *preemptSupportName(int t) {
    switch (t) {
        case 0:
            return "PREEMPT_NONE";
        case 1:
            return "PREEMPT_FULL";
        case 2:
            return "PREEMPT_NO_ADAPTER";
        default:
            return "PREEMPT_UNKNOWN";
    }
}

const char *enum_to_string(Sched_Type t) {
    switch (t) {
        case GANG:
            return "GANG";
        case BACKFILL:
            return "BACKFILL";
        case API:
            return "API";
        default:
            break;
    }
    // A value outside the three named types reads the same as the default, which is also what
    // configure falls back to.
    return "ZV_DEFAULT";
}

const char *preempt_method_name(int method) {
    if (method < 0 || method > 4) return "unknown";
    return kMethodNames[method];
}

// Callers test for a negative result; a null word gives -1 like an unknown one.
int preempt_method_from_name(const char *word) {
    for (int k = 0; k < 5; k++)
        if (word && strcasecmp(word, kMethodNames[k]) == 0) return k;
    return -1;
}

// Answers the mode for the history files from octal text, and 0660 for text that is not a plain
// mode. The setting itself is not changed.
int ZvCluster::CheckSetHistoryPermission(const string &setting) {
    const int dflt = 0660;
    string t = config_unquote(setting.c_str());
    t.strip();
    const char *p = t.c_str();
    int mode = 0, digits = 0;
    // "644" runs 6, then 6*8+4 = 52, then 52*8+4 = 420, which is 0644. The loop stops at the first
    // character that is not an octal digit, so "rw" leaves no digits and "648" leaves text behind;
    // both are refused below. Four digits are allowed for the sake of a leading zero.
    for (; *p >= '0' && *p <= '7'; p++, digits++) mode = mode * 8 + (*p - '0');
    // Set-id and sticky bits have no business on a data file.
    if (digits == 0 || digits > 4 || *p || (mode & ~0777)) {
        dprintfx(D_ALWAYS, 0,
                 "HISTORY_PERMISSION \"%s\" is not a file mode; the history files get mode %04o.\n",
                 t.c_str(), dflt);
        return dflt;
    }
    return mode;
}

// Writes the rule in the form parse_start_class reads, such as "(small < 2) && (large < 1)". names
// and limits run side by side, index for index; an empty rule gives empty text.
string StartClassRule::toText() const {
    string out;
    for (int k = 0; k < names.size(); k++) {
        if (k) out += " && ";
        out += string::format("(%s < %d)", names[k].c_str(), limits[k]);
    }
    return out;
}

string PreemptClassRule::toText() const {
    string out;
    // One pass for each kind of group, so all ALL classes come out before the ENOUGH ones whatever
    // order they were read in: b under ENOUGH and a under ALL give ALL { "a" } ENOUGH { "b" }. The
    // methods are not written.
    for (int type = 0; type < 2; type++) {
        bool any = false;
        for (int k = 0; k < names.size(); k++) {
            // Both sides are reduced to zero or not zero, so every nonzero type is written under
            // ENOUGH.
            if ((types[k] == 0) != (type == 0)) continue;
            if (!any) out += type == 0 ? "ALL { " : "ENOUGH { ";
            any = true;
            out += "\"" + names[k] + "\" ";
        }
        if (any) out += "} ";
    }
    return out;
}

bool parse_start_class(const char *text, StartClassRule &out, string &why) {
    // Cleared first, so terms of an earlier rule in the same object cannot mix with the new ones.
    out = StartClassRule();
    // A rule is an expression of (name < number) terms joined by "&&"; the expression parser
    // gives the shape, which is then checked term by term.
    Expr *e = scan_named("", text, &why);
    if (!e) return false;
    // These pointers lead into the tree of e, so the tree has to live until the last term has been
    // copied out.
    std::vector<const Expr *> terms;
    if (e->op() == Expr::AND) {
        for (const auto &o : e->operands()) terms.push_back(o.get());
    } else {
        // A rule with one comparison has no AND at its root; the root is then the only term, and
        // the loop below serves both shapes.
        terms.push_back(e);
    }
    bool ok = true;
    for (const Expr *t : terms) {
        // The order of the tests matters: the operands are looked at only once the node is known
        // to be a comparison, and the number only once the literal is known to be an integer. The
        // range test makes the later cast to int lossless; 0 is accepted as a limit.
        if (t->op() != Expr::LT || t->operands()[0]->op() != Expr::NAME ||
            t->operands()[1]->op() != Expr::LITERAL || t->operands()[1]->literal().kind() != ExprValue::INT ||
            t->operands()[1]->literal().asInt() < 0 || t->operands()[1]->literal().asInt() > INT_MAX) {
            why = string::format("\"%s\" is not a term of the form (class < number)", t->toText().c_str());
            ok = false;
            break;
        }
        out.names.insert(t->operands()[0]->name());
        out.limits.insert(static_cast<int>(t->operands()[1]->literal().asInt()));
    }
    free_expr(e);
    // Terms accepted before the bad one are dropped too, so a failed parse leaves an empty rule
    // and not half of one.
    if (!ok) out = StartClassRule();
    return ok;
}

// Reads groups such as ALL:VC { a b } ENOUGH { "c" } with one pointer that moves through the text.
// After a failure, out may still hold the classes read up to that point, so the caller must drop
// it, as readRules does.
bool parse_preempt_class(const char *text, int default_method, PreemptClassRule &out, string &why) {
    out = PreemptClassRule();
    const char *p = text ? text : "";
    auto skip = [&p]() {
        while (isspace(static_cast<unsigned char>(*p))) p++;
    };
    skip();
    if (!*p) {
        why = "the rule is empty";
        return false;
    }
    while (*p) {
        const char *w = p;
        while (isalpha(static_cast<unsigned char>(*p))) p++;
        // The word ends at the first character that is not a letter, so "ALL:VC" and "ALL{" both
        // give "ALL" without a blank in between.
        string group(w, static_cast<size_t>(p - w));
        int type;
        if (group.compare_nocase("ALL") == 0) {
            type = 0;
        } else if (group.compare_nocase("ENOUGH") == 0) {
            type = 1;
        } else {
            why = string::format("\"%.40s\" is neither ALL nor ENOUGH", w);
            return false;
        }
        // Each group starts again from the default: in ALL:VC { a } ENOUGH { b } the class a gets
        // method 1 and b gets default_method, not the VC of the group before.
        int method = default_method;
        skip();
        if (*p == ':') {
            p++;
            skip();
            const char *m = p;
            while (isalpha(static_cast<unsigned char>(*p))) p++;
            string mw(m, static_cast<size_t>(p - m));
            method = preempt_method_from_name(mw.c_str());
            if (method < 0) {
                why = string::format("\"%s\" is not a preemption method (SU, VC, RM, SH or UH)", mw.c_str());
                return false;
            }
            skip();
        }
        if (*p != '{') {
            why = string::format("\"{\" expected after %s", group.c_str());
            return false;
        }
        p++;
        // Leaves only at the closing brace or with an error. An empty group is accepted and adds
        // no class.
        for (;;) {
            skip();
            if (*p == '}') {
                p++;
                break;
            }
            if (!*p) {
                why = "\"}\" is missing";
                return false;
            }
            string name;
            // Quotes let a class name hold blanks or braces. A bare name ends at a blank, a
            // closing brace or a quote; a comma does not end it.
            if (*p == '"') {
                const char *q = ++p;
                while (*p && *p != '"') p++;
                if (!*p) {
                    why = "a class name in double quotes is not closed";
                    return false;
                }
                name = string(q, static_cast<size_t>(p - q));
                p++;
            } else {
                const char *q = p;
                while (*p && !isspace(static_cast<unsigned char>(*p)) && *p != '}' && *p != '"') p++;
                name = string(q, static_cast<size_t>(p - q));
            }
            // Only a pair of quotes with nothing between them gets here with an empty name, as a
            // bare name has at least one character.
            if (name.empty()) {
                why = "an empty class name";
                return false;
            }
            // The three lists are filled together, so index k describes one class in all of them;
            // toText and readRules count on this.
            out.names.insert(name);
            out.types.insert(type);
            out.methods.insert(method);
        }
        // Without this, blanks after the last brace would be read as the start of another group
        // and refused.
        skip();
    }
    return true;
}

ZvCluster::ZvCluster()
    : machprio(nullptr),
      sysprio(nullptr),
      default_preempt_method(PREEMPT_SUSPEND),
      savelogs(0),
      multicluster_enabled(0) {
    // The defaults are applied as text by the same function that applies settings, so a row's
    // default must be valid for its own type. The record can be used before configure has run.
    int n;
    const Row *r = rows(&n);
    for (int k = 0; k < n; k++) config_apply_row(*this, r[k], r[k].dflt);
    keepPreemptable();
    // These two have no row in kRows, as configure works them out from words, so their starting
    // values are set by hand.
    scheduler_type = ZV_DEFAULT;
    acct_flags = 0;
}

bool ZvCluster::isMemoryResource(const string &name) {
    return name.compare_nocase("ConsumableMemory") == 0 ||
           name.compare_nocase("ConsumableVirtualMemory") == 0;
}

// Goes from the last entry to the first, so that taking one out does not move those still to be
// looked at.
void ZvCluster::keepPreemptable() {
    // A stopped step's pages stay resident: its memory is never lent.
    for (int k = preemptable_resources.size() - 1; k >= 0; k--) {
        const string &name = preemptable_resources[k];
        if (!isMemoryResource(name)) continue;
        dprintfx(D_ALWAYS, 0,
                 "PREEMPTABLE_RESOURCES: %s stays taken by a suspended step; it is not marked preemptable.\n",
                 name.c_str());
        // name refers to the entry itself, so the message has to be written before the entry goes.
        preemptable_resources.remove(k);
    }
}

bool ZvCluster::isPreemptable(const string &name) const {
    // Tested apart from the list, so memory is refused even where keepPreemptable has not run on
    // the list's present content.
    if (isMemoryResource(name)) return false;
    for (int k = 0; k < preemptable_resources.size(); k++) {
        const SimpleVector<string> &v = preemptable_resources;
        if (v[k].compare_nocase(name.c_str()) == 0) return true;
    }
    return false;
}

ZvCluster::~ZvCluster() {
    free_expr(machprio);
    free_expr(sysprio);
    // Gives up the list's references to the cluster records; a caller that took its own reference
    // with getMCluster still holds its record.
    clearMClusters();
    delete resources_;
}

// Null until a program sets it. While it is null, the resource methods below do nothing or give a
// fixed answer, so a program without resource counting can still use the record.
ClusterResourceOps *(*ClusterResourceOps::make)(ZvCluster &) = nullptr;

// May make the object, and may answer null, so callers have to test the result.
ClusterResourceOps *ZvCluster::resourceOps() { return resources(); }

// The next call of resources makes a new object from the floating resources as they stand then. A
// pointer got earlier is dead after this.
void ZvCluster::dropResourceOps() {
    std::lock_guard<std::mutex> hold(resources_lock_);
    delete resources_;
    resources_ = nullptr;
}

ClusterResourceOps *ZvCluster::resources() {
    // The lock keeps two threads from each making an object, but it covers only the pointer and
    // not the work done through it. The maker runs with the lock held, so it must not come back to
    // resources or resourceOps: the mutex is not recursive.
    std::lock_guard<std::mutex> hold(resources_lock_);
    if (!resources_ && ClusterResourceOps::make) resources_ = ClusterResourceOps::make(*this);
    return resources_;
}

void ZvCluster::initializeResourceReqState(Node *node, int type) {
    if (ClusterResourceOps *r = resources()) r->initializeResourceReqState(node, type);
}

int ZvCluster::resolveResources(Node *node, int when, Context *ctx, int mpl, int type) {
    ClusterResourceOps *r = resources();
    // 0 is the answer when no resource object can be made; resolveResourcesAllMpls gives the same.
    return r ? r->resolveResources(node, when, ctx, mpl, type) : 0;
}

int ZvCluster::resolveResourcesAllMpls(Node *node, int when, Context *machine) {
    ClusterResourceOps *r = resources();
    return r ? r->resolveResourcesAllMpls(node, when, machine) : 0;
}

int ZvCluster::resolveHowManyResourcesAllMpls(Node *node, int when, Context *machine) {
    ClusterResourceOps *r = resources();
    // The largest int, unlike the 0 of the other two: with no resource object, resources put no
    // bound on how many fit.
    return r ? r->resolveHowManyResourcesAllMpls(node, when, machine) : 2147483647;
}

void ZvCluster::undoResolveResources(Node *node, Context *ctx, int mpl, int type) {
    if (ClusterResourceOps *r = resources()) r->undoResolveResources(node, ctx, mpl, type);
}

void ZvCluster::useResources(Node *node, int count, Context *machine, int space) {
    if (ClusterResourceOps *r = resources()) r->useResources(node, count, machine, space);
}

void ZvCluster::releaseResources(Node *node, Context *machine, int type) {
    if (ClusterResourceOps *r = resources()) r->releaseResources(node, machine, type);
}

void ZvCluster::releaseResources(Step *step, int type) {
    if (ClusterResourceOps *r = resources()) r->releaseResources(step, type);
}

void ZvCluster::initResolveResources() {
    if (ClusterResourceOps *r = resources()) r->initResolveResources();
}

void ZvCluster::scrubResourceList() {
    if (ClusterResourceOps *r = resources()) r->scrubResourceList();
}

ZvResource *ZvCluster::getFirstResource(int &cursor) {
    // Set even when there is no object, so the cursor has a defined value for a getNextResource
    // that follows.
    cursor = 0;
    ClusterResourceOps *r = resources();
    return r ? r->getFirstResource(cursor) : nullptr;
}

// Goes on from the cursor that getFirstResource set; the same variable has to be passed through
// the whole walk.
ZvResource *ZvCluster::getNextResource(int &cursor) {
    ClusterResourceOps *r = resources();
    return r ? r->getNextResource(cursor) : nullptr;
}

ZvResource *ZvCluster::getResource(const string &name, int mpl) {
    ClusterResourceOps *r = resources();
    return r ? r->getResource(name, mpl) : nullptr;
}

// A program can set this to have allocate give an object of a derived class; while it is null,
// allocate makes a plain ZvCluster.
ZvCluster *(*ZvCluster::_allocFcn)() = nullptr;

ZvCluster *ZvCluster::allocate() { return _allocFcn ? _allocFcn() : new ZvCluster(); }

void ZvCluster::clearMClusters() {
    std::vector<ZvMCluster *> old;
    // The records are moved to a local list first, so mclusters is already empty while they are
    // being released.
    old.swap(mclusters);
    // The local record's associations hold the remote records; they go first.
    for (ZvMCluster *c : old) c->associations->clearList();
    // Matches the reference that readStanzas takes for each record it adds.
    for (ZvMCluster *c : old) c->rel_ref(nullptr);
}

const ZvCluster::Row *ZvCluster::rows(int *count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    // The count comes from the array's size and the table is static: a new row needs no other
    // change here, and the pointer stays good for the life of the program.
    return kRows;
}

// With the defaults this is 300 * 6 = 1800 seconds. A zero or negative setting is replaced by its
// default, so the timeout cannot become zero that way. The product is made in 64 bits, as two
// large settings would overflow an int.
int ZvCluster::cmTimeoutSeconds() const {
    long long beat = cm_heartbeat > 0 ? cm_heartbeat : 300;
    long long times = cm_timeout > 0 ? cm_timeout : 6;
    return i64toi32(beat * times);
}

void ZvCluster::configure(ConfigFile &cf) {
    int n;
    const Row *r = rows(&n);
    // The rows come first because later steps read what they store: the ACCT words, the two
    // priority texts, the list of preemptable resources and the machine lists.
    for (int k = 0; k < n; k++) {
        const ConfigSetting *s = cf.setting(r[k].keyword);
        // A keyword that is not set keeps the value it has, which in a new record is the
        // constructor's default.
        if (!s) continue;
        if (!config_apply_row(*this, r[k], s->value.c_str()))
            cf.addError(s->file.c_str(), s->line,
                        "\"%s\" is not a valid value of %s; the default \"%s\" is used", s->value.c_str(),
                        r[k].keyword, r[k].dflt);
    }

    // A missing or unknown scheduler type means hold-and-defer; names are accepted as well.
    scheduler_type = ZV_DEFAULT;
    if (const ConfigSetting *s = cf.setting("SCHEDULER_TYPE")) {
        long long v;
        string word = config_unquote(s->value.c_str());
        // Tried as a number first, then as a word. A number other than the three types falls back
        // to hold-and-defer without a message, while an unknown word is reported.
        if (config_parse_int64(word.c_str(), v)) {
            scheduler_type = (v == GANG || v == BACKFILL || v == API) ? static_cast<int>(v) : ZV_DEFAULT;
        } else if (word.compare_nocase("GANG") == 0) {
            scheduler_type = GANG;
        } else if (word.compare_nocase("BACKFILL") == 0) {
            scheduler_type = BACKFILL;
        } else if (word.compare_nocase("API") == 0) {
            scheduler_type = API;
        } else if (word.compare_nocase("ZV_DEFAULT") != 0 && word.compare_nocase("HOLD_AND_DEFER") != 0) {
            cf.addError(s->file.c_str(), s->line, "\"%s\" is not a scheduler type; hold-and-defer is used",
                        word.c_str());
        }
    }

    // Has to be settled before readRules, which hands it to parse_preempt_class for groups that
    // name no method.
    if (const ConfigSetting *s = cf.setting("DEFAULT_PREEMPT_METHOD")) {
        int m = preempt_method_from_name(config_unquote(s->value.c_str()).c_str());
        if (m < 0)
            cf.addError(s->file.c_str(), s->line, "\"%s\" is not a preemption method; SU is used",
                        s->value.c_str());
        else
            default_preempt_method = m;
    }

    // The rows may just have stored a new list, so the memory resources are taken out again.
    keepPreemptable();

    // Built up from zero, so a word that is no longer listed loses its bit. Words add up: "A_ON
    // A_DETAIL" sets both flags, while A_OFF is accepted and sets none.
    acct_flags = 0;
    for (int k = 0; k < acct.size(); k++) {
        const char *w = acct[k].c_str();
        if (strcasecmp(w, "A_ON") == 0)
            acct_flags |= ACCT_JOB;
        else if (strcasecmp(w, "A_DETAIL") == 0)
            acct_flags |= ACCT_DETAIL;
        else if (strcasecmp(w, "A_VALIDATE") == 0)
            acct_flags |= ACCT_VALIDATE;
        else if (strcasecmp(w, "A_RES") == 0)
            acct_flags |= ACCT_RESERVATION;
        else if (strcasecmp(w, "A_OFF") != 0) {
            const ConfigSetting *s = cf.setting("ACCT");
            cf.addError(s->file.c_str(), s->line, "\"%s\" is not an ACCT word", w);
        }
    }

    // Priority expressions are parsed once here; a bad one is reported and left out.
    free_expr(machprio);
    free_expr(sysprio);
    // Empty text leaves the pointer null, and so does a parse that fails; null therefore means
    // that there is no expression to use.
    machprio = sysprio = nullptr;
    // Ties each keyword to its text and to the pointer its expression goes in, so one loop serves
    // both.
    struct {
        const char *keyword;
        string *text;
        Expr **expr;
    } prios[] = {{"MACHPRIO", &machprio_text, &machprio}, {"SYSPRIO", &sysprio_text, &sysprio}};
    for (auto &p : prios) {
        if (p.text->empty()) continue;
        string why;
        *p.expr = scan_named(p.keyword, p.text->c_str(), &why);
        if (!*p.expr) {
            const ConfigSetting *s = cf.setting(p.keyword);
            cf.addError(s->file.c_str(), s->line, "%s: %s", p.keyword, why.c_str());
        }
    }

    // Without this setting, the list and the resource object both stay as they are.
    if (const ConfigSetting *s = cf.setting("FLOATING_RESOURCES")) {
        floating_resources.clear();
        SimpleVector<string> words = config_split_list(s->value.c_str());
        for (int k = 0; k < words.size(); k++) {
            // name(total)
            string w = words[k];
            int open = w.find('(');
            long long total;
            // For "lic(10)" the bracket is at 3 and the length 7, so 2 characters are taken from
            // position 4: "10". A position of 0 or less means that the name is empty or that there
            // is no bracket. Since the list is split at blanks, "lic (10)" arrives as two words
            // and both are refused. The amount may have a suffix: "lic(2K)" is 2048.
            if (open <= 0 || !w.endsWith(")") ||
                !config_parse_int64(w.substr(open + 1, w.length() - open - 2).c_str(), total)) {
                cf.addError(s->file.c_str(), s->line, "\"%s\" is not of the form name(amount)", w.c_str());
                // Only the bad word is left out; the other resources in the setting still count.
                continue;
            }
            FloatingResource fr;
            fr.name = w.substr(0, open);
            fr.total = total;
            floating_resources.push_back(fr);
        }
        // The working resources are made again from what was read.
        std::lock_guard<std::mutex> hold(resources_lock_);
        delete resources_;
        resources_ = nullptr;
    }

    readRules(cf);
    readStanzas(cf);
}

void ZvCluster::readRules(ConfigFile &cf) {
    start_rules_.clear();
    preempt_rules_.clear();
    // The class is part of the keyword, so the rules cannot be fetched by a fixed name and every
    // setting is looked at. When two settings end in the same key, the later one replaces the
    // earlier.
    for (const ConfigSetting &s : cf.settings()) {
        string cls;
        if (subscript_of(s.keyword, "START_CLASS", cls)) {
            StartClassRule rule;
            string why;
            if (!parse_start_class(s.value.c_str(), rule, why)) {
                cf.addError(s.file.c_str(), s.line, "START_CLASS[%s]: %s; the rule is ignored", cls.c_str(),
                            why.c_str());
                continue;
            }
            start_rules_[rule_key(cls.c_str())] = rule;
        } else if (subscript_of(s.keyword, "PREEMPT_CLASS", cls)) {
            PreemptClassRule rule;
            string why;
            if (!parse_preempt_class(s.value.c_str(), default_preempt_method, rule, why)) {
                cf.addError(s.file.c_str(), s.line, "PREEMPT_CLASS[%s]: %s; the rule is ignored", cls.c_str(),
                            why.c_str());
                continue;
            }
            // Unlike the start rules, these are kept under the subscript as written, and
            // getPreemptclass looks them up the same way.
            preempt_rules_[cls] = rule;
        }
    }
    // PREEMPT_CLASS[c] = ALL { x } implies START_CLASS[x] (c < 1): a step of x would be preempted
    // at once by the steps of c already on the machine, so it must not start beside them.
    for (const auto &pr : preempt_rules_) {
        const PreemptClassRule &rule = pr.second;
        for (int k = 0; k < rule.size(); k++) {
            if (rule.types[k] != 0) continue;
            string target = rule_key(rule.names[k].c_str());
            // A class that names itself gets no implied limit; it would otherwise be kept from
            // starting beside its own steps.
            if (target == pr.first) continue;
            // Makes an empty rule when the class has none, so the limit has a place to go.
            StartClassRule &sr = start_rules_[target];
            // A limit the administrator gave for this class stands and is not tightened to 1.
            if (contains(sr.names, pr.first.c_str())) continue;
            sr.names.insert(pr.first);
            sr.limits.insert(1);
        }
    }
}

void ZvCluster::readStanzas(ConfigFile &cf) {
    // Machines: the setting lists win; otherwise the machine stanzas give them.
    std::vector<Stanza *> machines = cf.stanzas(STANZA_MACHINE);
    // Each list is decided on its own: a MACHINE_LIST setting does not stop the stanzas from
    // naming the central managers, nor the other way round.
    bool list_given = cf.setting("MACHINE_LIST") != nullptr;
    bool cm_given = cf.setting("CENTRAL_MANAGER_LIST") != nullptr;
    SimpleVector<string> alternates;
    gateway_machines.clear();
    schedd_hosts.clear();
    for (Stanza *m : machines) {
        if (m->isDefault()) continue;
        if (!list_given) machine_list.insert(m->label());
        string cm = m->getString("central_manager", "false");
        bool primary;
        // The keyword takes a boolean or the word for an alternate, so it is read as text and the
        // two words are tried before config_parse_bool.
        if (!cm_given) {
            if (cm.compare_nocase("alt") == 0 || cm.compare_nocase("alternate") == 0)
                alternates.insert(m->label());
            else if (config_parse_bool(cm.c_str(), primary) && primary)
                central_managers.insert(m->label());
        }
        if (m->getBool("gateway", false)) gateway_machines.insert(m->label());
        if (m->getBool("schedd_host", false)) schedd_hosts.insert(m->label());
    }
    // Alternates wait in their own list so that primaries lead whatever the order of the stanzas:
    // a as alternate, b as primary and c as alternate give b, a, c, and b becomes the active
    // manager. With no primary, the first alternate leads.
    central_managers.insert(alternates);
    active_cm_name = central_managers.size() > 0 ? central_managers[0] : string("");

    // Needed before the new records go in, as configure can run more than once on a record and the
    // old ones would stay listed.
    clearMClusters();
    for (Stanza *s : cf.stanzas(STANZA_CLUSTER)) {
        if (s->isDefault()) continue;
        ZvMCluster *c = new ZvMCluster(*s);
        // The list's own reference; clearMClusters gives it back.
        c->get_ref(nullptr);
        mclusters.push_back(c);
    }
    ZvMCluster *mine = nullptr;
    for (ZvMCluster *c : mclusters)
        if (c->local) {
            mine = c;
            break;
        }
    // Multi-cluster work is on only when one of the cluster stanzas is marked as this cluster's
    // own; other clusters' stanzas alone do not turn it on.
    multicluster_enabled = mine ? 1 : 0;
    if (mine) {
        // All records exist by now, so the order of the stanzas does not matter. Each other
        // cluster is tied to the local record together with the host lists from its own stanza.
        for (ZvMCluster *c : mclusters)
            if (c != mine) mine->associate(c, c->inbound_hosts, c->outbound_hosts);
    }
}

ZvMCluster *ZvCluster::getMCluster() const {
    for (ZvMCluster *c : mclusters)
        if (c->local) {
            // The reference is taken for the caller, who has to give it back with rel_ref;
            // findMCluster takes none.
            c->get_ref(nullptr);
            return c;
        }
    return nullptr;
}

// The record still belongs to mclusters, so the pointer is good only until clearMClusters runs,
// unless the caller takes a reference. A null name finds nothing.
ZvMCluster *ZvCluster::findMCluster(const char *name) const {
    for (ZvMCluster *c : mclusters)
        if (name && c->name == name) return c;
    return nullptr;
}

// ---- stream form

namespace {

// The programs that hold the configuration in force write the record; a record written under
// any other route carries none of it.
const unsigned short kWriters = ZV_KINDS(ZV_KIND_SCHEDD, ZV_KIND_NEGOTIATOR, ZV_KIND_MASTER);

// Gives a plain member the same route and flags as the floating rows written out by hand in the
// table, so the whole record follows kWriters.
#define ZV_CLUSTER_ATTR(spec, member) ZV_ATTR_ROUTED(spec, member, kWriters, 0)

// Floating resources travel as two arrays, names and totals, index for index.
Element *get_floating_names(Context *c) {
    Vector<string> v;
    for (const FloatingResource &r : static_cast<ZvCluster *>(c)->floating_resources) v.insert(r.name);
    return Element::allocate_array(v);
}
bool set_floating_names(Context *c, Element *e) {
    Vector<string> v;
    if (!e->to_vector(v)) return false;
    std::vector<FloatingResource> &l = static_cast<ZvCluster *>(c)->floating_resources;
    // The names set the length of the list; totals and use are then matched to it by index and do
    // not extend it. The names must therefore arrive before the other two arrays.
    l.resize(static_cast<size_t>(v.size()));
    for (int i = 0; i < v.size(); i++) l[static_cast<size_t>(i)].name = v[i];
    return true;
}
Element *get_floating_totals(Context *c) {
    Vector<long long> v;
    for (const FloatingResource &r : static_cast<ZvCluster *>(c)->floating_resources) v.insert(r.total);
    return Element::allocate_array(v);
}
bool set_floating_totals(Context *c, Element *e) {
    Vector<long long> v;
    if (!e->to_vector(v)) return false;
    std::vector<FloatingResource> &l = static_cast<ZvCluster *>(c)->floating_resources;
    // Totals without a name have no resource to go to.
    for (int i = 0; i < v.size() && static_cast<size_t>(i) < l.size(); i++)
        l[static_cast<size_t>(i)].total = v[i];
    return true;
}

// The use travels with the totals: a query answer shows what the negotiator counts.
Element *get_floating_used(Context *c) {
    ZvCluster *z = static_cast<ZvCluster *>(c);
    // Asked for once before the loop. With a resource object, its live count is sent; without one,
    // the number stored in the record, which is what an earlier stream left there.
    ClusterResourceOps *ops = z->resourceOps();
    Vector<long long> v;
    for (const FloatingResource &r : z->floating_resources)
        v.insert(ops ? ops->floatingUsed(r.name) : r.used);
    return Element::allocate_array(v);
}
bool set_floating_used(Context *c, Element *e) {
    Vector<long long> v;
    if (!e->to_vector(v)) return false;
    ZvCluster *z = static_cast<ZvCluster *>(c);
    std::vector<FloatingResource> &l = z->floating_resources;
    for (int i = 0; i < v.size() && static_cast<size_t>(i) < l.size(); i++)
        l[static_cast<size_t>(i)].used = v[i] < 0 ? 0 : v[i];
    // The counts of an object made earlier would hide the ones just received, since
    // get_floating_used asks the object first.
    z->dropResourceOps();
    return true;
}

// Only what is listed here travels; other settings, such as the mail program, stay as the receiver
// has them. The priority expressions go as text alone, and the setters here do not parse them on
// arrival.
const ContextAttr kClusterAttrs[] = {
    ZV_CLUSTER_ATTR(ZV_CLUSTER_NEGOTIATOR_INTERVAL, &C::negotiator_interval),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_ACTIVE_CM, &C::active_cm_name),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_CENTRAL_MANAGERS, &C::central_managers),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SCHEDULE_BY_RESOURCES, &C::schedule_by_resources),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_MACHINE_LIST, &C::machine_list),
    {ZV_CLUSTER_FLOATING_NAMES, "ZV_CLUSTER_FLOATING_NAMES", &get_floating_names, &set_floating_names,
     kWriters, 0, nullptr},
    {ZV_CLUSTER_FLOATING_TOTALS, "ZV_CLUSTER_FLOATING_TOTALS", &get_floating_totals, &set_floating_totals,
     kWriters, 0, nullptr},
    {ZV_CLUSTER_FLOATING_USED, "ZV_CLUSTER_FLOATING_USED", &get_floating_used, &set_floating_used, kWriters,
     0, nullptr},
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SYSPRIO_THRESHOLD, &C::sysprio_threshold),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_ADMIN_LIST, &C::admin_list),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_MULTICLUSTER, &C::multicluster_enabled),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SECURITY_MECHANISM, &C::security_mechanism),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SCHEDD_HOSTS, &C::schedd_hosts),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_NEGOTIATOR_PORT, &C::negotiator_port),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SCHEDD_STREAM_PORT, &C::schedd_stream_port),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_STARTD_STREAM_PORT, &C::startd_stream_port),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_MASTER_STREAM_PORT, &C::master_stream_port),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_MACHPRIO, &C::machprio_text),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SYSPRIO, &C::sysprio_text),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_RGM_ENABLED, &C::rgm_enabled),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_DCE_ENABLED, &C::dce_enabled),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_CONSUMABLE_CPUS_CHECK, &C::consumable_cpus_check),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_GUI_CONFIG_SWITCH, &C::gui_config_switch),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_VM_IMAGE_ALGORITHM, &C::vm_image_algorithm),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_MAX_RESERVATIONS, &C::max_reservations),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_CYCLE_TIME_LIMIT, &C::cycle_time_limit),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_DEFAULT_PREEMPT_METHOD, &C::default_preempt_method),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_ADAPTER_MPL_MODE, &C::adapter_mpl_mode),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_RESERVATION_CAN_BE_EXCEEDED, &C::reservation_can_be_exceeded),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_SCHEDULER_TYPE, &C::scheduler_type),
    ZV_CLUSTER_ATTR(ZV_CLUSTER_PREEMPTION_SUPPORT, &C::preempt_support_type),
};

}  // namespace

// The count follows the array, so a new attribute needs only its row above.
const ContextAttrTable ZvCluster::attr_table = {kClusterAttrs,
                                                sizeof(kClusterAttrs) / sizeof(kClusterAttrs[0]), nullptr};

const StartClassRule *ZvCluster::getCMStartclass(const char *cls) const {
    auto it = start_rules_.find(rule_key(cls));
    // An empty rule is answered as no rule, so callers need one test only. The rule for
    // "allclasses" is not used as a fallback; it has to be asked for by that name.
    if (it == start_rules_.end() || it->second.size() == 0) return nullptr;
    return &it->second;
}

const PreemptClassRule *ZvCluster::getPreemptclass(const char *cls) const {
    auto it = preempt_rules_.find(string(cls ? cls : ""));
    if (it == preempt_rules_.end() || it->second.size() == 0) return nullptr;
    // Points into the map, so it must not be kept across a configure, which clears the rules and
    // builds them again.
    return &it->second;
}
