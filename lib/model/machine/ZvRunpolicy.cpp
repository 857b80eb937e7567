/*
 * Manages a machine's starter limit and run classes, and caches the parsed form of its START
 * expression. Each class in the list is referenced by the policy and points back to it without a
 * count, so adding, removing, decoding and destroying all maintain that pointer. The cached parse
 * is keyed by the expression text and guarded by its own mutex.
 */
#include "model/machine/ZvRunpolicy.h"

#include <climits>

#include "config/Expr.h"
#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "model/machine/MachineRecordList.h"
#include "model/machine/ZvRunclass.h"

const ContextAttr ZvRunpolicy::attr_rows[] = {
    ZV_ATTR(ZV_RUNPOLICY_MAX_STARTERS, &ZvRunpolicy::max_starters_),
    ZV_ATTR(ZV_RUNPOLICY_STARTERS_IN_USE, &ZvRunpolicy::starters_in_use_),
    ZV_ATTR(ZV_RUNPOLICY_PRESTARTED, &ZvRunpolicy::prestarted_),
    ZV_ATTR(ZV_RUNPOLICY_START, &ZvRunpolicy::start_),
    ZV_ATTR(ZV_RUNPOLICY_SUSPEND, &ZvRunpolicy::suspend_),
    ZV_ATTR(ZV_RUNPOLICY_CONTINUE, &ZvRunpolicy::continue_),
    ZV_ATTR(ZV_RUNPOLICY_VACATE, &ZvRunpolicy::vacate_),
    ZV_ATTR(ZV_RUNPOLICY_KILL, &ZvRunpolicy::kill_),
    ZV_ATTR_FN(ZV_RUNPOLICY_RUNCLASSES, &ZvRunpolicy::getClasses, &ZvRunpolicy::setClasses),
};
const ContextAttrTable ZvRunpolicy::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                  nullptr};

ZvRunpolicy::ZvRunpolicy()
    : max_starters_(-1),
      starters_in_use_(0),
      prestarted_(0),
      runclasses_(0, 5),
      previous_(nullptr),
      start_parsed_(false) {}

ZvRunpolicy::~ZvRunpolicy() {
    for (int i = 0; i < runclasses_.size(); i++) {
        // A class can outlive the policy through other references, so its uncounted back pointer
        // is cleared before the reference goes.
        runclasses_[i]->policy(nullptr);
        runclasses_[i]->rel_ref(nullptr);
    }
    runclasses_.clear();
    if (previous_) previous_->rel_ref(nullptr);
}

std::shared_ptr<const Expr> ZvRunpolicy::startExpression() const {
    // Held through the parse, so threads arriving together after a text change parse it once and
    // the rest take the stored result.
    std::lock_guard<std::mutex> g(start_parse_m_);
    if (start_parsed_ && start_parsed_text_ == start_) return start_parse_;
    start_parse_.reset();
    if (!start_.empty()) {
        string why;
        Expr *e = scan(start_.c_str(), &why);
        if (e)
            start_parse_ =
                std::shared_ptr<const Expr>(e, [](const Expr *x) { free_expr(const_cast<Expr *>(x)); });
        else
            dprintfx(D_ALWAYS, 0, "The START expression \"%s\" cannot be parsed: %s\n", start_.c_str(),
                     why.c_str());
    }
    // Recorded after a failure too: the null result then counts as the answer for this text, and
    // the error is logged once rather than at every call.
    start_parsed_text_ = start_;
    start_parsed_ = true;
    return start_parse_;
}

// Only negative settings mean no limit; 0 stays 0 and allows no starters.
int ZvRunpolicy::max_starters() const { return max_starters_ < 0 ? INT_MAX : max_starters_; }

ZvRunclass *ZvRunpolicy::runclass(int i) const {
    if (i < 0 || i >= runclasses_.size()) return nullptr;
    const SimpleVector<ZvRunclass *> &v = runclasses_;
    return v[i];
}

ZvRunclass *ZvRunpolicy::get_runclass(const string &name) const {
    for (int i = 0; i < runclasses_.size(); i++)
        if (runclass(i)->name() == name) return runclass(i);
    return nullptr;
}

bool ZvRunpolicy::add_runclass(ZvRunclass *c) {
    // A refused class gets neither a reference nor a new owner.
    if (!c || get_runclass(c->name())) return false;
    c->get_ref(nullptr);
    c->policy(this);
    runclasses_.insert(c);
    return true;
}

bool ZvRunpolicy::remove_runclass(const string &name) {
    for (int i = 0; i < runclasses_.size(); i++)
        if (runclasses_[i]->name() == name) {
            ZvRunclass *c = runclasses_[i];
            runclasses_.remove(i);
            c->policy(nullptr);
            c->rel_ref(nullptr);
            return true;
        }
    return false;
}

void ZvRunpolicy::append_runclass_list(ZvRunpolicy *other) {
    if (!other || other == this) return;
    for (int i = 0; i < other->runclassCount(); i++) {
        ZvRunclass *o = other->runclass(i);
        ZvRunclass *mine = get_runclass(o->name());
        if (!mine) {
            add_runclass(o);
        } else {
            // Only the configured values are taken over; the use count, backfill count and step
            // ids stay. With 2 in use, a new count of 1 makes freeStarters() -1.
            mine->starters(o->starters());
            mine->flags(o->flags());
        }
    }
}

void ZvRunpolicy::previous(ZvRunpolicy *p) {
    if (p == previous_) return;
    // Referencing the new policy before releasing the old one matters when the old one holds the
    // last reference to it, as in a chain of previous policies.
    if (p) p->get_ref(nullptr);
    if (previous_) previous_->rel_ref(nullptr);
    previous_ = p;
}

Element *ZvRunpolicy::getClasses(Context *c) {
    return MachineRecordList::of(static_cast<ZvRunpolicy *>(c)->runclasses_);
}

bool ZvRunpolicy::setClasses(Context *c, Element *e) {
    ZvRunpolicy *p = static_cast<ZvRunpolicy *>(c);
    if (!MachineRecordList::assign(p->runclasses_, e)) return false;
    // The owner pointer is not among the run class rows, so every class in the list is pointed at
    // this policy after the assignment.
    for (int i = 0; i < p->runclasses_.size(); i++) p->runclasses_[i]->policy(p);
    return true;
}
