// A step's placement on machines, as its nodes' machine usages hold it.
#ifndef ZV_MODEL_STEPPLACEMENT_H
#define ZV_MODEL_STEPPLACEMENT_H

class Step;

// Every node's machines of the step's last placement are let go: a step back to waiting is placed
// anew, on the machines of its next placement only.
void dropPlacement(Step &s);

#endif
