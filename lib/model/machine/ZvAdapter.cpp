/*
 * Counts the uses of a network adapter and decides whether more fit. Real uses are kept per level,
 * with one exclusive flag for the whole adapter; take() and release() change them. Planned uses
 * are kept apart as changes per virtual space, moved by the requirement parts and added to the
 * real level 0 count only when a fit is tested. For a node, canService() first records the step
 * requirements this adapter takes on, which the getFirstAdapterReq() walk then lists, and
 * service() books one use and hands its record to the node instance's usage.
 */
#include "model/machine/ZvAdapter.h"

#include "config/ZvConfig.h"
#include "model/core/ContextAttrAccess.h"
#include "model/job/AdapterReq.h"
#include "model/job/Node.h"
#include "model/job/NodeMachineUsage.h"
#include "model/job/Step.h"
#include "model/machine/ZvAdapterUsage.h"
#include "stream/ZvError.h"

const ContextAttr ZvAdapter::attr_rows[] = {
    ZV_ATTR(ZV_ADAPTER_NAME, &ZvAdapter::name_),
    ZV_ATTR(ZV_ADAPTER_NETWORK_TYPE, &ZvAdapter::network_type_),
    ZV_ATTR(ZV_ADAPTER_INTERFACE_NAME, &ZvAdapter::interface_name_),
    ZV_ATTR(ZV_ADAPTER_INTERFACE_ADDRESS, &ZvAdapter::interface_address_),
    ZV_ATTR(ZV_ADAPTER_MULTILINK_ADDRESS, &ZvAdapter::multilink_address_),
    ZV_ATTR(ZV_ADAPTER_MULTILINK_LIST, &ZvAdapter::multilink_list_),
    ZV_ATTR(ZV_ADAPTER_MCM_ID, &ZvAdapter::mcm_id_),
    ZV_ATTR(ZV_ADAPTER_EXCLUSIVE, &ZvAdapter::exclusive_),
    ZV_ATTR(ZV_ADAPTER_USES, &ZvAdapter::uses_),
    ZV_ATTR(ZV_ADAPTER_MAX_USES, &ZvAdapter::max_uses_),
};
const ContextAttrTable ZvAdapter::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

ZvAdapter::ZvAdapter()
    : network_type_("ethernet"),
      mcm_id_(-1),
      config_generation_(0),
      exclusive_(0),
      uses_(2, 3),
      max_uses_(-1) {
    // A new adapter counts as current until the configuration count moves on.
    config_generation_ = ZvConfig::global_config_count;
}

ZvAdapter::ZvAdapter(const string &name) : ZvAdapter() { name_ = name; }

bool ZvAdapter::matches(Element *e) {
    if (!e) return false;
    string k;
    e->to_string(k);
    return k == name_;
}

bool ZvAdapter::isCurrent() const { return config_generation_ == ZvConfig::global_config_count; }
void ZvAdapter::makeCurrent() { config_generation_ = ZvConfig::global_config_count; }
// Any value other than the present count would do, as isCurrent() tests for equality.
void ZvAdapter::markNotCurrent() { config_generation_ = ZvConfig::global_config_count - 1; }

int ZvAdapter::uses(int mpl) const {
    if (mpl < 0 || mpl >= uses_.size()) return 0;
    const Vector<int> &u = uses_;
    return u[mpl];
}

// With a limit of 4 and 3 uses, a wish for 2 gets 1 now but 2 for WHEN_IDEAL, which ignores
// present uses. Exclusive use blocks only WHEN_NOW.
int ZvAdapter::canService(int wanted, int when, int mpl) const {
    if (wanted <= 0) return 0;
    if (exclusive_ && when == WHEN_NOW) return 0;
    if (max_uses_ < 0) return wanted;
    int room = when == WHEN_IDEAL ? max_uses_ : max_uses_ - uses(mpl);
    // Uses can exceed a limit that was lowered later; the answer must not go negative.
    if (room < 0) room = 0;
    return wanted < room ? wanted : room;
}

bool ZvAdapter::canTake(const ZvAdapterUsage *usage, int mpl) const {
    if (mpl < 0) mpl = 0;
    // The flag has no level, so an exclusive use on one level shuts out takers on every level.
    if (exclusive_) return false;
    if (usage && usage->exclusive() && uses(mpl) > 0) return false;
    return max_uses_ < 0 || uses(mpl) < max_uses_;
}

bool ZvAdapter::take(const ZvAdapterUsage *usage, int mpl) {
    if (mpl < 0) mpl = 0;
    // Tested before anything is written, so a refusal leaves both the count and the flag as they
    // were.
    if (!canTake(usage, mpl)) return false;
    bool wants_exclusive = usage && usage->exclusive();
    uses_[mpl] = uses(mpl) + 1;
    if (wants_exclusive) exclusive_ = 1;
    return true;
}

void ZvAdapter::release(const ZvAdapterUsage *usage, int mpl) {
    if (mpl < 0) mpl = 0;
    if (uses(mpl) > 0) uses_[mpl] = uses(mpl) - 1;
    // Pass the same kind of usage that was taken: a shared one leaves the flag set.
    if (usage && usage->exclusive()) exclusive_ = 0;
}

