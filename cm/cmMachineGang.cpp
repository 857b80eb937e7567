// The machine's gang row: per CPU column a stack of time slices (levels). Cells hold step ids, so
// a cell never reaches a step that is gone: the step is found among the machine's own steps.
#include <algorithm>

#include "Scheduler.h"
#include "cm.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "log/dprintf.h"
#include "model/machine/NodeSchedule.h"

// Built on first use, so the other methods go through this call instead of reading node_schedule
// themselves.
NodeSchedule *cmMachine::nodeSchedule() {
    if (!node_schedule) {
        node_schedule = new NodeSchedule(name());
        node_schedule->get_ref(nullptr);
    }
    return node_schedule;
}

// A null step writes an empty id with factor 0, the same content releaseGangMatrixSlot leaves
// behind.
void cmMachine::consumeGangMatrixSlot(int cpu, int level, cmStep *s) {
    nodeSchedule()->setTimeSlice(s ? s->id() : string(), s ? s->execution_factor : 0, level, cpu);
    set(MATRIX_CHANGED, true);
}

void cmMachine::releaseGangMatrixSlot(int cpu, int level) {
    nodeSchedule()->setTimeSlice(string(), 0, level, cpu);
    set(MATRIX_CHANGED, true);
}

cmStep *cmMachine::queryGangMatrixSlot(int cpu, int level) {
    // The row answers with its own cell (not a copy).
    TimeSlice *slice = nullptr;
    if (nodeSchedule()->getTimeSlice(cpu, level, slice) != 0 || !slice) return nullptr;
    const string &id = slice->step;
    // An empty id marks a free cell. An id found in neither list below also gives null, so a cell
    // left by a departed step counts as free and can be taken again.
    if (id.length() == 0) return nullptr;
    for (cmStep *s : assigned_steps)
        if (s->id() == id) return s;
    for (cmStep *s : running_steps)
        if (s->id() == id) return s;
    return nullptr;
}

int cmMachine::currentMPL() {
    int mpl = 0;
    // The tallest column decides: slice counts of 2, 3 and 1 give 3.
    for (int c = 0; c < max_smp_tasks; c++) mpl = std::max(mpl, nodeSchedule()->getTimeSliceCount(c));
    return mpl;
}

int cmMachine::freeGangColumns(int level) {
    int n = 0;
    for (int c = 0; c < max_smp_tasks; c++)
        if (!queryGangMatrixSlot(c, level)) n++;
    return n;
}

int cmMachine::gangCellsOf(cmStep *s, int level) {
    int n = 0;
    for (int c = 0; c < max_smp_tasks; c++)
        if (queryGangMatrixSlot(c, level) == s) n++;
    return n;
}

int cmMachine::releaseGangCellsOf(cmStep *s, int level) {
    int n = 0;
    for (int c = 0; c < max_smp_tasks; c++)
        if (queryGangMatrixSlot(c, level) == s) {
            releaseGangMatrixSlot(c, level);
            n++;
        }
    return n;
}

int cmMachine::takeFreeGangCells(cmStep *s, int level, int want) {
    int took = 0;
    // Fills from column 0 upwards and may return less than want, so the caller has to compare the
    // two.
    for (int c = 0; c < max_smp_tasks && took < want; c++)
        if (!queryGangMatrixSlot(c, level)) {
            consumeGangMatrixSlot(c, level, s);
            took++;
        }
    return took;
}

int cmMachine::getLowestAvailableMPL() {
    int cur = currentMPL();
    for (int l = 0; l < cur; l++)
        if (freeGangColumns(l) > 0) return l;
    // With all existing levels full, the answer is the next level above them; an empty row gives
    // 0.
    return cur;
}

void cmMachine::setCurrentMPL(int mpl) {
    int cur = currentMPL();
    // The row only grows here. Added levels get empty cells, which freeGangColumns counts as free.
    if (mpl <= cur) return;
    NodeSchedule *row = nodeSchedule();
    for (int l = cur; l < mpl; l++)
        for (int c = 0; c < max_smp_tasks; c++)
            if (row->getTimeSliceCount(c) <= l) row->setTimeSlice(string(), 0, l, c);
    set(MATRIX_CHANGED, true);
}

void cmMachine::set_gang_row() {
    int columns = std::max(0, cpus());
    // Rounded up so that all starters fit: 10 starters on 4 columns give (10 + 3) / 4 = 3 levels.
    // Without columns or starters it is 0, which also avoids dividing by zero.
    int levels = columns > 0 && max_starters > 0 ? (max_starters + columns - 1) / columns : 0;
    if (columns != max_smp_tasks || levels > max_mpl_cnt) {
        dprintfx(D_MACHINE, 0, "Machine %s gang row: %d CPU columns, %d levels.\n", name().c_str(), columns,
                 levels);
        set(MATRIX_CHANGED, true);
    }
    // Set before currentMPL() is asked below, because that loops over max_smp_tasks columns.
    max_smp_tasks = columns;
    nodeSchedule()->setCpuCount(columns);
    // Levels the disjoint set raised stay: steps may hold cells there.
    if (levels > max_mpl_cnt || currentMPL() == 0) max_mpl_cnt = std::max(levels, currentMPL());
}
