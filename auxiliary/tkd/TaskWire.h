// The exchange between the task daemon's launcher and its node managers, once the execute-node
// daemon and the starter have handed a manager its connection: messages of one letter, a length
// and that many bytes ("R12\n..."). See README.md.
#ifndef ZV_TKD_TASKWIRE_H
#define ZV_TKD_TASKWIRE_H

#include <string>
#include <vector>

namespace tkd {

// Writes one message on fd (all of it, or false).
bool sendMessage(int fd, char type, const std::string &payload);

// Takes bytes as they arrive and gives back whole messages.
class MessageReader {
public:
    void take(const char *data, size_t n) { buf_.append(data, n); }
    // The next whole message; false when none is complete yet. bad() once the input is garbage.
    bool next(char &type, std::string &payload);
    bool bad() const { return bad_; }

private:
    std::string buf_;
    bool bad_ = false;
};

// A run order: the task's id, the step's task count and the program's argument list.
std::string runPayload(int id, int total, const std::vector<std::string> &argv);
bool parseRun(const std::string &payload, int &id, int &total, std::vector<std::string> &argv);

// The message types.
enum : char {
    RUN = 'R',       // launcher: run a task (runPayload)
    GO = 'G',        // launcher: every task of the manager is ordered
    PIDS = 'P',      // launcher: the process ids for the node's starter, blank-separated
    KILL = 'K',      // launcher: send the signal (decimal) to the tasks
    STARTED = 'S',   // manager: "<id> <pid>"
    OUT = 'O',       // manager: "<id> " and a piece of the task's standard output
    ERR = 'E',       // manager: the same for standard error
    EXITED = 'X',    // manager: "<id> <wait status>"
    REPORTED = 'Q',  // manager: the starter's answer to the process ids (0 taken)
};

}  // namespace tkd

#endif