void ZvAdapter::initializeRequirementsOnResources() {
    v_uses_.setRequirement(0);
    v_exclusive_.setRequirement(0);
}

void ZvAdapter::increaseRequirementsOnResources(const ZvAdapterUsage *usage) {
    v_uses_.setRequirement(v_uses_.requirement() + 1);
    if (usage && usage->exclusive()) v_exclusive_.setRequirement(v_exclusive_.requirement() + 1);
}

void ZvAdapter::decreaseRequirementsOnResources(const ZvAdapterUsage *usage) {
    v_uses_.setRequirement(v_uses_.requirement() - 1);
    if (usage && usage->exclusive()) v_exclusive_.setRequirement(v_exclusive_.requirement() - 1);
}

namespace {
// Both counts count use: a take adds in the current space and is undone after the last
// interfering one.
void applyUse(ResourceAmount<int> &a, bool take) {
    int cur = ResourceAmountTime::currentVirtualSpace;
    int last = ResourceAmountTime::lastInterferingVirtualSpace;
    // With one use required, current and last both 0 and two spaces in use, space 0 gets +1 and
    // space 1 gets -1, so the running value from space 1 on is unchanged. Without a space after
    // the last one, the use simply carries on.
    int d = take ? a.requirement() : -a.requirement();
    if (cur < 0) cur = 0;
    a.setChange(cur, a.change(cur) + d);
    if (last + 1 < ResourceAmountTime::numberVirtualSpaces) a.setChange(last + 1, a.change(last + 1) - d);
}
}  // namespace

// Taking resources raises these amounts, because they count use and not room.
void ZvAdapter::decreaseVirtualResourcesByRequirements() {
    applyUse(v_uses_, true);
    applyUse(v_exclusive_, true);
}

// Undoes the call above only if the clock and the requirement parts are still the same.
void ZvAdapter::increaseVirtualResourcesByRequirements() {
    applyUse(v_uses_, false);
    applyUse(v_exclusive_, false);
}

void ZvAdapter::initializeVirtualResources(int from) {
    v_uses_.initializeVirtual(from);
    v_exclusive_.initializeVirtual(from);
}

bool ZvAdapter::test_schedule_with_requirements(const ZvAdapterUsage *usage) const {
    // The what-if amounts hold changes only: the real part is the adapter's own count.
    long long used = static_cast<long long>(uses(0)) + v_uses_.getVirtual() + v_uses_.requirement();
    long long excl = (exclusive_ ? 1LL : 0LL) + v_exclusive_.getVirtual() + v_exclusive_.requirement();
    if (excl > 0) return false;
    // The sum can fall below zero when steps to be preempted are subtracted, hence the test for
    // more than zero.
    if (usage && usage->exclusive() && used > 0) return false;
    return max_uses_ < 0 || used + 1 <= max_uses_;
}

// Works from the usage alone; the requirement parts are neither read nor changed.
bool ZvAdapter::decreaseRealResourcesByRequirements(const ZvAdapterUsage *usage) { return take(usage, 0); }

bool ZvAdapter::restoreUsage(const ZvAdapterUsage *usage, int mpl) { return take(usage, mpl); }

string ZvAdapter::to_text() const {
    string t;
    // What a user reads of the adapter: its name, network type, interface and address.
    t.sprintf("%s(%s,%s,%s)", name_.c_str(), network_type_.c_str(), interface_name_.c_str(),
              interface_address_.c_str());
    return t;
}

ZvError *ZvAdapter::takeUsage(const ZvAdapterUsage *usage, int mpl) {
    if (take(usage, mpl)) return nullptr;
    // The refused take() changed nothing, so the counts printed are those that caused the refusal.
    // The "n exclusive" piece completes the "a" before it.
    return new ZvError(D_ALWAYS, 1, nullptr, "Adapter %s cannot take a%s use at level %d: %d in use%s.\n",
                       name_.c_str(), usage && usage->exclusive() ? "n exclusive" : "", mpl < 0 ? 0 : mpl,
                       uses(mpl < 0 ? 0 : mpl), exclusive_ ? ", used exclusively" : "");
}

// Case is ignored, and an adapter without an interface name is not compared by it.
bool ZvAdapter::namedBy(const AdapterReq *r) const {
    const char *n = r->name.c_str();
    return name_.compare_nocase(n) == 0 || network_type_.compare_nocase(n) == 0 ||
           (!interface_name_.empty() && interface_name_.compare_nocase(n) == 0);
}

