/*
 * Parses one job command file with JcfParser, handing back the job, the parser's return code and
 * its messages as a chain of ZvError.
 */
#include "jcf/zvparseM.h"

#include "jcf/JcfParser.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "stream/ZvError.h"

int zvparseM(const char *file, Job **job, const char *tracker, const char *tracker_args, int caller,
             const char *, int job_no, const char *schedd_host, ZvConfig *, ZvError **error, int,
             const char *submit_cwd, int remote_submission) {
    // Both results are cleared before the argument check, so an early return leaves them null.
    if (job) *job = nullptr;
    if (error) *error = nullptr;
    if (!file || !job) return JcfParser::UNREADABLE;
    JcfParser::Options o;
    o.file = file;
    o.submit_cwd = submit_cwd ? submit_cwd : "";
    o.job_no = job_no;
    o.schedd_host = schedd_host ? schedd_host : "";
    o.tracker = tracker ? tracker : "";
    o.tracker_args = tracker_args ? tracker_args : "";
    dprintfx(D_FULLDEBUG, 0, "zvparseM: parsing %s for caller %d, job %d\n", file, caller, job_no);
    JcfParser p(o);
    int rc = p.parse(job);
    ZvError *chain = nullptr;
    for (const JcfParser::Message &m : p.messages()) {
        // Each error receives the chain so far, so the pointer ends at the last message's error,
        // or null without messages.
        chain = new ZvError(D_ALWAYS, m.severity, chain, "%s", m.text.c_str());
        if (remote_submission) dprintfx(D_ALWAYS | D_NOHEADER, 0, "%s", m.text.c_str());
    }
    // A caller that passes error takes over the chain; otherwise it is freed here.
    if (error)
        *error = chain;
    else
        delete chain;
    return rc;
}
