/*
 * Turns typed values and contexts into stream data and back, and evaluates operators on them.
 * Encoding writes a type code, a sub-type for contexts, then the object's own data; decoding reads
 * the codes, fills the caller's object or makes one, and hands it over only once it has been read
 * completely. Value classes come from a table of allocators indexed by type code, which is filled
 * on first use, while contexts are made by Context. Operators promote both operands to a common
 * numeric kind and return a new element, or null when there is no result.
 */
#include "model/core/Element.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>

#include "log/dprintf.h"
#include "model/core/Context.h"
#include "stream/ZvStream.h"
#include "util/GenericVector.h"

namespace {

struct TypeName {
    int code;
    const char *name;
};

// Searched from the top by type_to_string for log text; a code without a row still works on the
// stream and is merely logged as unknown.
const TypeName kTypeNames[] = {
    {ZV_MACHINE_TYPE, "Machine"},
    {ZV_CANCELPARMS_TYPE, "CancelParms"},
    {ZV_CONTEXT_TYPE, "Context"},
    {ZV_CREDENTIAL_TYPE, "Credential"},
    {ZV_FLOAT_TYPE, "Float"},
    {ZV_INT64_TYPE, "Int64"},
    {ZV_HOLDPARMS_TYPE, "HoldParms"},
    {ZV_INT_TYPE, "Integer"},
    {ZV_JOB_TYPE, "Job"},
    {ZV_NODE_TYPE, "Node"},
    {ZV_PRIOPARMS_TYPE, "PrioParms"},
    {ZV_QUERYPARMS_TYPE, "QueryParms"},
    {ZV_STEP_TYPE, "Step"},
    {ZV_STRING_TYPE, "String"},
    {ZV_TASK_TYPE, "Task"},
    {ZV_ARRAY_TYPE, "Array"},
    {ZV_GANG_MATRIX_TYPE, "GangSchedulingMatrix"},
    {ZV_CKPTPARMS_TYPE, "CkptParms"},
    {ZV_CKPTUPDATE_TYPE, "CkptUpdateData"},
    {ZV_MODIFYPARMS_TYPE, "ModifyParms"},
    {ZV_RESERVATION_TYPE, "Reservation"},
    {ZV_CPUMANAGER_TYPE, "CpuManager"},
    {ZV_MCM_TYPE, "Mcm"},
    {ZV_STEPLIST_TYPE, "StepList"},
    {ZV_STEPVARS_TYPE, "StepVars"},
    {ZV_TASKVARS_TYPE, "TaskVars"},
    {ZV_TASKINSTANCE_TYPE, "TaskInstance"},
    {ZV_NODEMACHINEUSAGE_TYPE, "NodeMachineUsage"},
    {ZV_STATUS_TYPE, "Status"},
    {ZV_LIMIT_TYPE, "Limit"},
    {ZV_ADAPTERREQ_TYPE, "AdapterReq"},
    {ZV_CLUSTERINFO_TYPE, "ClusterInfo"},
    {ZV_CLUSTERFILE_TYPE, "ClusterFile"},
    {ZV_CONTEXTLIST_TYPE, "ContextList"},
    {ZV_CMDPARMS_TYPE, "CmdParms"},
    {ZV_CTLPARMS_TYPE, "CtlParms"},
    {ZV_FAVORJOBPARMS_TYPE, "FavorjobParms"},
    {ZV_FAVORUSERPARMS_TYPE, "FavoruserParms"},
    {ZV_PREEMPTPARMS_TYPE, "PreemptParms"},
    {ZV_MOVEJOBPARMS_TYPE, "MoveJobParms"},
    {ZV_STARTPARMS_TYPE, "StartParms"},
    {ZV_BINDPARMS_TYPE, "BindParms"},
    {ZV_MAKERESPARMS_TYPE, "MakeReservationParms"},
    {ZV_CHANGERESPARMS_TYPE, "ChangeReservationParms"},
    {ZV_REMOVERESPARMS_TYPE, "RemoveReservationParms"},
    {ZV_PURGEPARMS_TYPE, "PurgeParms"},
    {ZV_REMOTECMDPARMS_TYPE, "RemoteCmdParms"},
    {ZV_RETURNDATA_TYPE, "ReturnData"},
    {ZV_CKPTRETURNDATA_TYPE, "CkptReturnData"},
    {ZV_MODIFYRETURNDATA_TYPE, "ModifyReturnData"},
    {ZV_QJOBRETURNDATA_TYPE, "QJobReturnData"},
    {ZV_QMACHINERETURNDATA_TYPE, "QmachineReturnData"},
    {ZV_QCLUSTERRETURNDATA_TYPE, "QclusterReturnData"},
    {ZV_QMCLUSTERRETURNDATA_TYPE, "QMclusterReturnData"},
    {ZV_QCLASSRETURNDATA_TYPE, "QclassReturnData"},
    {ZV_PERFDATA_TYPE, "PerfData"},
    {ZV_SCHEDDPERFDATA_TYPE, "ScheddPerfData"},
    {ZV_STARTDPERFDATA_TYPE, "StartdPerfData"},
    {ZV_DISPATCHUSAGE_TYPE, "DispatchUsage"},
    {ZV_RUSAGE_TYPE, "Rusage"},
    {ZV_JOBSTEP_TYPE, "JobStep"},
    {ZV_CLUSTER_TYPE, "ZvCluster"},
    {ZV_MCLUSTER_TYPE, "ZvMCluster"},
    {ZV_MCLUSTERUSAGE_TYPE, "ZvMClusterUsage"},
};

// Read for every value a decode makes, written at start-up: no lock on the read.
std::atomic<Element::AllocFn> *typeTable() {
    // Being local to the function, the table is ready at the first call, even when that comes from
    // a static initializer in another source file. Empty slots read as null.
    static std::atomic<Element::AllocFn> table[ZV_TYPE_MAX] = {};
    return table;
}

Element *newInt() { return new IntElement(); }
Element *newInt64() { return new Int64Element(); }
Element *newFloat() { return new FloatElement(); }
Element *newString() { return new StringElement(); }
Element *newArray() { return new ArrayElement(); }

// Runs from typeAlloc, so the value classes are in place before the first lookup. The stores
// replace whatever was registered for these five codes earlier. registerType must not call back
// into here, since call_once would then wait on itself.
void registerValueTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        Element::registerType(ZV_INT_TYPE, newInt);
        Element::registerType(ZV_INT64_TYPE, newInt64);
        Element::registerType(ZV_FLOAT_TYPE, newFloat);
        Element::registerType(ZV_STRING_TYPE, newString);
        Element::registerType(ZV_ARRAY_TYPE, newArray);
    });
}

