// What a job queue daemon reports about a step it was told to start: 114 StartingJob, 9 JobStarted,
// 10 JobCompleted, 12 JobVacated, 8 JobRemoved, 11 JobRejected. Each reads the step id (and the
// dispatch time and its own field), answers 1 at once, and then moves the step when the step is
// known, belongs to the sender, carries the reported dispatch and is in a state the report fits.
#ifndef ZV_CM_STEPREPORTTRANSACTION_H
#define ZV_CM_STEPREPORTTRANSACTION_H

#include "InboundScheddTransAction.h"
#include "text/zvstring.h"

class cmStep;

class StepReportTransAction : public InboundScheddTransAction {
public:
    StepReportTransAction(ZvStream &s, ZvMachine *m, int report)
        : InboundScheddTransAction(s, m), report_(report) {}
    int do_command() override;

private:
    struct Names;
    static const Names &names(int report);
    bool accepts(int state) const;
    // A removal (8) from root or an administrator for a step whose job queue daemon is down: the
    // purge of a lost daemon's steps.
    bool purgeOfLostDaemon(cmStep *s) const;
    // The report's move of a step that passed every check; the step's lock and "Update Queues" held.
    void apply(cmStep *s);
    void endSequence(cmStep *s, int new_state);
    // Under backfill, the start/preempt collection hears of a step started, preempted or ended
    // ("Update Queues" held, the step's lock not).
    void tellCollection(cmStep *s);
    void recordRejection(cmStep *s);
    // When every execute machine of the configuration has rejected the step: the mail to its
    // owner, kept to be sent once the locks are given up.
    void mailWhenAllRejected(cmStep *s);
    void sendMail();

    int report_;
    int dispatch_time_ = 0;
    int completion_code_ = 0;
    string rejecting_machine_;
    string rejection_reason_;
    string mail_to_, mail_subject_, mail_body_;
    // A job of another cluster that every machine has rejected goes back as not run, the reasons
    // with it: its owner hears of it at home, where this negotiator mails nobody.
    bool refused_home_ = false;
};

#endif
