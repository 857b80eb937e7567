// Central manager tracking and fail-over between the candidates' masters.
#include <mutex>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/MachineQueueSet.h"
#include "fwork/SemaphoreConfig.h"
#include "log/VelosErrorLog.h"
#include "log/dprintf.h"
#include "master/DaemonProcess.h"
#include "master/Master.h"
#include "master/MasterCommands.h"
#include "model/machine/ZvMachine.h"
#include "store/CmRecord.h"
#include "thread/ZvClock.h"

namespace {
// Decides which candidate of the central manager list is active and moves that role between the
// candidates' masters. cmr_init derives this machine's role from its place in the list; after that
// an active master sends heartbeats to the candidates behind it, while check_on_cm ages the
// candidates in front and calls enter_CM_state once the one directly ahead is given up. The way
// back runs from cm_heartbeat or an incoming notice through cm_notify into exit_CM_state. These
// paths share cmrList, cmRole, currentCmrIndex and currentCM, so a change of role has to update
// them together.
const char *const SOURCE = "zv/master/Master";
const char *const REVISION = "1.0";
const unsigned int CM_ID = 0xef583c1a;

time_t nowSeconds() { return static_cast<time_t>(ZvClock::seconds()); }

ZvMachine *machineOf(const string &name) { return Machine::get_machine(name.c_str()); }

void queueMaster(const string &host, OutboundTransAction *t) {
    MachineQueueSet::theSet().queueStreamMaster(machineOf(host), t);
}

string catalogText(int number, const char *text) {
    string s;
    dprintfToBuf(s, D_NLS, 20, number, text);
    return s;
}
}  // namespace

// Matches by plain string equality, unlike the nameCompare used in cmr_init. A name that is not in
// the list gives -1, which cm_heartbeat ignores and cm_notify treats as a machine that is no
// candidate.
int Master::cmrIndex(const string &name) {
    for (size_t i = 0; i < cmrList.size(); i++)
        if (cmrList[i].name == name) return static_cast<int>(i);
    return -1;
}

void Master::free_cmr_list() {
    cmrList.clear();
    cmrCount = 0;
}

// Sets the role from the configured order: first in the list gives role 2 and flag 0x01, a later
// place gives flag 0x80 and role 1, and no place leaves role 0. With candidates a, b, c, machine b
// ends with role 1, myCmrIndex 1 and currentCmrIndex 0, so it watches a.
void Master::cmr_init() {
    cmRole = 0;
    currentCmrIndex = 0;
    myCmrIndex = 0;
    const ZvCluster *c = ZvConfig::this_cluster;
    ZvMachineConfig *mc = ZvConfig::localMachine();
    setKnownCentralManager(c && c->central_managers.size() > 0 ? c->central_managers[0] : string());
    dprintfx(D_ALWAYS, 0, "CentralManager = %s\n", currentCM.c_str());
    // cm_notify compares with recordedCM, not currentCM. With it empty, the first notice after
    // this point is recorded and passed to the local daemons even when it names the manager
    // already assumed here.
    recordedCM.clear();
    announcedCM.clear();
    cmRecordDir = mc ? mc->log_dir : string();
    if (!cmRecordDir.empty()) remove_cm_rec(cmRecordDir.c_str());
    time_t now = nowSeconds();
    cmFlags = 0;
    isPrimaryCM = 0;
    string me = localName();
    int n = c ? c->central_managers.size() : 0;
    if (n > 0 && Machine::nameCompare(me.c_str(), c->central_managers[0].c_str()) == 0) {
        cmFlags |= 0x01;
        cmRole = 2;
        cmRoleChanged = now;
        isPrimaryCM = 1;
        dprintfx(D_FULLDEBUG, 0, "Primary CM machine is %s\n", me.c_str());
    } else {
        for (int i = 0; i < n; i++) {
            if (Machine::nameCompare(me.c_str(), c->central_managers[i].c_str()) == 0) {
                cmFlags |= 0x80;
                dprintfx(D_FULLDEBUG, 0, "%s is an alternate CM machine \n", me.c_str());
                break;
            }
        }
    }
    if (cmFlags & 0x80) {
        DaemonProcess *d = DaemonProcess::allocateDaemonProcess(CM_DAEMON);
        // The record serves only this check and is not entered in daemons; startCentralManager
        // allocates its own when the role is really taken.
        d->get_ref("void Master::cmr_init()");
        int v = d->validate();
        d->rel_ref("void Master::cmr_init()");
        if (v < 0) {
            dprintfx(D_ALWAYS, 0, "%s is unable to serve as alternate central manager\n", me.c_str());
            VelosErrorLog(CM_ID, SOURCE, __LINE__, REVISION,
                          "%s is unable to serve as alternate Central Manager", me.c_str());
            mail_to_admin(catalogText(32, "Zelvane Problem\n"),
                          string("Machine is unable to serve as an alternate central manager"), 5);
            // Without this flag cm_notify handles the machine like one outside the list, and
            // cmRole stays 0.
            cmFlags &= ~0x80;
        } else {
            cmRole = 1;
            cmRoleChanged = now;
        }
    }
    free_cmr_list();
    for (int i = 0; i < n; i++) {
        CMRentry e;
        e.name = c->central_managers[i];
        // Counting each candidate as just heard gives it a full cmTimeout before check_on_cm can
        // mark it dead; a zero time would be overdue at the first check.
        e.alive = 1;
        e.lastHeartbeat = now;
        // Index 0 means either the first candidate or a machine that is not in the list, so the
        // index alone does not tell the two apart; cmFlags does.
        if (Machine::nameCompare(me.c_str(), e.name.c_str()) == 0) myCmrIndex = i;
        dprintfx(D_FULLDEBUG, 0, "Adding machine %s to cmr_list\n", e.name.c_str());
        cmrList.push_back(e);
    }
    cmrCount = n;
}

