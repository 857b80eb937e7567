// A record relayed down a tree of nodes (a gang matrix, or the cancellation of one), with the nodes
// it is for and its delivery times.
#ifndef ZV_MODEL_HIERARCHICALCOMMUNIQUE_H
#define ZV_MODEL_HIERARCHICALCOMMUNIQUE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

// Names the matrix to drop by its commit time.
class GangSchedulingMatrixCancellation : public Context {
public:
    GangSchedulingMatrixCancellation() : identifier_(0) {}
    explicit GangSchedulingMatrixCancellation(int identifier) : identifier_(identifier) {}
    int sub_type() const override { return ZV_GANGCANCEL_TYPE; }
    const char *type_name() const override { return "GangSchedulingMatrixCancellation"; }
    int identifier() const { return identifier_; }

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new GangSchedulingMatrixCancellation; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    int identifier_;
};

class HierarchicalCommunique : public Context {
public:
    HierarchicalCommunique() : kind_(0), delivery_(0), delivery_limit_(0), stamp_(0), data_(nullptr) {}
    explicit HierarchicalCommunique(int kind) : HierarchicalCommunique() { kind_ = kind; }
    ~HierarchicalCommunique() override;

    int sub_type() const override { return ZV_HIERCOMM_TYPE; }
    const char *type_name() const override { return "HierarchicalCommunique"; }

    void destination(const Vector<string> &nodes) { destinations_ = nodes; }
    const Vector<string> &destination() const { return destinations_; }
    // When it should arrive and the latest it may.
    void setDeliveryTime(int when, int limit) {
        delivery_ = when;
        delivery_limit_ = limit;
    }
    int deliveryTime() const { return delivery_; }
    int deliveryLimit() const { return delivery_limit_; }
    int deliveryStamp() const { return stamp_; }
    void deliveryStamp(int s) { stamp_ = s; }
    const string &origin() const { return origin_; }
    void origin(const string &o) { origin_ = o; }
    // The relayed record; the communique holds a reference.
    Context *data() const { return data_; }
    void data(Context *d);

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new HierarchicalCommunique; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    int kind_;
    Vector<string> destinations_;
    int delivery_;
    int delivery_limit_;
    int stamp_;
    string origin_;
    Context *data_;
};

#endif
