#include "cmMachine.h"

#include "model/machine/Machine.h"

cmMachine *cmMachine::find(const char *name) {
    ZvMachine *m = Machine::find_machine(name);
    return dynamic_cast<cmMachine *>(m);
}
