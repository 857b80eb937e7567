#include "model/core/Context.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"
#include "stream/ZvStream.h"
#include "thread/Semaphore.h"
#include "util/MadeOnce.h"
#include "util/zvtext.h"

namespace {

thread_local RouteFilterScope *g_filters = nullptr;
// Nesting of contexts being read on this thread: a stream that nests without end must not
// exhaust the stack.
thread_local int g_decode_depth = 0;
const int kMaxDecodeDepth = 64;
// Set by insert when the attribute's table row refused the value (of the wrong kind): the decode
// then does not count it as taken.
thread_local bool g_value_refused = false;
thread_local int g_refused_writes = 0;
thread_local int g_refused_values = 0;

const char *writerName(int kind) {
    static const char *const names[] = {
        "a sender of no kind", "a client",         "a schedd",       "a negotiator",           "a startd",
        "a starter",           "a job queue file", "a history file", "an interactive session", "a master"};
    if (kind < 0 || kind >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "a sender of an unknown kind";
    return names[kind];
}

// Read for every object a decode makes, written as a program sets its hooks: no lock on the read.
std::atomic<Context::ContextAllocFn> *allocTable() {
    static std::atomic<Context::ContextAllocFn> table[ZV_TYPE_MAX] = {};
    return table;
}

}  // namespace

// ---- route filters

RouteFilterScope::RouteFilterScope(ZvStream &s, RouteFilter *f) : stream_(&s), filter_(f), prev_(g_filters) {
    g_filters = this;
}

RouteFilterScope::~RouteFilterScope() {
    // Scopes end in the reverse order of their start on one thread.
    if (g_filters == this) {
        g_filters = prev_;
        return;
    }
    for (RouteFilterScope *p = g_filters; p; p = p->prev_)
        if (p->prev_ == this) {
            p->prev_ = prev_;
            return;
        }
}

RouteFilter *RouteFilterScope::current(ZvStream &s) {
    for (RouteFilterScope *p = g_filters; p; p = p->prev_)
        if (p->stream_ == &s) return p->filter_;
    return nullptr;
}

// ---- nested objects

namespace zvattr {

bool store_context(Context *&field, Element *e, bool (*accept)(Context *)) {
    Context *c = e ? e->asContext() : nullptr;
    if (!c || !accept(c)) return false;
    hold(field, c);
    return true;
}

void release_context(Context *&field) { hold<Context>(field, nullptr); }

bool route_value(ZvStream &s, int &v) { return s.route(v); }
bool route_value(ZvStream &s, long long &v) { return s.route(v); }
bool route_value(ZvStream &s, double &v) { return s.route(v); }
bool route_value(ZvStream &s, string &v) { return s.route(v); }

}  // namespace zvattr

// ---- Context

Context::Context() : ref_count_(0) {}

Context::~Context() {
    if (extras_) {
        for (int i = 0; i < extras_->values.size(); i++) zv_release_element(extras_->values[i]);
        delete extras_;
    }
    delete object_lock_.load();
}

Semaphore &Context::objectLock() { return zvutil::newOnce(object_lock_, 1, 0); }

int Context::get_ref(const char *) { return ++ref_count_; }

int Context::rel_ref(const char *) {
    int n = --ref_count_;
    // Decided on the count the update produced.
    if (n < 0) {
        dprintfx(D_ALWAYS, 0,
                 "Context::rel_ref: reference count of %s is %d: released more often than held\n",
                 type_name(), n);
        abort();
    }
    if (n == 0) delete this;
    return n;
}

int Context::display_ref() { return ref_count_.load(); }

// Every attribute of a table and its bases by number; where a class and its base both list a
// number, the class's row, as the walk from the class down finds it first. Numbers of one class
// lie close together, so most tables are a direct array from the lowest number.
struct ContextAttrIndex {
    int low = 0;
    std::vector<const ContextAttr *> direct;                  // by number - low
    std::vector<std::pair<int, const ContextAttr *>> sorted;  // when the numbers are spread wide
};

namespace {
const ContextAttrIndex *indexOf(const ContextAttrTable *table) {
    const ContextAttrIndex *idx = table->index.load(std::memory_order_acquire);
    if (idx) return idx;
    std::vector<std::pair<int, const ContextAttr *>> rows;
    for (const ContextAttrTable *t = table; t; t = t->base)
        for (int i = 0; i < t->count; i++) rows.emplace_back(t->attrs[i].spec, &t->attrs[i]);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const auto &a, const auto &b) { return a.first == b.first; }),
               rows.end());
    auto *built = new ContextAttrIndex;
    if (!rows.empty() && static_cast<long>(rows.back().first) - rows.front().first <
                             16 * static_cast<long>(rows.size()) + 256) {
        built->low = rows.front().first;
        built->direct.assign(static_cast<size_t>(rows.back().first - built->low) + 1, nullptr);
        for (const auto &r : rows) built->direct[static_cast<size_t>(r.first - built->low)] = r.second;
    } else {
        built->sorted = std::move(rows);
    }
    const ContextAttrIndex *none = nullptr;
    if (table->index.compare_exchange_strong(none, built, std::memory_order_acq_rel)) return built;
    delete built;  // another thread's index won
    return none;
}
}  // namespace

