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
#include "jcf/Keytab.h"
#include "log/dprintf.h"
#include "model/job/AdapterReq.h"
#include "model/job/ClusterFile.h"
#include "model/job/ClusterInfo.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "model/job/JobStep.h"
#include "model/job/Node.h"
#include "model/machine/RSetReq.h"
#include "model/job/StepVars.h"
#include "model/job/Task.h"
#include "model/job/TaskVars.h"
#include "model/job/ZvLimit.h"
#include "security/ZvIdentity.h"
#include "util/zvtext.h"
#include "util/zvversion.h"

namespace {

// The limits a step may carry, by statement.
struct LimitKind {
    int code;
    int resource;
    bool is_time;
    const char *stanza_key;  // the class stanza's keyword for the same limit
    unsigned int user_flag;  // the step flag that marks a limit the user gave
};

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

int limitIndex(int code) {
    for (int i = 0; i < kLimitCount; i++)
        if (kLimits[i].code == code) return i;
    return -1;
}

struct Given {
    bool set = false;
    int line = 0;
};

struct NetworkReq {
    string protocol;
    JcfValue::Network net;
};

struct ResourceReq {
    string name;
    long long amount;
};

bool validName(const string &n) {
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
    return slash < 0 ? p : p.substr(slash + 1);
}

string dirName(const string &p) {
    int slash = p.rfind('/');
    if (slash < 0) return string(".");
    if (slash == 0) return string("/");
    return p.substr(0, slash);
}

// The names an expression refers to.
void collectNames(const Expr *e, std::vector<string> &out) {
    if (!e) return;
    if (e->op() == Expr::NAME) out.push_back(e->name());
    for (const auto &o : e->operands()) collectNames(o.get(), out);
}

}  // namespace

// The values of one step as its statements give them, before defaults.
struct StepDraft {
    int first_line = 0;
    string executable;
    Given executable_given;
    string arguments, input, output, error, initialdir, notify_user, shell, class_name, requirements, preferences,
        account, comment, step_name, dependency, group, task_geometry, ckpt_dir, ckpt_file, ckpt_execute_dir;
    Given initialdir_given, class_given, group_given, image_given, startdate_given, step_name_given;
    int notification = StepVars::NOTIFY_COMPLETE;
    int checkpoint = StepVars::CHECKPOINT_NO;
    std::vector<string> env;
    time_t startdate = 0;
    int user_priority = 50;
    unsigned int sv_flags = 0;
    unsigned int step_flags = 0;
    long long image_size = 0;
    Given limit_given[kLimitCount];
    long long hard[kLimitCount];
    long long soft[kLimitCount];
    int hold = StepVars::NO_HOLD;
    int mode = Step::SERIAL;
    std::vector<NetworkReq> networks;
    int node_min = 1, node_max = 1;
    Given node_given;
    int node_usage = Step::SHARED;
    int blocking = 0, blocking_factor = 0;
    std::vector<ResourceReq> resources;
    int large_page = 0;
    string parallel_path;
    int number = 0;
    string env_copy;
    int min_processors = -1, max_processors = -1;
    int tasks_per_node = -1, total_tasks = -1;
    int rset = RSetReq::RSET_ABSENT;
    string rset_name;
    int mcm_memory = McmReq::NOT_GIVEN, mcm_sni = McmReq::NOT_GIVEN, mcm_allocation = McmReq::NOT_GIVEN;

    StepDraft() {
        for (int i = 0; i < kLimitCount; i++) hard[i] = soft[i] = -1;
    }
};

JcfParser::JcfParser(const Options &o) : opt_(o), kind_(JcfReader::KIND_JCF) {
    cwd_ = opt_.submit_cwd;
    if (cwd_.empty()) {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) cwd_ = buf;
    }
    if (opt_.now == 0) opt_.now = time(nullptr);
    file_abs_ = absolute(opt_.file, cwd_);
}

JcfParser::~JcfParser() {}

string JcfParser::absolute(const string &path, const string &base) const {
    if (path.empty() || path[0] == '/') return path;
    if (base.empty()) return path;
    string r = base;
    if (!r.endsWith("/")) r += "/";
    string p = path;
    while (p.startsWith("./")) p = p.substr(2);
    return r + p;
}

void JcfParser::message(int severity, int line, const string &text) {
    string full;
    if (line > 0)
        full.sprintf("%s, line %d: %s.\n", opt_.file.c_str(), line, text.c_str());
    else
        full.sprintf("%s: %s.\n", opt_.file.c_str(), text.c_str());
    messages_.push_back(Message{severity, full});
    if (severity > 0) errors_++;
}

void JcfParser::vreport(int severity, int line, const char *fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    message(severity, line, string(buf));
}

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