// Makes the candidate the watched one and restarts its timeout, so that check_on_cm does not give
// it up on an old heartbeat time.
void Master::updateCMRentry(int index) {
    currentCmrIndex = index;
    if (index >= 0 && index < cmrCount) {
        cmrList[index].alive = 1;
        cmrList[index].lastHeartbeat = nowSeconds();
    }
}

string Master::knownCentralManager() {
    std::lock_guard<std::mutex> g(knownCmLock);
    return knownCM;
}

// Writes both copies of the name, so currentCM and the one behind knownCmLock stay equal.
// Assigning currentCM directly would leave knownCentralManager with the old name.
void Master::setKnownCentralManager(const string &name) {
    currentCM = name;
    std::lock_guard<std::mutex> g(knownCmLock);
    knownCM = name;
}

// The comparison has to come before recordedCM is overwritten. Recording the same name again keeps
// announcedCM, and so does not let the cluster be told twice.
void Master::changeLastKnownCM(const string &name) {
    // A new term: its announcement goes out again.
    if (name != recordedCM) announcedCM.clear();
    recordedCM = name;
    cmChange(name);
    setKnownCentralManager(name);
    dprintfx(D_ALWAYS, 0, "Switching central manager to %s\n", name.c_str());
    if (!cmRecordDir.empty()) write_cm_rec(cmRecordDir.c_str(), name.c_str());
}

// Heartbeats go only down the list: of a, b, c, machine b sends to c and not to a. A candidate
// without a machine record is skipped.
void Master::send_heartbeats() {
    for (int i = myCmrIndex + 1; i < cmrCount; i++) {
        ZvMachine *m = machineOf(cmrList[i].name);
        if (m) MachineQueueSet::theSet().queueDgramMaster(m, new CMheartbeatCommandOut());
    }
}

// The configuration lock is held to the end, takeover included, so the list, the watched index and
// the role are seen to change as one.
void Master::check_on_cm(time_t now) {
    SemaphoreConfig &cfg = SemaphoreConfig::theLock();
    cfg.p();
    // Only candidates ahead of this one are aged. Its own entry never expires here, which keeps an
    // active master from taking over a second time.
    for (int i = 0; i < myCmrIndex && i < cmrCount; i++)
        if (now - cmrList[i].lastHeartbeat >= cmTimeout) cmrList[i].alive = 0;
    if (currentCmrIndex < cmrCount && cmrList[currentCmrIndex].alive == 0) {
        dprintfx(D_ALWAYS, 0, "NOT receiving heartbeat from central manager %s\n",
                 cmrList[currentCmrIndex].name.c_str());
        // The watch moves one place per call. On c, at index 2, the loss of a only moves it from 0
        // to 1; b then has until the next call to be heard, and c takes over only if b counts as
        // dead too.
        if (currentCmrIndex + 1 == myCmrIndex)
            enter_CM_state();
        else
            currentCmrIndex++;
    }
    cfg.v();
}