const ContextAttr *Context::findAttr(int spec) const {
    const ContextAttrTable *table = attrTable();
    if (!table) return nullptr;
    const ContextAttrIndex *idx = indexOf(table);
    if (!idx->direct.empty()) {
        long at = static_cast<long>(spec) - idx->low;
        return at >= 0 && at < static_cast<long>(idx->direct.size()) ? idx->direct[static_cast<size_t>(at)]
                                                                     : nullptr;
    }
    auto it = std::lower_bound(idx->sorted.begin(), idx->sorted.end(), spec,
                               [](const auto &row, int s) { return row.first < s; });
    return it != idx->sorted.end() && it->first == spec ? it->second : nullptr;
}

Element *Context::fetch(ZV_Specification spec) {
    const ContextAttr *a = findAttr(spec);
    if (!a || !a->get) return nullptr;
    return a->get(this);
}

Element *Context::fetch(const char *name) {
    if (!name || !extras_) return nullptr;
    for (int i = 0; i < extras_->names.size(); i++)
        if (stricmp(extras_->names[i].c_str(), name) == 0)
            return extras_->values[i] ? extras_->values[i]->copy() : nullptr;
    return nullptr;
}

bool Context::insert(ZV_Specification spec, Element *e) {
    const ContextAttr *a = findAttr(spec);
    if (!a || !a->set) {
        zv_release_element(e);
        return false;
    }
    if (e && !a->set(this, e)) {
        g_value_refused = true;
        g_refused_values++;
        dprintfx(D_ALWAYS, 0, "%s: value of kind %s for %s (%d) refused\n", type_name(),
                 Element::type_to_string(e->sub_type()), a->name, spec);
    }
    zv_release_element(e);
    return true;
}

void Context::addAttribute(const string &name, Element *e) {
    if (!extras_) extras_ = new Extras;
    for (int i = 0; i < extras_->names.size(); i++)
        if (stricmp(extras_->names[i].c_str(), name.c_str()) == 0) {
            if (extras_->values[i] != e) zv_release_element(extras_->values[i]);
            extras_->values[i] = e;
            return;
        }
    extras_->names.insert(name);
    extras_->values.insert(e);
}

void Context::recordArrivals(Vector<int> *list) {
    if (!list && !extras_) return;
    if (!extras_) extras_ = new Extras;
    extras_->arrivals = list;
}

int Context::takeRefusedValues() {
    int n = g_refused_values;
    g_refused_values = 0;
    return n;
}

int Context::takeRefusedWrites() {
    int n = g_refused_writes;
    g_refused_writes = 0;
    return n;
}

bool Context::routeAttribute(const ContextAttr &a, unsigned int word) {
    if (a.writers && !(a.writers & zv_kind_bit(zv_route_writer(word)))) return false;
    if (a.readers && !(a.readers & zv_kind_bit(zv_route_reader(word)))) return false;
    return true;
}

bool Context::acceptAttribute(const ContextAttr &a, unsigned int word) {
    return !a.writers || (a.writers & zv_kind_bit(zv_route_writer(word)));
}

bool Context::route_variable(ZvStream &s, ZV_Specification spec) {
    Element *e = fetch(spec);
    if (!e) return true;
    int n = spec;
    bool ok = s.route(n) && Element::route_encode(s, e);
    e->deallocate();
    return ok;
}