int JcfParser::parse(Job **job) {
    *job = nullptr;
    FILE *f = std::fopen(file_abs_.c_str(), "r");
    if (!f) {
        error(0, "the file cannot be opened (errno %d)", errno);
        return UNREADABLE;
    }
    int kind = JcfReader::typeOf(f);
    JcfReader r;
    bool ok = r.read(f, kind);
    std::fclose(f);
    if (!ok) {
        error(0, "the file cannot be read");
        return UNREADABLE;
    }
    return parse(r.statements(), r.problems(), kind, job);
}

int JcfParser::parse(const std::vector<JcfStatement> &statements, const std::vector<JcfReader::Problem> &problems,
                     int kind, Job **job) {
    *job = nullptr;
    kind_ = kind;
    for (const JcfReader::Problem &p : problems) error(p.line, "%s", p.text.c_str());

    std::unique_ptr<Job> j(Job::allocate());
    j->job_no = opt_.job_no;
    j->schedd_host = opt_.schedd_host.empty() ? ZvConfig::localHostName() : opt_.schedd_host;
    j->submit_host = ZvConfig::localHostName();
    j->submit_dir = cwd_;
    j->submit_time = static_cast<int>(opt_.now);
    j->queue_date = static_cast<int>(opt_.now);
    j->job_type = Job::BATCH;
    if (!fillCredential(j.get())) return UNKNOWN_USER;

    StepDraft d;
    int step_index = 0;
    bool pending = false;  // statements seen since the last queue
    int pending_line = 0;
    for (const JcfStatement &st : statements) {
        const KeytabEntry *row =
            kind == JcfReader::KIND_NQS ? keytab_lookup_nqs(st.keyword.c_str()) : keytab_lookup(st.keyword.c_str());
        if (kind == JcfReader::KIND_NQS && st.keyword == "queue" && !st.has_value) {
            row = keytab_by_code(KW_QUEUE);
        }
        if (!row) {
            if (kind == JcfReader::KIND_NQS)
                error(st.line, "\"-%s\" is not an NQS option this system takes", st.keyword.c_str());
            else
                error(st.line, "\"%s\" is not a job command file keyword", st.keyword.c_str());
            continue;
        }
        if (!pending) {
            d.first_line = st.line;
            pending_line = st.line;
        }
        if (row->code == KW_QUEUE) {
            if (st.has_value) error(st.line, "the queue statement takes no value");
            if (!d.first_line) d.first_line = st.line;
            JobStep *s = finish(d, step_index, j.get());
            if (s) j->addStep(s);
            step_index++;
            d = StepDraft();
            pending = false;
            continue;
        }
        pending = true;
        apply(st, row->code, d, step_index, j.get());
    }
    if (pending) warning(pending_line, "the statements from here on are followed by no queue statement and are ignored");
    if (step_index == 0) error(0, "the file has no queue statement, so it holds no job step");

    int distinct = static_cast<int>(executables_.size());
    j->executables = distinct;
    if (errors_ > 0) return BAD_FILE;
    fillClusterList(j.get());
    *job = j.release();
    return OK;
}

bool JcfParser::fillCredential(Job *job) {
    ZvIdentity::User u;
    if (ZvIdentity::lookup(getuid(), u) != 0) {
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
    struct group gr, *res = nullptr;
    char buf[8192];
    if (getgrgid_r(u.gid, &gr, buf, sizeof buf, &res) == 0 && res) c->gname = gr.gr_name;
    job->setCredential(c);
    return true;
}

// A job that names clusters carries a cluster record from the start, with the remote flag clear:
// its job queue daemon sends it to the first named cluster; "any" leaves the choice to the
// cluster metric exit.
void JcfParser::fillClusterList(Job *job) {
    if (cluster_list_.empty() && !cluster_any_) return;
    ClusterInfo *ci = ClusterInfo::allocate();
    for (const string &c : cluster_list_) ci->requested_clusters.insert(c);
    ci->metric_request = cluster_any_ ? 1 : 0;
    job->setClusterInfo(ci);
}

void JcfParser::applyLimit(const JcfStatement &st, int code, StepDraft &d) {
    int i = limitIndex(code);
    string why;
    if (!JcfValue::limitPair(st.value.c_str(), kLimits[i].is_time, d.hard[i], d.soft[i], why)) {
        error(st.line, "%s: %s", st.keyword.c_str(), why.c_str());
        return;
    }
    d.limit_given[i].set = true;
    d.limit_given[i].line = st.line;
}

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
    collectNames(e, names);
    free_expr(e);
    bool ok = true;
    for (const string &n : names) {
        string step = n.startsWith("machine.") ? n.substr(8) : n;
        bool known = false;
        for (const string &s : step_names_) known = known || s == step;
        if (!known) {
            // A name no step has would leave the step waiting for ever.
            error(st.line, "the dependency names \"%s\", which is not the name of an earlier step", n.c_str());
            ok = false;
        }
    }
    return ok;
}

