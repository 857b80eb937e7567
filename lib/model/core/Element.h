// The base of every item that travels in the data model's stream form, and the plain value
// elements (integers, 64-bit integers, numbers, texts, arrays) that the configuration and the
// expressions share with it.
//
// Element stream form: the XDR type code; for a context (type 17) also its sub-type; then the
// element's own body as its route() writes it. Element::route_decode reads one element of any
// registered type; ZvStream::route(Element* const&) writes one.
#ifndef ZV_MODEL_ELEMENT_H
#define ZV_MODEL_ELEMENT_H

#include <type_traits>

#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvStream;
class GenericVector;
class Context;
struct ELEM;

// Element type codes and context sub-types (one numbering: a context reports 17 as its type and
// its class as its sub-type).
enum ZV_Type : int {
    ZV_TYPE_NONE = 0,
    ZV_MACHINE_TYPE = 6,
    ZV_CANCELPARMS_TYPE = 15,
    ZV_CONTEXT_TYPE = 17,
    ZV_CREDENTIAL_TYPE = 18,
    ZV_FLOAT_TYPE = 24,
    ZV_INT64_TYPE = 25,
    ZV_HOLDPARMS_TYPE = 28,
    ZV_INT_TYPE = 29,  // an integer; also the end of an element list
    ZV_JOB_TYPE = 30,
    ZV_NODE_TYPE = 36,
    ZV_PRIOPARMS_TYPE = 42,
    ZV_QUERYPARMS_TYPE = 43,
    ZV_STEP_TYPE = 50,
    ZV_STEP_KIND52 = 52,
    ZV_STRING_TYPE = 55,  // a text
    ZV_TASK_TYPE = 56,
    ZV_ARRAY_TYPE = 60,  // an array of ints, 64-bit ints or texts (element type given in the form)
    ZV_GANG_MATRIX_TYPE = 76,
    ZV_CKPTPARMS_TYPE = 83,
    ZV_CKPTUPDATE_TYPE = 84,
    ZV_MODIFYPARMS_TYPE = 86,
    ZV_RESERVATION_TYPE = 100,
    ZV_CPUMANAGER_TYPE = 123,
    ZV_MCM_TYPE = 125,
    // Classes without a code of their own in the peers' formats.
    ZV_STEPLIST_TYPE = 130,
    ZV_STEPVARS_TYPE = 131,
    ZV_TASKVARS_TYPE = 132,
    ZV_TASKINSTANCE_TYPE = 133,
    ZV_NODEMACHINEUSAGE_TYPE = 134,
    ZV_STATUS_TYPE = 135,
    ZV_LIMIT_TYPE = 136,
    ZV_ADAPTERREQ_TYPE = 137,
    ZV_CLUSTERINFO_TYPE = 138,
    ZV_CLUSTERFILE_TYPE = 139,
    ZV_CONTEXTLIST_TYPE = 140,
    ZV_CMDPARMS_TYPE = 141,
    ZV_CTLPARMS_TYPE = 142,
    ZV_FAVORJOBPARMS_TYPE = 143,
    ZV_FAVORUSERPARMS_TYPE = 144,
    ZV_PREEMPTPARMS_TYPE = 145,
    ZV_MOVEJOBPARMS_TYPE = 146,
    ZV_STARTPARMS_TYPE = 147,
    ZV_BINDPARMS_TYPE = 148,
    ZV_MAKERESPARMS_TYPE = 149,
    ZV_CHANGERESPARMS_TYPE = 150,
    ZV_REMOVERESPARMS_TYPE = 151,
    ZV_PURGEPARMS_TYPE = 152,
    ZV_REMOTECMDPARMS_TYPE = 153,
    ZV_RETURNDATA_TYPE = 154,
    ZV_CKPTRETURNDATA_TYPE = 155,
    ZV_MODIFYRETURNDATA_TYPE = 156,
    ZV_QJOBRETURNDATA_TYPE = 157,
    ZV_QMACHINERETURNDATA_TYPE = 158,
    ZV_QCLUSTERRETURNDATA_TYPE = 159,
    ZV_QMCLUSTERRETURNDATA_TYPE = 160,
    ZV_QCLASSRETURNDATA_TYPE = 161,
    ZV_PERFDATA_TYPE = 162,
    ZV_SCHEDDPERFDATA_TYPE = 163,
    ZV_STARTDPERFDATA_TYPE = 164,
    ZV_DISPATCHUSAGE_TYPE = 165,
    ZV_RUSAGE_TYPE = 166,
    ZV_JOBSTEP_TYPE = 167,
    ZV_CLUSTER_TYPE = 168,
    ZV_MCLUSTER_TYPE = 169,
    ZV_MCLUSTERUSAGE_TYPE = 170,
    // The machine side's records.
    ZV_ADAPTER_TYPE = 66,
    ZV_SWITCHADAPTER_KIND = 67,  // kind test: an adapter with windows
    ZV_SWITCHADAPTER_TYPE = 94,
    ZV_RUNPOLICY_TYPE = 180,
    ZV_RUNCLASS_TYPE = 181,
    ZV_WINDOWIDS_TYPE = 182,
    ZV_ADAPTERUSAGE_TYPE = 183,
    ZV_RESOURCE_TYPE = 184,
    ZV_RESOURCEREQ_TYPE = 185,
    ZV_CPUUSAGE_TYPE = 186,
    ZV_RSETREQ_TYPE = 187,
    ZV_MCMREQ_TYPE = 188,
    ZV_NODESCHEDULE_TYPE = 189,
    ZV_GANGCANCEL_TYPE = 191,
    ZV_HIERCOMM_TYPE = 192,
    ZV_TYPE_MAX = 1000,  // codes at or above this are refused on decode
};

