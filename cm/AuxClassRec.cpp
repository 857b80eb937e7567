#include "AuxClassRec.h"

#include <iterator>
#include <string_view>

#include "UserRec.h"
#include "cmJob.h"
#include "cmStep.h"

namespace {

// Step ids "host.job.step" of one host compare by their numbers: in byte order job 100 would
// stand before job 11 of the same second, and each new job of a burst would walk past the tied
// ones when it is admitted.
bool idLess(std::string_view a, std::string_view b) {
    size_t as = a.rfind('.'), bs = b.rfind('.');
    size_t aj = as == std::string::npos || as == 0 ? std::string::npos : a.rfind('.', as - 1);
    size_t bj = bs == std::string::npos || bs == 0 ? std::string::npos : b.rfind('.', bs - 1);
    auto number = [](std::string_view s, size_t from, size_t to, unsigned long long &out) {
        if (from >= to || to - from > 18) return false;
        out = 0;
        for (size_t i = from; i < to; i++) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    unsigned long long ajn, asn, bjn, bsn;
    if (aj == std::string::npos || bj == std::string::npos || a.compare(0, aj, b, 0, bj) != 0 ||
        !number(a, aj + 1, as, ajn) || !number(a, as + 1, a.size(), asn) || !number(b, bj + 1, bs, bjn) ||
        !number(b, bs + 1, b.size(), bsn))
        return a < b;
    if (ajn != bjn) return ajn < bjn;
    return asn < bsn;
}

// The step's id, without a copy when it holds one of its own.
std::string_view idOf(cmStep *s, string &tmp) {
    if (s->_id.empty()) tmp = s->id();
    const string &id = s->_id.empty() ? tmp : s->_id;
    return std::string_view(id.c_str(), static_cast<size_t>(id.length()));
}

}  // namespace

StepQueue::Key StepQueue::keyOf(cmStep *s) const {
    Key k;
    bool ordered = (s->step_flags & Step::ORDERED) != 0;
    if (order_ == SYSTEM_ORDER) {
        bool favoured = s->user_rec && (s->user_rec->user_flags & UserRec::USER_ORDERED);
        k.k[0] = ordered ? 0 : 1;
        k.k[1] = favoured ? 0 : 1;
        k.k[2] = -static_cast<long long>(s->q_sysprio);
        k.k[3] = s->order_date;
        k.k[4] = s->step_cnt;
    } else {
        k.k[0] = ordered ? 0 : 1;
        k.k[1] = -static_cast<long long>(s->user_priority);
        k.k[2] = -static_cast<long long>(s->sysprio);
        k.k[3] = s->cm_job ? s->cm_job->queue_date : 0;
        k.k[4] = 0;
    }
    return k;
}

bool StepQueue::Less::operator()(const Entry &a, const Entry &b) const {
    for (int i = 0; i < 5; i++)
        if (a.key.k[i] != b.key.k[i]) return a.key.k[i] < b.key.k[i];
    // The step id is the last key of both orders: two steps are never equal. Read from the steps
    // (an id never changes) rather than copied into every entry.
    string at, bt;
    std::string_view ai = idOf(a.step, at), bi = idOf(b.step, bt);
    if (ai != bi) return idLess(ai, bi);
    return a.step < b.step;
}

bool StepQueue::insert(cmStep *s) {
    if (where_.count(s)) return false;
    auto it = set_.insert(Entry{keyOf(s), s}).first;
    where_.emplace(s, it);
    return true;
}

bool StepQueue::erase(cmStep *s) {
    auto w = where_.find(s);
    if (w == where_.end()) return false;
    set_.erase(w->second);
    where_.erase(w);
    return true;
}

cmStep *StepQueue::before(const cmStep *s) const {
    auto w = where_.find(const_cast<cmStep *>(s));
    if (w == where_.end() || w->second == set_.begin()) return nullptr;
    return std::prev(w->second)->step;
}

cmStep *StepQueue::after(const cmStep *s) const {
    auto w = where_.find(const_cast<cmStep *>(s));
    if (w == where_.end()) return nullptr;
    auto n = std::next(w->second);
    return n == set_.end() ? nullptr : n->step;
}

std::vector<cmStep *> StepQueue::steps() const {
    std::vector<cmStep *> v;
    v.reserve(set_.size());
    for (const Entry &e : set_) v.push_back(e.step);
    return v;
}