void JcfParser::apply(const JcfStatement &st, int code, StepDraft &d, int step_index, Job *job) {
    const char *kw = st.keyword.c_str();
    const string &v = st.value;
    bool nqs = kind_ == JcfReader::KIND_NQS;
    string value = v;
    // NQS options that are switches carry their meaning in the option itself.
    if (nqs && !st.has_value) {
        if (code == KW_RESTART) value = "no";
        else if (code == KW_NOTIFICATION) value = "complete";
        else if (code == KW_ENV_COPY) value = "all";
    } else if (!st.has_value) {
        error(st.line, "the keyword \"%s\" needs a value (\"# @ %s = value\")", kw, kw);
        return;
    }
    if (nqs && st.has_value && (code == KW_RESTART || code == KW_NOTIFICATION || code == KW_ENV_COPY)) {
        error(st.line, "the NQS option \"-%s\" takes no value", kw);
        return;
    }
    string why;
    long long n;
    bool yes;
    switch (code) {
    case KW_EXECUTABLE:
        if (value.empty()) { error(st.line, "the executable statement names no file"); return; }
        d.executable = value;
        d.executable_given = Given{true, st.line};
        return;
    case KW_ARGUMENTS: d.arguments = value; return;
    case KW_INPUT: d.input = value; return;
    case KW_OUTPUT: d.output = value; return;
    case KW_ERROR: d.error = value; return;
    case KW_INITIALDIR:
        if (value.empty()) { error(st.line, "the initialdir statement names no directory"); return; }
        d.initialdir = value;
        d.initialdir_given = Given{true, st.line};
        return;
    case KW_NOTIFY_USER: d.notify_user = value; return;
    case KW_NOTIFICATION: {
        static const struct { const char *name; int code; } kinds[] = {
            {"always", StepVars::NOTIFY_ALWAYS}, {"error", StepVars::NOTIFY_ERROR}, {"start", StepVars::NOTIFY_START},
            {"never", StepVars::NOTIFY_NEVER},   {"complete", StepVars::NOTIFY_COMPLETE}};
        for (const auto &k : kinds)
            if (stricmp(value.c_str(), k.name) == 0) { d.notification = k.code; return; }
        error(st.line, "\"%s\" is not a valid notification (always, complete, error, never or start)", value.c_str());
        return;
    }
    case KW_CHECKPOINT:
        if (stricmp(value.c_str(), "no") == 0) d.checkpoint = StepVars::CHECKPOINT_NO;
        else if (stricmp(value.c_str(), "yes") == 0 || stricmp(value.c_str(), "user_initiated") == 0)
            d.checkpoint = StepVars::CHECKPOINT_YES;
        else if (stricmp(value.c_str(), "interval") == 0 || stricmp(value.c_str(), "system_initiated") == 0)
            d.checkpoint = StepVars::CHECKPOINT_INTERVAL;
        else
            error(st.line, "\"%s\" is not a valid checkpoint option (no, yes or interval)", value.c_str());
        return;
    case KW_ENVIRONMENT: {
        d.env.clear();
        int start = 0;
        for (int i = 0; i <= value.length(); i++) {
            if (i < value.length() && value[i] != ';') continue;
            string e = value.substr(start, i - start);
            start = i + 1;
            e.strip();
            if (e.empty()) continue;
            int eq = e.find('=');
            string name = eq < 0 ? e : e.substr(0, eq);
            name.strip();
            bool ok = eq > 0 && !name.empty() && (isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
            for (int k = 0; ok && k < name.length(); k++)
                ok = isalnum(static_cast<unsigned char>(name[k])) || name[k] == '_';
            if (!ok) {
                error(st.line, "\"%s\" in the environment statement is not NAME=value", e.c_str());
                return;
            }
            string val = e.substr(eq + 1);
            d.env.push_back(name + "=" + val.strip());
        }
        return;
    }
    case KW_JOB_NAME:
        if (step_index > 0) { warning(st.line, "job_name is read in the first step only; this one is ignored"); return; }
        job->name = value;
        return;
    case KW_SHELL: d.shell = value; return;
    case KW_STARTDATE: {
        time_t t;
        if (!JcfValue::startDate(value.c_str(), opt_.now, t, why)) { error(st.line, "%s", why.c_str()); return; }
        d.startdate = t;
        d.startdate_given = Given{true, st.line};
        return;
    }
    case KW_USER_PRIORITY:
        if (!JcfValue::integer(value.c_str(), n) || n < 0) {
            error(st.line, "\"%s\" is not a valid user_priority (0 to 100)", value.c_str());
            return;
        }
        if (n > 100) {
            warning(st.line, "user_priority %s is above 100 and is taken as 100", value.c_str());
            n = 100;
        }
        d.user_priority = static_cast<int>(n);
        return;
    case KW_CLASS:
        if (value.empty() || value.find(' ') >= 0) { error(st.line, "\"%s\" is not a class name", value.c_str()); return; }
        d.class_name = value;
        d.class_given = Given{true, st.line};
        return;
    case KW_REQUIREMENTS:
    case KW_PREFERENCES: {
        const char *what = code == KW_REQUIREMENTS ? "REQUIREMENTS" : "PREFERENCES";
        Expr *e = scan_named(what, value.c_str(), &why);
        if (!e) {
            error(st.line, "the %s expression is not valid (%s)", kw, why.c_str());
            return;
        }
        free_expr(e);
        (code == KW_REQUIREMENTS ? d.requirements : d.preferences) = value;
        return;
    }
    case KW_ARCH: case KW_OPSYS: case KW_MEMORY: case KW_MACHINE: case KW_DISK: case KW_FEATURE: case KW_POOL:
    case KW_ADAPTER: case KW_ZV_VERSION: case KW_LARGEPAGEMEMORY: case KW_TOTALMEMORY: case KW_CONNECTIVITY:
        error(st.line, "\"%s\" is a machine attribute for the requirements and preferences expressions, not a statement",
              kw);
        return;
    case KW_RESTART:
        if (!JcfValue::yesNo(value.c_str(), yes)) { error(st.line, "\"%s\" is not a valid restart option (yes or no)", value.c_str()); return; }
        d.sv_flags = yes ? (d.sv_flags | StepVars::RESTART) : (d.sv_flags & ~StepVars::RESTART);
        return;
    case KW_IMAGE_SIZE: {
        long long bytes;
        bool plain = JcfValue::integer(value.c_str(), n);
        if (plain && n >= 0) {
            d.image_size = n;
        } else if (!plain && JcfValue::sizeValue(value.c_str(), bytes) && bytes != JcfValue::UNLIMITED_SIZE) {
            d.image_size = bytes / 1024 + (bytes % 1024 ? 1 : 0);
        } else {
            error(st.line, "\"%s\" is not a valid image_size (kilobytes, or a size with a unit)", value.c_str());
            return;
        }
        d.image_given = Given{true, st.line};
        return;
    }
    case KW_CPU_LIMIT: case KW_DATA_LIMIT: case KW_CORE_LIMIT: case KW_FILE_LIMIT: case KW_STACK_LIMIT:
    case KW_RSS_LIMIT: case KW_JOB_CPU_LIMIT: case KW_WALL_CLOCK_LIMIT: case KW_CKPT_TIME_LIMIT:
        applyLimit(st, code, d);
        return;
    case KW_HOLD:
        if (stricmp(value.c_str(), "user") == 0) d.hold = StepVars::USER_HOLD;
        else if (stricmp(value.c_str(), "system") == 0) d.hold = StepVars::SYSTEM_HOLD;
        else if (stricmp(value.c_str(), "usersys") == 0) d.hold = StepVars::USERSYS_HOLD;
        else error(st.line, "\"%s\" is not a valid hold (user, system or usersys)", value.c_str());
        return;
    case KW_ACCOUNT_NO: d.account = value; return;
    case KW_COMMENT: d.comment = value; return;
    case KW_MIN_PROCESSORS:
    case KW_MAX_PROCESSORS:
        if (!count(st, kw, value, n)) return;
        if (code == KW_MIN_PROCESSORS) {
            d.min_processors = d.node_min = static_cast<int>(n);
            if (d.node_max < d.node_min) d.node_max = d.node_min;
        } else {
            d.max_processors = d.node_max = static_cast<int>(n);
        }
        d.node_given = Given{true, st.line};
        return;
    case KW_JOB_TYPE:
        if (stricmp(value.c_str(), "serial") == 0) d.mode = Step::SERIAL;
        else if (stricmp(value.c_str(), "parallel") == 0) d.mode = Step::PARALLEL;
        else if (stricmp(value.c_str(), "pvm3") == 0) {
            string m;
            dprintfToBuf(m, D_ALWAYS | D_NLS, 26, 148, "%1$s: 2512-618 Version %2$s of Zelvane does not support %3$s.\n",
                         "zvparse", zv_release(), "PVM3");
            m.strip();
            error(st.line, "%s", m.c_str());
        } else
            error(st.line, "\"%s\" is not a valid job_type (serial or parallel)", value.c_str());
        return;
    case KW_STEP_NAME:
        if (!validName(value)) {
            error(st.line, "\"%s\" is not a valid step name (a letter, then letters, digits or \"_\")", value.c_str());
            return;
        }
        for (const string &s : step_names_)
            if (s == value) { error(st.line, "the step name \"%s\" is used by an earlier step", value.c_str()); return; }
        d.step_name = value;
        d.step_name_given = Given{true, st.line};
        return;
    case KW_DEPENDENCY:
        if (value.empty()) { d.dependency = ""; return; }
        if (checkDependency(st, value)) d.dependency = value;
        return;
    case KW_PARALLEL_PATH: d.parallel_path = value; return;
    case KW_GROUP:
        if (value.empty() || value.find(' ') >= 0) { error(st.line, "\"%s\" is not a group name", value.c_str()); return; }
        d.group = value;
        d.group_given = Given{true, st.line};
        return;
    case KW_NUMBER:
        if (!JcfValue::integer(value.c_str(), n) || n < INT_MIN || n > INT_MAX) {
            error(st.line, "\"%s\" is not a valid number", value.c_str());
            return;
        }
        d.number = static_cast<int>(n);
        return;
    case KW_NETWORK_KOMI: case KW_NETWORK_MPI: case KW_NETWORK_MPI_KOMI: {
        NetworkReq r;
        r.protocol = code == KW_NETWORK_KOMI ? "KOMI" : code == KW_NETWORK_MPI ? "MPI" : "MPI_KOMI";
        if (!JcfValue::network(value.c_str(), r.net, why)) { error(st.line, "%s: %s", kw, why.c_str()); return; }
        for (const NetworkReq &o : d.networks)
            if (o.protocol == r.protocol) { error(st.line, "the step has a %s statement already", kw); return; }
        d.networks.push_back(r);
        return;
    }
    case KW_NODE:
        if (!JcfValue::nodeRange(value.c_str(), d.node_min, d.node_max, why)) { error(st.line, "%s", why.c_str()); return; }
        d.node_given = Given{true, st.line};
        return;
    case KW_NODE_USAGE:
        if (stricmp(value.c_str(), "shared") == 0) d.node_usage = Step::SHARED;
        else if (stricmp(value.c_str(), "not_shared") == 0) d.node_usage = Step::NOT_SHARED;
        else if (stricmp(value.c_str(), "slice_not_shared") == 0) d.node_usage = Step::SLICE_NOT_SHARED;
        else error(st.line, "\"%s\" is not a valid node_usage (shared, not_shared or slice_not_shared)", value.c_str());
        return;
    case KW_TASKS_PER_NODE:
    case KW_TOTAL_TASKS:
        if (!count(st, kw, value, n)) return;
        (code == KW_TASKS_PER_NODE ? d.tasks_per_node : d.total_tasks) = static_cast<int>(n);
        return;
    case KW_BLOCKING:
        if (stricmp(value.c_str(), "unlimited") == 0) {
            d.blocking = 1;
            d.blocking_factor = 0;
        } else if (JcfValue::integer(value.c_str(), n) && n >= 1 && n <= INT_MAX) {
            // The factor divides task counts later: never below 1.
            d.blocking = 2;
            d.blocking_factor = static_cast<int>(n);
        } else {
            error(st.line, "\"%s\" is not a valid blocking (a factor of 1 or more, or unlimited)", value.c_str());
        }
        return;
    case KW_TASK_GEOMETRY: {
        std::vector<std::vector<int>> groups;
        if (!JcfValue::geometry(value.c_str(), groups, why)) { error(st.line, "%s", why.c_str()); return; }
        string text;
        for (int i = 0; i < value.length(); i++)
            if (value[i] != ' ' && value[i] != '\t') text += value[i];
        d.task_geometry = text;
        return;
    }
    case KW_RESOURCES: {
        std::vector<JcfValue::Resource> list;
        if (!JcfValue::resources(value.c_str(), list, why)) { error(st.line, "%s", why.c_str()); return; }
        d.resources.clear();
        for (const JcfValue::Resource &r : list) d.resources.push_back(ResourceReq{r.name, r.amount});
        return;
    }
    case KW_RESTART_FROM_CKPT:
    case KW_RESTART_ON_SAME_NODES: {
        if (!JcfValue::yesNo(value.c_str(), yes)) { error(st.line, "\"%s\" is not a valid %s option (yes or no)", value.c_str(), kw); return; }
        unsigned int bit = code == KW_RESTART_FROM_CKPT ? StepVars::RESTART_FROM_CKPT : StepVars::RESTART_ON_SAME_NODES;
        d.sv_flags = yes ? (d.sv_flags | bit) : (d.sv_flags & ~bit);
        return;
    }
    case KW_CKPT_DIR: d.ckpt_dir = value; return;
    case KW_CKPT_FILE: d.ckpt_file = value; return;
    case KW_CKPT_EXECUTE_DIR: d.ckpt_execute_dir = value; return;
    case KW_LARGE_PAGE:
        if (value.empty() || stricmp(value.c_str(), "n") == 0 || stricmp(value.c_str(), "no") == 0) d.large_page = 0;
        else if (stricmp(value.c_str(), "y") == 0 || stricmp(value.c_str(), "yes") == 0) d.large_page = 1;
        else if (stricmp(value.c_str(), "m") == 0 || stricmp(value.c_str(), "mandatory") == 0) d.large_page = 2;
        else error(st.line, "\"%s\" is not a valid large_page (Y, M or N)", value.c_str());
        return;
    case KW_BULKXFER:
        if (!JcfValue::yesNo(value.c_str(), yes)) { error(st.line, "\"%s\" is not a valid bulkxfer option (yes or no)", value.c_str()); return; }
        d.step_flags = yes ? (d.step_flags | Step::BULKXFER) : (d.step_flags & ~static_cast<unsigned int>(Step::BULKXFER));
        return;
    case KW_ENV_COPY:
        if (stricmp(value.c_str(), "all") == 0 || stricmp(value.c_str(), "master") == 0) {
            d.env_copy = value;
            d.env_copy.toLower();
        } else {
            error(st.line, "\"%s\" is not a valid env_copy option (all or master)", value.c_str());
        }
        return;
    case KW_CLUSTER_LIST: {
        if (step_index > 0) { warning(st.line, "cluster_list is read in the first step only; this one is ignored"); return; }
        std::vector<string> names;
        int start = -1;
        for (int i = 0; i <= value.length(); i++) {
            bool sep = i == value.length() || value[i] == ' ' || value[i] == '\t' || value[i] == ',';
            if (!sep && start < 0) start = i;
            if (sep && start >= 0) {
                names.push_back(value.substr(start, i - start));
                start = -1;
            }
        }
        if (names.empty()) { error(st.line, "the cluster_list statement names no cluster"); return; }
        bool any = false;
        for (const string &c : names) any = any || stricmp(c.c_str(), "any") == 0;
        if (any && names.size() > 1) {
            error(st.line, "the cluster_list statement names \"any\" together with other clusters");
            return;
        }
        cluster_any_ = any;
        cluster_list_.clear();
        if (!any) cluster_list_ = names;
        return;
    }
    case KW_CLUSTER_INPUT_FILE:
    case KW_CLUSTER_OUTPUT_FILE: {
        int comma = value.find(',');
        string local = comma < 0 ? value : value.substr(0, comma);
        string remote = comma < 0 ? string() : value.substr(comma + 1);
        local.strip();
        remote.strip();
        if (local.empty() || remote.empty() || remote.find(',') >= 0) {
            error(st.line, "%s reads \"local path, remote path\"", kw);
            return;
        }
        ClusterFile *cf = ClusterFile::allocate();
        cf->local_path = local;
        cf->remote_path = remote;
        (code == KW_CLUSTER_INPUT_FILE ? job->cluster_input_files : job->cluster_output_files)->append(cf);
        return;
    }
    case KW_RSET:
        if (stricmp(value.c_str(), "rset_mcm_affinity") == 0) d.rset = RSetReq::RSET_MCM_AFFINITY;
        else if (stricmp(value.c_str(), "rset_consumable_cpus") == 0) d.rset = RSetReq::RSET_CONSUMABLE_CPUS;
        else if (!value.empty() && value.find(' ') < 0) d.rset = RSetReq::RSET_UNTRACKED;
        else { error(st.line, "\"%s\" is not a valid rset", value.c_str()); return; }
        d.rset_name = value;
        return;
    case KW_MCM_AFFINITY_OPTIONS: {
        static const struct { const char *name; int group; int code; } opts[] = {
            {"mcm_mem_req", 0, 0},    {"mcm_mem_pref", 0, 1}, {"mcm_mem_none", 0, 2},    {"mcm_sni_req", 1, 3},
            {"mcm_sni_pref", 1, 4},   {"mcm_sni_none", 1, 5}, {"mcm_distribute", 2, 7}, {"mcm_accumulate", 2, 6}};
        int chosen[3] = {McmReq::NOT_GIVEN, McmReq::NOT_GIVEN, McmReq::NOT_GIVEN};
        string accepted[3];
        int start = -1;
        for (int i = 0; i <= value.length(); i++) {
            bool sep = i == value.length() || value[i] == ' ' || value[i] == '\t';
            if (!sep && start < 0) start = i;
            if (!sep || start < 0) continue;
            string w = value.substr(start, i - start);
            start = -1;
            bool found = false;
            for (const auto &o : opts) {
                if (stricmp(w.c_str(), o.name) != 0) continue;
                found = true;
                if (chosen[o.group] != McmReq::NOT_GIVEN) {
                    error(st.line, "the mcm affinity option %s cannot be used with the option %s", w.c_str(),
                          accepted[o.group].c_str());
                    return;
                }
                chosen[o.group] = o.code;
                accepted[o.group] = w;
            }
            if (!found) { error(st.line, "\"%s\" is not an mcm affinity option", w.c_str()); return; }
        }
        d.mcm_memory = chosen[0];
        d.mcm_sni = chosen[1];
        d.mcm_allocation = chosen[2];
        return;
    }
    default:
        error(st.line, "the keyword \"%s\" is not supported", kw);
        return;
    }
}

void JcfParser::classDefaults(StepDraft &d, const Stanza *cls) {
    for (int i = 0; i < kLimitCount; i++) {
        const char *text = cls ? cls->value(kLimits[i].stanza_key) : nullptr;
        if (!text || !*text) continue;
        long long ch, cs;
        string why;
        if (!JcfValue::limitPair(text, kLimits[i].is_time, ch, cs, why)) {
            dprintfx(D_ALWAYS, 0, "class %s: %s = %s is not a limit (%s); it is not applied.\n", cls->label().c_str(),
                     kLimits[i].stanza_key, text, why.c_str());
            continue;
        }
        if (!d.limit_given[i].set) {
            d.hard[i] = ch;
            d.soft[i] = cs;
        } else if (d.hard[i] > ch) {
            // The class's hard limit bounds what a step of the class may ask for.
            warning(d.limit_given[i].line, "the %s asked for is above the hard limit of class %s and is lowered to it",
                    kLimits[i].stanza_key, cls->label().c_str());
            d.hard[i] = ch;
            if (d.soft[i] > ch) d.soft[i] = ch;
        }
    }
    if (d.ckpt_dir.empty() && cls) d.ckpt_dir = cls->getString("ckpt_dir");
}

JobStep *JcfParser::finish(StepDraft &d, int step_index, Job *job) {
    string name = d.step_name_given.set ? d.step_name : string(step_index);

    // Where the step runs from, and what it runs.
    string iwd = d.initialdir_given.set ? absolute(d.initialdir, cwd_) : cwd_;
    string exe;
    int exe_line = d.executable_given.set ? d.executable_given.line : d.first_line;
    if (d.executable_given.set)
        exe = absolute(d.executable, iwd);
    else
        exe = file_abs_;
    struct stat sb;
    long long exe_size = 0;
    if (stat(exe.c_str(), &sb) != 0) {
        error(exe_line, "the executable %s does not exist or cannot be reached (errno %d)", exe.c_str(), errno);
    } else if (!S_ISREG(sb.st_mode)) {
        error(exe_line, "the executable %s is not a regular file", exe.c_str());
    } else {
        exe_size = sb.st_size;
    }
    int exe_index = -1;
    for (size_t i = 0; i < executables_.size(); i++)
        if (executables_[i] == exe) exe_index = static_cast<int>(i);
    if (exe_index < 0) {
        exe_index = static_cast<int>(executables_.size());
        executables_.push_back(exe);
    }

    // Defaults of the administration file: the user's class and group, then the class's limits.
    string uname = job->credential ? job->credential->uname : string();
    Stanza *user = ZvConfig::find_stanza(uname, STANZA_USER);
    if (!d.class_given.set) {
        SimpleVector<string> classes = user ? user->getList("default_class") : SimpleVector<string>();
        d.class_name = classes.size() > 0 ? classes[0] : string("No_Class");
    }
    if (!d.group_given.set) {
        SimpleVector<string> groups = user ? user->getList("default_group") : SimpleVector<string>();
        d.group = groups.size() > 0 ? groups[0] : string("No_Group");
    }
    Stanza *cls = ZvConfig::find_stanza(d.class_name, STANZA_CLASS);
    Stanza *grp = ZvConfig::find_stanza(d.group, STANZA_GROUP);
    classDefaults(d, cls);

    if (errors_ > 0) {
        step_names_.push_back(name);
        return nullptr;
    }

    Step *base = Step::allocate();
    JobStep *s = dynamic_cast<JobStep *>(base);
    if (!s) {
        delete base;
        s = new JobStep();
    }
    StepVars *sv = s->stepVars();
    s->name = name;
    s->step_no = step_index;
    s->step_mode = kind_ == JcfReader::KIND_NQS ? Step::NQS : d.mode;
    s->user_priority = d.user_priority;
    s->dependency = d.dependency;
    s->node_usage = d.node_usage;
    s->task_geometry = d.task_geometry;
    s->exec_size = exe_size;
    s->tracker = opt_.tracker;
    s->trackerArgs = opt_.tracker_args;
    s->class_sysprio = cls ? cls->getInt("priority", 0) : 0;
    s->user_sysprio = user ? user->getInt("priority", 0) : 0;
    s->group_sysprio = grp ? grp->getInt("priority", 0) : 0;
    s->queue_date = job->queue_date;
    s->order_date = job->queue_date;
    unsigned int flags = d.step_flags;
    if (d.mode == Step::PARALLEL) flags |= Step::JOB_PARALLEL;
    if (!d.dependency.empty()) flags |= Step::DEPENDENT_STEP;
    if (d.hold == StepVars::USER_HOLD || d.hold == StepVars::USERSYS_HOLD) flags |= Step::USER_HOLD;
    if (d.hold == StepVars::SYSTEM_HOLD || d.hold == StepVars::USERSYS_HOLD) flags |= Step::SYSTEM_HOLD;
    for (int i = 0; i < kLimitCount; i++)
        if (d.limit_given[i].set) flags |= kLimits[i].user_flag;
    s->step_flags = flags;

    sv->executable = exe;
    sv->arguments = d.arguments;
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
    if (d.total_tasks > 0) sv->requested_tasks = d.total_tasks;
    sv->tasks_per_node = d.tasks_per_node;
    sv->min_processors = d.min_processors;
    sv->max_processors = d.max_processors;
    sv->parallel_path = d.parallel_path;
    sv->number = d.number;
    sv->env_copy = d.env_copy;

    RSetReq *rs = s->rset_req;
    rs->requestType(d.rset);
    rs->name(d.rset_name);
    // The CPUs one task instance needs are the ones it asks for as a consumable resource.
    for (const ResourceReq &r : d.resources)
        if (stricmp(r.name.c_str(), "ConsumableCpus") == 0)
            rs->cpuReq(r.amount > INT_MAX ? INT_MAX : static_cast<int>(r.amount));
    if (d.mcm_memory != McmReq::NOT_GIVEN) rs->mcmReq().mem_affinity(d.mcm_memory);
    if (d.mcm_sni != McmReq::NOT_GIVEN) rs->mcmReq().sni_affinity(d.mcm_sni);
    if (d.mcm_allocation != McmReq::NOT_GIVEN) rs->mcmReq().allocation(d.mcm_allocation);
    for (int i = 0; i < kLimitCount; i++) {
        if (d.hard[i] < 0 && d.soft[i] < 0) continue;
        ZvLimit *l = sv->limit(kLimits[i].resource);
        l->hard = d.hard[i];
        l->soft = d.soft[i];
        if (kLimits[i].code == KW_WALL_CLOCK_LIMIT) {
            sv->wallClockLimit = sv->originalWallClockLimit = d.hard[i];
            sv->wallClockSoftLimit = sv->originalWallClockSoftLimit = d.soft[i];
        }
    }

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

    Node *node = Node::allocate();
    node->minInstances = d.node_min;
    node->maxInstances = d.node_max;
    node->requirements = d.requirements;
    node->preferences = d.preferences;
    Task *master = Task::allocate();
    master->parallelType = Task::MASTER;
    master->num_tasks = 1;
    TaskVars *tv = master->taskVars();
    tv->executable = exe;
    tv->execArgs = d.arguments;
    tv->execBase = baseName(exe);
    tv->execPath = dirName(exe);
    tv->execSize = exe_size;
    tv->executable_index = exe_index;
    Task *resource_task = master;
    node->tasks->append(master);
    if (d.mode == Step::PARALLEL) {
        Task *par = Task::allocate();
        par->parallelType = Task::PARALLEL;
        par->num_tasks = d.tasks_per_node > 0 ? d.tasks_per_node : 1;
        TaskVars *pv = par->taskVars();
        pv->executable = exe;
        pv->execArgs = d.arguments;
        pv->execBase = tv->execBase;
        pv->execPath = tv->execPath;
        pv->execSize = exe_size;
        pv->executable_index = exe_index;
        node->tasks->append(par);
        resource_task = par;
    }
    for (const ResourceReq &r : d.resources) resource_task->addResourceReq(r.name, r.amount);
    s->nodes->append(node);

    step_names_.push_back(name);
    return s;
}
