// 84: an administrator's outside scheduler starts an idle step on the machines it names (one per
// task), or has a system-preempted step resumed on its own machines. The answer is one integer:
// 0 started (or resume ordered), else the first refusal's negative code.
#ifndef ZV_CM_STARTCOMMAND_H
#define ZV_CM_STARTCOMMAND_H

#include <vector>

#include "StepCommand.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Node;
class cmMachine;
class cmStep;

class StartCommand : public StepCommand {
public:
    // The reply codes.
    enum {
        API_OK = 0,
        PROTOCOL_MISMATCH = -1,
        STEP_UNKNOWN = -5,
        NOT_PROCESSED = -6,
        NOT_ADMINISTRATOR = -7,
        BAD_STATE = -9,
        MACHINE_UNAVAILABLE = -10,
        NO_INITIATOR = -11,
        API_REQ_NOT_MET = -12,
        LAYOUT = -13,
        INTERNAL_SCHEDULER = -14,
        OUT_OF_ORDER = -15,
        BAD_ADAPTER = -21,
        PROTOCOL_COUNT = -22,
        PROTOCOL_SUBSYSTEMS = -23,
        UNKNOWN_PROTOCOL = -24,
        PROTOCOL_ALONE = -25,
        BAD_SUBSYSTEM = -26
    };
    using Machines = std::vector<cmMachine *>;

    StartCommand(ZvStream &s, ZvMachine *m) : StepCommand(s, m) {}
    ~StartCommand() override;

    int do_command() override;

    // Under the machine's lock (write), the step's and "Update Queues": 0 with the machine
    // appended when it may take the step now; else -10, -11 or -12.
    int check_mach(cmStep *s, cmMachine *m, Machines *machines);
    // Whether the machine list (one entry per task) and the adapter usages fit the step. 0 or a
    // reply code; changes nothing but the step's multiprogramming level (0).
    int verifyUsage(cmStep *s, Machines *machines, Vector<string> &adapter_names, Vector<string> &protocols,
                    Vector<string> &subsystems);
    int start_step(cmStep *s, Machines *machines);
    // Places and starts an idle step, or resumes a preempted one. A refusal leaves the step as it
    // was: every booking made for it is given back.
    int start_step_ext(cmStep *s, Machines *machines, Vector<string> &adapter_names,
                       Vector<string> &protocols, Vector<string> &subsystems, Vector<int> &windows,
                       Vector<unsigned long long> &memory);
    // The adapter uses of a node placed on its machines (one entry per instance): the step's own
    // rule (an IP use per task of a parallel step, or its network statements).
    int assign_step(cmStep *s, Machines *machines, Node *node);
    // The same by the request's usages, u per task, from usage onwards (advanced): 0, -21 or -26.
    int assign_step_ext(cmStep *s, Machines *machines, Node *node, int &usage, int u,
                        Vector<string> &adapter_names, Vector<string> &protocols, Vector<string> &subsystems,
                        Vector<int> &windows, Vector<unsigned long long> &memory);
    void assign_step_to_mach(cmStep *s, Node *node, int initiators, cmMachine *m, int index);
    // A system-preempted step back on its machines, Resume Pending. 0, -5 or -12; on a refusal
    // the step stays preempted where it was.
    int reassign_step(cmStep *s);
    // Takes the step out of the preempted trees, lowering its machines' preempted initiators.
    void decrement_preempted_initiators(cmStep *s);

private:
    // Gives back what the placement booked: counts, adapter uses and the nodes' machines.
    void unplace(cmStep *s, const Machines &placed);
};

#endif
