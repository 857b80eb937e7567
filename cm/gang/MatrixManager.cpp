/*
 * Keeps the gang matrices sorted newest first, each with the set of machine indexes it covers.
 * addMatrix derives that set from the names given to registerMachine, inserts the matrix and runs
 * processList, which walks from newest to oldest and drops what newer entries replace. The list
 * owns one reference per entry: processList and the destructor release it, while remove passes it
 * to the caller.
 */
#include "MatrixManager.h"

#include <algorithm>
#include <mutex>

#include "cmMachine.h"
#include "log/dprintf.h"
#include "model/machine/GangSchedulingMatrix.h"
#include "model/machine/NodeSchedule.h"

namespace {
// The format ends in a newline, so a log message that embeds this text breaks after the date.
std::string dateOf(int t) {
    time_t tt = t;
    char buf[64];
    struct tm tmv;
    localtime_r(&tt, &tmv);
    strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y\n", &tmv);
    return buf;
}
}  // namespace

MatrixManager::~MatrixManager() {
    std::unique_lock<std::shared_mutex> g(lock_);
    while (!managed_.empty()) {
        Entry e = managed_.front();
        managed_.pop_front();
        dprintfx(D_FULLDEBUG, 0,
                 "%s: Removing Gang Matrix with id = %s (reference count=%d) from managed list\n",
                 "MatrixManager::~MatrixManager()", dateOf(e.matrix->identifier()).c_str(),
                 e.matrix->display_ref());
        // Released after the log call, which still reads the matrix: this may be the last
        // reference.
        e.matrix->rel_ref(nullptr);
    }
    names_.clear();
}

void MatrixManager::registerMachine(int index, cmMachine &m) {
    if (index < 0) return;
    // Skipped indexes get empty names. Names must be in place before a matrix is added, because
    // its node set is worked out once and not looked at again.
    if (static_cast<int>(names_.size()) <= index) names_.resize(index + 1);
    names_[index] = m.name().c_str();
}

void MatrixManager::addMatrix(GangSchedulingMatrix *m) {
    if (!m) return;
    m->get_ref(nullptr);
    Entry e{m, BitVector(static_cast<int>(names_.size()))};
    Vector<string> nodes;
    m->getNodeList(nodes);
    for (int i = 0; i < nodes.size(); i++)
        for (size_t k = 0; k < names_.size(); k++)
            if (names_[k] == nodes[i].c_str()) {
                e.nodes.set(static_cast<int>(k));
                break;
            }
    {
        // The block lets the lock go before processList takes it again; one thread must not lock a
        // std::shared_mutex twice.
        std::unique_lock<std::shared_mutex> g(lock_);
        dprintfx(D_FULLDEBUG, 0, "%s: Adding Gang Matrix with id = %s (reference count=%d) to managed list\n",
                 "void MatrixManager::addMatrix(GangSchedulingMatrix*)", dateOf(m->identifier()).c_str(),
                 m->display_ref());
        // Newest first as the nodes rank them: by order key, of equal keys the later added. A
        // resent copy keeps its first send's key, behind what was sent since.
        auto at = managed_.begin();
        while (at != managed_.end() && at->matrix->orderKey() > m->orderKey()) ++at;
        managed_.insert(at, e);
    }
    processList();
}

void MatrixManager::processList() {
    std::unique_lock<std::shared_mutex> g(lock_);
    // Only committed matrices add to this set, because an older one still rules its nodes until a
    // newer one commits.
    BitVector covered(static_cast<int>(names_.size()));
    // Nodes of newer matrices still to come, by commit time: an older one of the same commit is
    // replaced on those nodes.
    std::vector<std::pair<int, BitVector>> pending;
    for (auto it = managed_.begin(); it != managed_.end();) {
        long long until = it->matrix->timeUntilCommit();
        dprintfx(D_FULLDEBUG, 0,
                 "%s: Looking at Gang Matrix with id = %s on managed list, timeUntilCommit = %d\n",
                 "void MatrixManager::processList()", dateOf(it->matrix->identifier()).c_str(),
                 static_cast<int>(until));
        BitVector rest(it->nodes);
        rest.andNot(covered);
        // One still to come that names no known node stays until it commits.
        bool known = it->nodes.ones() > 0;
        // Say the walk meets three committed matrices, newest first: {0, 1} stays, {1, 2} stays
        // for node 2, and {0, 2} goes, as the first two together cover it.
        bool drop = rest.ones() == 0 && (until < 0 || known);
        if (!drop && until >= 0 && known)
            for (auto &p : pending)
                if (p.first == it->matrix->identifier()) {
                    // Newer matrices with the same commit time are joined in one set. If one names
                    // node 0 and another node 1, an older one naming both has nothing left and
                    // goes.
                    BitVector r(rest);
                    r.andNot(p.second);
                    drop = r.ones() == 0;
                    break;
                }
        // A matrix still to come goes too once newer ones rule all its nodes: the nodes drop it.
        if (drop) {
            dprintfx(D_FULLDEBUG, 0, "%s: Removing %s Gang Matrix with id = %s from managed list\n",
                     "void MatrixManager::processList()", until < 0 ? "committed" : "superseded",
                     dateOf(it->matrix->identifier()).c_str());
            it->matrix->rel_ref(nullptr);
            it = managed_.erase(it);
            continue;
        }
        if (until < 0) {
            covered |= it->nodes;
        } else {
            auto p = std::find_if(pending.begin(), pending.end(),
                                  [&](auto &q) { return q.first == it->matrix->identifier(); });
            if (p == pending.end())
                pending.emplace_back(it->matrix->identifier(), it->nodes);
            else
                p->second |= it->nodes;
        }
        ++it;
    }
}

GangSchedulingMatrix *MatrixManager::remove(int id) {
    std::unique_lock<std::shared_mutex> g(lock_);
    for (auto it = managed_.begin(); it != managed_.end(); ++it)
        if (it->matrix->identifier() == id) {
            GangSchedulingMatrix *m = it->matrix;
            dprintfx(D_FULLDEBUG, 0, "Found Gang Matrix with id = %s on managed list\n", dateOf(id).c_str());
            managed_.erase(it);
            return m;
        }
    return nullptr;
}

NodeSchedule *MatrixManager::getExpandedNodeSchedule(const std::string &node) {
    std::shared_lock<std::shared_mutex> g(lock_);
    // Matrices still to come are searched too, so the row may not be in force yet.
    for (Entry &e : managed_)
        if (NodeSchedule *s = e.matrix->getNodeSchedule(node.c_str())) {
            // The entry may leave once the lock is let go.
            s->get_ref(nullptr);
            return s;
        }
    return nullptr;
}

std::vector<GangSchedulingMatrix *> MatrixManager::matrices() {
    std::shared_lock<std::shared_mutex> g(lock_);
    std::vector<GangSchedulingMatrix *> v;
    for (Entry &e : managed_) {
        // Taken under the lock, so a matrix that another thread removes right afterwards stays
        // alive for the caller.
        e.matrix->get_ref(nullptr);
        v.push_back(e.matrix);
    }
    return v;
}

size_t MatrixManager::size() {
    std::shared_lock<std::shared_mutex> g(lock_);
    return managed_.size();
}