bool Context::encode(ZvStream &s) {
    if (!encodeAttributes(s, nullptr)) return false;
    int end = ZV_END_OF_LIST;
    return s.route(end);
}

namespace {
// The rows an encode writes for one class chain, route and wanted list, in the stream's order
// (base class attributes first, in table order). A listing writes thousands of objects of a few
// classes: a walk of every row with a look-up in the wanted list per row was most of its encode.
struct EncodePlan {
    const ContextAttrTable *top = nullptr;
    bool only = false;
    unsigned int kinds = 0;  // the route word's writer and reader kinds
    std::vector<int> wanted;
    std::vector<const ContextAttr *> rows;
};

bool sameWanted(const std::vector<int> &kept, const Vector<int> *wanted) {
    int n = wanted ? wanted->size() : 0;
    if (static_cast<int>(kept.size()) != n) return false;
    for (int i = 0; i < n; i++)
        if (kept[static_cast<size_t>(i)] != (*wanted)[i]) return false;
    return true;
}

// Encodes running on this thread: the plans they walk stay where they are until the outermost ends.
thread_local int g_encode_depth = 0;

struct EncodeDepth {
    EncodeDepth() { g_encode_depth++; }
    ~EncodeDepth() { g_encode_depth--; }
};

const std::vector<const ContextAttr *> &encodePlan(const ContextAttrTable *top, bool only, unsigned int word,
                                                   const Vector<int> *wanted) {
    // Per thread: no lock on an encode; a few classes per listing, so a short list. Wanted lists
    // come from clients: the list is bounded, emptied only when no encode walks one of its plans.
    thread_local std::vector<std::unique_ptr<EncodePlan>> plans;
    unsigned int kinds = word & 0xff000000u;
    for (const auto &k : plans)
        if (k->top == top && k->only == only && k->kinds == kinds && sameWanted(k->wanted, wanted))
            return k->rows;
    if (plans.size() >= 64 && g_encode_depth == 1) plans.clear();
    plans.push_back(std::make_unique<EncodePlan>());
    EncodePlan &p = *plans.back();
    p.top = top;
    p.only = only;
    p.kinds = kinds;
    for (int i = 0; wanted && i < wanted->size(); i++) p.wanted.push_back((*wanted)[i]);
    const ContextAttrTable *chain[16];
    int depth = 0;
    if (only)
        chain[depth++] = top;
    else
        for (const ContextAttrTable *t = top; t && depth < 16; t = t->base) chain[depth++] = t;
    for (int d = depth - 1; d >= 0; d--) {
        const ContextAttrTable *t = chain[d];
        for (int i = 0; i < t->count; i++) {
            const ContextAttr &a = t->attrs[i];
            if (!Context::routeAttribute(a, word)) continue;
            if (wanted && !wanted->find(static_cast<int>(a.spec))) continue;
            p.rows.push_back(&a);
        }
    }
    return p.rows;
}
}  // namespace

bool Context::encodeAttributes(ZvStream &s, const ContextAttrTable *only) {
    unsigned int word = static_cast<unsigned int>(s.routeFlag());
    RouteFilter *filter = RouteFilterScope::current(s);
    const Vector<int> *wanted = filter ? filter->specificationVector() : nullptr;
    if (wanted && wanted->size() == 0) wanted = nullptr;
    const ContextAttrTable *top = only ? only : attrTable();
    if (!top) return true;
    EncodeDepth depth;
    const std::vector<const ContextAttr *> &plan = encodePlan(top, only != nullptr, word, wanted);
    size_t count = plan.size();
    const ContextAttr *const *rows = plan.data();
    auto failed = [](const ContextAttr &a) {
        dprintfx(D_ALWAYS, 0, "%s: Failed to route %s (%d) in %s\n", dprintf_command(), a.name, a.spec,
                 "Context::encode(ZvStream&)");
        return false;
    };
    for (size_t i = 0; i < count; i++) {
        const ContextAttr &a = *rows[i];
        if (a.put && directField(a.spec) && !(filter && filter->filtersValue(a.spec))) {
            // A number or text: its element form straight from the member.
            int n = a.spec;
            if (s.route(n) && a.put(this, s)) continue;
            return failed(a);
        }
        Element *e = fetch(a.spec);
        if (e && filter) e = filter->routeValue(this, a.spec, e);
        if (!e) continue;
        if (!e->enableRoute() || (filter && !filter->enableRoute(e))) {
            e->deallocate();
            continue;
        }
        int n = a.spec;
        bool ok = s.route(n) && Element::route_encode(s, e);
        e->deallocate();
        if (!ok) return failed(a);
    }
    return true;
}

