/*
 * Turns the statements of a job command file, or of an NQS script, into a Job with its steps,
 * nodes, tasks, limits and adapter requests. Each statement is looked up in a keyword table and
 * its handler writes a checked value into a StepDraft; a queue statement closes the draft and
 * finish builds a JobStep from it. Mistakes are collected as messages and counted in errors_, so
 * one run reports many of them, and the job is handed out only when the count is zero. Working
 * directory, clock, step names, cluster names and distinct executables are parser state shared by
 * the steps, so steps must be finished in file order.
 */
#include "jcf/JcfParser.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "config/Expr.h"
#include "config/Stanza.h"
#include "config/ZvConfig.h"
#include "jcf/JcfValue.h"
#include "jcf/JcfVariables.h"
#include "jcf/Keytab.h"
#include "log/dprintf.h"
#include "model/job/AdapterReq.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "model/machine/RSetReq.h"
#include "security/ZvIdentity.h"
#include "util/zvfile.h"
#include "util/zvtext.h"
#include "util/zvversion.h"

namespace {

// The limits a step may carry, by statement.
struct LimitKind {
    int code;
    // Selects the ZvLimit that fillLimits writes through StepVars::limit.
    int resource;
    // Chooses how JcfValue::limitPair reads the text, for the step's own statement and for the
    // class stanza alike.
    bool is_time;
    const char *stanza_key;  // the class stanza's keyword for the same limit
    unsigned int user_flag;  // the step flag that marks a limit the user gave
};

// The position of a row here is also the index into hard, soft and limit_given of a StepDraft, so
// a new row makes those arrays grow with it. A user_flag of 0 adds nothing when stepFlags ORs it
// in.
const LimitKind kLimits[] = {
    {KW_CPU_LIMIT, ZvLimit::CPU, true, "cpu_limit", Step::CPU_LIMIT_USER},
    {KW_DATA_LIMIT, ZvLimit::DATA, false, "data_limit", Step::DATA_LIMIT_USER},
    {KW_CORE_LIMIT, ZvLimit::CORE, false, "core_limit", Step::CORE_LIMIT_USER},
    {KW_FILE_LIMIT, ZvLimit::FILE_SIZE, false, "file_limit", Step::FILE_LIMIT_USER},
    {KW_STACK_LIMIT, ZvLimit::STACK, false, "stack_limit", Step::STACK_LIMIT_USER},
    {KW_RSS_LIMIT, ZvLimit::RSS, false, "rss_limit", Step::RSS_LIMIT_USER},
    {KW_JOB_CPU_LIMIT, ZvLimit::STEP_CPU, true, "job_cpu_limit", 0},
    {KW_WALL_CLOCK_LIMIT, ZvLimit::WALL_CLOCK, true, "wall_clock_limit", 0},
    {KW_CKPT_TIME_LIMIT, ZvLimit::CKPT_TIME, true, "ckpt_time_limit", 0},
};
const int kLimitCount = sizeof(kLimits) / sizeof(kLimits[0]);

// setLimit uses the result as an array index without testing it, so a keyword bound to setLimit in
// the keyword table must have a row in kLimits.
int limitIndex(int code) {
    for (int i = 0; i < kLimitCount; i++)
        if (kLimits[i].code == code) return i;
    return -1;
}

// Tells a value the step gave from a default that happens to be equal, and keeps the line so that
// a check made at the queue statement can still point to the right place.
struct Given {
    bool set = false;
    int line = 0;
};

struct NetworkReq {
    // Comes from the keyword's table row, not from the statement's value.
    string protocol;
    JcfValue::Network net;
};

struct ResourceReq {
    string name;
    long long amount;
};

// Accepts a letter followed by letters, digits or underscores, and then refuses the reserved words
// whatever their case: "true" and "t" fail, "t1" passes.
bool validName(const string &n) {
    // The cast matters because isalpha and isalnum are undefined for negative values, which a
    // plain char above 127 can be.
    if (n.empty() || !isalpha(static_cast<unsigned char>(n[0]))) return false;
    for (int i = 0; i < n.length(); i++)
        if (!isalnum(static_cast<unsigned char>(n[i])) && n[i] != '_') return false;
    static const char *const reserved[] = {"T", "F", "TRUE", "FALSE", "UNDEFINED"};
    for (const char *r : reserved)
        if (stricmp(n.c_str(), r) == 0) return false;
    return true;
}

string baseName(const string &p) {
    int slash = p.rfind('/');
    // Relies on rfind giving a negative number when there is no slash. "/usr/bin/ls" gives "ls",
    // and "ls" is returned whole.
    return slash < 0 ? p : p.substr(slash + 1);
}

// "/usr/bin/ls" gives "/usr/bin". The two special cases keep the result from being empty: "ls"
// gives "." and "/ls" gives "/".
string dirName(const string &p) {
    int slash = p.rfind('/');
    if (slash < 0) return string(".");
    if (slash == 0) return string("/");
    return p.substr(0, slash);
}

// The names an expression refers to.
void collectNames(const Expr *e, std::vector<string> &out) {
    // Walks the tree from the top, a node before its operands. A name that occurs twice is listed
    // twice, and a null operand ends its branch.
    if (!e) return;
    if (e->op() == Expr::NAME) out.push_back(e->name());
    for (const auto &o : e->operands()) collectNames(o.get(), out);
}

}  // namespace

// The values of one step as its statements give them, before defaults.
struct StepDraft {
    // Zero until the step's first statement is seen. Checks that concern several statements at
    // once report this line, as does a missing executable statement.
    int first_line = 0;
    string executable;
    Given executable_given;
    string arguments, input, output, error, initialdir, notify_user, shell, class_name, requirements,
        preferences, account, comment, step_name, dependency, group, task_geometry, ckpt_dir, ckpt_file,
        ckpt_execute_dir;
    // These are kept beside the values because the value alone does not show whether it was given:
    // an image size of 0, for instance, is a legal statement.
    Given initialdir_given, class_given, group_given, image_given, startdate_given, step_name_given;
    int notification = StepVars::NOTIFY_COMPLETE;
    int checkpoint = StepVars::CHECKPOINT_NO;
    std::vector<string> env;
    time_t startdate = 0;
    int user_priority = 50;
    unsigned int sv_flags = 0;
    unsigned int step_flags = 0;
    long long image_size = 0;
    // Indexed like kLimits, as are hard and soft below.
    Given limit_given[kLimitCount];
    long long hard[kLimitCount];
    long long soft[kLimitCount];
    int hold = StepVars::NO_HOLD;
    int mode = Step::SERIAL;
    std::vector<NetworkReq> networks;
    // Written by the node statement and by min_processors and max_processors, so these hold
    // whatever was said last.
    int node_min = 1, node_max = 1;
    Given node_given;
    // Stay at -1 unless a node statement is read, which lets checkLayout compare that statement
    // with the processor counts even though both write node_min and node_max.
    int range_min = -1, range_max = -1;  // as the node statement itself gives them
    int node_usage = Step::SHARED;
    int blocking = 0, blocking_factor = 0;
    std::vector<ResourceReq> resources;
    int large_page = 0;
    string parallel_path;
    int number = 0;
    string env_copy;
    // In this group of counts -1 means not given; count lets nothing below 1 through, so the two
    // cannot be confused.
    int min_processors = -1, max_processors = -1;
    int tasks_per_node = -1, total_tasks = -1;
    // RSET_ABSENT stands until an rset statement is read.
    int rset = RSetReq::RSET_ABSENT;
    string rset_name;
    int mcm_memory = McmReq::NOT_GIVEN, mcm_sni = McmReq::NOT_GIVEN, mcm_allocation = McmReq::NOT_GIVEN;

    StepDraft() {
        // The arrays have no initializers of their own and would hold indeterminate values. A
        // negative number means no limit, which fillLimits tests before it writes anything.
        for (int i = 0; i < kLimitCount; i++) hard[i] = soft[i] = -1;
    }
};

// The working directory must be settled before the file name is made absolute, since absolute
// joins the two.
JcfParser::JcfParser(const Options &o) : opt_(o), kind_(JcfReader::KIND_JCF) {
    cwd_ = opt_.submit_cwd;
    if (cwd_.empty()) {
        char buf[4096];
        // When getcwd fails cwd_ stays empty, and absolute then returns relative paths unchanged.
        if (getcwd(buf, sizeof buf)) cwd_ = buf;
    }
    // The clock is read once, so the submit time, the queue date and the start dates of the whole
    // file are reckoned from the same instant.
    if (opt_.now == 0) opt_.now = time(nullptr);
    file_abs_ = absolute(opt_.file, cwd_);
}

JcfParser::~JcfParser() {}

// Joins text and does not look at the file system. With base "/home/u", "./run.sh" becomes
// "/home/u/run.sh" and "../x" becomes "/home/u/../x"; an absolute or empty path comes back as it
// is.
string JcfParser::absolute(const string &path, const string &base) const {
    if (path.empty() || path[0] == '/') return path;
    if (base.empty()) return path;
    string r = base;
    // A base such as "/" already ends in a slash and must not get a second one.
    if (!r.endsWith("/")) r += "/";
    string p = path;
    while (p.startsWith("./")) p = p.substr(2);
    return r + p;
}