// Numeric promotion for the expression operators: int < int64 < float.
int rank(Element *e) {
    // A null operand gets type 0 and ranks 0 like strings and arrays, which the callers take as
    // not a number.
    switch (e ? e->type() : 0) {
        case ZV_INT_TYPE:
            return 1;
        case ZV_INT64_TYPE:
            return 2;
        case ZV_FLOAT_TYPE:
            return 3;
        default:
            return 0;
    }
}

// Returns false and leaves out untouched for an operator that is neither a comparison nor AND/OR,
// so callers can tell a wrong operator from a false result.
template <class T>
bool compare(T a, T b, Operator op, int &out) {
    switch (op) {
        case OP_LT:
            out = a < b;
            return true;
        case OP_LE:
            out = a <= b;
            return true;
        case OP_GT:
            out = a > b;
            return true;
        case OP_GE:
            out = a >= b;
            return true;
        case OP_EQ:
            out = a == b;
            return true;
        case OP_NE:
            out = a != b;
            return true;
        case OP_AND:
            // Zero is false and every other value true: 5 AND 0 gives 0, 5 OR 0 gives 1.
            out = (a != T()) && (b != T());
            return true;
        case OP_OR:
            out = (a != T()) || (b != T());
            return true;
        default:
            return false;
    }
}