// Tells only the later candidates, by heartbeat. The notices to the cluster wait for
// announceLocalCM, which needs both the currentCM and the cmRole set here.
void Master::enter_CM_state() {
    string me = localName();
    dprintfx(D_ALWAYS, 0, "Alternate central manager %s will become an active central manager\n", me.c_str());
    VelosErrorLog(CM_ID, SOURCE, __LINE__, REVISION,
                  "Alternate Central Manager %s will become an active Central Manager.", me.c_str());
    startCentralManager();
    changeLastKnownCM(me);
    updateCMRentry(myCmrIndex);
    cmrInterval = cmHeartbeat;
    // cmHeartbeat is compared with differences in seconds elsewhere, while the timer is given a
    // thousand times that value. An active master ticks at the heartbeat rate, a stand-by at
    // cmTimeout.
    cmrTimer.update_interval(cmHeartbeat * 1000);
    send_heartbeats();
    cmRole = 2;
    cmRoleChanged = nowSeconds();
    mail_to_admin(catalogText(32, "Zelvane Problem\n"),
                  catalogText(40, "Central manager recovery took place"), 20);
    scheddHostTimer.update_interval(5000);
}

// Hands the role back to the earlier candidate at index, which becomes the watched one. The new
// manager's name is not recorded here; cm_notify does that after the return, once
// stopCentralManager has waited for the local daemon's end.
void Master::exit_CM_state(int index) {
    string me = localName();
    dprintfx(D_ALWAYS, 0, "Alternate central manager %s will return to stand-by state\n", me.c_str());
    VelosErrorLog(CM_ID, SOURCE, __LINE__, REVISION,
                  "Alternate Central Manager %s will return to stand-by state", me.c_str());
    if (index >= 0 && index < cmrCount) {
        dprintfx(D_FULLDEBUG, 0, "Master::exit_CM_state - about to send CM_RETIRING to %s\n",
                 cmrList[index].name.c_str());
        queueMaster(cmrList[index].name, new CMretiringCommandOut());
    }
    cmRole = 1;
    cmRoleChanged = nowSeconds();
    updateCMRentry(index);
    stopCentralManager();
    cmrInterval = cmTimeout;
    cmrTimer.update_interval(cmTimeout * 1000);
    mail_to_admin(catalogText(41, "Zelvane Information\n"),
                  catalogText(42, "Alternate central manager returned to stand-by state"), 20);
    scheddHostTimer.update_interval(0);
}

void Master::cm_heartbeat(const string &from) {
    dprintfx(D_FULLDEBUG, 0, "Received heartbeat from machine = %s\n", from.c_str());
    int i = cmrIndex(from);
    if (i < 0) return;
    // The old state must be read before it is overwritten: only a change from dead to alive is
    // news. If b took over from a, the first heartbeat of a finds 0 here and leads through
    // cm_notify to b stepping back; later ones only refresh the time.
    int was = cmrList[i].alive;
    cmrList[i].alive = 1;
    cmrList[i].lastHeartbeat = nowSeconds();
    if (was != 1) cm_notify(from);
}

// Earlier candidates win. The first candidate ignores every notice, and the others ignore notices
// naming themselves or a later candidate. A stand-by moves its watch only forward in rank: c
// watching b returns to a when a is named.
void Master::cm_notify(const string &name) {
    dprintfx(D_FULLDEBUG, 0, "Received CM_NOTIFY from machine = %s\n", name.c_str());
    if (cmFlags & 0x01) return;
    if (cmFlags & 0x80) {
        int i = cmrIndex(name);
        if (i >= 0) {
            if (i >= myCmrIndex) return;
            if (cmRole == 2)
                exit_CM_state(i);
            else if (i < currentCmrIndex)
                updateCMRentry(i);
        }
    }
    // A name already recorded changes nothing: passing it on again is how two masters would keep
    // each other busy.
    if (name == recordedCM) {
        dprintfx(D_FULLDEBUG, 0, "CM_NOTIFY naming %s dropped: central manager already known\n",
                 name.c_str());
        return;
    }
    // The name must be stored first, because the notices to the local daemons carry currentCM.
    changeLastKnownCM(name);
    sendLocalCMnotifications();
}

