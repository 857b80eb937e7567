// The central manager's answer to a job action request (hold, cancel, priority, favour): one
// integer, and for the values below -1 a string of lines that say what was refused or not
// confirmed, for the command to print.
#ifndef ZV_MODEL_REQUEST_JOBACTIONANSWER_H
#define ZV_MODEL_REQUEST_JOBACTIONANSWER_H

enum JobActionAnswer {
    // Done, and stored by the job queue daemons that own the steps.
    JOB_ACTION_DONE = 0,
    // The sender may not make this request at all.
    JOB_ACTION_NOT_PERMITTED = -1,
    // Nothing was done: every step named was refused (not authorised, no such step, wrong state).
    JOB_ACTION_REFUSED = -2,
    // Some steps were changed, the ones the lines name were refused.
    JOB_ACTION_PARTLY_REFUSED = -3,
    // Changed at the central manager, but a job queue daemon did not confirm storing it in time.
    JOB_ACTION_NOT_CONFIRMED = -4,
};

#endif
