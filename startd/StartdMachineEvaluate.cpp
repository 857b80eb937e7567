// The execute node's measurements of itself, written into its machine record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <climits>
#include <cstdio>
#include <ctime>

#include "fwork/Process.h"
#include "fwork/ZvNetProcess.h"
#include "log/dprintf.h"
#include "model/machine/ZvRunpolicy.h"
#include "startd/MachineMeasure.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "thread/Event.h"
#include "util/ArgList.h"
#include "util/zvversion.h"

namespace {

int now() { return static_cast<int>(time(nullptr)); }

// Memory, swap and paging into the record (the caller holds its lock).
void memoryInto(StartdMachine *m, bool withLargePages) {
    MachineMeasure::read_proc_fs();
    m->set_swap_space(MachineMeasure::calc_free_virt_mem());
    m->set_pages_paged_in(MachineMeasure::calc_pages_paged_in());
    m->set_pages_paged_out(MachineMeasure::calc_pages_paged_out());
    m->set_pages_freed(0);
    m->set_pages_scanned(0);
    m->set_free_real_memory(MachineMeasure::calc_free_real_mem());
    if (withLargePages) {
        m->set_large_page_size(0);
        m->set_large_page_count(0);
        m->set_large_page_real_memory(0);
    }
    m->set_large_page_free(0);
}

}  // namespace

long long StartdMachine::calcDisk(const string &path) {
    return MachineMeasure::free_fs_blocks(path.c_str()) - 512;
}

void StartdMachine::reset() {
    writeLock(__PRETTY_FUNCTION__);
    MachineMeasure::read_proc_fs();
    long long real = MachineMeasure::calc_total_config_real_mem();
    set_real_memory(real > 0 ? real : 16);
    idleDevice1 = idle_device1();
    idleDevice2 = idle_device2();
    if (custom_metric() == 0) set_custom_metric(1);
    lastIdleTime = 86400;
    lastIdleCheck = now();
    memoryInto(this, true);
    long long total = MachineMeasure::calc_total_config_real_mem();
    set_total_real_memory(total > 0 ? total : 16);
    unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::memoryRealVirtual(bool takeLock) {
    if (takeLock) writeLock(__PRETTY_FUNCTION__);
    memoryInto(this, false);
    if (takeLock) unlock(__PRETTY_FUNCTION__);
}

int StartdMachine::ttyIdleTime(const string &device) {
    string path = string("/dev/") + device;
    struct stat st;
    long long atime = 0;
    if (stat(path.c_str(), &st) != 0)
        dprintfc(D_STARTD, "Error on stat(%s,0x%x), errno = %d\n", path.c_str(), 0, errno);
    else
        atime = st.st_atime;
    long long idle = now() - atime;
    return idle < 0 ? 0 : idle > INT_MAX ? INT_MAX : static_cast<int>(idle);
}

int StartdMachine::userIdleTime() {
    int m = INT_MAX;
    FILE *f = fopen("/var/run/utmp", "r");
    if (!f) {
        dprintfc(D_ALWAYS, "fopen failure of /var/run/utmp\n");
        dprintfc(D_ALWAYS, "Cannot calculate user idle time\n");
        return INT_MAX;
    }
    struct utmp u;
    while (fread(&u, sizeof u, 1, f) == 1) {
        if (u.ut_type != USER_PROCESS) continue;
        char line[sizeof u.ut_line + 1] = {};
        memcpy(line, u.ut_line, sizeof u.ut_line);
        // A terminal line names a device under /dev, never a path elsewhere.
        if (!line[0] || strstr(line, "..")) continue;
        int t = ttyIdleTime(string(line));
        if (t < m) m = t;
    }
    fclose(f);
    for (const string *d : {&idleDevice1, &idleDevice2}) {
        if (d->empty()) continue;
        int t = ttyIdleTime(*d);
        if (t < m) m = t;
        dprintfc(D_STARTD, "/dev/%s idle %d seconds\n", d->c_str(), t);
    }
    int t = now();
    if (lastUserActivity > 0 && t - lastUserActivity < m) m = t - lastUserActivity;
    long long bound = static_cast<long long>(lastIdleTime) + (t - lastIdleCheck);
    int r = bound < m ? static_cast<int>(bound) : m;
    lastIdleTime = r;
    lastIdleCheck = t;
    dprintfc(D_STARTD, "User Idle Time is %d seconds\n", r);
    return r;
}

int StartdMachine::forkCustomMetric(const string &command) {
    const char *fn = "int StartdMachine::forkCustomMetric(char*)";
    ArgList args;
    if (args.make(command.c_str()) != 0 || args.argc() < 1) return 1;
    dprintfc(D_STARTD, "%s:Forking Custom Metric Process Command =%s\n", fn, command.c_str());
    Process p;
    Event ended;
    int pid = Process::spawnv(&p, &ended, 0, nullptr, args.argv()[0], args.argv());
    if (pid < 0) {
        dprintfc(D_ALWAYS, "%s:Cannot spawn new CustomMetric Process Command =%s\n", fn, command.c_str());
        return 1;
    }
    dprintfc(D_STARTD, "%s:%s started, pid = %d\n", fn, args.argv()[0], pid);
    int status = ended.wait();
    if (WIFSIGNALED(status)) return 1;
    int v = WEXITSTATUS(status);
    dprintfc(D_STARTD, "%s:Setting Custom Metric Value to %d \n", fn, v);
    return v;
}

void StartdMachine::evaluateLoad(const string &executeDir) {
    writeLock(__PRETTY_FUNCTION__);
    if (firstEvaluation || startd_state() == "Idle") memoryRealVirtual(false);
    set_disk(calcDisk(executeDir));
    set_tmp(calcDisk(string("/tmp")));
    set_keyboard_idle(userIdleTime());
    set_load_average(static_cast<double>(MachineMeasure::get_linux_load_avg()));
    bool force = false;
    if (!firstEvaluation) {
        ZvRunpolicy *rp = currentRunpolicy();
        string text = rp ? rp->start_expr() : string();
        int v = startExprValue;
        if (!text.empty()) {
            if (!Startd::evaluateMachineBool(text, this, nullptr, v)) {
                dprintfc(D_STARTD, "Can't evaluate START expression, forcing an update");
                force = true;
            } else if (v != startExprValue) {
                dprintfc(D_STARTD, "START expression evaluation changes from %s to %s\n",
                         startExprValue ? "TRUE" : "FALSE", v ? "TRUE" : "FALSE");
                startExprValue = v;
                force = true;
            }
        }
    }
    firstEvaluation = 0;
    unlock(__PRETTY_FUNCTION__);
    if (force && Startd::theStartd) Startd::theStartd->forceUpdate();
}

void StartdMachine::evaluateConfig() {
    string command = custom_metric_command();
    int metric = command.empty() ? 0 : forkCustomMetric(command);
    writeLock(__PRETTY_FUNCTION__);
    set_startd_zvversion(string(zv_release()));
    set_startd_ckptversion(2);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    set_cpus(n > 0 ? static_cast<int>(n) : 1);
    set_machine_speed(ZvNetProcess::getMachineSpeed());
    // Steps start and end between updates: the state follows the starters in use.
    string state = nodeState();
    set_startd_state(state);
    dprintfc(D_FULLDEBUG, "%s: set state to %s\n", "void StartdMachine::evaluateConfig()", state.c_str());
    ZvRunpolicy *rp = currentRunpolicy();
    set_startd_running(rp ? rp->startersInUse() : 0);
    if (!command.empty()) set_custom_metric(metric);
    unlock(__PRETTY_FUNCTION__);
}