// Operators of the expression language, for Element::arithmetic and logical.
enum Operator : int {
    OP_PLUS,
    OP_MINUS,
    OP_MULTIPLY,
    OP_DIVIDE,
    OP_LT,
    OP_LE,
    OP_GT,
    OP_GE,
    OP_EQ,
    OP_NE,
    OP_AND,
    OP_OR,
};

class Element {
public:
    virtual ~Element() {}

    virtual int type() const = 0;
    virtual int sub_type() const { return type(); }
    // The object this element is, if it is one: a virtual call where a dynamic_cast on every
    // decoded value cost a walk of the type tree.
    virtual Context *asContext() { return nullptr; }
    // The class's name for log lines: the type table's name unless the class gives its own.
    virtual const char *type_name() const { return type_to_string(sub_type()); }

    virtual string &to_string(string &s) {
        s = "";
        return s;
    }
    virtual bool to_int(int &) { return false; }
    virtual bool to_int64(long long &) { return false; }
    virtual bool to_float(double &) { return false; }
    virtual bool to_vector(GenericVector &) { return false; }
    virtual bool to_ELEM(ELEM *&) { return false; }

    // Releases the element; contexts are reference counted and ignore it.
    virtual void deallocate() { delete this; }
    // Writes or reads the element's body (after its type header); false on any failure.
    virtual bool route(ZvStream &s) = 0;
    virtual void clear() = 0;

    virtual Element *arithmetic(Element *, Operator) { return nullptr; }
    virtual Element *logical(Element *, Operator) { return nullptr; }
    virtual Element *unary_plus() { return nullptr; }
    virtual Element *unary_minus() { return nullptr; }
    virtual Element *unary_not() { return nullptr; }
    virtual Element *eval(Vector<Context *> &) { return nullptr; }
    virtual Element *copy() { return this; }

    // Identity within a list: key() gives a new element naming this one (the caller deallocates
    // it); matches(key) is true when this element has that key.
    virtual Element *key() { return nullptr; }
    virtual bool matches(Element *) { return false; }
    // Whether this element travels at all under the stream's route word.
    virtual int enableRoute() { return 1; }

    // Value elements.
    static Element *allocate_int(int v);
    static Element *allocate_int64(long long v);
    static Element *allocate_float(double v);
    static Element *allocate_string(const string &v);
    static Element *allocate_array(const Vector<string> &v);  // an array of texts
    static Element *allocate_array(const Vector<int> &v);
    static Element *allocate_array(const Vector<long long> &v);

    // Reads one element: the type header, then the body into e when e already names an element
    // of that kind, otherwise into a new element stored in e. False (e unchanged when it was
    // given, null when it was not) on a failed read or an unknown type; never ends the process.
    static bool route_decode(ZvStream &s, Element *&e);
    // The same after the type code t was read (a reader that looked at it first).
    static bool route_decode_after(ZvStream &s, int t, Element *&e);
    // Writes one element with its type header; a null element is written as integer element 0.
    static bool route_encode(ZvStream &s, Element *e);

    // The name of a type code for log lines; "<unknown>" for codes not in the table.
    static const char *type_to_string(int code);

    // Factories of value element kinds (contexts register through Context::registerAlloc).
    typedef Element *(*AllocFn)();
    static void registerType(int code, AllocFn fn);
    static AllocFn typeAlloc(int code);
};

