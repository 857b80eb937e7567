// A step's (or a class's) requirement of one consumable resource, per task, with a scheduling
// state per multiprogramming level; and the list of a node's requirements.
#ifndef ZV_MODEL_ZVRESOURCEREQ_H
#define ZV_MODEL_ZVRESOURCEREQ_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class ZvResourceReq : public Context {
public:
    // States: 0 = not scheduled by this resource.
    enum { NOT_SCHEDULING = 0 };

    ZvResourceReq() : amount_(0), states_(1, 3), saved_state_(0), mpl_id_(0), floating_(0) { states_[0] = 0; }
    ZvResourceReq(const string &name, long long amount) : ZvResourceReq() {
        name_ = name;
        amount_ = amount;
    }

    int sub_type() const override { return ZV_RESOURCEREQ_TYPE; }
    const char *type_name() const override { return "ZvResourceReq"; }
    Element *key() override { return Element::allocate_string(name_); }

    const string &name() const { return name_; }
    void name(const string &n) { name_ = n; }
    // Amount per task.
    long long amount() const { return amount_; }
    void amount(long long a) { amount_ = a; }
    bool isFloatingResource() const { return floating_ != 0; }
    void floating(int f) { floating_ = f; }

    int mplId() const { return mpl_id_; }
    void set_mpl_id(int id) { mpl_id_ = id < 0 ? 0 : id; }
    int state(int mpl) const;
    int state() const { return state(mpl_id_); }
    void state(int mpl, int s);
    int savedState() const { return saved_state_; }
    // Before a placement: every level's state back to 0, the state in effect kept as the saved one,
    // and level 0 in effect.
    void resetForPlacement();

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvResourceReq; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    string name_;
    long long amount_;
    Vector<int> states_;
    int saved_state_;
    int mpl_id_;
    int floating_;
};

class ResourceReqFunctor {
public:
    virtual ~ResourceReqFunctor() {}
    // False stops the walk.
    virtual bool operator()(ZvResourceReq *r) = 0;
};

// The list holds a reference on each requirement.
class ResourceReqList {
public:
    ResourceReqList() : reqs_(0, 5) {}
    ~ResourceReqList();
    ResourceReqList(const ResourceReqList &) = delete;
    ResourceReqList &operator=(const ResourceReqList &) = delete;

    int size() const { return reqs_.size(); }
    ZvResourceReq *at(int i) const;
    ZvResourceReq *find(const string &name) const;
    // Adds r, or replaces the requirement of the same name.
    void add(ZvResourceReq *r);
    bool remove(const string &name);
    // Walks the list in order until the functor says stop; the requirement where it stopped, or none.
    ZvResourceReq *traverse(ResourceReqFunctor &f) const;
    SimpleVector<ZvResourceReq *> &items() { return reqs_; }

private:
    SimpleVector<ZvResourceReq *> reqs_;
};

#endif
