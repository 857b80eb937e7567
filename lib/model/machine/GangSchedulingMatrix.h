// The gang scheduler's matrix: one NodeSchedule per machine, identified by its commit time, sent
// whole to the execute nodes. Reference counted like every context.
#ifndef ZV_MODEL_GANGSCHEDULINGMATRIX_H
#define ZV_MODEL_GANGSCHEDULINGMATRIX_H

#include "model/core/Context.h"
#include "model/machine/NodeSchedule.h"
#include "stream/Vector.h"
#include "text/zvstring.h"
#include "util/SimpleVector.h"

class Machine;

class GangSchedulingMatrix : public Context {
public:
    GangSchedulingMatrix()
        : setting_(0),
          identifier_(0),
          order_key_(0),
          retry_count_(0),
          delivery_stamp_(0),
          phase_origin_(-1) {}
    // The cluster's gang setting and the scheduler's creation time, which names the matrix.
    GangSchedulingMatrix(int setting, long creation_time);
    // A copy of another matrix (schedules copied, retry count carried).
    GangSchedulingMatrix(const GangSchedulingMatrix &m, int);
    ~GangSchedulingMatrix() override;

    int type() const override { return ZV_CONTEXT_TYPE; }
    int sub_type() const override { return ZV_GANG_MATRIX_TYPE; }
    const char *type_name() const override { return "GangSchedulingMatrix"; }

    int setting() const { return setting_; }
    // The commit time (seconds since the epoch).
    int identifier() const { return identifier_; }
    void identifier(int t) { identifier_ = t; }
    int orderKey() const { return order_key_; }
    void orderKey(int k) { order_key_ = k; }
    int retryCount() const { return retry_count_; }
    void retryCount(int n) { retry_count_ = n; }
    void incrementRetryCount() { retry_count_++; }
    int deliveryStamp() const { return delivery_stamp_; }
    void deliveryStamp(int s) { delivery_stamp_ = s; }
    // Seconds until the commit time; negative once committed.
    long long timeUntilCommit() const;
    // Execute-node order: higher order key first, then later commit time first.
    static int compare(const GangSchedulingMatrix &a, const GangSchedulingMatrix &b);

    void getNodeList(Vector<string> &names) const;
    NodeSchedule *getNodeSchedule(const string &name) const;
    // Adds the schedule of a machine (a new one when s is none; s is set to it). The matrix holds
    // a reference. A machine already present keeps its schedule.
    void addNode(Machine *m, NodeSchedule *&s);
    void addNode(const string &name, NodeSchedule *s);
    // addNode for a caller that knows no row of that name is in (rows of distinct machines).
    void appendNode(const string &name, NodeSchedule *s);
    bool removeNode(const string &name);
    int nodeCount() const { return nodes_.size(); }

    // On an execute node. The setting is the slice length in seconds (at least 1). Slice k starts
    // at origin + k * length on every node and runs the k-th level, in turn, of the levels that
    // name a step anywhere in the matrix, so the nodes of a set agree without talking. The origin
    // is the commit time unless the matrix names one: matrices sharing an origin share the turns,
    // so a newer one (a restarted negotiator's too) goes on with them instead of starting over.
    int sliceLength() const { return setting_ < 1 ? 1 : setting_; }
    // Seconds since the epoch; -1 for the commit time.
    int phaseOrigin() const { return phase_origin_; }
    void phaseOrigin(int t) { phase_origin_ = t; }
    // The node whose row cpuCount and getTimeSlice read (kept on this node, never sent).
    const string &localNode() const { return local_node_; }
    void localNode(const string &n) { local_node_ = n; }
    // The levels that name a step on some node, ascending.
    void activeLevels(Vector<int> &levels) const;
    // The level of the slice at that time (ms since the epoch); -1 before the commit time or when
    // no level names a step.
    int currentLevel(long long now_ms) const;
    // Milliseconds left in the slice at that time (until the commit time before it).
    long long msTimeLeft(long long now_ms) const;
    // Seconds left in the current slice, rounded up.
    int tsTimeLeft() const;
    // CPU columns of the local node's row (0 when the matrix has none).
    int cpuCount() const;
    // The number of levels the slices run through.
    int getTimeSliceCount() const;
    // The local node's cell of that CPU in the current slice, as a new slice owned by the caller
    // (an empty step name: the CPU is idle); none (-1) when no slice is current. now_ms fixes the
    // moment, so one switch reads every CPU of one slice.
    int getTimeSlice(TimeSlice *&slice, int cpu, long long now_ms = -1) const;
    using Element::to_string;
    string to_string() const;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new GangSchedulingMatrix; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];
    static Element *getNodes(Context *c);
    static bool setNodes(Context *c, Element *e);

protected:
    long long originMs() const;

    int setting_;
    int identifier_;
    int order_key_;
    int retry_count_;
    int delivery_stamp_;
    int phase_origin_;
    SimpleVector<NodeSchedule *> nodes_;
    string local_node_;
};

#endif