// 64-bit arithmetic that never overflows silently: an out-of-range result gives no element.
Element *arith64(long long a, long long b, Operator op, bool narrow) {
    long long r;
    switch (op) {
        case OP_PLUS:
            // The builtin returns true when the exact result does not fit in r; a plain signed
            // addition would be undefined behaviour there.
            if (__builtin_add_overflow(a, b, &r)) return nullptr;
            break;
        case OP_MINUS:
            if (__builtin_sub_overflow(a, b, &r)) return nullptr;
            break;
        case OP_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &r)) return nullptr;
            break;
        case OP_DIVIDE:
            // LLONG_MIN / -1 is one more than LLONG_MAX, so it is an overflow just as undefined as
            // dividing by zero.
            if (b == 0 || (a == LLONG_MIN && b == -1)) return nullptr;
            // Integer division drops the fraction toward zero: -7 / 2 gives -3.
            r = a / b;
            break;
        default:
            return nullptr;
    }
    // Two int operands give an int result while it fits: 2 + 3 is an IntElement, but 2000000000 +
    // 2000000000 is 4000000000 and becomes an Int64Element. With an int64 operand narrow is false,
    // and even a small result stays 64-bit.
    if (narrow && r >= INT_MIN && r <= INT_MAX) return new IntElement(static_cast<int>(r));
    return new Int64Element(r);
}

// The higher rank of the two operands picks the arithmetic. The result is a new element for the
// caller to release; null means a non-numeric operand, an unsupported operator, an overflow or a
// division by zero.
Element *numericArithmetic(Element *a, Element *b, Operator op) {
    int ra = rank(a), rb = rank(b);
    if (!ra || !rb) return nullptr;
    int r = ra > rb ? ra : rb;
    if (r == 3) {
        double x, y;
        a->to_float(x);
        b->to_float(y);
        switch (op) {
            case OP_PLUS:
                return new FloatElement(x + y);
            case OP_MINUS:
                return new FloatElement(x - y);
            case OP_MULTIPLY:
                return new FloatElement(x * y);
            case OP_DIVIDE:
                // The test also matches -0.0, so a zero divisor gives no element instead of an
                // infinity or NaN.
                return y == 0 ? nullptr : new FloatElement(x / y);
            default:
                return nullptr;
        }
    }
    long long x, y;
    a->to_int64(x);
    b->to_int64(y);
    return arith64(x, y, op, r == 1);
}

// Yields a new IntElement holding 0 or 1 whatever the operand types, or null for a non-numeric
// operand or an arithmetic operator.
Element *numericLogical(Element *a, Element *b, Operator op) {
    int ra = rank(a), rb = rank(b);
    if (!ra || !rb) return nullptr;
    int out = 0;
    // One float operand is enough to compare both as doubles; otherwise both widen to 64 bits, so
    // an int and an int64 compare without loss.
    if (ra == 3 || rb == 3) {
        double x, y;
        a->to_float(x);
        b->to_float(y);
        if (!compare(x, y, op, out)) return nullptr;
    } else {
        long long x, y;
        a->to_int64(x);
        b->to_int64(y);
        if (!compare(x, y, op, out)) return nullptr;
    }
    return new IntElement(out);
}

}  // namespace

// A code outside 1 to ZV_TYPE_MAX - 1 is ignored without a message, and a second registration of a
// code replaces the first. The release store pairs with the acquire load in typeAlloc.
void Element::registerType(int code, AllocFn fn) {
    if (code <= 0 || code >= ZV_TYPE_MAX) return;
    typeTable()[code].store(fn, std::memory_order_release);
}

