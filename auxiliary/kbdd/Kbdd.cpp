/*
 * Keeps the keyboard daemon running: start-up loads the settings and arms one timer, and each tick
 * asks the platform's checker for console input. When there was some, the checker calls back into
 * the static update_startd, which queues a command for the local machine. The timer and the
 * checker find the process object through theKbdd, set by the constructor and cleared by the
 * destructor. Start-up and do_reconfig share readSettings, so a reread applies the same defaults
 * and limits.
 */
#include "Kbdd.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "KbddLinux.h"
#include "config/ZvConfig.h"
#include "fwork/MachineDgramQueue.h"
#include "fwork/ProgramNames.h"
#include "fwork/SemaphoreConfig.h"
#include "fwork/StartdSockets.h"
#include "log/dprintf.h"
#include "model/machine/Machine.h"
#include "stream/ZvStream.h"

Kbdd *Kbdd::theKbdd = nullptr;

// The text must be a number to its last character: "12" gives 12, while "12s" is logged and gives
// the default. An empty value gives the default without a log line.
int kbddIntSetting(const char *keyword, const char *shown, int def) {
    char *v = param(keyword);
    if (!v) return def;
    int out = def;
    if (*v) {
        // strtol reports an overflow through errno and never clears it, so an older error would
        // spoil a good value.
        errno = 0;
        char *end = nullptr;
        long n = strtol(v, &end, 10);
        if (end && *end == '\0' && errno == 0 && n >= INT_MIN && n <= INT_MAX)
            out = static_cast<int>(n);
        else
            dprintfx(D_ALWAYS, 0, "Invalid \"%s\": %s. Using default.\n", shown, v);
    }
    free(v);
    return out;
}

// Both calls belong here and not only in the base: once this destructor ends, a tick would no
// longer reach this class's IntervalAction.
KeyboardTimer::~KeyboardTimer() {
    update_interval(0);
    wait_till_inactive();
}

void KeyboardTimer::IntervalAction() {
    Kbdd *k = Kbdd::theKbdd;
    if (!k) return;
    k->check_orphan();
    // The X server is asked without the run lock or the configuration: one that does not answer
    // blocks only this poll.
    if (k->checker) k->checker->checkKeyboard();
}

// The record carries no data of its own, so closing it is all there is to send.
int XEventCommand::do_command() {
    stream_->encode();
    status_ = stream_->endofrecord(true) ? 1 : 0;
    return status_;
}

Kbdd::Kbdd() : ZvNetProcess(1) { theKbdd = this; }

// The timer goes quiet first because its action uses the checker and the queue released below. The
// member's own destructor runs only after this body, too late to protect them.
Kbdd::~Kbdd() {
    keyboardTimer.update_interval(0);
    keyboardTimer.wait_till_inactive();
    if (queue) {
        dprintfx(D_LOCKING, 0, "%s: Machine Queue %s reference count decremented to %d\n", "Kbdd::~Kbdd()",
                 ("path " + commDirectory() + "/" + StartdUnixDgramFileName).c_str(), 0);
        queue->rel_ref(nullptr);
        queue = nullptr;
    }
    delete checker;
    checker = nullptr;
    if (theKbdd == this) theKbdd = nullptr;
}

const char *Kbdd::myName() { return kbddName; }
const char *Kbdd::myDCEName() { return kbddName_DCE; }

void Kbdd::init_platform() {
    delete checker;
    checker = KbddLinux::allocKbddLinux();
}

int Kbdd::init_params() { return ZvNetProcess::init_params(); }

string Kbdd::display() const { return display_; }

void Kbdd::readSettings() {
    char *d = param("KBDD_DISPLAY");
    display_ = d && *d ? string(d) : string(":0");
    free(d);
    char *x = param("X_AUTHORITY");
    xauthority_ = x ? string(x) : string();
    free(x);
    // Xlib takes the authority file's name from the environment, so this must come before the
    // checker opens the display.
    setenv("XAUTHORITY", xauthority_.c_str(), 1);
    if (checker) checker->init_x_kbdd();
    init_wakeup_timers();
}

// The seconds become milliseconds in 64 bits and are then cut to the range of an int: 5 gives
// 5000, 3000000 would give 3000000000 and is held at 2147483647, and a negative value becomes 0.
void Kbdd::init_wakeup_timers() {
    int f = kbddIntSetting("POLLING_FREQUENCY", "POLLING_FEQUENCY", 5);
    dprintfx(D_ALWAYS, 0, "Set %s to %d\n", "POLLING_FREQENCY", f);
    long long ms = static_cast<long long>(f) * 1000;
    if (ms > 0x7fffffffLL) ms = 0x7fffffffLL;
    if (ms < 0) ms = 0;
    pollingFrequency = f;
    // Stored before the timer is rearmed, because the checker compares the idle time with this
    // value on each poll.
    pollingInterval = static_cast<int>(ms);
    keyboardTimer.update_interval(static_cast<int>(ms));
}

int Kbdd::config() {
    // The checker must exist before readSettings, which passes it its own settings only when there
    // is one.
    init_platform();
    int r = ZvNetProcess::config();
    if (r < 0) return r;
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.pr();
    readSettings();
    cfg.v();
    string path = commDirectory() + "/" + StartdUnixDgramFileName;
    queue = new MachineDgramQueue(path.c_str());
    dprintfx(D_ALWAYS, 0, "**************************************************\n");
    dprintfx(D_ALWAYS, 0, "***          ZELVA_KBDD STARTING UP          ***\n");
    dprintfx(D_ALWAYS, 0, "**************************************************\n");
    dprintfx(D_ALWAYS, 0, "\n");
    return 0;
}

int Kbdd::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGHUP);
    registerSignal(SIGTERM);
    registerSignal(SIGQUIT);
    registerSignal(SIGPIPE);
    return 0;
}

void Kbdd::handleSigquit() {
    dprintfx(D_ALWAYS, 0, "Received SIGQUIT. Exiting Keybdd.\n");
    shutdown();
}

void Kbdd::handleSigint() {
    dprintfx(D_ALWAYS, 0, "Received SIGINT. Exiting Keybdd.\n");
    shutdown();
}

void Kbdd::handleSigterm() {
    dprintfx(D_ALWAYS, 0, "Received SIGTERM. Exiting Keybdd.\n");
    shutdown();
}

void Kbdd::handleSighup() {
    dprintfx(D_ALWAYS, 0, "SIGHUP received: rereading config files.\n");
    reconfig();
}

void Kbdd::do_reconfig() { readSettings(); }

void Kbdd::update_startd() {
    Kbdd *k = theKbdd;
    // readSettings arms the timer before config creates the queue, so a poll may arrive here
    // without one; its activity is then not reported.
    if (!k || !k->queue) return;
    ZvMachine *me = Machine::get_machine(ZvConfig::localHostName().c_str());
    k->queue->enQueue(new XEventCommand(), me);
}
