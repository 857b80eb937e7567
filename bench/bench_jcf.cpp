// Job command files parsed per second, for a file of 1 step and one of 20 steps, each step in the
// layout the builder writes. Usage: bench_jcf [directory] [files]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "jcf/JcfParser.h"
#include "model/job/Job.h"

namespace {

// Step n waits for step n - 1, so the blocks of one file form a chain: n = 2 gives step_name s2
// and the dependency (s1 == 0), and step 0 has none.
std::string stepBlock(int n, const std::string &prog) {
    std::string s = "# @ job_type = serial\n# @ executable = " + prog + "\n# @ arguments = -n " +
                    std::to_string(n) + "\n# @ input = /dev/null\n# @ output = out." + std::to_string(n) +
                    "\n# @ error = err." + std::to_string(n) +
                    "\n# @ notify_user = user@host\n# @ class = small\n# @ account_no = a1\n"
                    "# @ environment = A=1; B=2\n# @ step_name = s" +
                    std::to_string(n) + "\n";
    if (n > 0) s += "# @ dependency = (s" + std::to_string(n - 1) + " == 0)\n";
    s += "# @ notification = complete\n# @ checkpoint = no\n# @ restart = yes\n"
         "# @ requirements = (Arch == \"x86_64\") && (OpSys == \"Linux\") &&  (Disk >= 100)\n"
         "# @ preferences = (Memory >= 64)\n"
         "# @ Cpu_Limit = 1:00:00,30:00\n# @ wall_clock_limit = 4:00:00,3:00:00\n"
         "# @ resources = ConsumableCpus(1) ConsumableMemory(256mb) \n"
         "# @ queue\n\n";
    return s;
}

// Writes one command file, then parses that same file again and again. The clock covers building
// the parser, the parse and the delete of the job, not the writing of the files.
double rate(const std::string &dir, int steps, int files) {
    std::string prog = dir + "/bench_prog";
    { std::ofstream(prog) << "#!/bin/sh\ntrue\n"; }
    chmod(prog.c_str(), 0755);
    std::string name = dir + "/bench_" + std::to_string(steps) + ".cmd";
    {
        // The inner block closes the stream, so the whole text is on disk before the first parse
        // opens the file.
        std::ofstream o(name);
        o << "#!/bin/ksh\n# @ job_name = bench\n";
        for (int i = 0; i < steps; i++) o << stepBlock(i, prog);
        o << "\necho done\n";
    }
    JcfParser::Options opt;
    opt.file = name.c_str();
    auto t = std::chrono::steady_clock::now();
    for (int k = 0; k < files; k++) {
        JcfParser p(opt);
        Job *job = nullptr;
        // A parse that fails or finds another number of steps ends the program with 1, so no rate
        // is printed from broken runs.
        if (p.parse(&job) != JcfParser::OK || job->stepCount() != steps) {
            for (const auto &m : p.messages()) std::fputs(m.text.c_str(), stderr);
            std::exit(1);
        }
        delete job;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    std::remove(name.c_str());
    std::remove(prog.c_str());
    return files / s;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    // atoi gives 0 for text that is no number; at least one file is parsed.
    if (files < 1) files = 1;
    std::printf("job command files of  1 step : %10.0f files/s\n", rate(dir, 1, files));
    // A tenth of the files, as each has 20 steps; the + 1 keeps the count above zero: 2000 gives
    // 201, 5 gives 1.
    std::printf("job command files of 20 steps: %10.0f files/s\n", rate(dir, 20, files / 10 + 1));
    return 0;
}