// Null means either a code out of range or one nobody registered; callers must test it before
// calling.
Element::AllocFn Element::typeAlloc(int code) {
    registerValueTypes();
    if (code <= 0 || code >= ZV_TYPE_MAX) return nullptr;
    return typeTable()[code].load(std::memory_order_acquire);
}

const char *Element::type_to_string(int code) {
    for (const TypeName &t : kTypeNames)
        if (t.code == code) return t.name;
    return "<unknown>";
}

Element *Element::allocate_int(int v) { return new IntElement(v); }
Element *Element::allocate_int64(long long v) { return new Int64Element(v); }
Element *Element::allocate_float(double v) { return new FloatElement(v); }
Element *Element::allocate_string(const string &v) { return new StringElement(v); }
// The element type given here must match the vector that is filled, because size(), to_string()
// and route() look only at the vector that type selects.
Element *Element::allocate_array(const Vector<string> &v) {
    ArrayElement *a = new ArrayElement(ZV_STRING_TYPE);
    a->strings() = v;
    return a;
}
Element *Element::allocate_array(const Vector<int> &v) {
    ArrayElement *a = new ArrayElement(ZV_INT_TYPE);
    a->ints() = v;
    return a;
}
Element *Element::allocate_array(const Vector<long long> &v) {
    ArrayElement *a = new ArrayElement(ZV_INT64_TYPE);
    a->int64s() = v;
    return a;
}

bool Element::route_encode(ZvStream &s, Element *e) {
    // A null element travels as the integer 0, so the stream keeps its shape, but the reader gets
    // an IntElement and not a null. A reader that passes in an object of another type fails on it.
    if (!e) {
        IntElement zero(0);
        return route_encode(s, &zero);
    }
    int t = e->type();
    if (!s.route(t)) return false;
    // Only contexts carry a second code, since their type alone does not name the class.
    // route_decode_after reads by the same rule, so the two must change together.
    if (t == ZV_CONTEXT_TYPE) {
        int st = e->sub_type();
        if (!s.route(st)) return false;
    }
    return e->route(s);
}

// On entry e is either null, to have an object made, or an existing object to read into. It
// changes only on success.
bool Element::route_decode(ZvStream &s, Element *&e) {
    int t = 0;
    if (!s.route(t)) return false;
    return route_decode_after(s, t, e);
}

// Continues a decode whose type code t has already been read from the stream.
bool Element::route_decode_after(ZvStream &s, int t, Element *&e) {
    // For plain values the sub-type is the type itself, so the checks below serve values and
    // contexts alike.
    int st = t;
    if (t == ZV_CONTEXT_TYPE && !s.route(st)) return false;
    if (t <= 0 || t >= ZV_TYPE_MAX || st <= 0 || st >= ZV_TYPE_MAX) {
        dprintfx(D_ALWAYS, 0, "Element::route_decode: element type %d, sub-type %d is not valid\n", t, st);
        return false;
    }
    Element *target = e;
    // An existing object must match both codes exactly. On a mismatch the data after the codes is
    // left unread, so the stream no longer stands at the start of an element.
    if (target && (target->type() != t || target->sub_type() != st)) {
        dprintfx(D_ALWAYS, 0, "Element::route_decode: received %s (%d/%d) where %s (%d/%d) was expected\n",
                 type_to_string(st), t, st, type_to_string(target->sub_type()), target->type(),
                 target->sub_type());
        return false;
    }
    bool fresh = false;
    if (!target) {
        if (t == ZV_CONTEXT_TYPE) {
            target = Context::allocate_context(st);
        } else {
            AllocFn fn = typeAlloc(t);
            target = fn ? fn() : nullptr;
        }
        if (!target) {
            dprintfx(D_ALWAYS, 0, "Element::route_decode: no class for element type %d, sub-type %d (%s)\n",
                     t, st, type_to_string(st));
            return false;
        }
        // Remembers who made the object: on a failed read one made here is released, while the
        // caller's own stays with the caller, possibly partly overwritten.
        fresh = true;
    }
    if (!target->route(s)) {
        if (fresh) {
            // A half-read object is nobody's: a context with no holder is deleted here.
            zv_release_element(target);
        }
        return false;
    }
    e = target;
    return true;
}

