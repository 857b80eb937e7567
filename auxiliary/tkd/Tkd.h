// The task daemon of parallel steps: the launcher (the step's master task) and the node manager.
#ifndef ZV_TKD_TKD_H
#define ZV_TKD_TKD_H

#include <string>
#include <vector>

namespace tkd {

// tkd -m: the node manager on its connection (standard input). Its exit code.
int runManager();
// tkd [-t] program [args]: starts the step's tasks and ends with the last of them.
int runLauncher(bool per_task, const std::vector<std::string> &argv);

// The machines of ZELVA_PROCESSOR_LIST, one per task instance in task order.
std::vector<std::string> splitHosts(const std::string &list);
// A word the shell takes as it stands.
std::string shellQuote(const std::string &word);

}  // namespace tkd

#endif
