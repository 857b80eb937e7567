// tkd: the task daemon of parallel steps. "tkd [-t] program [args]" is a step's master task;
// "tkd -m" is the node manager its starters run. See README.md.
#include "Tkd.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    int i = 1;
    bool per_task = false;
    if (i < argc && strcmp(argv[i], "-m") == 0) return tkd::runManager();
    if (i < argc && strcmp(argv[i], "-t") == 0) {
        per_task = true;
        i++;
    }
    if (i >= argc || argv[i][0] == '-') {
        fprintf(stderr, "Usage: tkd [-t] program [args]\n       tkd -m\n");
        return 2;
    }
    std::vector<std::string> args(argv + i, argv + argc);
    return tkd::runLauncher(per_task, args);
}