// Adds the file name, the line, the closing full stop and the newline, so callers pass bare text
// without them. A line of 0 means the message concerns the file as a whole.
void JcfParser::message(int severity, int line, const string &text) {
    string full;
    if (line > 0)
        full.sprintf("%s, line %d: %s.\n", opt_.file.c_str(), line, text.c_str());
    else
        full.sprintf("%s: %s.\n", opt_.file.c_str(), text.c_str());
    messages_.push_back(Message{severity, full});
    // This count decides the outcome: finish builds no step and parse returns no job once it is
    // above zero. Warnings have severity 0 and leave it alone.
    if (severity > 0) errors_++;
}

void JcfParser::vreport(int severity, int line, const char *fmt, va_list ap) {
    // A longer message is cut to 1023 characters; vsnprintf still ends it with a null byte.
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    // The finished text goes on as data and is printed through "%s", so a percent sign in a user's
    // value is not taken for a format a second time.
    message(severity, line, string(buf));
}

// Records the problem and returns; it does not stop the parse. The caller has to leave its own
// work by itself.
void JcfParser::error(int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(1, line, fmt, ap);
    va_end(ap);
}

void JcfParser::warning(int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(0, line, fmt, ap);
    va_end(ap);
}

// Opens and reads the file, then leaves the work to the other parse. UNREADABLE covers a failed
// open as well as a failed read.
int JcfParser::parse(Job **job) {
    *job = nullptr;
    // A FIFO or a device would hold the submission, a directory would read as an empty file.
    int fd = openRegularFile(file_abs_.c_str());
    // On success the stream owns the descriptor and fclose closes both. When fdopen fails the
    // descriptor is still ours and is closed below.
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        // Saved first because close may overwrite errno before the message is made.
        int err = errno;
        if (fd >= 0) close(fd);
        error(0, "the file cannot be opened: %s", regularFileError(err));
        return UNREADABLE;
    }
    // The kind comes first, since it steers the reading here and the choice of keyword table
    // afterwards.
    int kind = JcfReader::typeOf(f);
    JcfReader r;
    bool ok = r.read(f, kind);
    // Closed before the result is tested, so both outcomes release the stream.
    std::fclose(f);
    if (!ok) {
        error(0, "the file cannot be read");
        return UNREADABLE;
    }
    return parse(r.statements(), r.problems(), kind, job);
}

// Works on statements already read, so a caller that holds them needs no file. The job pointer
// stays null unless OK is returned.
int JcfParser::parse(const std::vector<JcfStatement> &statements,
                     const std::vector<JcfReader::Problem> &problems, int kind, Job **job) {
    *job = nullptr;
    // Kept in the parser because apply and finish depend on it too.
    kind_ = kind;
    // Trouble found while reading counts as errors here, yet the statements are still checked so
    // that the user sees the other mistakes in the same run.
    for (const JcfReader::Problem &p : problems) error(p.line, "%s", p.text.c_str());

    // The unique_ptr frees the half-built job, with the steps added so far, on the early returns;
    // ownership passes to the caller only by the release at the end.
    std::unique_ptr<Job> j(Job::allocate());
    j->job_no = opt_.job_no;
    j->schedd_host = opt_.schedd_host.empty() ? ZvConfig::localHostName() : opt_.schedd_host;
    j->submit_host = ZvConfig::localHostName();
    j->submit_dir = cwd_;
    j->submit_time = static_cast<int>(opt_.now);
    j->queue_date = static_cast<int>(opt_.now);
    j->job_type = Job::BATCH;
    // Without a known user there is no credential to put in the job, and finish needs the user
    // name to find the defaults, so this failure ends the parse at once.
    if (!fillCredential(j.get())) return UNKNOWN_USER;

    StepDraft d;
    // Counts queue statements, not steps built. A step that fails its checks still takes its
    // number, so later steps keep the numbers their place in the file gives them.
    int step_index = 0;
    bool pending = false;  // statements seen since the last queue
    int pending_line = 0;
    for (const JcfStatement &st : statements) {
        // The two kinds of file spell their options differently, but both lookups give rows with
        // the same codes, and from here on the code alone matters.
        const KeytabEntry *row = kind == JcfReader::KIND_NQS ? keytab_lookup_nqs(st.keyword.c_str())
                                                             : keytab_lookup(st.keyword.c_str());
        // A bare "queue" ends the step in an NQS file. With a value the word keeps whatever
        // meaning the NQS table gives it.
        if (kind == JcfReader::KIND_NQS && st.keyword == "queue" && !st.has_value) {
            row = keytab_by_code(KW_QUEUE);
        }
        if (!row) {
            if (kind == JcfReader::KIND_NQS)
                error(st.line, "\"-%s\" is not an NQS option this system takes", st.keyword.c_str());
            else
                error(st.line, "\"%s\" is not a job command file keyword", st.keyword.c_str());
            // Going on lets the remaining statements be checked in the same run. An unknown
            // keyword does not start a step: pending and the draft are untouched.
            continue;
        }
        if (!pending) {
            d.first_line = st.line;
            pending_line = st.line;
        }
        // The separator is dealt with here and never reaches apply, which is why its table row has
        // no handler.
        if (row->code == KW_QUEUE) {
            if (st.has_value) error(st.line, "the queue statement takes no value");
            if (!d.first_line) d.first_line = st.line;
            // Null when errors were counted anywhere up to this point, not just in this step. The
            // checks have run all the same.
            JobStep *s = finish(d, step_index, j.get());
            if (s) j->addStep(s);
            step_index++;
            // A fresh draft means nothing is inherited: a class given for the first step does not
            // hold for the second, which gets the defaults again.
            d = StepDraft();
            pending = false;
            continue;
        }
        pending = true;
        apply(st, *row, d, step_index, j.get());
    }
    // The trailing statements went through their handlers, so an invalid value among them has
    // already been counted as an error.
    if (pending)
        warning(pending_line,
                "the statements from here on are followed by no queue statement and are ignored");
    if (step_index == 0) error(0, "the file has no queue statement, so it holds no job step");

    // The number of different executables; the executable_index in each task runs from 0 to one
    // less than this.
    int distinct = static_cast<int>(executables_.size());
    j->executables = distinct;
    // Tested after the loop so that the messages cover the whole file, and before anything is
    // added that a refused job would not need.
    if (errors_ > 0) return BAD_FILE;
    fillClusterList(j.get());
    // With its number known (a job parsed again where it is queued) the variables are replaced
    // now; a new submission has them replaced once its job queue daemon gives the number.
    if (opt_.job_no >= 0) JcfVariables(j.get()).apply(j.get());
    *job = j.release();
    return OK;
}

// Describes the user who runs this process, not one named in the file. False means the user could
// not be looked up, and the error has then been recorded.
bool JcfParser::fillCredential(Job *job) {
    ZvIdentity::User u;
    if (ZvIdentity::lookupSelf(u) != 0) {
        error(0, "the submitting user id %d is not known on this machine", static_cast<int>(getuid()));
        return false;
    }
    Credential *c = Credential::allocate();
    c->uname = u.name;
    c->uid = static_cast<int>(u.uid);
    c->gid = static_cast<int>(u.gid);
    c->home = u.home;
    c->shell = u.shell;
    for (gid_t g : u.groups) c->groups.insert(static_cast<int>(g));
    // getgrgid_r returns 0 even when there is no such group and shows that by a null result, so
    // both are tested. A missing group name is not an error; gname is then left as allocated. The
    // name found points into buf, which lasts only until the return.
    struct group gr, *res = nullptr;
    char buf[8192];
    if (getgrgid_r(u.gid, &gr, buf, sizeof buf, &res) == 0 && res) c->gname = gr.gr_name;
    job->setCredential(c);
    return true;
}

// A job that names clusters carries a cluster record from the start, with the remote flag clear:
// its job queue daemon sends it to the one named cluster; "any" or several names leave the choice
// to the cluster metric exit.
void JcfParser::fillClusterList(Job *job) {
    // With no cluster_list statement the job carries no cluster record at all.
    if (cluster_list_.empty() && !cluster_any_) return;
    ClusterInfo *ci = ClusterInfo::allocate();
    for (const string &c : cluster_list_) ci->requested_clusters.insert(c);
    // setClusterList empties the name list when it sees "any", so the record holds either names or
    // this request, not both.
    ci->metric_request = cluster_any_ ? 1 : 0;
    job->setClusterInfo(ci);
}

