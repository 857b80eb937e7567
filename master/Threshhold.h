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

class TerminateThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    enum { KIND = 3 };
    int kind() const override { return KIND; }
    void lowAction(string &description) override;
};

#endif
