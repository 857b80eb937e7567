// zvacctmrg gathering two job queue daemons' large histories beside cp of the same two files to
// the same directory, in the same run: what the transfer, the acknowledgement and the fsync cost
// above a plain copy. Run as root.
// Usage: bench_acctmrg [MB per daemon] [directory]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchDaemons.h"
#include "TestMunged.h"
#include "TestNegotiator.h"
#include "store/HistoryWriter.h"

using namespace zvtest;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One finished job's record repeated until the file holds at least mb megabytes.
off_t writeHistory(const std::string &path, long mb) {
    std::string one = path + ".one";
    {
        HistoryWriter w(one.c_str(), HistoryWriter::RECORDS);
        if (w.open(0600) != 0) {
            perror(one.c_str());
            exit(1);
        }
        Job *j = bench::oneStepJob(1);
        j->schedd_host = "zs1";
        w.append(j);
        j->rel_ref(nullptr);
    }
    std::ifstream in(one, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(one.c_str());
    std::string block;
    while (block.size() < (1 << 20)) block += bytes;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    off_t size = 0;
    while (size < mb * 1024 * 1024) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        size += static_cast<off_t>(block.size());
    }
    return size;
}

int run(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

off_t sizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char **argv) {
    long mb = argc > 1 ? atol(argv[1]) : 200;
    std::string base = argc > 2 ? argv[2] : "/tmp";
    if (geteuid() != 0) {
        fprintf(stderr, "bench_acctmrg: run as root\n");
        return 1;
    }
    TestMunged munged;
    if (!bench::startMunged(munged, "bench_acctmrg: ")) return 1;
    std::string tmp = base + "/zv-bench-acctmrg." + std::to_string(getpid());
    std::filesystem::create_directories(tmp);
    std::string addr[2] = {"127.18.0.2", "127.18.0.3"};
    std::string host[2] = {"zs1", "zs2"};
    std::string ca = "127.18.0.4", ua = "127.18.0.5";
    TestNegotiator cm("zcm", ca);
    int np = cm.listen(0), cp = cm.listen(0);
    int sp = 19705 + getpid() % 1000;
    std::ofstream(tmp + "/hosts") << addr[0] << " zs1\n"
                                  << addr[1] << " zs2\n"
                                  << ca << " zcm\n"
                                  << ua << " zsub\n";
    std::string common =
        "MACHINE_LIST = zs1 zs2 zcm zsub\nCENTRAL_MANAGER_LIST = zcm\n"
        "HOSTS_FILE = " +
        tmp + "/hosts\nMUNGE_SOCKET = " + munged.socket() +
        "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(np) +
        "\nCOLLECTOR_STREAM_PORT = " + std::to_string(cp) + "\nSCHEDD_STREAM_PORT = " + std::to_string(sp) +
        "\nSCHEDD_STATUS_PORT = " + std::to_string(sp + 1) +
        "\nZELVA_ADMIN = root\nACCT = A_ON\nSCHEDD_INTERVAL = 0\n";
    std::string global = tmp + "/global", copies = tmp + "/copies";
    std::filesystem::create_directories(global);
    std::filesystem::create_directories(copies);
    std::ofstream(tmp + "/Zelva_config") << common << "GLOBAL_HISTORY = " << global << "\n";
    pid_t child[2];
    std::string history[2];
    off_t total = 0;
    for (int i = 0; i < 2; i++) {
        std::string d = tmp + "/" + host[i];
        std::filesystem::create_directories(d + "/spool");
        std::filesystem::create_directories(d + "/log");
        history[i] = d + "/log/history";
        total += writeHistory(history[i], mb);
        std::ofstream(d + "/Zelva_config")
            << common << "SPOOL = " << d << "/spool\nLOG = " << d << "/log\nSCHEDD_LOG = " << d
            << "/log/SchedLog\nHISTORY = " << history[i] << "\n";
        std::string config = "ZELVA_CONFIG=" + d + "/Zelva_config", name = "ZELVA_HOSTNAME=" + host[i];
        std::string bin = std::string(ZV_BINARY_DIR) + "/bin/Zelva_schedd";
        fflush(nullptr);
        child[i] = fork();
        if (child[i] == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            char *envp[] = {config.data(), name.data(), nullptr};
            execle(bin.c_str(), "Zelva_schedd", "-f", static_cast<char *>(nullptr), envp);
            _exit(127);
        }
    }
    int status = 1;
    if (!cm.waitFor(22, 2, 60000)) {
        fprintf(stderr, "bench_acctmrg: the daemons did not start\n");
    } else {
        // cp first, so that both read the histories from the same warm page cache. The files share
        // a name, so each is copied under its host's name into the one directory.
        auto t = std::chrono::steady_clock::now();
        int rc = run({"/bin/cp", history[0], copies + "/zs1"}, {});
        rc |= run({"/bin/cp", history[1], copies + "/zs2"}, {});
        double cp_s = seconds_since(t);
        t = std::chrono::steady_clock::now();
        int rc2 = run({"/bin/sync", "-f", copies + "/zs1"}, {});
        double sync_s = seconds_since(t);
        std::filesystem::remove_all(copies);
        t = std::chrono::steady_clock::now();
        int ac = run({std::string(ZV_BINARY_DIR) + "/bin/zvacctmrg", "-h", "zs1", "zs2"},
                     {"ZELVA_CONFIG=" + tmp + "/Zelva_config", "ZELVA_HOSTNAME=zsub"});
        double acct_s = seconds_since(t);
        off_t gathered = 0;
        for (auto &e : std::filesystem::directory_iterator(global)) gathered += sizeOf(e.path());
        double mbytes = static_cast<double>(total) / (1024 * 1024);
        printf("two histories of %.1f MB each\n", mbytes / 2);
        printf("cp of both files:                     %.3f s  %8.1f MB/s%s\n", cp_s, mbytes / cp_s,
               rc ? "  (cp failed)" : "");
        printf("cp of both files, then sync:          %.3f s  %8.1f MB/s%s\n", cp_s + sync_s,
               mbytes / (cp_s + sync_s), rc2 ? "  (sync failed)" : "");
        printf("zvacctmrg -h zs1 zs2:                 %.3f s  %8.1f MB/s  (exit %d, %lld of %lld bytes)\n",
               acct_s, mbytes / acct_s, ac, static_cast<long long>(gathered), static_cast<long long>(total));
        printf("zvacctmrg / cp (goal: at least 0.33): %.2f\n", cp_s / acct_s);
        status = ac == 0 && gathered == total ? 0 : 1;
    }
    for (pid_t c : child) {
        kill(c, SIGTERM);
        waitpid(c, nullptr, 0);
    }
    std::filesystem::remove_all(tmp);
    return status;
}
