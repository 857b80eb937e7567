/*
 * Turns a series of measurements into single actions at two marks. Each measurement enters through
 * check, which compares it with the one before and calls the virtual low or high action on a
 * crossing. The actions build a text from the caller's description and the scaled numbers, log it
 * and mail it through the master. The suspend kind also drains or resumes daemons and turns
 * switches according to its flags, and the terminate kind shuts the master down.
 */
#include "master/Threshhold.h"

#include <cstdio>

#include "log/dprintf.h"
#include "master/Master.h"
#include "master/MasterCommands.h"

// State 1 waits for a fall, state 0 for a rise. With low 100 and high 200, the values 150, 90,
// 150, 201 run the low action at 90, nothing at the second 150, and the high action at 201. A
// value equal to a mark does not cross it.
void Threshhold::check(long long v, string &description) {
    // Set before the actions run, because their texts print it.
    value = v;
    if (state == 1) {
        // The constructor sets lastValue to low + 1 and state to 1, so a first measurement already
        // below the mark counts as a fall.
        if (lastValue >= low && v < low) {
            lowAction(description);
            state = 0;
        }
    } else if (state == 0) {
        if (lastValue <= high && v > high) {
            highAction(description);
            state = 1;
        }
    }
    lastValue = v;
}

void Threshhold::tellAdministrator(const string &subject, const string &text) {
    if (master) master->mail_to_admin(subject, text, 0);
}

// Divides by 1024 until the number is below that in size, negative ones included. 1536 with unit
// "B" gives "1.500 KB", while 1023 stays "1023 B".
string Threshhold::scaled(long long v, const string &units) {
    char buf[64];
    if (units.empty()) {
        snprintf(buf, sizeof buf, "%lld", v);
        return string(buf);
    }
    static const char *const prefixes[] = {"", "K", "M", "G", "T", "P"};
    double d = static_cast<double>(v);
    int i = 0;
    // The limit of 5 is the index of the last prefix, so larger values stay in "P" and the table
    // is not overrun.
    while ((d >= 1024.0 || d <= -1024.0) && i < 5) {
        d /= 1024.0;
        i++;
    }
    // An undivided value is printed from the integer, without decimals.
    if (i == 0)
        snprintf(buf, sizeof buf, "%lld %s", v, units.c_str());
    else
        snprintf(buf, sizeof buf, "%.3f %s%s", d, prefixes[i], units.c_str());
    return string(buf);
}

void NotifyThreshhold::lowAction(string &description) {
    string text = description + "\n" + name + " has fallen below the specified lower Notify threshhold of " +
                  scaled(low, units) + "\nit is currently at " + scaled(value, units);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator(name + " Low", text);
}

void NotifyThreshhold::highAction(string &description) {
    string text = description + "\n" + name +
                  " has recovered and is now above specified upper Notify threshhold of " +
                  scaled(high, units) + "\nit is currently at " + scaled(value, units);
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator("Filesystem Space recovered", text);
}

// The drain orders go out while the text is being built, then the text is logged and mailed, and
// the switches are turned last. Without a master only the log line remains.
void SuspendThreshhold::lowAction(string &description) {
    string text = description + "\n" + name + " has fallen below the specified lower Suspend threshhold of " +
                  scaled(low, units) + "\nit is currently at " + scaled(value, units);
    if (flags & LOGS) text += "\nZelvane logs are being stopped";
    if (flags & SAVELOGS) text += "\nZelvane savelogs are being stopped";
    if (flags & SCHEDD) {
        text += "\nSchedd is being drained";
        // FILE_SYSTEM marks the order as the watch's own, and the matching 46 on recovery carries
        // the same mark.
        if (master) master->sendNodeOrder(45, 1, nullptr, NodeOrderOut::FILE_SYSTEM);
    }
    if (flags & STARTD) {
        text += "\nStartd is being drained";
        if (master) master->sendNodeOrder(45, 2, nullptr, NodeOrderOut::FILE_SYSTEM);
    }
    if (flags & HISTORY) text += "\nAccounting is being turned off";
    if (flags & RESERVATION_HISTORY) text += "\nReservation accounting is being turned off";
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator("Zelvane suspended", text);
    if (!master) return;
    // Logging and accounting stop after the mail, so that the log still tells why.
    if (flags & LOGS) master->enableLogs(0);
    if (flags & SAVELOGS) master->enableSavelogs(0);
    if (flags & HISTORY) master->enableAccounting(0);
    if (flags & RESERVATION_HISTORY) master->enableReservationAccounting(0);
}