// The plain value elements.
class IntElement : public Element {
public:
    explicit IntElement(int v = 0) : value_(v) {}
    int type() const override { return ZV_INT_TYPE; }
    string &to_string(string &s) override;
    bool to_int(int &v) override {
        v = value_;
        return true;
    }
    bool to_int64(long long &v) override {
        v = value_;
        return true;
    }
    bool to_float(double &v) override {
        v = value_;
        return true;
    }
    bool route(ZvStream &s) override;
    void clear() override { value_ = 0; }
    Element *copy() override { return new IntElement(value_); }
    Element *arithmetic(Element *o, Operator op) override;
    Element *logical(Element *o, Operator op) override;
    Element *unary_minus() override { return new IntElement(-value_); }
    Element *unary_plus() override { return new IntElement(value_); }
    Element *unary_not() override { return new IntElement(!value_); }
    int value() const { return value_; }
    void value(int v) { value_ = v; }

private:
    int value_;
};

class Int64Element : public Element {
public:
    explicit Int64Element(long long v = 0) : value_(v) {}
    int type() const override { return ZV_INT64_TYPE; }
    string &to_string(string &s) override;
    bool to_int(int &v) override;  // false when the value does not fit
    bool to_int64(long long &v) override {
        v = value_;
        return true;
    }
    bool to_float(double &v) override {
        v = static_cast<double>(value_);
        return true;
    }
    bool route(ZvStream &s) override;
    void clear() override { value_ = 0; }
    Element *copy() override { return new Int64Element(value_); }
    Element *arithmetic(Element *o, Operator op) override;
    Element *logical(Element *o, Operator op) override;
    long long value() const { return value_; }

private:
    long long value_;
};

class FloatElement : public Element {
public:
    explicit FloatElement(double v = 0) : value_(v) {}
    int type() const override { return ZV_FLOAT_TYPE; }
    string &to_string(string &s) override;
    bool to_float(double &v) override {
        v = value_;
        return true;
    }
    bool route(ZvStream &s) override;
    void clear() override { value_ = 0; }
    Element *copy() override { return new FloatElement(value_); }
    Element *arithmetic(Element *o, Operator op) override;
    Element *logical(Element *o, Operator op) override;
    double value() const { return value_; }

private:
    double value_;
};

class StringElement : public Element {
public:
    StringElement() {}
    explicit StringElement(const string &v) : value_(v) {}
    int type() const override { return ZV_STRING_TYPE; }
    string &to_string(string &s) override {
        s = value_;
        return s;
    }
    bool to_int(int &v) override;  // a decimal text only
    bool to_int64(long long &v) override;
    bool route(ZvStream &s) override;
    void clear() override { value_ = ""; }
    Element *copy() override { return new StringElement(value_); }
    Element *logical(Element *o, Operator op) override;
    const string &value() const { return value_; }

private:
    string value_;
};

// An array of values of one kind: texts (element type 55), ints (29) or 64-bit ints (25).
// Form: the element type as an XDR int, then the Vector form of the values.
class ArrayElement : public Element {
public:
    explicit ArrayElement(int element_type = ZV_STRING_TYPE) : element_type_(element_type) {}
    int type() const override { return ZV_ARRAY_TYPE; }
    int element_type() const { return element_type_; }
    string &to_string(string &s) override;      // the values joined by blanks
    bool to_vector(GenericVector &v) override;  // a Vector<string>, Vector<int> or Vector<long long>
    bool route(ZvStream &s) override;
    void clear() override;
    Element *copy() override;
    int size() const;

    Vector<string> &strings() { return strings_; }
    Vector<int> &ints() { return ints_; }
    Vector<long long> &int64s() { return int64s_; }

private:
    int element_type_;
    Vector<string> strings_;
    Vector<int> ints_;
    Vector<long long> int64s_;
};

// Gives back an element nobody holds: a context whose count is 0 is deleted, a value deallocated.
void zv_release_element(Element *e);

// Vectors of elements go through the element form, one element after another.
bool route_item(ZvStream &s, Element *&e);

// The same for vectors of a derived class: a received element of another class fails the route.
template <class T, std::enable_if_t<std::is_base_of_v<Element, T> && !std::is_same_v<T, Element>, int> = 0>
bool route_item(ZvStream &s, T *&e) {
    Element *x = e;
    if (!route_item(s, x)) return false;
    if (x == e) return true;
    T *t = dynamic_cast<T *>(x);
    if (!t) {
        zv_release_element(x);
        return false;
    }
    e = t;
    return true;
}

#endif