// Does not take a reference off a context: one with holders is left alone, and only one with a
// count of zero is deleted. It can therefore be called on a key or object that may also sit in a
// list. Other elements go through their own deallocate().
void zv_release_element(Element *e) {
    if (!e) return;
    Context *c = e ? e->asContext() : nullptr;
    if (c) {
        if (c->display_ref() == 0) delete c;
    } else {
        e->deallocate();
    }
}

bool route_item(ZvStream &s, Element *&e) {
    if (s.isDecoding()) {
        // Starting from null forces a new object, unlike ZvStream::route, which reads into the one
        // e points at. The old pointer is replaced without being released.
        Element *got = nullptr;
        if (!Element::route_decode(s, got)) return false;
        e = got;
        return true;
    }
    return Element::route_encode(s, e);
}

bool ZvStream::route(Element *const &e) {
    // A constant pointer cannot receive a new object, so this overload only writes.
    if (isDecoding()) return false;
    return Element::route_encode(*this, e);
}

bool ZvStream::route(Element *&e) {
    if (isDecoding()) return Element::route_decode(*this, e);
    return Element::route_encode(*this, e);
}

// ---- IntElement

string &IntElement::to_string(string &s) {
    s = string(value_);
    return s;
}

// The stream's direction decides whether value_ is written or replaced, so one body serves both
// ways.
bool IntElement::route(ZvStream &s) { return s.route(value_); }

Element *IntElement::arithmetic(Element *o, Operator op) { return numericArithmetic(this, o, op); }
Element *IntElement::logical(Element *o, Operator op) { return numericLogical(this, o, op); }

// ---- Int64Element

string &Int64Element::to_string(string &s) {
    s = string(value_);
    return s;
}

bool Int64Element::to_int(int &v) {
    // A value such as 3000000000 is refused instead of being cut to 32 bits, and v keeps what it
    // had.
    if (value_ < INT_MIN || value_ > INT_MAX) return false;
    v = static_cast<int>(value_);
    return true;
}

bool Int64Element::route(ZvStream &s) { return s.route(value_); }

Element *Int64Element::arithmetic(Element *o, Operator op) { return numericArithmetic(this, o, op); }
Element *Int64Element::logical(Element *o, Operator op) { return numericLogical(this, o, op); }

// ---- FloatElement

string &FloatElement::to_string(string &s) {
    s = string(value_);
    return s;
}

bool FloatElement::route(ZvStream &s) { return s.route(value_); }

Element *FloatElement::arithmetic(Element *o, Operator op) { return numericArithmetic(this, o, op); }
Element *FloatElement::logical(Element *o, Operator op) { return numericLogical(this, o, op); }

// ---- StringElement

bool StringElement::to_int(int &v) {
    if (!value_.isint()) return false;
    long long x = value_.toint64();
    // The text 3000000000 fails here but is delivered by to_int64; v is set only on success.
    if (x < INT_MIN || x > INT_MAX) return false;
    v = static_cast<int>(x);
    return true;
}

bool StringElement::to_int64(long long &v) {
    if (!value_.isint()) return false;
    v = value_.toint64();
    return true;
}

bool StringElement::route(ZvStream &s) { return s.route(value_); }