bool Context::decode(ZV_Specification spec, ZvStream &s) {
    Element *e = nullptr;
    const ContextAttr *a = findAttr(spec);
    unsigned int word = static_cast<unsigned int>(s.routeFlag());
    if (a && !acceptAttribute(*a, word)) {
        // Read to its end so the rest of the record stays in step, then given back untouched.
        if (!Element::route_decode(s, e)) return false;
        zv_release_element(e);
        dprintfx(D_ALWAYS, 0, "%s: %s (%d) of %s from %s dropped: that kind does not write it\n",
                 dprintf_command(), a->name, static_cast<int>(spec), type_name(),
                 writerName(zv_route_writer(word)));
        g_refused_writes++;
        return true;
    }
    if (a && a->take && directField(spec)) {
        int t = 0;
        if (!s.route(t)) return false;
        if (t == a->kind) {
            // The member's own kind: read straight into it, as set would store it.
            if (!a->take(this, s)) return false;
            noteArrival(spec);
            return true;
        }
        // Another kind: as an element, which set converts or refuses.
        if (!Element::route_decode_after(s, t, e)) return false;
    } else {
        if (a && a->target) e = a->target(this);
        if (!Element::route_decode(s, e)) return false;
    }
    g_value_refused = false;
    if (!insert(spec, e)) {
        // insert has given the element back; its form told us where it ends.
        dprintfx(D_ALWAYS, 0, "%s: %s (%d) not recognized by %s; skipped\n", dprintf_command(),
                 specification_name(spec), static_cast<int>(spec), type_name());
    } else if (!g_value_refused) {
        noteArrival(spec);
    }
    g_value_refused = false;
    return true;
}

void Context::noteArrival(ZV_Specification spec) {
    if (extras_ && extras_->arrivals && !extras_->arrivals->find(static_cast<int>(spec)))
        extras_->arrivals->insert(static_cast<int>(spec));
}

bool Context::route(ZvStream &s) {
    if (!s.isDecoding()) return encode(s);
    if (g_decode_depth >= kMaxDecodeDepth) {
        dprintfx(D_ALWAYS, 0, "%s: objects nested deeper than %d levels refused\n", type_name(),
                 kMaxDecodeDepth);
        return false;
    }
    g_decode_depth++;
    bool ok = true;
    for (;;) {
        int spec = 0;
        if (!s.route(spec)) {
            ok = false;
            break;
        }
        if (spec == ZV_END_OF_LIST) break;
        if (spec <= 0 || spec > ZV_SPEC_MAX) {
            dprintfx(D_ALWAYS, 0, "%s: specification number %d is not valid\n", type_name(), spec);
            ok = false;
            break;
        }
        if (!decode(static_cast<ZV_Specification>(spec), s)) {
            dprintfx(D_ALWAYS, 0, "%s: Failed to route %s (%d) in %s\n", dprintf_command(),
                     specification_name(spec), spec, type_name());
            ok = false;
            break;
        }
    }
    g_decode_depth--;
    return ok;
}

// ---- object lock

void Context::contextLock() { objectLock().p(); }
void Context::contextReadLock() { objectLock().pr(); }
void Context::contextUnLock() { objectLock().v(); }

// ---- allocation

void Context::registerAlloc(int sub_type, ContextAllocFn fn) {
    if (sub_type <= 0 || sub_type >= ZV_TYPE_MAX) return;
    allocTable()[sub_type].store(fn, std::memory_order_release);
}

Context *Context::allocate_context(int sub_type) {
    if (sub_type <= 0 || sub_type >= ZV_TYPE_MAX) return nullptr;
    ContextAllocFn fn = allocTable()[sub_type].load(std::memory_order_acquire);
    return fn ? fn() : nullptr;
}
