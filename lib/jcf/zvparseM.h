// The library's job command file parser as its callers (the submit call, the user proxy's
// re-parse) use it.
#ifndef ZV_JCF_ZVPARSEM_H
#define ZV_JCF_ZVPARSEM_H

class Job;
class ZvConfig;
class ZvError;

// Parses file into a new Job (the caller's) in *job: 0 when the file became a job, else the
// parser's non-zero code (JcfParser::Result) and no job. The messages go to *error (the caller
// deletes it; warnings severity 0, errors severity 1) and, for a remote submission, also to the
// log, which the user proxy's caller reads from its standard error.
//   tracker, tracker_args: the tracker program and its arguments for every step, or null
//   caller: the calling program's kind (10 the submit command, 210 the user proxy); logged only
//   reserved: kept for the callers' form; not used
//   job_no, schedd_host: the job's number and job queue daemon (null: this host)
//   config: the configuration in force; the stanzas are read through ZvConfig
//   flags: not used
//   submit_cwd: where relative names are taken from (null: the process's directory)
int zvparseM(const char *file, Job **job, const char *tracker, const char *tracker_args, int caller,
             const char *reserved, int job_no, const char *schedd_host, ZvConfig *config, ZvError **error,
             int flags, const char *submit_cwd, int remote_submission);

#endif