int ZvAdapter::canService(Node *node, int when, ZvError *&errors, int) {
    Step *step = node ? node->step() : nullptr;
    if (!step || !isCurrent()) return 0;
    int mpl = step->mplID() < 0 ? 0 : step->mplID();
    long long tasks = node->initiatorCount(0);
    if (tasks <= 0) tasks = 1;
    int answer = 0x7fffffff;
    int took = 0;
    UiLink<AdapterReq> *cur = nullptr;
    for (AdapterReq *r = step->adapter_requirements->first(cur); r;
         r = step->adapter_requirements->next(cur)) {
        // The satisfied count lives in the step's requirement, so it is what keeps two adapters
        // from taking on the same one. clearReqs() does not lower it.
        if (r->satisfied > 0 || !namedBy(r)) continue;
        // Anything but IP needs a switch adapter.
        if (r->subsystem != AdapterReq::IP && !isType(ZV_SWITCHADAPTER_KIND)) {
            errors = new ZvError(D_ALWAYS, 1, errors,
                                 "Adapter %s of type %s cannot serve the user space use of %s.\n",
                                 name_.c_str(), network_type_.c_str(), r->name.c_str());
            continue;
        }
        long long per = tasks * (r->instances > 0 ? r->instances : 1);
        // Multiplied in 64 bits and capped, so a huge request cannot wrap into a small one. 4
        // tasks with 2 instances each want 8 uses.
        if (per > 0x7fffffff) per = 0x7fffffff;
        int wanted = static_cast<int>(per);
        if (r->sharing == 2 && when == WHEN_NOW && uses(mpl) > 0) {
            errors = new ZvError(D_ALWAYS, 1, errors, "Adapter %s is in use; %s asks for it not shared.\n",
                                 name_.c_str(), r->name.c_str());
            continue;
        }
        int n = canService(wanted, when, mpl);
        // All or nothing: a requirement that can be met only in part is not taken on.
        if (n < wanted) {
            errors = new ZvError(D_ALWAYS, 1, errors, "Adapter %s can serve %d of the %d uses of %s.\n",
                                 name_.c_str(), n, wanted, r->name.c_str());
            continue;
        }
        if (max_uses_ >= 0) {
            int room = when == WHEN_IDEAL ? max_uses_ : max_uses_ - uses(mpl);
            // A limit of 20 with 3 uses leaves 17, which holds 2 node instances of 8 uses. The
            // divisor is at least 1, because tasks and instances are both raised to 1 above.
            int instances = room / wanted;
            if (instances < answer) answer = instances;
        }
        // Only the pointer is kept, so the step's requirement must outlive this entry or be
        // dropped by clearReqs().
        reqs_.push_back(TakenReq{r, mpl});
        r->satisfied++;
        took++;
    }
    return took ? answer : 0;
}

AdapterReq *ZvAdapter::getFirstAdapterReq(int mpl) {
    req_cursor_ = 0;
    return getNextAdapterReq(mpl);
}

// The cursor belongs to the adapter, so only one walk can run at a time; start it with
// getFirstAdapterReq().
AdapterReq *ZvAdapter::getNextAdapterReq(int mpl) {
    if (mpl < 0) mpl = 0;
    while (req_cursor_ < reqs_.size()) {
        const TakenReq &t = reqs_[req_cursor_++];
        if (t.mpl == mpl) return t.req;
    }
    return nullptr;
}

void ZvAdapter::clearReqs() {
    reqs_.clear();
    req_cursor_ = 0;
}

int ZvAdapter::canServiceStartedJob(const ZvAdapterUsage *usage, int, int) const {
    return usage && isCurrent() ? 1 : 0;
}

ZvError *ZvAdapter::service(const AdapterReq &req, NodeMachineUsage *usage, int, int, int space) {
    if (!usage) return nullptr;
    ZvAdapterUsage *u = new ZvAdapterUsage();
    u->adapterName(name_);
    u->interfaceAddress(interface_address_);
    u->protocol(req.protocol);
    u->exclusive(req.sharing == 2 ? 1 : 0);
    u->instance(usage->adapterCount());
    // The argument only chooses between real and virtual booking; the virtual one goes to the
    // clock's current space, whatever number was passed.
    if (space == 0) {
        if (ZvError *e = takeUsage(u, 0)) {
            delete u;
            return e;
        }
    } else {
        // Booked through the requirement parts, which are left as they were.
        int uses_req = v_uses_.requirement(), excl_req = v_exclusive_.requirement();
        // Cleared so that the test and the booking see this one use and not the step in
        // preparation; both ways out put the saved parts back.
        initializeRequirementsOnResources();
        if (!test_schedule_with_requirements(u)) {
            v_uses_.setRequirement(uses_req);
            v_exclusive_.setRequirement(excl_req);
            ZvError *e = new ZvError(
                D_ALWAYS, 1, nullptr, "Adapter %s cannot take a%s use in virtual space %d.\n", name_.c_str(),
                u->exclusive() ? "n exclusive" : "", ResourceAmountTime::currentVirtualSpace);
            delete u;
            return e;
        }
        increaseRequirementsOnResources(u);
        decreaseVirtualResourcesByRequirements();
        v_uses_.setRequirement(uses_req);
        v_exclusive_.setRequirement(excl_req);
    }
    // Reached only once the use is booked; on a refusal the record was deleted above and the usage
    // was never touched.
    usage->addAdapter(this, u);
    return nullptr;
}
