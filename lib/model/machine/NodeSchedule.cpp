/*
 * Keeps a grid of time slices as one separately allocated column per CPU, and columns may differ
 * in length. setTimeSlice is the way cells are written: copyRow and setCells both go through it,
 * and it creates the columns and levels it needs. For streaming, the attribute table names
 * getCells, which turns the grid into texts, and setCells, which parses them back.
 */
#include "model/machine/NodeSchedule.h"

#include <cstdlib>

#include "log/dprintf.h"
#include "model/core/ContextAttrAccess.h"

const ContextAttr NodeSchedule::attr_rows[] = {
    ZV_ATTR_FN(ZV_NODESCHEDULE_NAME, &zvattr::get<&NodeSchedule::name_>, &zvattr::set<&NodeSchedule::name_>),
    ZV_ATTR_FN(ZV_NODESCHEDULE_CPUS, &NodeSchedule::getCells, &NodeSchedule::setCells),
};
const ContextAttrTable NodeSchedule::attr_table = {attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]),
                                                   nullptr};

NodeSchedule::~NodeSchedule() {
    for (int i = 0; i < cpus_.size(); i++) delete cpus_[i];
}

// Only grows: a count at or below the present one changes nothing. New columns start with no
// levels.
void NodeSchedule::setCpuCount(int n) {
    for (int i = cpus_.size(); i < n; i++) cpus_[i] = new SimpleVector<TimeSlice>(0, 5);
}

bool NodeSchedule::setTimeSlice(const string &step, int factor, int level, int cpu) {
    if (cpu < 0 || cpu > 65535 || level > 65535) return false;
    // Lower CPUs get columns as well: cpu 3 on an empty schedule makes four, of which the first
    // three stay empty.
    setCpuCount(cpu + 1);
    SimpleVector<TimeSlice> &col = *cpus_[cpu];
    int had = col.size();
    // Appending means writing at the old size: with 3 levels, a negative level becomes level 3.
    if (level < 0) level = had;
    if (level >= had) {
        // One growth for the whole column; levels skipped over are idle.
        if (col.resize(level + 1) < 0) return false;
        // For a column of 1 level and a write to level 4, the resize gives 5 levels, this loop
        // idles 1 to 3, and the step goes into 4.
        for (int l = had; l < level; l++) col[l] = TimeSlice();
    }
    col[level].step = step;
    col[level].factor = factor;
    return true;
}

int NodeSchedule::getTimeSlice(int cpu, int level, TimeSlice *&slice) {
    slice = nullptr;
    if (cpu < 0 || cpu >= cpus_.size()) return -1;
    SimpleVector<TimeSlice> &col = *cpus_[cpu];
    if (level < 0 || level >= col.size()) return -1;
    // Points into the column itself, so use it before the column grows, which may move the slices.
    slice = &col[level];
    return 0;
}

int NodeSchedule::getTimeSliceCount(int cpu) const {
    if (cpu < 0 || cpu >= cpus_.size()) return 0;
    const SimpleVector<SimpleVector<TimeSlice> *> &c = cpus_;
    return c[cpu]->size();
}

// The caller must release the reference taken here. A column of 2 levels with min_levels 4 gains
// idle levels 2 and 3; longer columns keep their length.
NodeSchedule *NodeSchedule::copyRow(const string &name, int min_levels) const {
    NodeSchedule *row = new NodeSchedule(name);
    row->get_ref(nullptr);
    row->setCpuCount(cpus_.size());
    for (int c = 0; c < cpus_.size(); c++) {
        const SimpleVector<SimpleVector<TimeSlice> *> &cols = cpus_;
        const SimpleVector<TimeSlice> &col = *cols[c];
        for (int l = 0; l < col.size(); l++) row->setTimeSlice(col[l].step, col[l].factor, l, c);
        for (int l = col.size(); l < min_levels; l++) row->setTimeSlice(string(), 0, l, c);
    }
    return row;
}

// A CPU with step "a" and an idle level, then a CPU without levels, on "n1" reads "n1: [a,-] []".
string NodeSchedule::to_string() const {
    string t = name_;
    t += ":";
    for (int c = 0; c < cpus_.size(); c++) {
        const SimpleVector<SimpleVector<TimeSlice> *> &cols = cpus_;
        const SimpleVector<TimeSlice> &col = *cols[c];
        t += " [";
        for (int l = 0; l < col.size(); l++) {
            if (l) t += ",";
            t += col[l].step.empty() ? string("-") : col[l].step;
        }
        t += "]";
    }
    return t;
}

// Cells travel as texts "cpu level factor step", one per cell.
Element *NodeSchedule::getCells(Context *c) {
    NodeSchedule *n = static_cast<NodeSchedule *>(c);
    Vector<string> cells(0, 5);
    for (int cpu = 0; cpu < n->cpus_.size(); cpu++) {
        SimpleVector<TimeSlice> &col = *n->cpus_[cpu];
        // Idle cells are written too, with nothing after the last space, so a column keeps its
        // length; a CPU without levels writes no text.
        for (int l = 0; l < col.size(); l++)
            cells.insert(string::format("%d %d %d %s", cpu, l, col[l].factor, col[l].step.c_str()));
    }
    return Element::allocate_array(cells);
}

// Cells are laid over what the schedule already holds, one by one; when a text is refused, those
// before it have been applied.
bool NodeSchedule::setCells(Context *c, Element *e) {
    NodeSchedule *n = static_cast<NodeSchedule *>(c);
    Vector<string> cells;
    if (!zvattr::store(cells, e)) return false;
    // A received matrix may leave levels idle, but one small message must not make the daemon
    // hold millions of slices: the slices a matrix makes are bounded.
    const long kMaxSlices = 1L << 18;
    long slices = 0;
    for (int i = 0; i < cells.size(); i++) {
        const char *p = cells[i].c_str();
        char *end = nullptr;
        long cpu = std::strtol(p, &end, 10);
        // Each number needs at least one digit and a space right after it. What follows the third
        // space is the step, taken whole and possibly empty.
        if (end == p || *end != ' ') return false;
        p = end + 1;
        long level = std::strtol(p, &end, 10);
        if (end == p || *end != ' ') return false;
        p = end + 1;
        long factor = std::strtol(p, &end, 10);
        if (end == p || *end != ' ') return false;
        // Checked while the values are still long, before the casts to int could cut them.
        if (cpu < 0 || cpu > 65535 || level < 0 || level > 65535) return false;
        long before = cpu < n->cpus_.size() ? n->cpus_[static_cast<int>(cpu)]->size() : 0;
        // Counts just the levels this cell would add: level 5 on a column of 2 adds 5 + 1 - 2 = 4,
        // and overwriting a level adds none. The limit is tested before setTimeSlice, so a refused
        // cell allocates nothing.
        if (level >= before) slices += level + 1 - before;
        if (slices > kMaxSlices) {
            dprintfx(D_ALWAYS, 0, "NodeSchedule: a matrix of more than %ld time slices refused\n",
                     kMaxSlices);
            return false;
        }
        n->setTimeSlice(string(end + 1), static_cast<int>(factor), static_cast<int>(level),
                        static_cast<int>(cpu));
    }
    return true;
}
