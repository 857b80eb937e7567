// The base of every data-model object: attributes by number, a stream form routed
// by the route word, a reference count and a lock of its own.
//
// Stream form (the body after the element header 17, sub-type): for every attribute of the
// object's attribute table that the route word, the writer's filter and the object allow, the XDR
// attribute number and then the attribute's value as one element; closed by the XDR number
// ZV_END_OF_LIST (4001). A reader hands each pair to insert(); a number the object does not know
// is skipped with a log line (its value is an element, so it describes itself). A number the
// table says the writer's kind does not write (the route word names the writer) is read and
// dropped with a log line: a peer decides only what its kind decides.
//
// Route word: (writer kind << 28) | (reader kind << 24) | transaction number (stream/RouteWord.h).
//
// Allocation: Context::allocate_context(sub_type) makes the object a decoder fills. Every class
// has a hook (Step::registerAlloc(fn), ...) so that a program decodes into its own subclass. The
// model registers every class by sub-type in one place (lib/model/ModelTypes.cpp), before main.
#ifndef ZV_MODEL_CONTEXT_H
#define ZV_MODEL_CONTEXT_H

#include <atomic>

#include "model/core/Element.h"
#include "model/core/spec_numbers.h"
#include "stream/RouteWord.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Semaphore;
class ZvStream;
class NameRef;
class ZvResource;

// A set of route kinds for an attribute table: ZV_KINDS(ZV_KIND_SCHEDD, ZV_KIND_JOBQUEUE).
constexpr unsigned short zv_kind_bit(int k) { return static_cast<unsigned short>(1u << k); }
template <class... K>
constexpr unsigned short ZV_KINDS(K... k) {
    return static_cast<unsigned short>((0u | ... | zv_kind_bit(k)));
}

// What a writer asks of the transaction that writes: whether an element goes at all, and which
// attribute numbers the receiver wants (null or empty: all).
class RouteFilter {
public:
    virtual ~RouteFilter() {}
    virtual int enableRoute(Element *) { return 1; }
    virtual const Vector<int> *specificationVector() { return nullptr; }
    // The value written for attribute spec of owner: e itself, or another element in its place
    // (e is then the filter's to give back). Lets a writer send figures of its own in a copy
    // without storing them in the record.
    virtual Element *routeValue(Context *, int, Element *e) { return e; }
    // Whether the filter may refuse or replace attribute spec's value when it is a plain number
    // or text: a filter that does so for such an attribute in routeValue or enableRoute says so
    // here, as without it that value is written straight from its member.
    virtual bool filtersValue(int) { return false; }
};

// Puts a filter in force for a stream while this object lives (on this thread).
class RouteFilterScope {
public:
    RouteFilterScope(ZvStream &s, RouteFilter *f);
    ~RouteFilterScope();
    RouteFilterScope(const RouteFilterScope &) = delete;
    RouteFilterScope &operator=(const RouteFilterScope &) = delete;
    // The filter in force for s on this thread, or null.
    static RouteFilter *current(ZvStream &s);

private:
    ZvStream *stream_;
    RouteFilter *filter_;
    RouteFilterScope *prev_;
};

class Context;

// One attribute of a class: its number, its name, how to read it into a new element (or the
// nested context itself) and how to store an element into it, and the routes that carry it.
struct ContextAttr {
    ZV_Specification spec;
    const char *name;
    Element *(*get)(Context *);
    bool (*set)(Context *, Element *);  // false: not stored; never releases the element
    unsigned short writers;             // bit k set: writer kind k sends it; 0: every writer
    unsigned short readers;             // the same for reader kinds
    // The element a reader decodes the value into (a list the object keeps), or null for a new one.
    Element *(*target)(Context *);
    // For a member of a plain kind (number or text; null otherwise): put writes the value's element
    // form straight from the member, as get and Element::route_encode would; take reads the body
    // of an element of that kind straight into it, as Element::route_decode and set would.
    bool (*put)(Context *, ZvStream &) = nullptr;
    bool (*take)(Context *, ZvStream &) = nullptr;
    int kind = 0;  // the element type put writes and take reads
};

struct ContextAttrIndex;

// A class's attribute table; base points at the table of the class it derives from.
struct ContextAttrTable {
    const ContextAttr *attrs;
    int count;
    const ContextAttrTable *base;
    // Built at the first look-up: a record of hundreds of attributes is read one attribute at a
    // time, and a walk of the tables per attribute made each read quadratic.
    mutable std::atomic<const ContextAttrIndex *> index{nullptr};
};

class Context : public Element {
public:
    Context();
    ~Context() override;
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    int type() const override { return ZV_CONTEXT_TYPE; }
    int sub_type() const override { return ZV_CONTEXT_TYPE; }
    Context *asContext() override { return this; }

