// The places a step's control groups would be in on this host, read by the tests themselves from
// the mount table (every hierarchy, not only those the product picks).
#ifndef ZV_TESTS_SUPPORT_STEPGROUPS_H
#define ZV_TESTS_SUPPORT_STEPGROUPS_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zvtest {

// The name of the container a starter of that process id made for the step on that machine.
inline std::string containerName(const std::string &step, const std::string &machine, long starter) {
    return step + "@" + machine + "." + std::to_string(starter);
}

// The directories a step's containers would be in, from the node's mount table; accounting: only
// the v1 hierarchies (cpuacct, memory apart from freezer and pids) a cgroup1 step's members join
// to be counted.
inline std::vector<std::string> containerParents(bool accounting = false) {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string a, b, c, root, point, type, source, super;
        if (!(head >> a >> b >> c >> root >> point) || !(tail >> type >> source >> super)) continue;
        std::string opts = "," + super + ",";
        bool acct =
            type == "cgroup" &&
            (opts.find(",cpuacct,") != std::string::npos || opts.find(",memory,") != std::string::npos) &&
            opts.find(",freezer,") == std::string::npos && opts.find(",pids,") == std::string::npos;
        if (accounting ? acct : type == "cgroup2" || type == "cgroup") out.push_back(point + "/zelvane");
    }
    return out;
}

}  // namespace zvtest

#endif