namespace {

// A word of a WORD keyword and the value it stands for.
struct Choice {
    // A table ends at a null pointer, not at an empty word, because the empty word is a legal
    // entry for large_page.
    const char *word;
    int value;
};

const Choice kNotifications[] = {{"always", StepVars::NOTIFY_ALWAYS},     {"error", StepVars::NOTIFY_ERROR},
                                 {"start", StepVars::NOTIFY_START},       {"never", StepVars::NOTIFY_NEVER},
                                 {"complete", StepVars::NOTIFY_COMPLETE}, {nullptr, 0}};
// Two words may share a value: "user_initiated" is the same as "yes", and "system_initiated" the
// same as "interval".
const Choice kCheckpoints[] = {{"no", StepVars::CHECKPOINT_NO},
                               {"yes", StepVars::CHECKPOINT_YES},
                               {"user_initiated", StepVars::CHECKPOINT_YES},
                               {"interval", StepVars::CHECKPOINT_INTERVAL},
                               {"system_initiated", StepVars::CHECKPOINT_INTERVAL},
                               {nullptr, 0}};
// No word here stands for no hold; a step gets that by leaving the statement out.
const Choice kHolds[] = {{"user", StepVars::USER_HOLD},
                         {"system", StepVars::SYSTEM_HOLD},
                         {"usersys", StepVars::USERSYS_HOLD},
                         {nullptr, 0}};
// "pvm3" is missing on purpose here: setJobType catches it before this table is searched.
const Choice kJobTypes[] = {{"serial", Step::SERIAL}, {"parallel", Step::PARALLEL}, {nullptr, 0}};
const Choice kNodeUsages[] = {{"shared", Step::SHARED},
                              {"not_shared", Step::NOT_SHARED},
                              {"slice_not_shared", Step::SLICE_NOT_SHARED},
                              {nullptr, 0}};
// An empty large_page value is "no".
const Choice kLargePages[] = {{"", 0},    {"n", 0}, {"no", 0},        {"y", 1},
                              {"yes", 1}, {"m", 2}, {"mandatory", 2}, {nullptr, 0}};

// The words of a value split at blanks (and at commas when asked).
std::vector<string> words(const string &value, bool at_commas) {
    std::vector<string> out;
    int start = -1;
    // Runs one place past the end so that the end counts as a separator and the last word is
    // pushed; that test comes first and keeps value[i] within the string. Neighbouring separators
    // give no empty words: "a, b" split at commas too gives "a" and "b".
    for (int i = 0; i <= value.length(); i++) {
        bool sep =
            i == value.length() || value[i] == ' ' || value[i] == '\t' || (at_commas && value[i] == ',');
        if (!sep && start < 0) start = i;
        if (sep && start >= 0) {
            out.push_back(value.substr(start, i - start));
            start = -1;
        }
    }
    return out;
}

}  // namespace

// One row of the keyword table: the keyword's code, the kind of its value, the handler of its group
// and what the handler needs to know of the keyword.
struct JcfParser::KeywordRow {
    // The member pointers say which StepDraft field a shared handler writes, so one handler serves
    // many keywords. Which of them must be filled depends on the handler: setPath and setName need
    // text, given and what, setChoice needs number, choices and what, and setSwitch needs flags
    // and bit. The handlers do not test for null.
    struct Param {
        string StepDraft::*text = nullptr;
        Given StepDraft::*given = nullptr;
        int StepDraft::*number = nullptr;
        unsigned int StepDraft::*flags = nullptr;
        unsigned int bit = 0;
        const Choice *choices = nullptr;
        const char *what = nullptr;        // the value's name in messages, or the handler's own word
        // Null for an option that takes its value from the statement. It is not consulted for job
        // command files.
        const char *nqs_switch = nullptr;  // the value an NQS option given without one stands for
        bool first_step_only = false;      // a job-level statement: read in the first step only
    };
    int code;
    ValueKind kind;
    // Null for the queue separator, which apply would report as unsupported.
    void (JcfParser::*handler)(const KeywordCall &);
    Param p;
};

// What a handler works on: the statement, its row and the value after the NQS switches.
struct JcfParser::KeywordCall {
    // Mostly references into the caller's variables, so a call object is good for the length of
    // the handler call and must not be kept.
    const JcfStatement &st;
    const KeywordRow &row;
    // Differs from st.keyword when the statement is an NQS option, which has its own spelling.
    const char *name;  // the job command file keyword
    const string &value;
    StepDraft &d;
    Job *job;
};

// Finds the row by a linear search; null means the parser has no handling for the code. The rows
// are searched by code, so their order carries no meaning.
const JcfParser::KeywordRow *JcfParser::keywordRow(int code) {
    using K = ValueKind;
    using P = KeywordRow::Param;
    using S = StepDraft;
    // The designated initializers must name the Param members in their declared order, or the
    // table does not compile. For the network keywords "what" is the protocol that goes into the
    // request, so its text is data and not merely wording.
    static const KeywordRow rows[] = {
        {KW_EXECUTABLE, K::PATH, &JcfParser::setPath,
         P{.text = &S::executable, .given = &S::executable_given, .what = "file"}},
        {KW_ARGUMENTS, K::TEXT, &JcfParser::setText, P{.text = &S::arguments}},
        {KW_INPUT, K::TEXT, &JcfParser::setText, P{.text = &S::input}},
        {KW_OUTPUT, K::TEXT, &JcfParser::setText, P{.text = &S::output}},
        {KW_ERROR, K::TEXT, &JcfParser::setText, P{.text = &S::error}},
        {KW_INITIALDIR, K::PATH, &JcfParser::setPath,
         P{.text = &S::initialdir, .given = &S::initialdir_given, .what = "directory"}},
        {KW_NOTIFY_USER, K::TEXT, &JcfParser::setText, P{.text = &S::notify_user}},
        {KW_NOTIFICATION, K::WORD, &JcfParser::setChoice,
         P{.number = &S::notification,
           .choices = kNotifications,
           .what = "notification (always, complete, error, never or start)",
           .nqs_switch = "complete"}},
        {KW_CHECKPOINT, K::WORD, &JcfParser::setChoice,
         P{.number = &S::checkpoint,
           .choices = kCheckpoints,
           .what = "checkpoint option (no, yes or interval)"}},
        {KW_ENVIRONMENT, K::LIST, &JcfParser::setEnvironment, P{}},
        {KW_JOB_NAME, K::TEXT, &JcfParser::setJobName, P{.first_step_only = true}},
        {KW_SHELL, K::TEXT, &JcfParser::setText, P{.text = &S::shell}},
        {KW_STARTDATE, K::DATE, &JcfParser::setStartDate, P{}},
        {KW_USER_PRIORITY, K::NUMBER, &JcfParser::setUserPriority, P{}},
        {KW_CLASS, K::NAME, &JcfParser::setName,
         P{.text = &S::class_name, .given = &S::class_given, .what = "class"}},
        {KW_REQUIREMENTS, K::EXPRESSION, &JcfParser::setExpression,
         P{.text = &S::requirements, .what = "REQUIREMENTS"}},
        {KW_PREFERENCES, K::EXPRESSION, &JcfParser::setExpression,
         P{.text = &S::preferences, .what = "PREFERENCES"}},
        {KW_QUEUE, K::SEPARATOR, nullptr, P{}},
        {KW_ARCH, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_OPSYS, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_MEMORY, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_MACHINE, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_DISK, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_FEATURE, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_RESTART, K::SWITCH, &JcfParser::setSwitch,
         P{.flags = &S::sv_flags, .bit = StepVars::RESTART, .nqs_switch = "no"}},
        {KW_IMAGE_SIZE, K::SIZE, &JcfParser::setImageSize, P{}},
        {KW_CPU_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_DATA_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_CORE_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_FILE_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_STACK_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_RSS_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_HOLD, K::WORD, &JcfParser::setChoice,
         P{.number = &S::hold, .choices = kHolds, .what = "hold (user, system or usersys)"}},
        {KW_ACCOUNT_NO, K::TEXT, &JcfParser::setText, P{.text = &S::account}},
        {KW_COMMENT, K::TEXT, &JcfParser::setText, P{.text = &S::comment}},
        {KW_MIN_PROCESSORS, K::COUNT, &JcfParser::setProcessors, P{}},
        {KW_MAX_PROCESSORS, K::COUNT, &JcfParser::setProcessors, P{}},
        {KW_JOB_TYPE, K::WORD, &JcfParser::setJobType,
         P{.number = &S::mode, .choices = kJobTypes, .what = "job_type (serial or parallel)"}},
        {KW_STEP_NAME, K::NAME, &JcfParser::setStepName, P{}},
        {KW_DEPENDENCY, K::EXPRESSION, &JcfParser::setDependency, P{}},
        {KW_PARALLEL_PATH, K::TEXT, &JcfParser::setText, P{.text = &S::parallel_path}},
        {KW_POOL, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_ADAPTER, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_JOB_CPU_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_GROUP, K::NAME, &JcfParser::setName,
         P{.text = &S::group, .given = &S::group_given, .what = "group"}},
        {KW_NUMBER, K::NUMBER, &JcfParser::setNumber, P{}},
        {KW_WALL_CLOCK_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_NETWORK_KOMI, K::NETWORK, &JcfParser::setNetwork, P{.what = "KOMI"}},
        {KW_NETWORK_MPI, K::NETWORK, &JcfParser::setNetwork, P{.what = "MPI"}},
        {KW_NODE, K::RANGE, &JcfParser::setNodeRange, P{}},
        {KW_NODE_USAGE, K::WORD, &JcfParser::setChoice,
         P{.number = &S::node_usage,
           .choices = kNodeUsages,
           .what = "node_usage (shared, not_shared or slice_not_shared)"}},
        {KW_TASKS_PER_NODE, K::COUNT, &JcfParser::setCount, P{.number = &S::tasks_per_node}},
        {KW_TOTAL_TASKS, K::COUNT, &JcfParser::setCount, P{.number = &S::total_tasks}},
        {KW_ZV_VERSION, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_BLOCKING, K::COUNT, &JcfParser::setBlocking, P{}},
        {KW_TASK_GEOMETRY, K::GEOMETRY, &JcfParser::setGeometry, P{}},
        {KW_RESOURCES, K::RESOURCES, &JcfParser::setResources, P{}},
        {KW_RESTART_FROM_CKPT, K::SWITCH, &JcfParser::setSwitch,
         P{.flags = &S::sv_flags, .bit = StepVars::RESTART_FROM_CKPT}},
        {KW_CKPT_DIR, K::TEXT, &JcfParser::setText, P{.text = &S::ckpt_dir}},
        {KW_CKPT_FILE, K::TEXT, &JcfParser::setText, P{.text = &S::ckpt_file}},
        {KW_RESTART_ON_SAME_NODES, K::SWITCH, &JcfParser::setSwitch,
         P{.flags = &S::sv_flags, .bit = StepVars::RESTART_ON_SAME_NODES}},
        {KW_CKPT_TIME_LIMIT, K::LIMIT, &JcfParser::setLimit, P{}},
        {KW_NETWORK_MPI_KOMI, K::NETWORK, &JcfParser::setNetwork, P{.what = "MPI_KOMI"}},
        {KW_LARGE_PAGE, K::WORD, &JcfParser::setChoice,
         P{.number = &S::large_page, .choices = kLargePages, .what = "large_page (Y, M or N)"}},
        {KW_LARGEPAGEMEMORY, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_TOTALMEMORY, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_CONNECTIVITY, K::ATTRIBUTE, &JcfParser::rejectAttribute, P{}},
        {KW_BULKXFER, K::SWITCH, &JcfParser::setSwitch,
         P{.flags = &S::step_flags, .bit = static_cast<unsigned int>(Step::BULKXFER)}},
        {KW_ENV_COPY, K::WORD, &JcfParser::setEnvCopy, P{.nqs_switch = "all"}},
        {KW_CLUSTER_LIST, K::LIST, &JcfParser::setClusterList, P{.first_step_only = true}},
        {KW_CLUSTER_INPUT_FILE, K::FILE_PAIR, &JcfParser::setClusterFile, P{}},
        {KW_CLUSTER_OUTPUT_FILE, K::FILE_PAIR, &JcfParser::setClusterFile, P{}},
        {KW_RSET, K::NAME, &JcfParser::setRset, P{}},
        {KW_MCM_AFFINITY_OPTIONS, K::LIST, &JcfParser::setMcmOptions, P{}},
        {KW_CKPT_EXECUTE_DIR, K::TEXT, &JcfParser::setText, P{.text = &S::ckpt_execute_dir}},
    };
    for (const KeywordRow &r : rows)
        if (r.code == code) return &r;
    return nullptr;
}

