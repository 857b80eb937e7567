// A network adapter of a machine. Machines here have plain IP adapters: one per interface, which
// serve any number of IP task instances. The switch kinds (ZvSwitchAdapter) are kept as data.
#ifndef ZV_MODEL_ZVADAPTER_H
#define ZV_MODEL_ZVADAPTER_H

#include <vector>

#include "model/core/Context.h"
#include "model/machine/ResourceAmount.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class AdapterReq;
class Node;
class NodeMachineUsage;
class ZvAdapterUsage;
class ZvError;

class ZvAdapter : public Context {
public:
    // When a service question is asked: now, the whole capacity, or in the future.
    enum { WHEN_NOW = 0, WHEN_IDEAL = 1, WHEN_FUTURE = 2 };

    ZvAdapter();
    explicit ZvAdapter(const string &name);
    ~ZvAdapter() override {}

    int sub_type() const override { return ZV_ADAPTER_TYPE; }
    const char *type_name() const override { return "ZvAdapter"; }
    Element *key() override { return Element::allocate_string(name_); }
    bool matches(Element *e) override;
    // Kind test by code: 66 every adapter; the switch kinds answer their own codes too.
    virtual bool isType(int code) const { return code == ZV_ADAPTER_TYPE; }

    const string &adapterName() const { return name_; }
    void adapterName(const string &n) { name_ = n; }
    const string &networkType() const { return network_type_; }
    void networkType(const string &t) { network_type_ = t; }
    const string &interfaceName() const { return interface_name_; }
    void interfaceName(const string &n) { interface_name_ = n; }
    const string &interfaceAddress() const { return interface_address_; }
    void interfaceAddress(const string &a) { interface_address_ = a; }
    const string &multilinkAddress() const { return multilink_address_; }
    void multilinkAddress(const string &a) { multilink_address_ = a; }
    const Vector<string> &multilinkList() const { return multilink_list_; }
    Vector<string> &multilinkList() { return multilink_list_; }
    int mcmId() const { return mcm_id_; }
    void mcmId(int id) { mcm_id_ = id; }

    // Configuration generation: current when equal to the configuration's count.
    int config_generation() const { return config_generation_; }
    void config_generation(int g) { config_generation_ = g; }
    bool isCurrent() const;
    void makeCurrent();
    void markNotCurrent();

    // Uses per multiprogramming level. An IP adapter has no limit (max uses negative).
    int uses(int mpl = 0) const;
    int maxUses() const { return max_uses_; }
    void maxUses(int n) { max_uses_ = n; }
    int exclusive() const { return exclusive_; }
    // How many of wanted instances the adapter can serve at that time and level.
    virtual int canService(int wanted, int when, int mpl = 0) const;
    // Takes one use for the usage at the level; false (nothing taken) when the adapter is full
    // or used exclusively. An exclusive usage needs an unused adapter.
    virtual bool take(const ZvAdapterUsage *usage, int mpl = 0);
    // Whether take() would take that use now (nothing changes).
    bool canTake(const ZvAdapterUsage *usage, int mpl = 0) const;
    // Gives one use back; never below 0.
    virtual void release(const ZvAdapterUsage *usage, int mpl = 0);
    // Whether the adapter can go on serving a use a started step holds: a current adapter
    // serves its uses (1), one no longer current does not (0).
    virtual int canServiceStartedJob(const ZvAdapterUsage *usage, int when, int mpl) const;
    // take() for a caller that explains a refusal: null, or the reason (the caller deletes it).
    ZvError *takeUsage(const ZvAdapterUsage *usage, int mpl = 0);

    // Whether the adapter can serve the node's step: it takes on every requirement of the step
    // that no other adapter took yet, that names it (by adapter name, network type or interface)
    // and that it can serve for the node's tasks on one machine, and answers how many instances
    // of the node it can serve (2147483647 for an adapter without a limit); 0 when it takes
    // none. A requirement it is named by but cannot serve adds a reason to errors. The last
    // argument (a virtual space) is not used.
    int canService(Node *node, int when, ZvError *&errors, int space);
    // The requirements taken on for a level, in the order taken; none past the end.
    AdapterReq *getFirstAdapterReq(int mpl);
    AdapterReq *getNextAdapterReq(int mpl);
    int reqCount() const { return static_cast<int>(reqs_.size()); }
    // Forgets the requirements taken on.
    void clearReqs();

    // --- the planners' what-if state ---
    // Per virtual space a use count and an exclusive-use count, over the real ones of level 0.
    // A not-shared use needs an adapter unused in the space, a shared one an adapter without an
    // exclusive use there. The requirement parts hold the step in preparation (signed: a step
    // to be preempted is subtracted).
    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(const ZvAdapterUsage *usage);
    void decreaseRequirementsOnResources(const ZvAdapterUsage *usage);
    // The requirement parts taken in (decrease) or given back to (increase) the current virtual
    // space, through the last interfering one.
    void decreaseVirtualResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    // Discards what the spaces from `from` on recorded.
    void initializeVirtualResources(int from);
    // Whether the usage fits in the current space with the requirement parts added.
    bool test_schedule_with_requirements(const ZvAdapterUsage *usage) const;
    // Real: the usage taken now; a suspended step's usage taken again at the level.
    bool decreaseRealResourcesByRequirements(const ZvAdapterUsage *usage);
    bool restoreUsage(const ZvAdapterUsage *usage, int mpl);
    // The service call: one use of the requirement for the node instance's usage, taken now
    // (space 0) or, in its virtual form (space 1), booked in the current virtual space only.
    // Null, or the reason it is refused (the caller deletes it); nothing is booked then.
    ZvError *service(const AdapterReq &req, NodeMachineUsage *usage, int tasks, int when, int space);
    const ResourceAmount<int> &virtualUses() const { return v_uses_; }
    const ResourceAmount<int> &virtualExclusive() const { return v_exclusive_; }
    // Set and cleared by the preemption tracker within one apply: an adapter is moved once.
    int preempt_mark = 0;

    // Trace text: name, uses of level 0, current mark.
    virtual string to_text() const;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new ZvAdapter; }

    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];

protected:
    string name_;
    string network_type_;
    string interface_name_;
    string interface_address_;
    string multilink_address_;
    Vector<string> multilink_list_;
    int mcm_id_;
    int config_generation_;
    int exclusive_;
    Vector<int> uses_;
    int max_uses_;

private:
    bool namedBy(const AdapterReq *r) const;
    // Changes only (their real part stays 0): the real counts are uses_ and exclusive_.
    ResourceAmount<int> v_uses_;
    ResourceAmount<int> v_exclusive_;

    struct TakenReq {
        AdapterReq *req;
        int mpl;
    };
    std::vector<TakenReq> reqs_;
    size_t req_cursor_ = 0;
};

#endif
