// The scheduling policy. Its kind is what the rest of the negotiator asks (never the setting):
// 0 hold-and-defer, 1 backfill, 2 external, 3 gang.
#ifndef ZV_CM_SCHEDULER_H
#define ZV_CM_SCHEDULER_H

class cmMachine;
class cmStep;

class Scheduler {
public:
    enum Kind { HOLD_AND_DEFER = 0, BACKFILL = 1, EXTERNAL = 2, GANG = 3 };
    Scheduler(int kind, int bitmap_length) : kind_(kind), bitmap_length_(bitmap_length) {}
    virtual ~Scheduler() = default;
    int kind() const { return kind_; }
    int bitmapLength() const { return bitmap_length_; }
    virtual void scheduler_init() {}
    // A machine of the configuration, by its number in the machine table.
    virtual void addMachine(int index, cmMachine *m) {
        (void)index;
        (void)m;
    }
    // One negotiation cycle.
    virtual void do_dispatching() { cycles_++; }
    // Files a running step in the wall-clock queues (its limits' end times), or takes it out once
    // it no longer runs.
    virtual void manage_wallclockqueue(cmStep *s);
    int cycles() const { return cycles_; }

private:
    int kind_;
    int bitmap_length_;
    int cycles_ = 0;
};

#endif