void Master::cm_retiring(const string &from) {
    dprintfx(D_FULLDEBUG, 0, "Received CM_retiring from machine = %s\n", from.c_str());
    if (cmRole != 2) return;
    // A term no longer than cmHeartbeat is left running. With a heartbeat of 60, a manager active
    // for 60 seconds is kept and one active for 61 is recycled.
    if (nowSeconds() - cmRoleChanged > cmHeartbeat) {
        ZvMachineConfig *mc = ZvConfig::localMachine();
        dprintfx(D_ALWAYS, 0, "Recycling %s due to retiring alternate central manager %s\n",
                 mc ? mc->negotiator.c_str() : "", from.c_str());
        stopCentralManager();
        startCentralManager();
    }
}

// send_CM_requests asks all candidates, and a master that is not active stays silent, so the
// answer comes from one that holds the role.
void Master::cm_request(const string &from) {
    if (cmRole != 2) return;
    queueMaster(from, new CMnotifyStreamCommandOut(currentCM));
}

// Separates three cases: the daemon used an outdated name and is given the current one; the name
// is right and the manager runs here, so the administrators get mail; otherwise the candidates are
// asked who is active.
void Master::cm_timeout(const string &name) {
    dprintfx(D_FULLDEBUG, 0, "Received timeout on central manager \"%s\"\n", name.c_str());
    if (name != currentCM) {
        dprintfx(D_FULLDEBUG, 0, "A daemon's central manager \"%s\" does not match master's \"%s\"\n",
                 name.c_str(), currentCM.c_str());
        sendLocalCMnotifications();
    } else if (cmRole == 2) {
        dprintfx(D_FULLDEBUG, 0, "This machine is an active central manager\n");
        bool have;
        {
            ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", READ);
            have = daemons[CM_DAEMON] != nullptr;
        }
        if (have) {
            string text;
            dprintfToBuf(text, D_ALWAYS,
                         "A local Zelvane daemon was unable to connect to the central manager on %s.\n",
                         localName().c_str());
            mail_to_admin(catalogText(32, "Zelvane Problem\n"), text, 0);
            dprintfx(D_ALWAYS, 0, "%s", text.c_str());
        } else {
            send_CM_requests();
        }
    } else {
        send_CM_requests();
    }
}

bool Master::announceLocalCM() {
    string me = localName();
    // Only an active central manager's own daemon has news for the cluster, once per term.
    if (cmRole != 2 || Machine::nameCompare(currentCM.c_str(), me.c_str()) != 0) {
        dprintfx(D_ALWAYS, 0,
                 "CM_NOTIFY from the local machine dropped: %s is not the active central manager\n",
                 me.c_str());
        return false;
    }
    if (announcedCM == currentCM) {
        dprintfx(D_FULLDEBUG, 0,
                 "CM_NOTIFY from the local machine dropped: the cluster was told of %s already\n",
                 currentCM.c_str());
        return false;
    }
    // Marked as told until changeLastKnownCM records another name or cmr_init clears it. If b
    // takes over, gives way to a and takes over again, both terms are announced.
    announcedCM = currentCM;
    sendCMnotifications();
    return true;
}