// Lets others ask what sort of value a keyword takes without seeing the table. On false, kind is
// left as it was.
bool JcfParser::valueKind(int code, ValueKind &kind) {
    const KeywordRow *row = keywordRow(code);
    if (!row) return false;
    kind = row->kind;
    return true;
}

// Checks what is common to the keywords and then calls the handler. The order matters: a missing
// value is reported before the first-step rule, and the NQS default is filled in before the
// handler sees the value.
void JcfParser::apply(const JcfStatement &st, const KeytabEntry &entry, StepDraft &d, int step_index,
                      Job *job) {
    const KeywordRow *row = keywordRow(entry.code);
    if (!row || !row->handler) {
        error(st.line, "the keyword \"%s\" is not supported", st.keyword.c_str());
        return;
    }
    bool nqs = kind_ == JcfReader::KIND_NQS;
    string value = st.value;
    // An NQS option may come without a value; unless its row has a switch value, the handler then
    // gets st.value as it stands and judges it.
    if (!st.has_value && !nqs) {
        error(st.line, "the keyword \"%s\" needs a value (\"# @ %s = value\")", st.keyword.c_str(),
              st.keyword.c_str());
        return;
    }
    // NQS options that are switches carry their meaning in the option itself.
    if (nqs && row->p.nqs_switch) {
        // A value after such an option is refused rather than dropped, since the option alone
        // already says everything.
        if (st.has_value) {
            error(st.line, "the NQS option \"-%s\" takes no value", st.keyword.c_str());
            return;
        }
        value = row->p.nqs_switch;
    }
    // job_name and cluster_list belong to the whole job. Repeating them in a later step is a
    // warning, so the job is still accepted with the first step's values.
    if (row->p.first_step_only && step_index > 0) {
        warning(st.line, "%s is read in the first step only; this one is ignored", entry.name);
        return;
    }
    (this->*row->handler)(KeywordCall{st, *row, entry.name, value, d, job});
    // The values that variables are replaced in: a name that is none stays as written.
    static const int kExpanded[] = {KW_ARGUMENTS, KW_INPUT, KW_OUTPUT, KW_ERROR, KW_CKPT_DIR, KW_CKPT_FILE};
    // These keywords go through setText, which accepts whatever it is given, so an unknown
    // variable is the one thing about them reported here. It is a warning and the text is stored
    // unchanged.
    for (int code : kExpanded)
        if (code == entry.code)
            for (const string &n : JcfVariables::unknown(value))
                warning(st.line,
                        "$(%s) in the %s statement is not a job command file variable; it is kept as written",
                        n.c_str(), entry.name);
}

// Takes the value unchecked, an empty one included, and a later statement of the same step
// replaces an earlier one.
void JcfParser::setText(const KeywordCall &c) { c.d.*c.row.p.text = c.value; }

// Stores the path as written. It is made absolute in finish, because the initialdir it may depend
// on can come after it in the file.
void JcfParser::setPath(const KeywordCall &c) {
    if (c.value.empty()) {
        error(c.st.line, "the %s statement names no %s", c.name, c.row.p.what);
        return;
    }
    c.d.*c.row.p.text = c.value;
    c.d.*c.row.p.given = Given{true, c.st.line};
}

// Refuses an empty value or one with a blank in it. Whether the class or group exists is not
// tested here.
void JcfParser::setName(const KeywordCall &c) {
    if (c.value.empty() || c.value.find(' ') >= 0) {
        error(c.st.line, "\"%s\" is not a %s name", c.value.c_str(), c.row.p.what);
        return;
    }
    c.d.*c.row.p.text = c.value;
    c.d.*c.row.p.given = Given{true, c.st.line};
}

// Compares without regard to case. When nothing matches, the draft keeps its previous value and
// the error is what refuses the file.
void JcfParser::setChoice(const KeywordCall &c) {
    for (const Choice *k = c.row.p.choices; k->word; k++)
        if (stricmp(c.value.c_str(), k->word) == 0) {
            c.d.*c.row.p.number = k->value;
            return;
        }
    error(c.st.line, "\"%s\" is not a valid %s", c.value.c_str(), c.row.p.what);
}

// "pvm3" is a known job type that is refused with a message of its own; other words go on to the
// common table search.
void JcfParser::setJobType(const KeywordCall &c) {
    if (stricmp(c.value.c_str(), "pvm3") != 0) {
        setChoice(c);
        return;
    }
    string m;
    dprintfToBuf(m, D_ALWAYS | D_NLS, 26, 148,
                 "%1$s: 2512-618 Version %2$s of Zelvane does not support %3$s.\n", "zvparse", zv_release(),
                 "PVM3");
    m.strip();
    error(c.st.line, "%s", m.c_str());
}

// Stored in lower case, so "ALL" and "all" reach the step as the same text.
void JcfParser::setEnvCopy(const KeywordCall &c) {
    if (stricmp(c.value.c_str(), "all") != 0 && stricmp(c.value.c_str(), "master") != 0) {
        error(c.st.line, "\"%s\" is not a valid env_copy option (all or master)", c.value.c_str());
        return;
    }
    c.d.env_copy = c.value;
    c.d.env_copy.toLower();
}