// Mirrors the low action with order 46 in place of 45, and leaves the switches to the helper that
// undo also uses.
void SuspendThreshhold::highAction(string &description) {
    string text = description + "\n" + name + " has risen above the upper Suspend threshhold of " +
                  scaled(high, units) + "\nit is currently at " + scaled(value, units);
    if (flags & LOGS) text += "\nZelvane logs are being resumed";
    if (flags & SAVELOGS) text += "\nZelvane savelogs are being resumed";
    if (flags & SCHEDD) {
        text += "\nSchedd is being resumed";
        if (master) master->sendNodeOrder(46, 1, nullptr, NodeOrderOut::FILE_SYSTEM);
    }
    if (flags & STARTD) {
        text += "\nStartd is being resumed";
        if (master) master->sendNodeOrder(46, 2, nullptr, NodeOrderOut::FILE_SYSTEM);
    }
    if (flags & HISTORY) text += "\nAccounting is being turned on";
    if (flags & RESERVATION_HISTORY) text += "\nReservation accounting is being turned on";
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    tellAdministrator("Zelvane resumed", text);
    if (master) undoSwitches(master, flags);
}

// Needs a master that is not null; both callers test it first.
void SuspendThreshhold::undoSwitches(Master *master, unsigned char flags) {
    if (flags & LOGS) master->enableLogs(1);
    if (flags & SAVELOGS) master->enableSavelogs(1);
    if (flags & HISTORY) master->enableAccounting(1);
    if (flags & RESERVATION_HISTORY) master->enableReservationAccounting(1);
}

// Works from the flags passed in, not from an object, so a caller can suspend just the directories
// that were added. It touches no threshold's state.
void SuspendThreshhold::suspend(Master *master, unsigned char flags) {
    if (!master) return;
    if (flags & SCHEDD) master->sendNodeOrder(45, 1, nullptr, NodeOrderOut::FILE_SYSTEM);
    if (flags & STARTD) master->sendNodeOrder(45, 2, nullptr, NodeOrderOut::FILE_SYSTEM);
    if (flags & LOGS) master->enableLogs(0);
    if (flags & SAVELOGS) master->enableSavelogs(0);
    if (flags & HISTORY) master->enableAccounting(0);
    if (flags & RESERVATION_HISTORY) master->enableReservationAccounting(0);
}

// Changes no threshold's state either; the caller must pass the flags that were in force.
void SuspendThreshhold::undo(Master *master, unsigned char flags) {
    if (!master) return;
    if (flags & SCHEDD) master->sendNodeOrder(46, 1, nullptr, NodeOrderOut::FILE_SYSTEM);
    if (flags & STARTD) master->sendNodeOrder(46, 2, nullptr, NodeOrderOut::FILE_SYSTEM);
    undoSwitches(master, flags);
}

// There is no high action for this kind: after a rise above the upper mark check merely arms it
// again.
void TerminateThreshhold::lowAction(string &description) {
    string text = "Zelvane is being terminated because " + description + "\n" + name +
                  " has fallen below the specified lower Terminate threshhold of " + scaled(low, units) +
                  "\nit is currently at " + scaled(value, units);
    // The termination reaches the log even while a suspend has turned logging off.
    int was = master ? master->enableLogs(1) : 1;
    dprintfx(D_ALWAYS, 0, "%s\n", text.c_str());
    // Puts back the state that enableLogs reported before logging was forced on.
    if (master) master->enableLogs(was);
    // The mail is sent before the shutdown is started, while the master is still running normally.
    tellAdministrator("Zelvane terminated", text);
    if (master) master->sigShutdown();
}
