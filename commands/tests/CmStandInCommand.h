// A command run as root from machine c1 against a stand-in central manager cm1 (an authenticated
// listener that records each request and answers it), on a loopback block of its own.
#ifndef ZV_COMMANDS_TESTS_CMSTANDINCOMMAND_H
#define ZV_COMMANDS_TESTS_CMSTANDINCOMMAND_H

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SuiteMunged.h"
#include "TempDir.h"
#include "TestChild.h"
#include "TestPaths.h"
#include "TestPeer.h"
#include "config/ConfigGeneration.h"
#include "config/ZvConfig.h"
#include "security/AuthSettings.h"

namespace zvtest {

class CmStandInCommand {
public:
    // block: the first three parts of the loopback addresses ("127.24.7.").
    CmStandInCommand(const char *tmp_name, const std::string &block) : tmp(tmp_name) {
        AuthSettings::setEnabled(true);
        client_addr = block + "5";
        cm_addr = block + "6";
        hosts = tmp / "hosts";
        std::ofstream(hosts) << client_addr << " c1\n" << cm_addr << " cm1\n";
        std::string cfg = "MACHINE_LIST = c1 cm1\nHOSTS_FILE = " + hosts + "\n";
        ConfigGeneration *g = new ConfigGeneration();
        g->loadText(cfg.c_str(), "", "cm1");
        ZvConfig::install(g);
        cm = std::make_unique<TestPeer>("cm1", cm_addr);
    }

    // Runs the program with its arguments, the central manager at port and the configuration
    // lines more; its exit status and its output (standard error with it).
    ChildOutput run(const SuiteMunged &suite, const std::string &program,
                    const std::vector<std::string> &args, int port, const std::string &more = "") {
        std::ofstream(tmp / "Zelva_config")
            << "MACHINE_LIST = c1 cm1\nCENTRAL_MANAGER_LIST = cm1\nHOSTS_FILE = " << hosts << "\n"
            << "NEGOTIATOR_STREAM_PORT = " << port << "\nMUNGE_SOCKET = " << suite.munged->socket() << "\n"
            << more << "LOG = " << tmp.path() << "\n";
        std::string bin = zvTestBinDir() + "/" + program;
        std::string cfg = tmp / "Zelva_config";
        // Everything is made before the fork: the child of a process with threads only execs.
        std::vector<std::string> env = {"ZELVA_CONFIG=" + cfg, "ZELVA_HOSTNAME=c1"};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "ZELVA_", 6) != 0) env.push_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        return child_output(1, [&] {
            dup2(1, 2);
            execve(bin.c_str(), argv.data(), envp.data());
            return 127;
        });
    }

    TempDir tmp;
    std::string client_addr, cm_addr, hosts;
    std::unique_ptr<TestPeer> cm;
};

}  // namespace zvtest

#endif