Element *StringElement::logical(Element *o, Operator op) {
    // There is no conversion between text and numbers: a string against an IntElement gives null.
    if (!o || o->type() != ZV_STRING_TYPE) return nullptr;
    const string &b = static_cast<StringElement *>(o)->value_;
    int c = value_.compare(b);
    int out = 0;
    // Comparing the order c with 0 applies the operator to the strings: for a negative c, OP_LT
    // gives 1 and OP_GE gives 0.
    if (!compare(c, 0, op, out)) return nullptr;
    // compare() accepts AND and OR, but here it would only test whether the strings differ, so
    // they give no result.
    if (op == OP_AND || op == OP_OR) return nullptr;
    return new IntElement(out);
}

// ---- ArrayElement

int ArrayElement::size() const {
    // Only the vector chosen by element_type_ counts; any type other than the two integer ones
    // means strings.
    switch (element_type_) {
        case ZV_INT_TYPE:
            return ints_.size();
        case ZV_INT64_TYPE:
            return int64s_.size();
        default:
            return strings_.size();
    }
}

// Joins the items with single blanks: 1, 2, 3 becomes "1 2 3", and an empty array gives empty
// text. Strings are not quoted, so an item containing a blank cannot be told from two items.
string &ArrayElement::to_string(string &s) {
    s = "";
    int n = size();
    for (int i = 0; i < n; i++) {
        if (i) s += " ";
        switch (element_type_) {
            case ZV_INT_TYPE:
                s += string(ints_[i]);
                break;
            case ZV_INT64_TYPE:
                s += string(int64s_[i]);
                break;
            default:
                s += strings_[i];
                break;
        }
    }
    return s;
}

// The runtime type of v says what the caller wants. The item types must agree, except that ints
// may widen to long long; the reverse is refused, as values might not fit. When it returns false,
// v is unchanged.
bool ArrayElement::to_vector(GenericVector &v) {
    if (Vector<string> *vs = dynamic_cast<Vector<string> *>(&v)) {
        if (element_type_ != ZV_STRING_TYPE) return false;
        *vs = strings_;
        return true;
    }
    if (Vector<int> *vi = dynamic_cast<Vector<int> *>(&v)) {
        if (element_type_ != ZV_INT_TYPE) return false;
        *vi = ints_;
        return true;
    }
    if (Vector<long long> *vl = dynamic_cast<Vector<long long> *>(&v)) {
        if (element_type_ == ZV_INT64_TYPE) {
            *vl = int64s_;
            return true;
        }
        if (element_type_ == ZV_INT_TYPE) {
            // The items are converted one by one, so old contents must go first for the result to
            // replace them, as the assignments above do.
            vl->clear();
            for (int i = 0; i < ints_.size(); i++) vl->insert(ints_[i]);
            return true;
        }
    }
    return false;
}

// The item type goes ahead of the vector, and a decode adopts the sender's type whatever this
// array held before.
bool ArrayElement::route(ZvStream &s) {
    int et = element_type_;
    if (!s.route(et)) return false;
    if (s.isDecoding()) {
        // Checked before anything is assigned, so a bad code leaves the array as it was. Without
        // this, the default case below would read unknown items as strings.
        if (et != ZV_STRING_TYPE && et != ZV_INT_TYPE && et != ZV_INT64_TYPE) {
            dprintfx(D_ALWAYS, 0, "ArrayElement: array of element type %d is not valid\n", et);
            return false;
        }
        element_type_ = et;
        // Empties all three vectors, or strings from an earlier use would linger beside newly read
        // ints.
        clear();
    }
    switch (element_type_) {
        case ZV_INT_TYPE:
            return ints_.route(s);
        case ZV_INT64_TYPE:
            return int64s_.route(s);
        default:
            return strings_.route(s);
    }
}

// element_type_ stays, so an emptied array still encodes with its item type.
void ArrayElement::clear() {
    strings_.clear();
    ints_.clear();
    int64s_.clear();
}

// Returns a new element of the same item type that the caller must release.
Element *ArrayElement::copy() {
    ArrayElement *a = new ArrayElement(element_type_);
    a->strings_ = strings_;
    a->ints_ = ints_;
    a->int64s_ = int64s_;
    return a;
}
