/*
 * Keeps the books of one consumable resource: a total, a usage record per multiprogramming level,
 * and a ledger of which step took how much. Consuming and releasing change the real use of the
 * level in effect together with the ledger, and the availability methods subtract that level's use
 * from the total. Virtual use is read with the current and last interfering spaces of
 * ResourceAmountTime unless the caller passes its own. Amounts set aside through resolve sit in a
 * separate list that the availability methods do not consult.
 */
#include "model/machine/ZvResource.h"

#include "model/core/ContextAttrAccess.h"

// The total is unsigned but goes out as a signed 64-bit element; setTotal casts it back, so even a
// total above the signed maximum returns with the same bits.
struct ResourceRows {
    static Element *getTotal(Context *c) {
        return Element::allocate_int64(static_cast<long long>(static_cast<ZvResource *>(c)->total_));
    }
    static bool setTotal(Context *c, Element *e) {
        long long v;
        if (!e->to_int64(v)) return false;
        static_cast<ZvResource *>(c)->total_ = static_cast<unsigned long long>(v);
        return true;
    }
};

// The level in effect, the step ledger and the set-aside amounts have no row, so these rows do not
// carry them.
const ContextAttr ZvResource::attr_rows[] = {
    ZV_ATTR(ZV_RESOURCE_NAME, &ZvResource::name_),
    ZV_ATTR_FN(ZV_RESOURCE_TOTAL, &ResourceRows::getTotal, &ResourceRows::setTotal),
    ZV_ATTR_FN(ZV_RESOURCE_USED, &ZvResource::getUsed, &ZvResource::setUsed),
    ZV_ATTR(ZV_RESOURCE_FLAGS, &ZvResource::flags_),
    ZV_ATTR(ZV_RESOURCE_PREEMPT_KIND, &ZvResource::preempt_kind_),
};
const ContextAttrTable ZvResource::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                 nullptr};

ZvResource::ZvResource() : total_(0), flags_(0), preempt_kind_(0), usage_(1, 3), mpl_(0) {
    // Level 0 has a record from the start, matching the initial level in effect.
    usage_[0] = Usage();
}

ZvResource::ZvResource(const string &name, unsigned long long total) : ZvResource() {
    name_ = name;
    total_ = total;
}

bool ZvResource::matches(Element *e) {
    if (!e) return false;
    string k;
    e->to_string(k);
    return k == name_;
}

void ZvResource::setReported(long long value) {
    flags_ |= REPORTED | INITIAL_VALUE;
    // A configured ALL stays ALL: every report of the node sets the amount again.
    if (value == -1) {
        total_ = 0;
        flags_ |= ALL;
    } else {
        // Only -1 means ALL; another negative report, say -5, gives a total of 0 and leaves the
        // ALL bit as it was.
        total_ = value < 0 ? 0 : static_cast<unsigned long long>(value);
    }
}

void ZvResource::currentMpl(int mpl) {
    if (mpl < 0) mpl = 0;
    // Called for its side effect: the records up to this level exist before it takes effect.
    usage(mpl);
    mpl_ = mpl;
}

ZvResource::Usage &ZvResource::usage(int mpl) {
    if (mpl < 0) mpl = 0;
    // Levels never used before start with no use.
    for (int m = usage_.size(); m <= mpl; m++) usage_[m] = Usage();
    return usage_[mpl];
}

const ZvResource::Usage &ZvResource::usageAt(int mpl) const {
    // Reading a level without a record yields this shared empty one, so const callers never grow
    // the list.
    static const Usage none;
    if (mpl < 0 || mpl >= usage_.size()) return none;
    return usage_[mpl];
}

unsigned long long ZvResource::availableVirtual() const {
    return availableVirtual(ResourceAmountTime::currentVirtualSpace,
                            ResourceAmountTime::lastInterferingVirtualSpace);
}

unsigned long long ZvResource::availableVirtual(int current, int last) const {
    unsigned long long u = usageAt(mpl_).getVirtual(current, last);
    // Tested before subtracting because the type is unsigned: 10 used of 8 would otherwise wrap to
    // a huge number instead of giving 0.
    if (u > total_) return 0;
    return total_ - u;
}

unsigned long long ZvResource::available() const {
    unsigned long long u = usageAt(mpl_).real();
    return u > total_ ? 0 : total_ - u;
}

