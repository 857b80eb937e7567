/*
 * Holds one row of time slices per machine and works out from the clock which level is running.
 * Levels that name a step in some row take turns, each for sliceLength() seconds, counted from
 * originMs(). currentLevel and msTimeLeft share that origin and length, so the level and the time
 * left agree. getTimeSlice and cpuCount read the row of local_node_, which must be set first. The
 * matrix holds a reference on each row, taken in appendNode and given back on removal or
 * destruction.
 */
#include "model/machine/GangSchedulingMatrix.h"

#include <set>

#include "model/core/ContextAttrAccess.h"
#include "model/machine/Machine.h"
#include "model/machine/MachineRecordList.h"
#include "thread/ZvClock.h"

// local_node_ has no row here, so it is not part of the exchanged attributes; the copy constructor
// leaves it out as well.
const ContextAttr GangSchedulingMatrix::attr_rows[] = {
    ZV_ATTR(ZV_GANGMATRIX_IDENTIFIER, &GangSchedulingMatrix::identifier_),
    ZV_ATTR(ZV_GANGMATRIX_SETTING, &GangSchedulingMatrix::setting_),
    ZV_ATTR(ZV_GANGMATRIX_ORDER_KEY, &GangSchedulingMatrix::order_key_),
    ZV_ATTR(ZV_GANGMATRIX_RETRY_COUNT, &GangSchedulingMatrix::retry_count_),
    ZV_ATTR(ZV_GANGMATRIX_DELIVERY_STAMP, &GangSchedulingMatrix::delivery_stamp_),
    ZV_ATTR(ZV_GANGMATRIX_PHASE_ORIGIN, &GangSchedulingMatrix::phase_origin_),
    ZV_ATTR_FN(ZV_GANGMATRIX_NODES, &GangSchedulingMatrix::getNodes, &GangSchedulingMatrix::setNodes),
};
const ContextAttrTable GangSchedulingMatrix::attr_table = {attr_rows,
                                                           sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

GangSchedulingMatrix::GangSchedulingMatrix(int setting, long creation_time) : GangSchedulingMatrix() {
    setting_ = setting;
    identifier_ = static_cast<int>(creation_time);
}

// Starts from the default constructor and builds new NodeSchedule objects, so later changes to a
// row of one matrix don't show in the other.
GangSchedulingMatrix::GangSchedulingMatrix(const GangSchedulingMatrix &m, int) : GangSchedulingMatrix() {
    setting_ = m.setting_;
    identifier_ = m.identifier_;
    order_key_ = m.order_key_;
    retry_count_ = m.retry_count_;
    delivery_stamp_ = m.delivery_stamp_;
    phase_origin_ = m.phase_origin_;
    for (int i = 0; i < m.nodes_.size(); i++) {
        const NodeSchedule *src = m.nodes_[i];
        NodeSchedule *copy = new NodeSchedule(src->name());
        for (int c = 0; c < src->cpuCount(); c++)
            for (int l = 0; l < src->getTimeSliceCount(c); l++) {
                TimeSlice *t = nullptr;
                // getTimeSlice takes the CPU before the level, setTimeSlice the level before the
                // CPU. Cells that can't be read are left unset in the copy.
                if (const_cast<NodeSchedule *>(src)->getTimeSlice(c, l, t) == 0)
                    copy->setTimeSlice(t->step, t->factor, l, c);
            }
        addNode(copy->name(), copy);
    }
}

GangSchedulingMatrix::~GangSchedulingMatrix() { MachineRecordList::release(nodes_); }

long long GangSchedulingMatrix::timeUntilCommit() const {
    return static_cast<long long>(identifier_) - ZvClock::seconds();
}

// A negative result puts a first: order key 5 comes before 3, and with equal keys commit time 200
// comes before 100.
int GangSchedulingMatrix::compare(const GangSchedulingMatrix &a, const GangSchedulingMatrix &b) {
    if (a.order_key_ != b.order_key_) return a.order_key_ > b.order_key_ ? -1 : 1;
    if (a.identifier_ != b.identifier_) return a.identifier_ > b.identifier_ ? -1 : 1;
    return 0;
}

void GangSchedulingMatrix::getNodeList(Vector<string> &names) const {
    for (int i = 0; i < nodes_.size(); i++) names.insert(nodes_[i]->name());
}

NodeSchedule *GangSchedulingMatrix::getNodeSchedule(const string &name) const {
    for (int i = 0; i < nodes_.size(); i++)
        if (Machine::nameCompare(nodes_[i]->name().c_str(), name.c_str()) == 0) return nodes_[i];
    return nullptr;
}

void GangSchedulingMatrix::addNode(Machine *m, NodeSchedule *&s) {
    if (!m) return;
    NodeSchedule *had = getNodeSchedule(m->name());
    // The row already present wins, and s is redirected to it even if the caller passed in a
    // schedule.
    if (had) {
        s = had;
        return;
    }
    if (!s) s = new NodeSchedule(m->name());
    addNode(m->name(), s);
}

void GangSchedulingMatrix::addNode(const string &name, NodeSchedule *s) {
    if (!s || getNodeSchedule(name)) return;
    appendNode(name, s);
}

void GangSchedulingMatrix::appendNode(const string &name, NodeSchedule *s) {
    if (!s) return;
    s->name(name);
    s->get_ref(nullptr);
    nodes_.insert(s);
}

bool GangSchedulingMatrix::removeNode(const string &name) {
    for (int i = 0; i < nodes_.size(); i++)
        if (Machine::nameCompare(nodes_[i]->name().c_str(), name.c_str()) == 0) {
            // The pointer is saved before the entry goes, because the reference is dropped last
            // and may be the only one.
            NodeSchedule *s = nodes_[i];
            nodes_.remove(i);
            s->rel_ref(nullptr);
            return true;
        }
    return false;
}

string GangSchedulingMatrix::to_string() const {
    string t = string::format("GangSchedulingMatrix %d:", identifier_);
    for (int i = 0; i < nodes_.size(); i++) {
        t += "\n  ";
        t += nodes_[i]->to_string();
    }
    return t;
}

Element *GangSchedulingMatrix::getNodes(Context *c) {
    return MachineRecordList::of(static_cast<GangSchedulingMatrix *>(c)->nodes_);
}

bool GangSchedulingMatrix::setNodes(Context *c, Element *e) {
    return MachineRecordList::assign(static_cast<GangSchedulingMatrix *>(c)->nodes_, e);
}

void GangSchedulingMatrix::activeLevels(Vector<int> &levels) const {
    // The set removes duplicates and sorts, so nodes holding the same matrix get the same list in
    // the same order.
    std::set<int> seen;
    for (int i = 0; i < nodes_.size(); i++) {
        NodeSchedule *n = nodes_[i];
        for (int c = 0; c < n->cpuCount(); c++)
            for (int l = 0; l < n->getTimeSliceCount(c); l++) {
                TimeSlice *t = nullptr;
                if (n->getTimeSlice(c, l, t) == 0 && !t->step.empty()) seen.insert(l);
            }
    }
    for (int l : seen) levels.insert(l);
}

int GangSchedulingMatrix::currentLevel(long long now_ms) const {
    long long commit = static_cast<long long>(identifier_) * 1000;
    if (now_ms < commit) return -1;
    Vector<int> levels(0, 5);
    activeLevels(levels);
    if (levels.size() == 0) return -1;
    // now_ms is at or after the commit time and the origin is never later than that, so k can't be
    // negative. With commit time 1000, length 10 and levels 0 and 2, second 1025 gives k = 2 and
    // level 0; with a phase origin of 990 it gives k = 3 and level 2.
    long long k = (now_ms - originMs()) / (static_cast<long long>(sliceLength()) * 1000);
    return levels[static_cast<int>(k % levels.size())];
}

long long GangSchedulingMatrix::originMs() const {
    // An origin after the commit time would give a slice index below 0: the commit time then.
    long long commit = static_cast<long long>(identifier_) * 1000;
    return phase_origin_ >= 0 && phase_origin_ <= identifier_ ? static_cast<long long>(phase_origin_) * 1000
                                                              : commit;
}

long long GangSchedulingMatrix::msTimeLeft(long long now_ms) const {
    long long commit = static_cast<long long>(identifier_) * 1000;
    if (now_ms < commit) return commit - now_ms;
    long long len = static_cast<long long>(sliceLength()) * 1000;
    // With 10-second slices, 25000 ms after the origin leaves 5000. Exactly on a boundary the
    // whole new slice is left, so the result is never 0.
    return len - (now_ms - originMs()) % len;
}

int GangSchedulingMatrix::tsTimeLeft() const {
    // Adding 999 rounds up: 1 ms left gives 1 second, not 0.
    return static_cast<int>((msTimeLeft(ZvClock::milliseconds()) + 999) / 1000);
}

int GangSchedulingMatrix::cpuCount() const {
    NodeSchedule *n = getNodeSchedule(local_node_);
    return n ? n->cpuCount() : 0;
}

int GangSchedulingMatrix::getTimeSliceCount() const {
    Vector<int> levels(0, 5);
    activeLevels(levels);
    return levels.size();
}

int GangSchedulingMatrix::getTimeSlice(TimeSlice *&slice, int cpu, long long now_ms) const {
    slice = nullptr;
    NodeSchedule *n = getNodeSchedule(local_node_);
    int level = currentLevel(now_ms < 0 ? ZvClock::milliseconds() : now_ms);
    if (!n || level < 0 || cpu < 0 || cpu >= n->cpuCount()) return -1;
    TimeSlice *cell = nullptr;
    slice = new TimeSlice;
    // When the cell can't be read, the new slice stays as constructed and the call still returns
    // 0. On -1, slice is null and there is nothing to delete.
    if (n->getTimeSlice(cpu, level, cell) == 0) *slice = *cell;
    return 0;
}