    void deallocate() override {}
    virtual void do_init() {}
    void clear() override {}
    virtual void incr_ref() {}
    virtual void decr_ref() {}
    // The object lock: exclusive, shared, and the release of either. A class that traces its lock
    // overrides all three, so a release always matches the hold it ends.
    virtual void contextLock();
    virtual void contextReadLock();
    virtual void contextUnLock();
    // A record only ever read and changed under its owner's lock (a step's nodes, their tasks, the
    // limits): a list that holds it takes no lock of the record's own around its encode, so none is
    // made for it (nobody takes one exclusively).
    virtual bool guardedByOwner() const { return false; }
    virtual bool verify_content() { return true; }
    virtual bool routeFastPath(ZvStream &) { return true; }
    virtual Element *fetch_reference(NameRef *) { return nullptr; }

    // Consumable resources of the object (a machine, the cluster record), in its order; other
    // objects have none.
    virtual ZvResource *getFirstResource(int &cursor) {
        cursor = 0;
        return nullptr;
    }
    virtual ZvResource *getNextResource(int &) { return nullptr; }
    virtual ZvResource *getResource(const string &, int) { return nullptr; }
    // Forgets what resolutions set aside on the object's resources.
    virtual void initResolveResources() {}
    // Resolutions that follow answer for the moment running steps have ended (none kept yet:
    // they answer for now).
    virtual void initFuture() {}
    // Drops the resources that are neither configured nor in use.
    virtual void scrubResourceList() {}

    // Reference count: 0 at construction; the release that reaches 0 deletes the object, one that
    // goes below 0 ends the process. Both return the new count.
    virtual int get_ref(const char *label = nullptr);
    virtual int rel_ref(const char *label = nullptr);
    // Gives up a hold without deleting at 0: for an object whose holder lets go of it while a
    // caller still has it in hand and releases it (zv_release_element) when done with it.
    int rel_ref_deferred() { return --ref_count_; }
    virtual int display_ref();

    // Attribute access. fetch gives a new element the caller deallocates (a nested context is
    // given as itself, whose deallocate does nothing); null when the object has no such
    // attribute or no value for it. insert stores e and consumes it; false when the number is not
    // the object's.
    virtual Element *fetch(ZV_Specification spec);
    virtual Element *fetch(const char *name);
    virtual bool insert(ZV_Specification spec, Element *e);
    // Whether an encode and a decode may route attribute spec straight to and from its member
    // (a row with put and take) instead of through fetch and insert: a class whose fetch or
    // insert does more for an attribute answers false for it.
    virtual bool directField(int) const { return true; }
    // Named attributes added at run time (job results "machine.<step>" and "<step>"): the object
    // takes e, replacing an earlier value of that name.
    void addAttribute(const string &name, Element *e);

    // Stream form.
    bool route(ZvStream &s) override;
    virtual bool encode(ZvStream &s);
    // The attributes encode writes, without the end of the list: of only that table when only is
    // set, else of the class's whole chain.
    bool encodeAttributes(ZvStream &s, const ContextAttrTable *only);
    virtual bool decode(ZV_Specification spec, ZvStream &s);
    bool route_variable(ZvStream &s, ZV_Specification spec);
    // Whether the attribute is sent under the route word (its row's route sets alone: an encode
    // plans the rows it writes once per class).
    static bool routeAttribute(const ContextAttr &a, unsigned int route_word);
    // Whether this object takes the attribute from the writer the route word names (the table's
    // writer set); a decode drops what it does not take.
    virtual bool acceptAttribute(const ContextAttr &a, unsigned int route_word);
    // While set, the numbers of the attributes this object takes from a decode are added to list
    // (each once); null stops it. The list is the caller's and must outlive the decode.
    void recordArrivals(Vector<int> *list);
    // Attributes this thread's decodes dropped because their writer may not send them, since the
    // last call; the count starts again at 0.
    static int takeRefusedWrites();
    // Values this thread's decodes read whole but the attribute's setter refused (out of its
    // bounds, or of a kind it cannot take), since the last call; the count starts again at 0.
    static int takeRefusedValues();

    // The class's attribute table (empty for a bare context).
    virtual const ContextAttrTable *attrTable() const { return nullptr; }
    const ContextAttr *findAttr(int spec) const;

    // A new object of the class with that sub-type, through the program's hook; null for
    // unregistered sub-types.
    static Context *allocate_context(int sub_type);
    typedef Context *(*ContextAllocFn)();
    static void registerAlloc(int sub_type, ContextAllocFn fn);

    // The object's lock (a Semaphore(1, 0)), made at its first use: most records (a queued job's
    // dozens of parts) are never locked, and two locks each were a fifth of a job's memory.
    Semaphore &objectLock();

private:
    // Adds spec to the arrival list of recordArrivals, when one is kept.
    void noteArrival(ZV_Specification spec);
    // What few records use, made on first use: attributes added by name and a decode's arrival
    // list. A queued job's dozens of parts never need it, and carrying two empty arrays in each
    // was a tenth of a job's memory.
    struct Extras {
        Vector<string> names;
        Vector<Element *> values;
        Vector<int> *arrivals = nullptr;
    };
    // The count last: a subclass's first small field fills the padding behind it.
    std::atomic<Semaphore *> object_lock_{nullptr};
    Extras *extras_ = nullptr;
    std::atomic<int> ref_count_;
};

#endif
