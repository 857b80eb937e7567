// A machine's column of the gang matrix: per CPU, one time slice per level (row). A slice names
// the step that runs on the CPU in that level; an empty name is an idle CPU.
#ifndef ZV_MODEL_NODESCHEDULE_H
#define ZV_MODEL_NODESCHEDULE_H

#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

struct TimeSlice {
    string step;     // empty: the CPU is idle in this level
    int factor = 0;  // the step's execution factor; 0 for a free or added cell
};

class NodeSchedule : public Context {
public:
    NodeSchedule() {}
    explicit NodeSchedule(const string &name) : name_(name) {}
    ~NodeSchedule() override;

    int sub_type() const override { return ZV_NODESCHEDULE_TYPE; }
    const char *type_name() const override { return "NodeSchedule"; }
    Element *key() override { return Element::allocate_string(name_); }

    const string &name() const { return name_; }
    void name(const string &n) { name_ = n; }
    int cpuCount() const { return cpus_.size(); }
    void setCpuCount(int n);

    // Puts the step into the cell (cpu, level); a negative level appends a level to the CPU.
    // The CPU column grows to hold the cell. False for a negative cpu.
    bool setTimeSlice(const string &step, int factor, int level, int cpu);
    // 0 with the slice, -1 when there is no such cell.
    int getTimeSlice(int cpu, int level, TimeSlice *&slice);
    int getTimeSliceCount(int cpu) const;
    // A new row of that name with these cells (a reference for the caller); columns get at least
    // min_levels levels, those added idle.
    NodeSchedule *copyRow(const string &name, int min_levels = 0) const;
    using Element::to_string;
    string to_string() const;

    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static Context *allocContext() { return new NodeSchedule; }
    static const ContextAttrTable attr_table;
    // The rows are members: they name the class's protected fields.
    static const ContextAttr attr_rows[];
    static Element *getCells(Context *c);
    static bool setCells(Context *c, Element *e);

protected:
    string name_;
    SimpleVector<SimpleVector<TimeSlice> *> cpus_;
};

#endif
