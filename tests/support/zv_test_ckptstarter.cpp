// The tests' checkpoint program: run by the starter with the five arguments of a checkpoint (new
// file, error file, previous file, "continue" or "terminate", the task's group), it does what the
// control file beside it (its own path + ".ctl") says, one word and its operands a line:
//   args PATH            writes "count|arg1|...|arg5" and a newline to PATH
//   header RC PE S0 S1   writes the 16-byte result (four native integers)
//   raw TEXT             writes TEXT as it is; text TEXT: TEXT and a newline
//   fill N C             writes N times the character C
//   wait-int PATH        takes SIGINT, creates PATH, and waits for the signal
//   kill SIG             sends itself SIG;  exit N: ends with N
// Everything is written to standard output, the starter's pipe. At the end it exits 0.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {
volatile sig_atomic_t interrupted = 0;
void onInt(int) { interrupted = 1; }

void put(const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = write(1, c, n);
        if (w <= 0) return;
        c += w;
        n -= static_cast<size_t>(w);
    }
}
}  // namespace

int main(int argc, char **argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    std::ifstream ctl(std::string(self) + ".ctl");
    std::string line;
    while (std::getline(ctl, line)) {
        std::istringstream in(line);
        std::string word, rest;
        in >> word;
        std::getline(in >> std::ws, rest);
        if (word == "args") {
            std::ofstream out(rest);
            out << argc - 1;
            for (int i = 1; i < argc; i++) out << "|" << argv[i];
            out << "\n";
        } else if (word == "header") {
            int v[4] = {0, 0, 0, 0};
            std::istringstream f(rest);
            for (int &x : v) f >> x;
            put(v, sizeof v);
        } else if (word == "raw") {
            put(rest.data(), rest.size());
        } else if (word == "text") {
            rest += "\n";
            put(rest.data(), rest.size());
        } else if (word == "fill") {
            std::istringstream f(rest);
            size_t count = 0;
            char c = 'x';
            f >> count >> c;
            put(std::string(count, c).data(), count);
        } else if (word == "wait-int") {
            struct sigaction sa {};
            sa.sa_handler = onInt;
            sigaction(SIGINT, &sa, nullptr);
            std::ofstream(rest) << "";
            while (!interrupted) usleep(10000);
        } else if (word == "kill") {
            kill(getpid(), atoi(rest.c_str()));
        } else if (word == "exit") {
            return atoi(rest.c_str());
        }
    }
    return 0;
}