void ZvResource::consume(unsigned long long amount, const string &step_id) {
    Usage &u = usage();
    u.setReal(u.real() + amount);
    // The two step vectors are parallel: index i in both belongs to the same step, so entries are
    // added and removed in pairs. A step consuming 3 and then 2 keeps one entry of 5, and a single
    // release gives back all 5.
    int i = step_ids_.locate(step_id, 0);
    if (i < 0) {
        step_ids_.insert(step_id);
        step_amounts_.insert(static_cast<long long>(amount));
    } else {
        step_amounts_[i] += static_cast<long long>(amount);
    }
    flags_ |= CHANGED;
}

void ZvResource::release(const string &step_id) {
    int i = step_ids_.locate(step_id, 0);
    // A step without an entry changes nothing, not even the CHANGED bit.
    if (i < 0) return;
    unsigned long long amount = static_cast<unsigned long long>(step_amounts_[i]);
    Usage &u = usage();
    // A use given back twice must not turn into room that is not there.
    u.setReal(u.real() > amount ? u.real() - amount : 0);
    step_ids_.remove(i);
    step_amounts_.remove(i);
    flags_ |= CHANGED;
}

unsigned long long ZvResource::amountUsedByStep(const string &step_id) const {
    int i = step_ids_.locate(step_id, 0);
    if (i < 0) return 0;
    const Vector<long long> &a = step_amounts_;
    return static_cast<unsigned long long>(a[i]);
}

unsigned long long ZvResource::get_max_used() const {
    // The peak over the levels, not their sum: real uses of 4 and 6 give 6.
    unsigned long long m = 0;
    for (int i = 0; i < usage_.size(); i++)
        if (usageAt(i).real() > m) m = usageAt(i).real();
    return m;
}

void ZvResource::resolve(const void *who, unsigned long long amount, int mpl) {
    // Negative levels are filed under 0 here, while resolved() matches the level exactly and so
    // finds nothing for a negative one.
    resolved_.push_back(Resolution{who, amount, mpl < 0 ? 0 : mpl});
}

void ZvResource::unresolve(const void *who) {
    // Walks backwards so that an erase does not shift entries still to be checked; one owner may
    // have several.
    for (size_t i = resolved_.size(); i-- > 0;)
        if (resolved_[i].who == who) resolved_.erase(resolved_.begin() + static_cast<long>(i));
}

unsigned long long ZvResource::resolved(int mpl) const {
    // The sum sticks at the largest unsigned value instead of wrapping, so huge amounts cannot
    // look like a small one.
    unsigned long long sum = 0;
    for (const Resolution &r : resolved_)
        if (r.mpl == mpl) sum = sum > ~0ULL - r.amount ? ~0ULL : sum + r.amount;
    return sum;
}

string ZvResource::usageString() const {
    string t;
    t.sprintf("%s: %llu of %llu", name_.c_str(), usageAt(mpl_).real(), total_);
    // Which steps use how much.
    for (int i = 0; i < step_ids_.size(); i++) {
        const Vector<string> &ids = step_ids_;
        const Vector<long long> &a = step_amounts_;
        string one;
        one.sprintf("%s %s %lld", i ? "," : " by", ids[i].c_str(), a[i]);
        t += one;
    }
    return t;
}

int ZvResource::display(string &text, const Vector<string> &schedule_by) const {
    int bits = 0;
    if (!schedule_by.find(name_)) bits |= NOT_SCHEDULED_BY;
    if (flags_ & REPORTED) bits |= TOTAL_REPORTED;
    if (flags_ & AUTOMATIC) bits |= CREATED_AUTOMATICALLY;
    // With 6 of 8 available, a resource that is not scheduled by and has a reported total prints
    // as its name followed by "*+(6,8)".
    text.sprintf("%s%s%s%s(%llu,%llu)", name_.c_str(), (bits & NOT_SCHEDULED_BY) ? "*" : "",
                 (bits & TOTAL_REPORTED) ? "+" : "", (bits & CREATED_AUTOMATICALLY) ? "<" : "", available(),
                 total_);
    return bits;
}

Element *ZvResource::getUsed(Context *c) {
    ZvResource *r = static_cast<ZvResource *>(c);
    Vector<long long> v(0, 5);
    for (int i = 0; i < r->usage_.size(); i++) v.insert(static_cast<long long>(r->usageAt(i).real()));
    return Element::allocate_array(v);
}

bool ZvResource::setUsed(Context *c, Element *e) {
    ZvResource *r = static_cast<ZvResource *>(c);
    Vector<long long> v;
    if (!zvattr::store(v, e)) return false;
    // Levels beyond the end of the received list keep their old use, and a longer list adds
    // records. The step ledger is not touched.
    for (int i = 0; i < v.size(); i++) r->usage(i).setReal(static_cast<unsigned long long>(v[i]));
    return true;
}