// Tells later candidates, then the local daemons, then the machines that are no candidates. On b,
// with candidates a, b, c and a further machine d, notices go to c and d; a, being ahead in rank,
// is passed over in both loops.
void Master::sendCMnotifications() {
    const ZvCluster *c = ZvConfig::this_cluster;
    int n = c ? c->central_managers.size() : 0;
    string me = localName();
    for (int i = myCmrIndex + 1; i < n; i++) {
        // Never back to this machine's own master: it would take it for its daemon's announcement.
        if (Machine::nameCompare(c->central_managers[i].c_str(), me.c_str()) == 0) continue;
        dprintfx(D_FULLDEBUG, 0, "Notifying %s, that central manager is %s\n", c->central_managers[i].c_str(),
                 currentCM.c_str());
        queueMaster(c->central_managers[i], new CMnotifyStreamCommandOut(currentCM));
    }
    sendLocalCMnotifications();
    if (!c) return;
    for (int i = 0; i < c->machine_list.size(); i++) {
        const string &m = c->machine_list[i];
        bool candidate = false;
        for (int j = 0; j < n && !candidate; j++)
            candidate = Machine::nameCompare(m.c_str(), c->central_managers[j].c_str()) == 0;
        if (candidate || Machine::nameCompare(m.c_str(), me.c_str()) == 0) continue;
        dprintfx(D_FULLDEBUG, 0, "Notifying %s, that central manager is %s\n", m.c_str(), currentCM.c_str());
        queueMaster(m, new CMnotifyStreamCommandOut(currentCM));
    }
}

void Master::sendLocalCMnotifications() {
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", READ);
    ZvMachine *me = machineOf(localName());
    if (!me) return;
    if (daemons[STARTD_DAEMON])
        MachineQueueSet::theSet().queueTransaction(me, "startd", 0, new CMnotifyStreamCommandOut(currentCM),
                                                   SOCKET_STREAM);
    if (daemons[SCHEDD_DAEMON])
        MachineQueueSet::theSet().queueTransaction(me, "schedd", 0, new CMnotifyStreamCommandOut(currentCM),
                                                   SOCKET_STREAM);
}

void Master::send_CM_requests() {
    dprintfx(D_FULLDEBUG, 0, "Sending CM_REQUEST to %d potential central managers\n", cmrCount);
    for (int i = 0; i < cmrCount; i++) {
        dprintfx(D_FULLDEBUG, 0, "Sending central manager request to %s\n", cmrList[i].name.c_str());
        queueMaster(cmrList[i].name, new CMrequestCommandOut());
    }
}

void Master::startCentralManager() {
    // The hold is kept until the slot is filled, so the flag is tested and the daemon started
    // under one hold. This lock is taken before the daemon list lock; taking them the other way
    // round elsewhere could deadlock.
    ZV_MASTER_LOCK(s, shuttingDownLock, "shutting_down_lock", READ);
    if (shutdownFlag) return;
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", WRITE);
    DaemonProcess *d = daemons[CM_DAEMON];
    if (!d) {
        d = DaemonProcess::allocateDaemonProcess(CM_DAEMON);
        d->get_ref("void Master::startCentralManager()");
        if (d->validate() > 0) {
            // The slot keeps the reference taken above, and stopCentralManager gives it back. When
            // validation fails it is released at once and the slot stays empty.
            daemons[CM_DAEMON] = d;
            d->startDaemonThread();
        } else {
            d->rel_ref("void Master::startCentralManager()");
        }
    } else if (d->validate() > 0) {
        d->reconfigDaemon();
    }
}

void Master::stopCentralManager() {
    DaemonProcess *d;
    {
        ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", WRITE);
        d = daemons[CM_DAEMON];
        if (d) d->terminateDaemon();
        daemons[CM_DAEMON] = nullptr;
    }
    if (!d) return;
    // Waits after the list lock is released, since the daemon may take up to kEndBoundSeconds to
    // end and readers of the slots would be held up meanwhile. The reference from the slot keeps d
    // valid until the release below.
    waitForEnd(d);
    d->rel_ref("void Master::stopCentralManager()");
}

void Master::reset_protocol(const string &machine, int value) {
    // The job queue daemon is not told: its 71 is the purge of a machine's steps.
    ZV_MASTER_LOCK(g, daemonListLock, "daemon_list_lock", READ);
    if (daemons[CM_DAEMON]) queueNegotiator(new OutProtocolResetCommand(machine, value, 0, 3));
    ZvMachine *me = machineOf(localName());
    if (me && daemons[STARTD_DAEMON])
        MachineQueueSet::theSet().queueTransaction(
            me, "startd", 0, new OutProtocolResetCommand(machine, value, 0, 3), SOCKET_STREAM);
}
