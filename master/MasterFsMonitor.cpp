// The master's watch of the file systems of its working directories, built anew at every reading
// of the configuration.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <tuple>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "fwork/AcctFlags.h"
#include "log/dprintf.h"
#include "master/FileSystemIntervalTimer.h"
#include "master/Master.h"
#include "thread/Thread.h"

namespace {

const char *const kWho = "void Master::start_fs_monitor()";

// "low, high" of a setting, sizes with an optional KB, MB or GB; false when unset or unreadable.
bool readPair(const char *keyword, bool sizes, long long &low, long long &high) {
    // The caller frees what param returns; copying it into text first lets the returns below leave
    // without a free.
    char *v = param(keyword);
    if (!v) return false;
    std::string text(v);
    free(v);
    long long out[2];
    size_t at = 0;
    // The first round takes the text up to the comma, the second the rest. For "10MB, 20 MB" the
    // parts become 10MB and 20MB once blanks are removed, and the results are 10485760 and
    // 20971520.
    for (int i = 0; i < 2; i++) {
        size_t end = i == 0 ? text.find(',') : text.size();
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        at = end + 1;
        part.erase(std::remove_if(part.begin(), part.end(), [](unsigned char c) { return std::isspace(c); }),
                   part.end());
        char *rest = nullptr;
        long long n = strtoll(part.c_str(), &rest, 10);
        // A part with no leading digits, or a negative number, spoils the whole pair, so a
        // threshold is not built from one mark alone.
        if (part.empty() || rest == part.c_str() || n < 0) {
            dprintfx(D_ALWAYS, 0, "%s: %s = %s is not \"low, high\"; no threshold of its kind\n", kWho,
                     keyword, text.c_str());
            return false;
        }
        std::string unit(rest);
        for (char &c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        long long scale = 1;
        // The unit is in upper case by now, so kb works as KB. Inode settings pass sizes as false,
        // and any letters after their number are refused: 5K is good as a size but an error for
        // inodes.
        if (sizes && (unit == "KB" || unit == "K"))
            scale = 1024;
        else if (sizes && (unit == "MB" || unit == "M"))
            scale = 1024LL * 1024;
        else if (sizes && (unit == "GB" || unit == "G"))
            scale = 1024LL * 1024 * 1024;
        else if (!unit.empty() && !(sizes && unit == "B")) {
            dprintfx(D_ALWAYS, 0, "%s: %s = %s has an unknown unit; no threshold of its kind\n", kWho,
                     keyword, text.c_str());
            return false;
        }
        // Dividing first avoids an overflow in the product: with GB the largest n that fits is
        // 8589934591, and 8589934592GB is cut to the maximum of the type.
        out[i] = n > 0x7fffffffffffffffLL / scale ? 0x7fffffffffffffffLL : n * scale;
    }
    // Written after both parts are accepted, so a false return leaves low and high as they were.
    low = out[0];
    high = out[1];
    return true;
}

// Gives the directory a file sits in. The slash is kept so that "/history" yields "/" and not an
// empty path; a bare file name yields ".".
string dirOf(const string &file) {
    std::string f = file.c_str();
    size_t slash = f.rfind('/');
    return slash == std::string::npos ? string(".") : string(f.substr(0, slash + 1).c_str());
}

}  // namespace

// Replaces the running monitor in stages: save what the old thresholds saw, retire the old timer,
// read the settings, build monitors for the directories in use, settle suspends that changed,
// start a new timer. Without a cluster it returns before touching the old timer.
void Master::start_fs_monitor() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c) {
        dprintfx(D_ALWAYS, 0, "%s: Filesystem monitor cannot be started because cluster does not exist\n",
                 kWho);
        return;
    }
    // A re-read keeps what each threshold has seen of its file system: a low action that ran
    // before waits for its high mark still. No pass runs now: passes hold the configuration
    // shared and the re-read holds it alone.
    struct Seen {
        // A suspend threshold at state 0 is one whose low action is in force; the code below finds
        // suspended file systems by it.
        int state;
        long long lastValue;
        unsigned char flags;  // a suspend's
        // Turned on when a new threshold takes over this entry; those left off are the candidates
        // for resumeDropped.
        bool kept = false;
    };
    // Keyed by the two halves of the file system id, the monitor's kind and the threshold's kind,
    // so a size suspend and an inode suspend on one file system are followed apart.
    std::map<std::tuple<unsigned, unsigned, int, int>, Seen> seen;
    if (fsTimer) {
        for (FileSystemMonitor *m : fsTimer->monitors)
            for (Threshhold *t : m->thresholds) {
                auto *sus = dynamic_cast<SuspendThreshhold *>(t);
                seen[{m->fsid(0), m->fsid(1), m->kind(), t->kind()}] = {t->state, t->lastValue,
                                                                        sus ? sus->flags : (unsigned char)0};
            }
        // Must come before the thread starts: from then on the timer belongs to that thread, which
        // may already be destroying it.
        fsTimer->retired = true;
        // Not here: its pass may be waiting for the configuration this re-read holds alone.
        if (Thread::start(Thread::default_attrs, &FileSystemIntervalTimer::destroy, fsTimer, 0,
                          "FileSystemIntervalTimer::destroy") < 0)
            fsTimer->update_interval(0);  // kept, idle: a retired timer's pass does nothing
        fsTimer = nullptr;
    }
    int minutes = 0;
    // An unset or non-numeric FS_INTERVAL leaves 0, which turns monitoring off below.
    if (char *v = param("FS_INTERVAL")) {
        minutes = atoi(v);
        free(v);
    }
    // A suspend that no threshold carries on is resumed: nothing else would end it.
    auto resumeDropped = [&] {
        for (auto &[key, was] : seen)
            if (std::get<3>(key) == SuspendThreshhold::KIND && was.state == 0 && !was.kept && was.flags) {
                dprintfx(D_ALWAYS, 0,
                         "%s: The suspended file system %x %x is no longer watched; the node is resumed.\n",
                         kWho, std::get<0>(key), std::get<1>(key));
                SuspendThreshhold::undo(this, was.flags);
            }
    };
    if (minutes < 1) {
        dprintfx(D_FULLDEBUG, 0,
                 "%s: Filesystem monitor interval is %d minutes so no monitoring will occur.\n", kWho,
                 minutes);
        // No new threshold has been built here, so no entry is kept and the suspends still in
        // force are all undone.
        resumeDropped();
        return;
    }
    struct Marks {
        bool set = false;
        long long low = 0, high = 0;
    } marks[2][3];  // [size, inode][notify, terminate, suspend]
    marks[0][0].set = readPair("FS_NOTIFY", true, marks[0][0].low, marks[0][0].high);
    marks[0][1].set = readPair("FS_TERMINATE", true, marks[0][1].low, marks[0][1].high);
    marks[0][2].set = readPair("FS_SUSPEND", true, marks[0][2].low, marks[0][2].high);
    marks[1][0].set = readPair("INODE_NOTIFY", false, marks[1][0].low, marks[1][0].high);
    marks[1][1].set = readPair("INODE_TERMINATE", false, marks[1][1].low, marks[1][1].high);
    marks[1][2].set = readPair("INODE_SUSPEND", false, marks[1][2].low, marks[1][2].high);
    dprintfx(D_FULLDEBUG, 0, "%s:\n\tNotify Interval = %d minute%s\n", kWho, minutes,
             minutes == 1 ? "" : "s");

    ZvMachineConfig *mc = ZvConfig::localMachine();
    struct Dir {
        string path;
        const char *start, *not_watched;
        void (Threshhold::*mark)(int);  // the suspend flag of the directory's kind
    };
    std::vector<Dir> dirs;
    bool schedd = mc && mc->schedd_runs_here;
    bool acct = (AcctFlags::get() & ACCT_JOB) != 0;
    bool resAcct = (AcctFlags::get() & ACCT_RESERVATION) != 0;
    // The log directory has no not_watched text, so it goes on to create even with an empty path.
    // For the other entries an empty path means not watched here.
    dirs.push_back({mc ? mc->log_dir : string(), "Initializing file system monitor for log directory: %s\n",
                    nullptr, &Threshhold::setLogs});
    dirs.push_back({c->savelogs == 1 ? c->savelogs_dir : string(),
                    "Initializing file system monitor for savelogs directory: %s\n",
                    "savelogs is empty -- will not monitor\n", &Threshhold::setSavelogs});
    dirs.push_back({schedd ? mc->spool_dir : string(),
                    "Initializing file system monitor for spool directory: %s\n",
                    "Schedd not running here -- will not monitor spool\n", &Threshhold::setSchedd});
    dirs.push_back({mc && mc->startd_runs_here ? mc->execute_dir : string(),
                    "Initializing file system monitor for execute directory: %s\n",
                    "Startd not running here -- will not monitor execute directory\n",
                    &Threshhold::setStartd});
    dirs.push_back({schedd && acct && !mc->job_history.empty() ? dirOf(mc->job_history) : string(),
                    "Initializing file system monitor for history directory: %s\n",
                    "Accounting not enabled here -- will not monitor history file\n",
                    &Threshhold::setHistory});
    dirs.push_back(
        {schedd && resAcct && !mc->reservation_history.empty() ? dirOf(mc->reservation_history) : string(),
         "Initializing file system monitor for reservation history directory: %s\n",
         "Reservation accounting not enabled here -- will not monitor reservation history file\n",
         &Threshhold::setReservationHistory});

    std::vector<FileSystemMonitor *> lists[2];
    static const char *const names[2] = {"File System Size", "Available Inodes"};
    static const char *const units[2] = {"B", ""};
    for (const Dir &d : dirs) {
        if (d.path.empty() && d.not_watched) {
            dprintfx(D_FULLDEBUG, 0, "%s", d.not_watched);
            continue;
        }
        dprintfx(D_FULLDEBUG, 0, d.start, d.path.c_str());
        for (int k = 0; k < 2; k++) {
            // When a directory shares its file system with an earlier one, create gives back the
            // monitor already in the list and the list does not grow. Comparing with this size
            // keeps thresholds from being added to that monitor twice.
            size_t before = lists[k].size();
            FileSystemMonitor *m = FileSystemMonitor::create(
                k == 0 ? FileSystemMonitor::SIZE : FileSystemMonitor::INODE, d.path, lists[k]);
            if (!m) continue;
            // Terminate, then suspend, then notify, as the thresholds are tested in order.
            for (int which : {1, 2, 0}) {
                if (lists[k].size() == before || !marks[k][which].set) continue;
                Threshhold *t;
                if (which == 1)
                    t = new TerminateThreshhold(names[k], units[k], marks[k][1].low, marks[k][1].high, this);
                else if (which == 2)
                    t = new SuspendThreshhold(names[k], units[k], marks[k][2].low, marks[k][2].high, this);
                else
                    t = new NotifyThreshhold(names[k], units[k], marks[k][0].low, marks[k][0].high, this);
                auto it = seen.find({m->fsid(0), m->fsid(1), m->kind(), t->kind()});
                if (it != seen.end()) {
                    t->state = it->second.state;
                    t->lastValue = it->second.lastValue;
                    it->second.kept = true;
                }
                m->addThreshhold(t);
            }
            // Runs for a shared monitor too, so the flags add up: with spool and execute on one
            // file system, its thresholds get both the schedd and the startd mark.
            for (Threshhold *t : m->thresholds) (t->*d.mark)(1);
        }
    }
    // A kept suspend whose file system no longer holds some of its directories resumes those, and
    // suspends those it holds now and did not before.
    for (int k = 0; k < 2; k++)
        for (FileSystemMonitor *m : lists[k])
            for (Threshhold *t : m->thresholds) {
                // This needs the flags of all directories, hence a loop of its own after the
                // building one. A threshold that was not suspended before has nothing to settle.
                auto *sus = dynamic_cast<SuspendThreshhold *>(t);
                auto it = seen.find({m->fsid(0), m->fsid(1), m->kind(), t->kind()});
                if (!sus || it == seen.end() || it->second.state != 0) continue;
                // With old flags 3 and new flags 6, gone is 1 and gained is 4; the shared 2 stays
                // suspended untouched.
                unsigned char gone = static_cast<unsigned char>(it->second.flags & ~sus->flags);
                if (gone) SuspendThreshhold::undo(this, gone);
                unsigned char gained = static_cast<unsigned char>(sus->flags & ~it->second.flags);
                if (gained) {
                    dprintfx(D_ALWAYS, 0,
                             "%s: Directories now on the suspended file system %x %x are suspended too.\n",
                             kWho, m->fsid(0), m->fsid(1));
                    SuspendThreshhold::suspend(this, gained);
                }
            }
    // Has to follow the building loop, which sets kept; any earlier and the suspends that carry on
    // would be undone too.
    resumeDropped();
    // Size monitors come first, then inode ones; a single timer drives both, and it is made even
    // when both lists are empty.
    std::vector<FileSystemMonitor *> all = lists[0];
    all.insert(all.end(), lists[1].begin(), lists[1].end());
    fsTimer = new FileSystemIntervalTimer(all, minutes);
}
