// One watched quantity of a file system with its two marks: below the lower mark the low action
// runs once, and nothing more happens until the value has risen above the upper mark, when the
// high action runs once.
#ifndef ZV_MASTER_THRESHHOLD_H
#define ZV_MASTER_THRESHHOLD_H

#include "text/zvstring.h"

class Master;

class Threshhold {
public:
    Threshhold(const string &name, const string &units, long long low, long long high, Master *master)
        : name(name), units(units), low(low), high(high), master(master), lastValue(low + 1) {}
    virtual ~Threshhold() {}

    // Which of the node's directories lie on the watched file system (a suspend threshold acts on
    // those only).
    virtual void setLogs(int) {}
    virtual void setSavelogs(int) {}
    virtual void setSchedd(int) {}
    virtual void setStartd(int) {}
    virtual void setHistory(int) {}
    virtual void setReservationHistory(int) {}
    virtual void lowAction(string &) {}
    virtual void highAction(string &) {}
    // The kind, so that a re-read can hand a threshold's crossing state to its successor.
    virtual int kind() const = 0;

    // Takes the measurement v and runs the action its crossing calls for.
    void check(long long v, string &description);
    // Mails the administrators when the threshold belongs to a master.
    void tellAdministrator(const string &subject, const string &text);
    // "12.5 MB", or the plain count for a quantity without units.
    static string scaled(long long v, const string &units);

    string name, units;
    long long value = 0;
    long long low, high;
    Master *master;
    long long lastValue;
    int state = 1;
};

class NotifyThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    enum { KIND = 1 };
    int kind() const override { return KIND; }
    void lowAction(string &description) override;
    void highAction(string &description) override;
};

// Below its lower mark: logging, saving of logs and accounting stop and the job queue daemon and
// execute node are drained, for the directories on its file system; above the upper mark all of
// it is resumed. Its drain is the watch's own: an administrator's drain outlives its resume.
class SuspendThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    enum { KIND = 2 };
    enum Flag { LOGS = 1, SAVELOGS = 2, SCHEDD = 4, STARTD = 8, HISTORY = 16, RESERVATION_HISTORY = 32 };
    int kind() const override { return KIND; }
    void setLogs(int v) override { set(LOGS, v); }
    void setSavelogs(int v) override { set(SAVELOGS, v); }
    void setSchedd(int v) override { set(SCHEDD, v); }
    void setStartd(int v) override { set(STARTD, v); }
    void setHistory(int v) override { set(HISTORY, v); }
    void setReservationHistory(int v) override { set(RESERVATION_HISTORY, v); }
    void lowAction(string &description) override;
    void highAction(string &description) override;
    // The resume of a suspend whose file system is no longer watched after a re-read: the high
    // action's orders and switches for the flags it had, without its mail.
    static void undo(Master *master, unsigned char flags);
    // The low action's orders and switches without its mail: for directories a re-read finds on
    // a file system that is already suspended.
    static void suspend(Master *master, unsigned char flags);

    unsigned char flags = 0;

private:
    static void undoSwitches(Master *master, unsigned char flags);
    void set(unsigned char bit, int v) {
        flags = static_cast<unsigned char>((v & 1) ? flags | bit : flags & ~bit);
    }
};

class TerminateThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    enum { KIND = 3 };
    int kind() const override { return KIND; }
    void lowAction(string &description) override;
};

#endif