// Two words have a type of their own. Another single word is taken as the name of a set and marked
// RSET_UNTRACKED; an empty value or one with a blank is an error.
void JcfParser::setRset(const KeywordCall &c) {
    const string &v = c.value;
    if (stricmp(v.c_str(), "rset_mcm_affinity") == 0)
        c.d.rset = RSetReq::RSET_MCM_AFFINITY;
    else if (stricmp(v.c_str(), "rset_consumable_cpus") == 0)
        c.d.rset = RSetReq::RSET_CONSUMABLE_CPUS;
    else if (!v.empty() && v.find(' ') < 0)
        c.d.rset = RSetReq::RSET_UNTRACKED;
    else {
        error(c.st.line, "\"%s\" is not a valid rset", v.c_str());
        return;
    }
    // Kept as the user wrote it, also for the two known words.
    c.d.rset_name = v;
}

void JcfParser::setSwitch(const KeywordCall &c) {
    bool yes;
    if (!JcfValue::yesNo(c.value.c_str(), yes)) {
        error(c.st.line, "\"%s\" is not a valid %s option (yes or no)", c.value.c_str(), c.name);
        return;
    }
    // The reference leads to sv_flags or step_flags, as the table row says. "no" clears the bit,
    // so it undoes an earlier "yes" in the same step.
    unsigned int &flags = c.d.*c.row.p.flags;
    flags = yes ? (flags | c.row.p.bit) : (flags & ~c.row.p.bit);
}

void JcfParser::setCount(const KeywordCall &c) {
    long long n;
    // count has already bounded the number by INT_MAX, so the cast loses nothing.
    if (count(c.st, c.st.keyword.c_str(), c.value, n)) c.d.*c.row.p.number = static_cast<int>(n);
}

// The processor counts are the node counts too.
void JcfParser::setProcessors(const KeywordCall &c) {
    long long n;
    if (!count(c.st, c.st.keyword.c_str(), c.value, n)) return;
    if (c.row.code == KW_MIN_PROCESSORS) {
        c.d.min_processors = c.d.node_min = static_cast<int>(n);
        // Keeps the range from being upside down when the minimum comes alone: min_processors 4
        // raises the default maximum of 1 to 4. A larger maximum given earlier stays.
        if (c.d.node_max < c.d.node_min) c.d.node_max = c.d.node_min;
    } else {
        c.d.max_processors = c.d.node_max = static_cast<int>(n);
    }
    // Marks the node count as given, so checkLayout refuses these statements beside task_geometry
    // or blocking just as it refuses node.
    c.d.node_given = Given{true, c.st.line};
}

// A negative or unreadable priority is an error, but one above 100 is lowered: 150 gives a warning
// and is stored as 100.
void JcfParser::setUserPriority(const KeywordCall &c) {
    long long n;
    if (!JcfValue::integer(c.value.c_str(), n) || n < 0) {
        error(c.st.line, "\"%s\" is not a valid user_priority (0 to 100)", c.value.c_str());
        return;
    }
    if (n > 100) {
        warning(c.st.line, "user_priority %s is above 100 and is taken as 100", c.value.c_str());
        n = 100;
    }
    c.d.user_priority = static_cast<int>(n);
}

void JcfParser::setNumber(const KeywordCall &c) {
    long long n;
    // integer works in long long, so the range is tested before the cast to int. Negative numbers
    // are allowed here, unlike in count.
    if (!JcfValue::integer(c.value.c_str(), n) || n < INT_MIN || n > INT_MAX) {
        error(c.st.line, "\"%s\" is not a valid number", c.value.c_str());
        return;
    }
    c.d.number = static_cast<int>(n);
}

void JcfParser::setBlocking(const KeywordCall &c) {
    long long n;
    // blocking is a three-way state: 0 for no statement, 1 for unlimited and 2 for a factor. The
    // factor means something only with 2.
    if (stricmp(c.value.c_str(), "unlimited") == 0) {
        c.d.blocking = 1;
        c.d.blocking_factor = 0;
    } else if (JcfValue::integer(c.value.c_str(), n) && n >= 1 && n <= INT_MAX) {
        // The factor divides task counts later: never below 1.
        c.d.blocking = 2;
        c.d.blocking_factor = static_cast<int>(n);
    } else {
        error(c.st.line, "\"%s\" is not a valid blocking (a factor of 1 or more, or unlimited)",
              c.value.c_str());
    }
}

void JcfParser::setImageSize(const KeywordCall &c) {
    long long n, bytes;
    // A bare number is in kilobytes already. A negative one also counts as plain, which keeps it
    // out of the second branch and sends it to the error.
    bool plain = JcfValue::integer(c.value.c_str(), n);
    if (plain && n >= 0) {
        c.d.image_size = n;
    } else if (!plain && JcfValue::sizeValue(c.value.c_str(), bytes) && bytes != JcfValue::UNLIMITED_SIZE) {
        // Bytes are rounded up to whole kilobytes: 1025 bytes give 1 plus 1, so 2, while 2048 give
        // exactly 2.
        c.d.image_size = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    } else {
        error(c.st.line, "\"%s\" is not a valid image_size (kilobytes, or a size with a unit)",
              c.value.c_str());
        return;
    }
    c.d.image_given = Given{true, c.st.line};
}

// The row's is_time decides whether the text is read as a time or a size. A failure leaves
// limit_given unset, but the counted error already keeps the step from being built.
void JcfParser::setLimit(const KeywordCall &c) {
    int i = limitIndex(c.row.code);
    string why;
    if (!JcfValue::limitPair(c.value.c_str(), kLimits[i].is_time, c.d.hard[i], c.d.soft[i], why)) {
        error(c.st.line, "%s: %s", c.st.keyword.c_str(), why.c_str());
        return;
    }
    // Tells classDefaults to cap this limit rather than replace it, and stepFlags to mark it as
    // the user's.
    c.d.limit_given[i] = Given{true, c.st.line};
}

void JcfParser::setStartDate(const KeywordCall &c) {
    time_t t;
    string why;
    // Reckoned against opt_.now, the same instant that becomes the job's submit time.
    if (!JcfValue::startDate(c.value.c_str(), opt_.now, t, why)) {
        error(c.st.line, "%s", why.c_str());
        return;
    }
    c.d.startdate = t;
    c.d.startdate_given = Given{true, c.st.line};
}

// Parses the expression just to prove that it is valid. The tree is thrown away and the step
// carries the text.
void JcfParser::setExpression(const KeywordCall &c) {
    string why;
    Expr *e = scan_named(c.row.p.what, c.value.c_str(), &why);
    if (!e) {
        error(c.st.line, "the %s expression is not valid (%s)", c.st.keyword.c_str(), why.c_str());
        return;
    }
    free_expr(e);
    c.d.*c.row.p.text = c.value;
}

void JcfParser::setDependency(const KeywordCall &c) {
    // An empty value is legal and removes a dependency set earlier in the same step.
    if (c.value.empty()) {
        c.d.dependency = "";
        return;
    }
    if (checkDependency(c.st, c.value)) c.d.dependency = c.value;
}

void JcfParser::setStepName(const KeywordCall &c) {
    const string &v = c.value;
    if (!validName(v)) {
        error(c.st.line, "\"%s\" is not a valid step name (a letter, then letters, digits or \"_\")",
              v.c_str());
        return;
    }
    // The list holds the steps already closed by a queue statement, so a second step_name within
    // one step simply replaces the first. Steps without a name are listed under their number,
    // which cannot clash with a valid name because that begins with a letter.
    for (const string &s : step_names_)
        if (s == v) {
            error(c.st.line, "the step name \"%s\" is used by an earlier step", v.c_str());
            return;
        }
    c.d.step_name = v;
    c.d.step_name_given = Given{true, c.st.line};
}

void JcfParser::setNetwork(const KeywordCall &c) {
    NetworkReq r;
    r.protocol = c.row.p.what;
    string why;
    if (!JcfValue::network(c.value.c_str(), r.net, why)) {
        error(c.st.line, "%s: %s", c.st.keyword.c_str(), why.c_str());
        return;
    }
    // One request for each protocol: a second statement for the same one is an error and does not
    // replace the first, while MPI and KOMI may stand side by side.
    for (const NetworkReq &o : c.d.networks)
        if (o.protocol == r.protocol) {
            error(c.st.line, "the step has a %s statement already", c.st.keyword.c_str());
            return;
        }
    c.d.networks.push_back(r);
}

void JcfParser::setNodeRange(const KeywordCall &c) {
    string why;
    if (!JcfValue::nodeRange(c.value.c_str(), c.d.node_min, c.d.node_max, why)) {
        error(c.st.line, "%s", why.c_str());
        return;
    }
    // A second copy that min_processors and max_processors do not touch, for the comparison in
    // checkLayout.
    c.d.range_min = c.d.node_min;
    c.d.range_max = c.d.node_max;
    c.d.node_given = Given{true, c.st.line};
}

// The geometry is kept without its blanks.
void JcfParser::setGeometry(const KeywordCall &c) {
    // The parsed groups serve as a check only; layoutOf parses the stored text again when the
    // nodes are laid out.
    std::vector<std::vector<int>> groups;
    string why;
    if (!JcfValue::geometry(c.value.c_str(), groups, why)) {
        error(c.st.line, "%s", why.c_str());
        return;
    }
    string text;
    for (int i = 0; i < c.value.length(); i++)
        if (c.value[i] != ' ' && c.value[i] != '\t') text += c.value[i];
    c.d.task_geometry = text;
}

void JcfParser::setResources(const KeywordCall &c) {
    std::vector<JcfValue::Resource> list;
    string why;
    if (!JcfValue::resources(c.value.c_str(), list, why)) {
        error(c.st.line, "%s", why.c_str());
        return;
    }
    // A later resources statement replaces the earlier list instead of adding to it.
    c.d.resources.clear();
    for (const JcfValue::Resource &r : list) c.d.resources.push_back(ResourceReq{r.name, r.amount});
}

// "NAME=value; NAME=value ...": empty entries are skipped.
void JcfParser::setEnvironment(const KeywordCall &c) {
    const string &value = c.value;
    // A later environment statement starts afresh and does not add to the earlier one.
    c.d.env.clear();
    int start = 0;
    for (int i = 0; i <= value.length(); i++) {
        // The position after the last character counts as a semicolon, so the last entry needs
        // none. "A=1;; B = x y" gives "A=1" and "B=x y".
        if (i < value.length() && value[i] != ';') continue;
        string e = value.substr(start, i - start);
        start = i + 1;
        e.strip();
        if (e.empty()) continue;
        int eq = e.find('=');
        string name = eq < 0 ? e : e.substr(0, eq);
        name.strip();
        // The first "=" splits the entry, so "A=b=c" sets A to "b=c". Requiring it beyond position
        // 0 refuses both an entry without "=" and one without a name.
        bool ok = eq > 0 && !name.empty() && (isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
        for (int k = 0; ok && k < name.length(); k++)
            ok = isalnum(static_cast<unsigned char>(name[k])) || name[k] == '_';
        if (!ok) {
            error(c.st.line, "\"%s\" in the environment statement is not NAME=value", e.c_str());
            return;
        }
        string val = e.substr(eq + 1);
        c.d.env.push_back(name + "=" + val.strip());
    }
}

// Goes straight to the job, not to the draft, which is why its row is limited to the first step.
void JcfParser::setJobName(const KeywordCall &c) { c.job->name = c.value; }

// Stored in the parser rather than the draft, because fillClusterList needs it after the last step
// is done.
void JcfParser::setClusterList(const KeywordCall &c) {
    std::vector<string> names = words(c.value, true);
    if (names.empty()) {
        error(c.st.line, "the cluster_list statement names no cluster");
        return;
    }
    bool any = false;
    // Looks at every name so that "any" is found wherever it stands in the list.
    for (const string &n : names) any = any || stricmp(n.c_str(), "any") == 0;
    if (any && names.size() > 1) {
        error(c.st.line, "the cluster_list statement names \"any\" together with other clusters");
        return;
    }
    // Both members are set together, so a repeated statement leaves no remains of the one before.
    cluster_any_ = any;
    cluster_list_.clear();
    if (!any) cluster_list_ = names;
}

void JcfParser::setClusterFile(const KeywordCall &c) {
    const string &value = c.value;
    int comma = value.find(',');
    string local = comma < 0 ? value : value.substr(0, comma);
    string remote = comma < 0 ? string() : value.substr(comma + 1);
    local.strip();
    remote.strip();
    // Exactly one comma is accepted, with a path on each side after the blanks are stripped.
    if (local.empty() || remote.empty() || remote.find(',') >= 0) {
        error(c.st.line, "%s reads \"local path, remote path\"", c.st.keyword.c_str());
        return;
    }
    // Each valid statement adds one more record to the job's list, so unlike most keywords
    // repeating it does not replace what came before.
    ClusterFile *cf = ClusterFile::allocate();
    cf->local_path = local;
    cf->remote_path = remote;
    (c.row.code == KW_CLUSTER_INPUT_FILE ? c.job->cluster_input_files : c.job->cluster_output_files)
        ->append(cf);
}

// At most one option of each group: memory, SNI and task allocation.
void JcfParser::setMcmOptions(const KeywordCall &c) {
    static const struct {
        const char *name;
        // The index into chosen and accepted below: 0 for memory, 1 for SNI and 2 for task
        // allocation.
        int group;
        int code;
    } opts[] = {{"mcm_mem_req", 0, 0},    {"mcm_mem_pref", 0, 1},  {"mcm_mem_none", 0, 2},
                {"mcm_sni_req", 1, 3},    {"mcm_sni_pref", 1, 4},  {"mcm_sni_none", 1, 5},
                {"mcm_distribute", 2, 7}, {"mcm_accumulate", 2, 6}};
    // Choices are gathered here and reach the draft only when every word has passed, so a failed
    // statement changes nothing in it.
    int chosen[3] = {McmReq::NOT_GIVEN, McmReq::NOT_GIVEN, McmReq::NOT_GIVEN};
    string accepted[3];
    for (const string &w : words(c.value, false)) {
        bool found = false;
        for (const auto &o : opts) {
            if (stricmp(w.c_str(), o.name) != 0) continue;
            found = true;
            // Naming the same option twice is refused too, since the test is on the group and not
            // on the word.
            if (chosen[o.group] != McmReq::NOT_GIVEN) {
                error(c.st.line, "the mcm affinity option %s cannot be used with the option %s", w.c_str(),
                      accepted[o.group].c_str());
                return;
            }
            chosen[o.group] = o.code;
            accepted[o.group] = w;
        }
        if (!found) {
            error(c.st.line, "\"%s\" is not an mcm affinity option", w.c_str());
            return;
        }
    }
    c.d.mcm_memory = chosen[0];
    c.d.mcm_sni = chosen[1];
    c.d.mcm_allocation = chosen[2];
}

// These words have rows in the keyword table so that the user is told where they belong, instead
// of reading that the keyword is not supported.
void JcfParser::rejectAttribute(const KeywordCall &c) {
    error(c.st.line,
          "\"%s\" is a machine attribute for the requirements and preferences expressions, not a statement",
          c.st.keyword.c_str());
}

// n is meant for use on true only. The upper bound lets callers cast it to int.
bool JcfParser::count(const JcfStatement &st, const char *kw, const string &value, long long &n) {
    if (JcfValue::integer(value.c_str(), n) && n >= 1 && n <= INT_MAX) return true;
    error(st.line, "\"%s\" is not a valid %s (a count of 1 or more)", value.c_str(), kw);
    return false;
}

bool JcfParser::checkDependency(const JcfStatement &st, const string &text) {
    string why;
    Expr *e = scan_named("DEPENDENCY", text.c_str(), &why);
    if (!e) {
        error(st.line, "the dependency \"%s\" is not a valid expression (%s)", text.c_str(), why.c_str());
        return false;
    }
    std::vector<string> names;
    // The names are gathered as strings of their own before the tree is freed, and the loop below
    // uses only those.
    collectNames(e, names);
    free_expr(e);
    bool ok = true;
    for (const string &n : names) {
        // "machine." is 8 characters long, so "machine.prep" is looked up as the step "prep".
        string step = n.startsWith("machine.") ? n.substr(8) : n;
        bool known = false;
        // finish adds a step's name at its queue statement, so neither the step itself nor a later
        // one is found here. The order of the steps in the file therefore rules out circular
        // dependencies.
        for (const string &s : step_names_) known = known || s == step;
        if (!known) {
            // A name no step has would leave the step waiting for ever.
            error(st.line, "the dependency names \"%s\", which is not the name of an earlier step",
                  n.c_str());
            // The loop goes on so that each unknown name gets its own message.
            ok = false;
        }
    }
    return ok;
}

namespace {

// Works from the finished draft. The limit flags follow limit_given and not the values, so a limit
// filled in from the class is not marked as the user's.
unsigned int stepFlags(const StepDraft &d) {
    unsigned int flags = d.step_flags;
    if (d.mode == Step::PARALLEL) flags |= Step::JOB_PARALLEL;
    if (!d.dependency.empty()) flags |= Step::DEPENDENT_STEP;
    // USERSYS_HOLD appears in both tests and so sets both flags.
    if (d.hold == StepVars::USER_HOLD || d.hold == StepVars::USERSYS_HOLD) flags |= Step::USER_HOLD;
    if (d.hold == StepVars::SYSTEM_HOLD || d.hold == StepVars::USERSYS_HOLD) flags |= Step::SYSTEM_HOLD;
    for (int i = 0; i < kLimitCount; i++)
        if (d.limit_given[i].set) flags |= kLimits[i].user_flag;
    return flags;
}

JobStep *newJobStep() {
    Step *base = Step::allocate();
    // The allocator returns the base type. If what it made is not a JobStep it is deleted and one
    // is made directly, so the caller gets a JobStep either way.
    JobStep *s = dynamic_cast<JobStep *>(base);
    if (!s) {
        delete base;
        s = new JobStep();
    }
    return s;
}

void fillStepVars(StepVars *sv, const StepDraft &d, const string &exe, const string &iwd,
                  long long exe_size) {
    sv->executable = exe;
    sv->arguments = d.arguments;
    // An empty statement counts as none: the three streams fall back to /dev/null, never to an
    // empty path.
    sv->in = d.input.empty() ? string("/dev/null") : d.input;
    sv->out = d.output.empty() ? string("/dev/null") : d.output;
    sv->err = d.error.empty() ? string("/dev/null") : d.error;
    sv->iwd = iwd;
    sv->notify_user = d.notify_user;
    sv->notification = d.notification;
    sv->checkpoint = d.checkpoint;
    for (const string &e : d.env) sv->env.insert(e);
    sv->shell = d.shell;
    sv->startdate = static_cast<int>(d.startdate);
    sv->userPriority = d.user_priority;
    sv->class_name = d.class_name;
    sv->zv_group = d.group;
    sv->requirements = d.requirements;
    sv->preferences = d.preferences;
    sv->sv_flags = d.sv_flags;
    // Without an image_size the executable's size stands in, rounded up to kilobytes: 1025 bytes
    // plus 1023 is 2048, which gives 2.
    sv->image_size = d.image_given.set ? d.image_size : (exe_size + 1023) / 1024;
    sv->hold = d.hold;
    sv->account = d.account;
    sv->comment = d.comment;
    sv->blocking = d.blocking;
    sv->blocking_factor = d.blocking_factor;
    sv->ckpt_dir = d.ckpt_dir;
    sv->ckpt_file = d.ckpt_file;
    if (!d.ckpt_execute_dir.empty()) {
        sv->ckpt_execute_dir = d.ckpt_execute_dir;
        sv->ckpt_exec_dir_src = 2;  // from the job
    }
    sv->large_page = d.large_page;
    // Set only when the step gave a total; otherwise the field keeps what StepVars started with.
    if (d.total_tasks > 0) sv->requested_tasks = d.total_tasks;
    sv->tasks_per_node = d.tasks_per_node;
    sv->min_processors = d.min_processors;
    sv->max_processors = d.max_processors;
    sv->parallel_path = d.parallel_path;
    sv->number = d.number;
    sv->env_copy = d.env_copy;
}

void fillLimits(StepVars *sv, const StepDraft &d) {
    for (int i = 0; i < kLimitCount; i++) {
        // Neither the step nor its class gave this limit, so the one in StepVars is left at its
        // initial value. This must run after classDefaults, which fills and lowers the numbers.
        if (d.hard[i] < 0 && d.soft[i] < 0) continue;
        ZvLimit *l = sv->limit(kLimits[i].resource);
        l->hard = d.hard[i];
        l->soft = d.soft[i];
        // The step's CPU limit is the task CPU limit each node sums over its tasks as well.
        if (kLimits[i].code == KW_JOB_CPU_LIMIT) {
            ZvLimit *t = sv->limit(ZvLimit::TASK_CPU);
            t->hard = d.hard[i];
            t->soft = d.soft[i];
        }
        if (kLimits[i].code == KW_WALL_CLOCK_LIMIT) {
            // The current and the original value start out equal.
            sv->wallClockLimit = sv->originalWallClockLimit = d.hard[i];
            sv->wallClockSoftLimit = sv->originalWallClockSoftLimit = d.soft[i];
        }
    }
}

// The request is filled even without an rset statement; its type is then RSET_ABSENT.
void fillRSet(RSetReq *rs, const StepDraft &d) {
    rs->requestType(d.rset);
    rs->name(d.rset_name);
    // The CPUs one task instance needs are the ones it asks for as a consumable resource.
    for (const ResourceReq &r : d.resources)
        if (stricmp(r.name.c_str(), "ConsumableCpus") == 0)
            rs->cpuReq(r.amount > INT_MAX ? INT_MAX : static_cast<int>(r.amount));
    // A group of options that was not given leaves the request's own default in place.
    if (d.mcm_memory != McmReq::NOT_GIVEN) rs->mcmReq().mem_affinity(d.mcm_memory);
    if (d.mcm_sni != McmReq::NOT_GIVEN) rs->mcmReq().sni_affinity(d.mcm_sni);
    if (d.mcm_allocation != McmReq::NOT_GIVEN) rs->mcmReq().allocation(d.mcm_allocation);
}

// One request for each network statement; setNetwork has already made sure that no protocol occurs
// twice.
void addAdapters(JobStep *s, const StepDraft &d) {
    for (const NetworkReq &r : d.networks) {
        AdapterReq *a = AdapterReq::allocate();
        a->name = r.net.type;
        a->protocol = r.protocol;
        a->subsystem = r.net.subsystem;
        a->sharing = r.net.sharing;
        a->instances = r.net.instances;
        a->comm_level = r.net.level;
        s->adapter_requirements->append(a);
    }
}

// The master and the parallel tasks get the same executable and arguments. They differ in type and
// in the number of tasks.
Task *newTask(int type, int num_tasks, const StepDraft &d, const string &exe, long long exe_size,
              int exe_index) {
    Task *t = Task::allocate();
    t->parallelType = type;
    t->num_tasks = num_tasks;
    TaskVars *tv = t->taskVars();
    tv->executable = exe;
    tv->execArgs = d.arguments;
    tv->execBase = baseName(exe);
    tv->execPath = dirName(exe);
    tv->execSize = exe_size;
    tv->executable_index = exe_index;
    return t;
}

// One node requirement of a step: its instances (machines) and the tasks of each, with the task
// ids a task geometry names for them.
struct NodeShape {
    // tasks is the number on each instance, not over the whole shape.
    int min_instances, max_instances, tasks;
    std::vector<int> ids;
};

// The node requirements a step's layout gives: one per task geometry group; for blocking one node
// whose instances are the tasks, which the placement hands out in blocks; the total tasks spread
// evenly over the node count (the first machines one task more); else the node range with its
// tasks per node.
std::vector<NodeShape> layoutOf(const StepDraft &d) {
    // A serial step gets its node range and 0 tasks, since addNodes gives it the master task and
    // reads no count.
    if (d.mode != Step::PARALLEL) return {NodeShape{d.node_min, d.node_max, 0, {}}};
    if (!d.task_geometry.empty()) {
        std::vector<std::vector<int>> groups;
        string why;
        if (JcfValue::geometry(d.task_geometry.c_str(), groups, why)) {
            std::vector<NodeShape> out;
            // Groups of 0,1 and 2 give two shapes of one machine each, the first with 2 tasks and
            // the second with 1. The ids travel along so that addNodes can put them in the task.
            for (const std::vector<int> &g : groups)
                out.push_back(NodeShape{1, 1, static_cast<int>(g.size()), g});
            return out;
        }
    }
    // A total of 12 gives 12 instances with one task each. The size of the blocks is not used
    // here; it goes to the step in blocking_factor.
    if (d.blocking != 0 && d.total_tasks > 0) return {NodeShape{d.total_tasks, d.total_tasks, 1, {}}};
    if (d.total_tasks > 0 && d.tasks_per_node <= 0) {
        int n = d.node_min > 0 ? d.node_min : 1;
        // 10 tasks on 4 nodes give q 2 and r 2: two machines with 3 tasks and two with 2, together
        // 10. With 8 tasks r is 0 and a single shape of four machines remains. The lower bound of
        // the node range is what counts here.
        int q = d.total_tasks / n, r = d.total_tasks % n;
        std::vector<NodeShape> out;
        if (r > 0) out.push_back(NodeShape{r, r, q + 1, {}});
        if (q > 0) out.push_back(NodeShape{n - r, n - r, q, {}});
        return out;
    }
    // A parallel step that says nothing about tasks gets one on each node.
    return {NodeShape{d.node_min, d.node_max, d.tasks_per_node > 0 ? d.tasks_per_node : 1, {}}};
}

// The step's nodes: the master task on the first, and for a parallel step the parallel tasks on
// every one, which then carry the resources.
void addNodes(JobStep *s, const StepDraft &d, const string &exe, long long exe_size, int exe_index) {
    std::vector<NodeShape> shapes = layoutOf(d);
    for (size_t i = 0; i < shapes.size(); i++) {
        const NodeShape &shape = shapes[i];
        Node *node = Node::allocate();
        node->minInstances = shape.min_instances;
        node->maxInstances = shape.max_instances;
        node->requirements = d.requirements;
        node->preferences = d.preferences;
        // Points to the task that is to carry the resources. In a parallel step the assignment
        // further down overrides the master, so the first node's resources sit on its parallel
        // task; in a serial step they stay on the master.
        Task *resource_task = nullptr;
        // A step has one master task however many shapes its layout has.
        if (i == 0) {
            resource_task = newTask(Task::MASTER, 1, d, exe, exe_size, exe_index);
            node->tasks->append(resource_task);
        }
        if (d.mode == Step::PARALLEL) {
            resource_task = newTask(Task::PARALLEL, shape.tasks, d, exe, exe_size, exe_index);
            for (int id : shape.ids) resource_task->task_ids.insert(id);
            node->tasks->append(resource_task);
        }
        if (resource_task)
            for (const ResourceReq &r : d.resources) resource_task->addResourceReq(r.name, r.amount);
        s->nodes->append(node);
    }
}

}  // namespace

// Returns the size in bytes. On failure it returns 0, but the error counted with it makes finish
// stop before that number is used.
long long JcfParser::checkExecutable(const StepDraft &d, const string &exe) {
    // Without an executable statement the job command file itself is run, and the step's first
    // line is then the nearest place to point at.
    int line = d.executable_given.set ? d.executable_given.line : d.first_line;
    struct stat sb;
    // stat follows symbolic links, so a link to a regular file passes and the size is that of its
    // target.
    if (stat(exe.c_str(), &sb) != 0) {
        error(line, "the executable %s does not exist or cannot be reached (errno %d)", exe.c_str(), errno);
        return 0;
    }
    if (!S_ISREG(sb.st_mode)) {
        error(line, "the executable %s is %s, not a regular file", exe.c_str(), fileKindName(sb.st_mode));
        return 0;
    }
    // The submission sends the file itself: one its submitter cannot read would cost a job number
    // and end in a broken-off submission.
    if (access(exe.c_str(), R_OK) != 0) {
        error(line, "the executable %s cannot be read (errno %d)", exe.c_str(), errno);
        return 0;
    }
    return sb.st_size;
}

// The executable's place among the job's distinct executables.
int JcfParser::executableIndex(const string &exe) {
    // Paths are compared as text. For steps that run a, b and a the answers are 0, 1 and 0, and
    // two spellings of one path count as two executables.
    for (size_t i = 0; i < executables_.size(); i++)
        if (executables_[i] == exe) return static_cast<int>(i);
    executables_.push_back(exe);
    return static_cast<int>(executables_.size()) - 1;
}

// The layout keywords of a parallel step that say two things at once, or no number of tasks.
void JcfParser::checkLayout(const StepDraft &d) {
    // The layout keywords are not compared for a serial step, whose nodes come from the node range
    // alone.
    if (d.mode != Step::PARALLEL) return;
    const bool per_node = d.tasks_per_node > 0, total = d.total_tasks > 0;
    if (!d.task_geometry.empty()) {
        // The geometry fixes nodes and tasks by itself, and layoutOf looks at it before anything
        // else, so another layout statement beside it would have no effect.
        if (d.node_given.set || per_node || total || d.blocking != 0)
            error(d.first_line,
                  "task_geometry lays out every task: it cannot be combined with node, tasks_per_node, "
                  "total_tasks or blocking");
        return;
    }
    if (d.blocking != 0) {
        // Blocking uses the total as its number of instances, so without one there is nothing to
        // lay out.
        if (!total)
            error(d.first_line, "blocking hands out total_tasks: the step has no total_tasks");
        else if (per_node || d.node_given.set)
            error(d.first_line, "blocking cannot be combined with node or tasks_per_node");
        return;
    }
    // The processor counts are node counts: given beside node, they must say the same.
    if (d.range_min >= 0 && ((d.min_processors >= 0 && d.min_processors != d.range_min) ||
                             (d.max_processors >= 0 && d.max_processors != d.range_max)))
        error(d.first_line,
              "min_processors and max_processors give the node counts: they differ from node %d,%d",
              d.range_min, d.range_max);
    // Each node's tasks, or the step's: a step gives one of them, never both.
    if (total && per_node) {
        // layoutOf spreads a total only when tasks_per_node is missing; with both, the total would
        // not shape the nodes.
        error(d.first_line,
              "total_tasks gives the step's tasks and tasks_per_node each node's: they cannot be combined");
        return;
    }
    // With 3 tasks on at least 4 nodes the even spread gives a quotient of 0, and one node would
    // be left out.
    if (total && d.total_tasks < d.node_min)
        error(d.first_line, "total_tasks %d is below the node count %d: some node would have no task",
              d.total_tasks, d.node_min);
}

// The user's default class and group, where the step names none.
void JcfParser::adminDefaults(StepDraft &d, const Stanza *user) {
    // The first name in the user's list wins. With no stanza for the user, or an empty list, the
    // fixed name is used, so class_name and group are not left empty.
    if (!d.class_given.set) {
        SimpleVector<string> classes = user ? user->getList("default_class") : SimpleVector<string>();
        d.class_name = classes.size() > 0 ? classes[0] : string("No_Class");
    }
    if (!d.group_given.set) {
        SimpleVector<string> groups = user ? user->getList("default_group") : SimpleVector<string>();
        d.group = groups.size() > 0 ? groups[0] : string("No_Group");
    }
}

void JcfParser::classDefaults(StepDraft &d, const Stanza *cls) {
    for (int i = 0; i < kLimitCount; i++) {
        // Without a class stanza there is no text for any limit and the draft stays as the step
        // gave it.
        const char *text = cls ? cls->value(kLimits[i].stanza_key) : nullptr;
        if (!text || !*text) continue;
        long long ch, cs;
        string why;
        // A bad entry here is the configuration's and not the user's, so it goes to the log and
        // the submission carries on without that limit.
        if (!JcfValue::limitPair(text, kLimits[i].is_time, ch, cs, why)) {
            dprintfx(D_ALWAYS, 0, "class %s: %s = %s is not a limit (%s); it is not applied.\n",
                     cls->label().c_str(), kLimits[i].stanza_key, text, why.c_str());
            continue;
        }
        // A limit the step did not give takes the class's hard and soft values as a pair. For one
        // the step gave, the class's soft value is not used.
        if (!d.limit_given[i].set) {
            d.hard[i] = ch;
            d.soft[i] = cs;
        } else if (d.hard[i] > ch) {
            // The class's hard limit bounds what a step of the class may ask for.
            warning(d.limit_given[i].line,
                    "the %s asked for is above the hard limit of class %s and is lowered to it",
                    kLimits[i].stanza_key, cls->label().c_str());
            d.hard[i] = ch;
            // The soft limit must not stay above the lowered hard one. Asking for 200 hard and 150
            // soft under a class limit of 100 gives 100 and 100, while a soft limit of 80 is kept.
            if (d.soft[i] > ch) d.soft[i] = ch;
        }
    }
    if (d.ckpt_dir.empty() && cls) d.ckpt_dir = cls->getString("ckpt_dir");
}

// Closes a step in three stages: resolve paths, fill in defaults and check, then build. The checks
// run even after earlier errors so that their messages appear, but nothing is built then.
JobStep *JcfParser::finish(StepDraft &d, int step_index, Job *job) {
    string name = d.step_name_given.set ? d.step_name : string(step_index);
    // Comes before the executable because a relative executable is taken from the step's initial
    // directory, not from the directory of the submission.
    string iwd = d.initialdir_given.set ? absolute(d.initialdir, cwd_) : cwd_;
    string exe = d.executable_given.set ? absolute(d.executable, iwd) : file_abs_;
    long long exe_size = checkExecutable(d, exe);
    int exe_index = executableIndex(exe);

    string uname = job->credential ? job->credential->uname : string();
    Stanza *user = ZvConfig::find_stanza(uname, STANZA_USER);
    // Has to come before the class and group are looked up, since it may be what names them.
    adminDefaults(d, user);
    Stanza *cls = ZvConfig::find_stanza(d.class_name, STANZA_CLASS);
    Stanza *grp = ZvConfig::find_stanza(d.group, STANZA_GROUP);
    classDefaults(d, cls);
    checkLayout(d);
    // Recorded even for a step that fails, so that later steps depending on it do not draw a
    // second, misleading error.
    step_names_.push_back(name);
    if (errors_ > 0) return nullptr;

    JobStep *s = newJobStep();
    s->name = name;
    s->step_no = step_index;
    // The NQS mark replaces the draft's mode in this field only; the flags and the node layout
    // still go by the draft.
    s->step_mode = kind_ == JcfReader::KIND_NQS ? Step::NQS : d.mode;
    s->user_priority = d.user_priority;
    s->dependency = d.dependency;
    s->node_usage = d.node_usage;
    s->task_geometry = d.task_geometry;
    // Kept in KB, as every comparison with a machine's free disk reads it.
    s->exec_size = (exe_size + 1023) / 1024;
    s->tracker = opt_.tracker;
    s->trackerArgs = opt_.tracker_args;
    // A class, user or group without a stanza counts as priority 0.
    s->class_sysprio = cls ? cls->getInt("priority", 0) : 0;
    s->user_sysprio = user ? user->getInt("priority", 0) : 0;
    s->group_sysprio = grp ? grp->getInt("priority", 0) : 0;
    s->queue_date = job->queue_date;
    s->order_date = job->queue_date;
    s->step_flags = stepFlags(d);
    fillStepVars(s->stepVars(), d, exe, iwd, exe_size);
    fillRSet(s->rsetReq(), d);
    fillLimits(s->stepVars(), d);
    addAdapters(s, d);
    addNodes(s, d, exe, exe_size, exe_index);
    return s;
}
