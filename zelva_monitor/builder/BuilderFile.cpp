// The builder's job command files: the writer, the submission through zvsubmit, the reader that
// fills the step records back, and the operations on the list of steps.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Builder.h"
#include "Lists.h"
#include "Runner.h"
#include "config/Expr.h"
#include "config/ZvConfig.h"
#include "jcf/JcfReader.h"
#include "jcf/Keytab.h"
#include "log/dprintf.h"
#include "util/zvversion.h"
#include "xzelva.h"

// The answer taken for a yes or no question when there is no builder window to ask over: nonzero
// means yes. It is consulted by cmdSaveJob, cmdBuildJob and confirm.
int bld_auto_answer = 1;

namespace {

constexpr unsigned long long LOG = D_ALWAYS | D_NOHEADER | D_NLS;

// Equality without regard to case, for keyword values that users may type in either case.
bool is(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

std::string lower(const std::string &t) {
    std::string s = t;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7f can have.
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Under this scheduler step_block leaves out tasks_per_node, total_tasks and the MPI and KOMI
// network statements, and the reader refuses the first two with a message. Writer and reader both
// ask here, so the two sides agree.
bool default_scheduler() { return config_info.scheduler_type == "ZV_DEFAULT"; }
// Decides whether blocking and task_geometry are written by step_block and accepted by the reader.
bool backfill_or_gang() {
    return is(config_info.scheduler_type, "BACKFILL") || is(config_info.scheduler_type, "GANG");
}

// Builds what follows the network type in a network statement. The values are told apart by their
// position, so a comma stands in for a missing one: usage "shared" with mode "IP" gives
// ",shared,IP", and no usage with mode "IP" gives ",,IP". The level appears for mode US alone.
// With instances its place is kept even when empty, as in ",shared,IP,,instances=2".
std::string net_tail(const NetSetting &s) {
    std::string usage = "," + s.adapter_usage, mode = "," + s.comm_mode;
    bool us_level = is(s.comm_mode, "US") && !s.comm_level.empty();
    if (!s.instances.empty())
        return usage + mode + (us_level ? "," + s.comm_level : ",") + ",instances=" + s.instances;
    if (us_level) return usage + mode + "," + s.comm_level;
    if (!s.comm_mode.empty()) return usage + mode;
    if (!s.adapter_usage.empty()) return usage;
    return "";
}

// Appends one statement. An empty value writes nothing, and this is why most fields can be handed
// over in step_block without a test of their own.
void line(std::string &o, const char *kw, const std::string &v) {
    if (!v.empty()) o += std::string("# @ ") + kw + " = " + v + "\n";
}

// Writes the node statement; a negative count means not set. Minimum 2 and maximum 4 give "2,4", a
// minimum alone gives "2", and a maximum alone gives ",4" with its leading comma. The KW_NODE case
// of the reader takes the same three forms apart. With neither set, no statement is written.
std::string node_range(const BldProc &p) {
    std::string o;
    if (p.min_nodes >= 0) o += "# @ node = " + std::to_string(p.min_nodes);
    if (p.max_nodes >= 0)
        o += (p.min_nodes >= 0 ? "," : "# @ node = ,") + std::to_string(p.max_nodes) + "\n";
    else if (p.min_nodes >= 0)
        o += "\n";
    return o;
}

// Appends the statements of one step, ending with its queue statement. Fields with a numeric code
// are tested against their range first, so an unset code of -1 writes nothing. ckpt is set to true
// when the step deals with checkpoints and is never set back, so one flag can be passed along all
// the steps.
void step_block(std::string &o, const BldProc &p, bool *ckpt) {
    line(o, "job_type", p.job_type);
    line(o, "executable", p.executable);
    line(o, "arguments", p.arguments);
    line(o, "input", p.input);
    line(o, "output", p.output);
    line(o, "error", p.error);
    // One statement per entry, in list order, which is also the order in which the reader builds
    // the list up again.
    for (const auto &f : p.cluster_output_files) line(o, "cluster_output_file", f);
    for (const auto &f : p.cluster_input_files) line(o, "cluster_input_file", f);
    line(o, "initialdir", p.initialdir);
    line(o, "notify_user", p.notify_user);
    // Date and time share one statement and are parted by a single blank, the blank at which the
    // reader splits them.
    if (!p.start_date.empty() || !p.start_time.empty()) {
        o += "# @ startdate =";
        if (!p.start_date.empty()) o += " " + p.start_date;
        if (!p.start_time.empty()) o += " " + p.start_time;
        o += "\n";
    }
    if (p.user_priority >= 0) o += "# @ user_priority = " + std::to_string(p.user_priority) + "\n";
    line(o, "image_size", p.image_size);
    line(o, "class", p.class_name);
    line(o, "hold", p.hold);
    line(o, "account_no", p.account_no);
    line(o, "environment", p.environment);
    line(o, "env_copy", p.env_copy);
    line(o, "shell", p.shell);
    line(o, "group", p.group);
    line(o, "step_name", p.step_name);
    line(o, "dependency", p.dependency);
    if (p.number != 0) o += "# @ number = " + std::to_string(p.number) + "\n";
    line(o, "comment", p.comment);
    // The index is the stored code, so the order must match the list that the reader gives to
    // choice_of for notification: 2 is error in both places.
    static const char *notif[] = {"always", "complete", "error", "never", "start"};
    if (p.notification >= 0 && p.notification <= 4) line(o, "notification", notif[p.notification]);
    // Type 2 steps get no checkpoint or restart_from_ckpt statement, and in exchange the processor
    // counts and parallel_path further down.
    bool pvm = p.job_type_code == 2;
    static const char *ck[] = {"no", "yes", "interval"};
    if (!pvm && p.checkpoint >= 0 && p.checkpoint <= 2) line(o, "checkpoint", ck[p.checkpoint]);
    if (!pvm) line(o, "restart_from_ckpt", p.restart_from_ckpt);
    line(o, "restart", p.restart);
    line(o, "restart_on_same_nodes", p.restart_on_same_nodes);
    line(o, "requirements", p.requirements);
    line(o, "preferences", p.preferences);
    line(o, "Cpu_Limit", p.cpu_limit);
    line(o, "Core_Limit", p.core_limit);
    line(o, "Data_Limit", p.data_limit);
    line(o, "File_Limit", p.file_limit);
    line(o, "Stack_Limit", p.stack_limit);
    line(o, "Rss_Limit", p.rss_limit);
    line(o, "job_cpu_limit", p.job_cpu_limit);
    line(o, "wall_clock_limit", p.wall_clock_limit);
    line(o, "node_usage", p.node_usage);
    line(o, "resources", p.consumable_resources);
    if (pvm) {
        if (p.min_processors >= 0) o += "# @ min_processors = " + std::to_string(p.min_processors) + "\n";
        if (p.max_processors >= 0) o += "# @ max_processors = " + std::to_string(p.max_processors) + "\n";
        line(o, "parallel_path", p.parallel_path);
    }
    // Written for any step that holds it: a restored statement survives its save.
    if (p.net_pvm.protocol == "PVM") {
        o += "# @ network.PVM = " + p.net_pvm.network_type;
        // The mode belongs in the third place. Without a usage an extra comma holds the second
        // one, so type "en0" with mode "US" and no usage is written as "en0,,US".
        if (!p.net_pvm.adapter_usage.empty())
            o += "," + p.net_pvm.adapter_usage;
        else if (!p.net_pvm.comm_mode.empty())
            o += ",";
        if (!p.net_pvm.comm_mode.empty()) o += "," + p.net_pvm.comm_mode;
        o += "\n";
    }
    if (p.job_type_code == 1) {
        bool dflt = default_scheduler(), bfg = backfill_or_gang();
        // node_model tells which way of placing tasks the step uses, and just the statements of
        // that way are written; values left in the record from another model stay out of the file.
        switch (p.node_model) {
            case 1:
                o += node_range(p);
                if (!dflt) line(o, "tasks_per_node", p.tasks_per_node);
                break;
            case 2:
                // Together with total_tasks a single node count is written, so max_nodes is
                // ignored here even if the record holds one.
                if (p.min_nodes >= 0) o += "# @ node = " + std::to_string(p.min_nodes) + "\n";
                if (!dflt) line(o, "total_tasks", p.total_tasks);
                break;
            case 3:
                // Kind 2 is a number held in p.blocking and kind 3 is the word unlimited; kinds 0
                // and 1 write no statement. The reader assigns the same codes.
                if (bfg && p.blocking_kind > 1)
                    line(o, "blocking", p.blocking_kind == 2 ? p.blocking : "unlimited");
                if (!dflt) line(o, "total_tasks", p.total_tasks);
                break;
            case 4:
                if (bfg) line(o, "task_geometry", p.task_geometry);
                break;
            default:
                o += node_range(p);
                break;
        }
        if (!dflt) {
            if (is(p.net_mpi.protocol, "MPI"))
                o += std::string(p.mpi_komi == 1 ? "# @ network.MPI_KOMI = " : "# @ network.MPI = ") +
                     p.net_mpi.network_type + net_tail(p.net_mpi) + "\n";
            // When mpi_komi is 1 the statement above already stands for both protocols, so a
            // separate KOMI statement is written just when it is 0.
            if (p.mpi_komi == 0 && p.net_komi.protocol == "KOMI")
                o += "# @ network.KOMI = " + p.net_komi.network_type + net_tail(p.net_komi) + "\n";
        }
    }
    // A step that restarts from a checkpoint needs these lines even with checkpoint at 0. The flag
    // set here leads save_to_fd to give a saved job file execute permission.
    if (!pvm && (p.checkpoint != 0 || is(p.restart_from_ckpt, "yes"))) {
        *ckpt = true;
        line(o, "ckpt_file", p.ckpt_file);
        line(o, "ckpt_dir", p.ckpt_dir);
        line(o, "ckpt_execute_dir", p.ckpt_execute_dir);
        line(o, "ckpt_time_limit", p.ckpt_time_limit);
    }
    // Codes 1, 2 and 3 stand for Y, M and N; 0 means not chosen and writes nothing. The reader's
    // KW_LARGE_PAGE case uses the same numbers.
    static const char *lp[] = {"", "Y", "M", "N"};
    if (p.large_page >= 1 && p.large_page <= 3) line(o, "large_page", lp[p.large_page]);
    line(o, "bulkxfer", p.bulkxfer);
    line(o, "rset", p.rset);
    // The three groups share one numbering: memory has 0 to 2, sni 3 to 5, allocation 6 and 7, and
    // -1 means unset. It is the numbering that Reader::mcm passes to bld_set_mcm. Memory 1, sni 3
    // and allocation 7 give " mcm_mem_pref mcm_sni_req mcm_accumulate"; each name brings its own
    // leading blank.
    if (is(p.rset, "rset_mcm_affinity") &&
        (p.mcm_memory != -1 || p.mcm_sni != -1 || p.mcm_allocation != -1)) {
        o += "# @ mcm_affinity_options =";
        static const char *mem[] = {" mcm_mem_req", " mcm_mem_pref", " mcm_mem_none"};
        static const char *sni[] = {" mcm_sni_req", " mcm_sni_pref", " mcm_sni_none"};
        if (p.mcm_memory >= 0 && p.mcm_memory <= 2) o += mem[p.mcm_memory];
        if (p.mcm_sni >= 3 && p.mcm_sni <= 5) o += sni[p.mcm_sni - 3];
        if (p.mcm_allocation == 6) o += " mcm_distribute";
        if (p.mcm_allocation == 7) o += " mcm_accumulate";
        o += "\n";
    }
    // The queue statement closes the step, so it has to come last: on reading, the statements
    // after it belong to the next step.
    o += "# @ queue\n\n";
}

// Writes the whole text even if write takes it in pieces. A call interrupted by a signal is
// repeated; any other error, and also a write of zero bytes, ends in false with part of the text
// possibly written. An empty text succeeds at once.
bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The mask can be read just by setting it, so it is replaced for a moment and put back straight
// away.
mode_t current_umask() {
    mode_t m = umask(022);
    umask(m);
    return m;
}

// Writes the job to an open descriptor (closed here); on any failure the file is removed.
int save_to_fd(int fd, const char *file, int quiet, bool widen) {
    bld_ensure_first();
    // This reports the problem but does not stop the writing. found_errors is what counts later:
    // cmdBuildJob looks at it right after this call, and cmdSaveJob at the next save.
    if (is(First_Proc->restart_from_ckpt, "yes") && First_Proc->ckpt_file.empty()) {
        bld_dialog(1, "error",
                   bld_catalog(33, 262, "2539-182 When %1$s is specified, %2$s must also be specified.",
                               "Restart From Ckpt", "Ckpt File"),
                   223);
        found_errors = 1;
    }
    bool ckpt = false;
    std::string text = bld_job_text(&ckpt);
    bool ok = write_all(fd, text);
    // With a mask of 022 the file becomes 0755. This uses the descriptor and so must come before
    // the close. The temporary files of cmdBuildJob come with widen false and keep the permissions
    // they were created with.
    if (ok && ckpt && widen) ok = fchmod(fd, 0777 & ~current_umask()) == 0;
    // Some file systems report a failed write not before the close, so its result counts as well.
    // After any failure the file is removed, and no half-written job is left to be submitted.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(file);
        bld_dialog(1, "error", bld_catalog(1, 290, "2539-102 Unable to write to file %1$s.", file), 0);
        return -1;
    }
    if (!quiet) xzelva_dprintf(LOG, 33, 102, "File %s was written.\n", file);
    return 0;
}

// Travels with one submission from cmdSubmit to submit_ended. The TkCompletion must stay the first
// member: cmdSubmit hands out its address, and submit_ended casts the pointer it receives to the
// whole record.
struct SubmitDone {
    TkCompletion c;
    std::string file;
    bool builder;
};

// Runs when a submission has ended. A file written by the builder was temporary and is removed;
// one named by the user stays. The record from cmdSubmit is freed here. The job list is refreshed
// when the last pending submission is done, so several in a row cause one refresh.
void submit_ended(XtPointer data, XtIntervalId *) {
    auto *d = static_cast<SubmitDone *>(data);
    if (d->builder) unlink(d->file.c_str());
    delete d;
    if (--cmd_Pending_Submits == 0 && toplevel) JobRefreshNow();
}

// Runs when the user declines to submit a job with errors: the temporary file is removed, and so
// is the copy of its name that cmdBuildJob made for this callback.
void declined_submit(Widget, XtPointer name, XtPointer) {
    char *n = static_cast<char *>(name);
    unlink(n);
    free(n);
}

}  // namespace

// Composes the requirements statement from its twelve fields. They go over as a plain array, so
// their position is what identifies them; the order must stay the same as in bld_preferences.
std::string bld_requirements(const BldProc &p) {
    const std::string f[] = {p.req_arch,         p.req_opsys,        p.req_disk,         p.req_memory,
                             p.req_large_memory, p.req_total_memory, p.req_machine,      p.req_feature,
                             p.req_pool,         p.req_version,      p.req_connectivity, p.req_other};
    return req_assemble(f, true);
}

std::string bld_preferences(const BldProc &p) {
    const std::string f[] = {p.prf_arch,         p.prf_opsys,        p.prf_disk,         p.prf_memory,
                             p.prf_large_memory, p.prf_total_memory, p.prf_machine,      p.prf_feature,
                             p.prf_pool,         p.prf_version,      p.prf_connectivity, p.prf_other};
    return req_assemble(f, false);
}

// Builds the complete job file: the values that belong to the whole job, a block for each step,
// then the script. The job values are taken from First_Proc alone. Composing also updates the
// records, since requirements, preferences and submit_host are stored back into each step before
// it is written. ckpt_lines may be null when the caller does not need the flag.
std::string bld_job_text(bool *ckpt_lines) {
    bld_ensure_first();
    bool ck = false;
    std::string o = "#!/bin/sh\n";
    line(o, "job_name", First_Proc->job_name);
    line(o, "cluster_list", First_Proc->cluster_list);
    // For a user id without a passwd entry the three fields below are not renewed, and the file is
    // written with whatever the records already hold.
    bool known = getpwuid(getuid()) != nullptr;
    if (!known) xzelva_dprintf(0x1, 0, 0, "Cannot find your userid in /etc/passwd.\n");
    std::string host = ZvConfig::localHostName().c_str();
    for (BldProc *p = First_Proc; p; p = p->next) {
        if (known) {
            p->requirements = bld_requirements(*p);
            p->preferences = bld_preferences(*p);
            p->submit_host = host;
        }
        step_block(o, *p, &ck);
    }
    o += "\n";
    // The script lines carry their own line ends, as cmdGetScript keeps them, so they are joined
    // without adding any.
    for (const auto &l : First_Proc->script) o += l;
    if (ckpt_lines) *ckpt_lines = ck;
    return o;
}

// Writes the job to a named file; 0 means written. After errors and with prompting on, it asks
// first and returns -1 while the question is open, and the saving is then done by really_save.
// With prompting off it saves without asking.
int cmdSaveJob(const char *file, int quiet) {
    if (!quiet && found_errors) {
        // Cleared before the question is put, because both ways of going on call this function
        // again with quiet still 0; with the flag left set they would ask again without end.
        found_errors = 0;
        if (app_data.prompt) {
            if (job_build_window)
                tkQuestionDialogue(
                    job_build_window, "verify", bld_catalog(34, 64, "Continue Save").c_str(),
                    bld_catalog(34, 38,
                                "Errors occurred during creation of cmd file.  Do you really "
                                "want to save it?")
                        .c_str(),
                    really_save, strdup(file), [](Widget, XtPointer n, XtPointer) { free(n); }, nullptr);
            else if (bld_auto_answer)
                return cmdSaveJob(file, quiet);
            return -1;
        }
    }
    // An existing file is emptied and keeps its permissions; a new one gets 0666 less the umask.
    // save_to_fd takes over the descriptor and closes it.
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Kept at once, since the calls that compose and show the message may change errno.
        int e = errno;
        bld_dialog(1, "error",
                   bld_catalog(1, 289, "2539-101 Open failed for file %1$s, errno = %2$d.", file, e), 0);
        return -1;
    }
    return save_to_fd(fd, file, quiet, true);
}

// Runs when the user wants to save in spite of errors. The name is the strdup copy from cmdSaveJob
// and is freed after use.
void really_save(Widget, XtPointer name, XtPointer) {
    char *n = static_cast<char *>(name);
    cmdSaveJob(n, 0);
    free(n);
}

// Creates an empty temporary file in TMPDIR, or in /tmp when that variable is unset or empty, and
// returns its name with the open descriptor in fd. On failure fd is negative and the name is
// empty.
std::string bld_temp_file(int *fd) {
    const char *dir = getenv("TMPDIR");
    std::string t = std::string(dir && *dir ? dir : "/tmp") + "/xzelva_job.XXXXXX";
    // mkostemp writes the real name over the six X characters, so it needs a writable,
    // null-terminated buffer and not the string itself.
    std::vector<char> b(t.begin(), t.end());
    b.push_back('\0');
    *fd = mkostemp(b.data(), O_CLOEXEC);
    return *fd < 0 ? std::string() : std::string(b.data());
}

// Submits the job being built by way of a temporary file. On the way to cmdSubmit the file is left
// for submit_ended to remove, because zvsubmit still has to read it; where the submission is
// declined it is removed at once.
void cmdBuildJob() {
    int fd = -1;
    std::string name = bld_temp_file(&fd);
    if (fd < 0) {
        int e = errno;
        bld_dialog(1, "error",
                   bld_catalog(1, 289, "2539-101 Open failed for file %1$s, errno = %2$d.", "TMPDIR", e), 0);
        return;
    }
    // save_to_fd has already closed and removed the file and told the user if this fails. Its own
    // checks may also set found_errors, so the flag is tested after the call and not before.
    if (save_to_fd(fd, name.c_str(), 1, false) != 0) return;
    if (!found_errors) {
        cmdSubmit(name.c_str(), 1, 1);
        return;
    }
    found_errors = 0;
    if (job_build_window) {
        // The answer arrives after this function has returned and name is gone, so the callbacks
        // get copies on the heap. Each answer has a copy of its own and frees the one it was
        // given.
        tkQuestionDialogue(job_build_window, "verify", bld_catalog(34, 63, "Continue Submit").c_str(),
                           bld_catalog(34, 37,
                                       "Errors occurred during creation of cmd file.  Continue submit with "
                                       "errors?")
                               .c_str(),
                           bldReallySubmit, strdup(name.c_str()), declined_submit, strdup(name.c_str()));
        return;
    }
    if (bld_auto_answer)
        cmdSubmit(name.c_str(), 1, 1);
    else
        unlink(name.c_str());
}

// Runs when the user submits in spite of errors. cmdSubmit copies the file name into its record,
// so n can be freed as soon as it returns.
void bldReallySubmit(Widget, XtPointer name, XtPointer) {
    char *n = static_cast<char *>(name);
    cmdSubmit(n, 1, 1);
    free(n);
}

// Starts zvsubmit on a file and returns without waiting; the result comes back through
// submit_ended. from_builder marks the file as temporary, to be removed afterwards. The cluster
// choice travels as a change of the environment and not as an argument.
void cmdSubmit(const char *file, int quiet, int from_builder, const char *cluster) {
    if (!quiet) xzelva_dprintf(LOG, 33, 99, "Submitting %1$s\n", file);
    bld_ensure_first();
    TkEnvChange change;
    // The job's own cluster list governs a builder file; a chosen cluster a Submit-window one.
    if (from_builder && !First_Proc->cluster_list.empty()) change.unset.push_back("ZV_CLUSTER_LIST");
    if (cluster && *cluster) change.set.push_back(std::string("ZV_CLUSTER_LIST=") + cluster);
    auto *d = new SubmitDone{{submit_ended}, file, from_builder != 0};
    // Counted before the command is started, so that the decrement in submit_ended always has its
    // matching increment.
    ++cmd_Pending_Submits;
    tkSystemEnv({"zvsubmit", file}, &d->c, change);
}

// Handles events until no submission is pending. The events have to be processed here because
// submit_ended, which lowers the count, is an Xt callback and could not run while this function
// blocked. Without an application context it returns at once.
void bld_wait_submissions() {
    while (cmd_Pending_Submits > 0 && AppContext) XtAppProcessEvent(AppContext, XtIMAll);
}

// ---- the reader ----

namespace {

// Two sorted views of the one keyword table: by the native names and by the NQS names. They hold
// pointers into the table and not copies.
std::vector<const KeytabEntry *> Torvane_Keywords, Nqs_Keywords;

void build_indexes() {
    // The indexes are built once and used by all later readings.
    if (!Torvane_Keywords.empty()) return;
    for (int i = 0; i < TORVANE_KEYTAB_SIZE; ++i) {
        if (keytab[i].name) Torvane_Keywords.push_back(&keytab[i]);
        if (keytab[i].nqs_name) Nqs_Keywords.push_back(&keytab[i]);
    }
    // find_kw searches by halves with strcmp, so the sort must use the same comparison; with
    // another order, existing keywords would be missed.
    std::sort(Torvane_Keywords.begin(), Torvane_Keywords.end(),
              [](const KeytabEntry *a, const KeytabEntry *b) { return strcmp(a->name, b->name) < 0; });
    std::sort(Nqs_Keywords.begin(), Nqs_Keywords.end(), [](const KeytabEntry *a, const KeytabEntry *b) {
        return strcmp(a->nqs_name, b->nqs_name) < 0;
    });
}

// Finds a keyword in one of the two indexes, or gives nullptr. nqs must fit the index, as it
// selects the name that is compared. The match is exact and heeds case, so build_restore turns
// native keywords to lower case first.
const KeytabEntry *find_kw(const std::vector<const KeytabEntry *> &index, bool nqs, const char *kw) {
    auto it = std::lower_bound(index.begin(), index.end(), kw, [nqs](const KeytabEntry *e, const char *k) {
        return strcmp(nqs ? e->nqs_name : e->name, k) < 0;
    });
    // lower_bound gives the first entry not less than the keyword, which may be a different one or
    // the end; both count as not found.
    if (it == index.end() || strcmp(nqs ? (*it)->nqs_name : (*it)->name, kw) != 0) return nullptr;
    return *it;
}

// A choice statement: the toggle whose name the pattern makes of the value, or -1.
int choice_of(const char *pattern, const std::string &value, std::initializer_list<const char *> toggles) {
    // For "Notify_" and the value "error" the text sought is "Notify_error", which matches
    // "Notify_Error" without regard to case and gives 2, its position in the list. These positions
    // are the codes handed to the cmdSet functions, so the order of a list must not be changed
    // alone.
    std::string want = std::string(pattern) + value;
    int k = 0;
    for (const char *t : toggles) {
        if (strcasecmp(t, want.c_str()) == 0) return k;
        ++k;
    }
    return -1;
}

void unsupported_by_scheduler(const char *kw) {
    xzelva_dprintf(
        LOG, 33, 234,
        "2539-155  The %1$s keyword from your input file is not supported by the %2$s scheduler.  It "
        "is ignored.\n",
        kw, config_info.scheduler_type.c_str());
}

// The configuration names a local cluster just when several are in use; the cluster file
// statements are taken in that case alone.
bool multicluster() { return !config_info.local_cluster.empty(); }

// The state of one reading of a job file. build_restore hands it the statements one by one in file
// order, and it passes their values to the current step, BuilderProcs. Some results depend on what
// came earlier, for example the node model after total_tasks.
struct Reader {
    const char *file;
    int mode;
    // Stays 1 up to the first queue statement that is acted on and is 0 from then on. The job name
    // and the cluster list are accepted just while it is 1, since bld_job_text writes them from
    // the first step.
    int widgets = 1;
    bool total_tasks_seen = false;

    // The node model that goes with a minimum node count: 0 under the default scheduler, else 2
    // once total_tasks has been read and 1 before that.
    int node_model_min() const { return default_scheduler() ? 0 : total_tasks_seen ? 2 : 1; }
    int node_model_max() const { return default_scheduler() ? 0 : 1; }

    void not_supported(const char *kw) {
        xzelva_dprintf(LOG, 33, 222,
                       "2539-143 The \"%1$s\" keyword in %2$s is not supported by the job builder.\n", kw,
                       file);
    }

    // Takes a requirements statement in one of three ways. Kind 0 is taken apart into the window's
    // fields, kind 4 is kept as the text the user wrote, and anything else, including a line that
    // does not parse, is reported and ignored. Two or more adapters rule the line out whatever its
    // kind, so this is tested first.
    void requirements(const std::string &v) {
        Expr *e = scan(v.c_str());
        int kind = e ? display_requirements(e) : -1;
        if (e && found_adapter >= 2) {
            xzelva_dprintf(LOG, 33, 215,
                           "2539-136  Adapter can only occur once in a valid Requirements line.  The "
                           "\"Requirements\" line is ignored.\n");
        } else if (kind == 0) {
            // An adapter among the fields becomes the step's network statement.
            build_parse_requirements(e, 1, widgets);
            // Remembers the first step concerned, since BuilderProcs will have moved on by the
            // time build_restore puts the question.
            if (conv_tfs_user && !tfs_step) tfs_step = BuilderProcs;
        } else if (kind == 4) {
            if (found_adapter == 1 && a_protocol_set())
                xzelva_dprintf(
                    LOG, 33, 232,
                    "XEMSG153  The \"Requirements\" line is ignored because there is already a network "
                    "keyword in the job cmd file.\n");
            else
                cmdSetRequirement(v.c_str());
        } else {
            xzelva_dprintf(LOG, 33, 214,
                           "2539-135  \"Requirements\" line in %1$s is not valid. It is ignored.\n", file);
        }
        // The tree from scan belongs to this function, and whichever branch ran it is released
        // here; scan gives null for a line it cannot read.
        if (e) free_expr(e);
    }

    // Works like requirements, except that a single adapter is already enough to have the line
    // ignored, and the fields filled are those of the preferences.
    void preferences(const std::string &v) {
        Expr *e = scan(v.c_str());
        int kind = e ? display_requirements(e, 0) : -1;
        if (e && found_adapter > 0)
            xzelva_dprintf(
                LOG, 33, 216,
                "2539-137  The \"Preference\" line in %1$s is ignored because Adapter Preferences are "
                "not valid.\n",
                file);
        else if (kind == 0)
            build_parse_requirements(e, 0, widgets);
        else if (kind == 4)
            cmdSetPreference(v.c_str());
        else
            xzelva_dprintf(LOG, 33, 217,
                           "2539-138  \"Preferences\" line in %1$s is not valid. It is ignored.\n", file);
        if (e) free_expr(e);
    }

    // Tells whether the current step already has an MPI or KOMI network statement; the PVM one
    // does not count.
    static bool a_protocol_set() {
        const BldProc &p = *BuilderProcs;
        return !p.net_mpi.protocol.empty() || !p.net_komi.protocol.empty();
    }

    void network(int code, const std::string &v) {
        // An adapter requirement that was turned into a network statement takes precedence over
        // the network statements that follow it.
        if (conv_adapter) {
            xzelva_dprintf(LOG, 33, 237,
                           "2539-158  The network statement in your input file is ignored because an Adapter "
                           "Requirement was converted to a network statement.\n");
            return;
        }
        if (code == KW_NETWORK_KOMI) {
            build_set_network(1, v.c_str(), "file", widgets);
        } else if (code == NETWORK_PVM) {
            build_set_network(3, v.c_str(), "file", widgets);
        } else {
            // MPI_KOMI uses the same settings as MPI, slot 0; the flag is what makes step_block
            // write network.MPI_KOMI instead of network.MPI.
            if (code == KW_NETWORK_MPI_KOMI) cmdSetNetMPI_KOMI(1);
            build_set_network(0, v.c_str(), "file", widgets);
        }
    }

    // Takes the first option of each of the three groups and reports later ones of the same group.
    // For "mcm_mem_req mcm_mem_pref mcm_accumulate" the first word is option 0 in group 0, the
    // second is option 1 in the same group and is ignored, and the third is option 7 in group 2
    // and is set. Words that are not option names are passed over without a message.
    void mcm(const std::string &v) {
        std::string accepted[3];
        for (const auto &w : req_words(v)) {
            static const char *names[] = {"mcm_mem_req",  "mcm_mem_pref", "mcm_mem_none",   "mcm_sni_req",
                                          "mcm_sni_pref", "mcm_sni_none", "mcm_distribute", "mcm_accumulate"};
            int opt = -1;
            for (int k = 0; k < 8; ++k)
                if (strcasecmp(w.c_str(), names[k]) == 0) opt = k;
            if (opt < 0) continue;
            int group = opt < 3 ? 0 : opt < 6 ? 1 : 2;
            if (!accepted[group].empty()) {
                xzelva_dprintf(
                    LOG, 33, 316,
                    "The mcm affinity option %1$s is ignored because it cannot be used with the option "
                    "%2$s.\n",
                    w.c_str(), accepted[group].c_str());
                continue;
            }
            accepted[group] = w;
            bld_set_mcm(opt);
        }
    }

    // The PVM network statement, which the keyword table does not hold.
    static constexpr int NETWORK_PVM = -2;
    // The step whose Adapter "tfs_user" requirement waits for the user's choice.
    BldProc *tfs_step = nullptr;

    // Applies one statement to the current step. e is null for a keyword the table lacks; such a
    // statement ends in the default branch with a message, apart from the PVM network. more tells
    // whether further statements follow, which matters for queue alone.
    void statement(const KeytabEntry *e, const char *kw, const std::string &v, bool more) {
        BldProc &p = *BuilderProcs;
        const char *t = v.c_str();
        if (!e && strcmp(kw, "network.pvm") == 0) {
            network(NETWORK_PVM, v);
            return;
        }
        // -1 stands for no table entry, so it must not be the code of any keyword handled here.
        switch (e ? e->code : -1) {
            case KW_EXECUTABLE:
                cmdSetExecutable(t);
                break;
            case KW_ARGUMENTS:
                cmdSetParameters(t);
                break;
            case KW_INPUT:
                cmdSetStdin(t);
                break;
            case KW_OUTPUT:
                cmdSetStdout(t);
                break;
            case KW_ERROR:
                cmdSetStderr(t);
                break;
            case KW_INITIALDIR:
                cmdSetWorkdir(t);
                break;
            case KW_NOTIFY_USER:
                cmdSetNotifyUser(t);
                break;
            case KW_NOTIFICATION: {
                int k = choice_of(
                    "Notify_", v,
                    {"Notify_Always", "Notify_Complete", "Notify_Error", "Notify_Never", "Notify_Start"});
                if (k < 0) {
                    xzelva_dprintf(LOG, 33, 211,
                                   "2539-132  %1$s is not a valid notification option. It is ignored.\n", t);
                    // An unknown value ends as 1, complete, which is also what bld_clear_step
                    // gives a cleared step.
                    k = 1;
                }
                cmdSetNotification(k);
                break;
            }
            case KW_CHECKPOINT: {
                int k =
                    choice_of("Checkpoint_", v, {"Checkpoint_no", "Checkpoint_yes", "Checkpoint_interval"});
                // Two older words are translated: user_initiated to yes and system_initiated to
                // interval. Any other unknown value turns checkpointing off.
                if (k < 0) {
                    if (is(v, "user_initiated")) {
                        xzelva_dprintf(LOG, 33, 281, "checkpoint = user_initiated is translated to yes.\n");
                        k = 1;
                    } else if (is(v, "system_initiated")) {
                        xzelva_dprintf(LOG, 33, 282,
                                       "checkpoint = system_initiated is translated to interval.\n");
                        k = 2;
                    } else {
                        xzelva_dprintf(LOG, 33, 212,
                                       "2539-133  %1$s is not a valid checkpoint option. It is ignored.\n",
                                       t);
                        k = 0;
                    }
                }
                cmdSetCheckpoint(k);
                break;
            }
            case KW_ENVIRONMENT:
                cmdSetEnvironment(t);
                break;
            case KW_JOB_NAME:
                if (widgets) cmdSetJobName(t);
                break;
            case KW_SHELL:
                cmdSetShell(t);
                break;
            case KW_STARTDATE: {
                size_t b = v.find(' ');
                if (b == std::string::npos) break;
                // The part with a colon is the time, so both orders are read: "10:30" in front
                // makes the rest the date, and a first part without a colon is itself the date.
                std::string first = v.substr(0, b), rest = v.substr(b + 1);
                bool date_first = first.find(':') == std::string::npos;
                cmdSetStartDate((date_first ? first : rest).c_str());
                cmdSetStartTime((date_first ? rest : first).c_str());
                break;
            }
            case KW_USER_PRIORITY:
                cmdSetPriority(t);
                break;
            case KW_CLASS:
                cmdSetClass(t);
                break;
            case KW_REQUIREMENTS:
                requirements(v);
                break;
            case KW_PREFERENCES:
                preferences(v);
                break;
            case KW_QUEUE:
                // In mode 1 just the first step is wanted, so its queue statement ends the reading
                // and leaves the list of steps as it is.
                if (mode == 1) {
                    stop = true;
                    break;
                }
                widgets = 0;
                // A new step is made just when more statements follow. Otherwise the queue
                // statement that ends the last step would leave an empty step behind it.
                if (more) {
                    ++Total_Num_Steps;
                    BldProc *n = create_next_proc(BuilderProcs);
                    BuilderProcs->next = n;
                    BuilderProcs = n;
                }
                break;
            // Accepted without effect and, unlike the default branch, without a message.
            case 28:
                break;
            case KW_RESTART: {
                int k = choice_of("Restart_", v, {"Restart_no", "Restart_yes"});
                if (k < 0) {
                    xzelva_dprintf(LOG, 33, 213,
                                   "2539-134  %1$s is not a valid Restart option. It is ignored.\n", t);
                    k = 0;
                }
                cmdSetRestart(k);
                break;
            }
            case KW_IMAGE_SIZE:
                cmdSetImageSize(t);
                break;
            case KW_CPU_LIMIT:
                cmdSetCpuLimit(t);
                break;
            case KW_DATA_LIMIT:
                cmdSetDataLimit(t);
                break;
            case KW_CORE_LIMIT:
                cmdSetCoreLimit(t);
                break;
            case KW_FILE_LIMIT:
                cmdSetFileLimit(t);
                break;
            case KW_STACK_LIMIT:
                cmdSetStackLimit(t);
                break;
            case KW_RSS_LIMIT:
                cmdSetRssLimit(t);
                break;
            case KW_HOLD: {
                // Stored in lower case however it was written; the same is done for node_usage,
                // bulkxfer and env_copy.
                std::string l = lower(v);
                if (l == "user" || l == "system" || l == "usersys")
                    cmdSetHold(l.c_str());
                else
                    xzelva_dprintf(LOG, 33, 207, "2539-099 Hold, %1$s, is not valid.  It is ignored.\n", t);
                break;
            }
            case KW_ACCOUNT_NO:
                cmdSetAccountNo(t);
                break;
            case KW_COMMENT:
                cmdSetComment(t);
                break;
            case KW_MIN_PROCESSORS:
                cmdSetMinProc(t);
                cmdSetNodeModel(node_model_min());
                // The processor count is also taken as the node count, so a file with
                // min_processors shows up in the node fields. For a parallel step the writer then
                // gives it out as a node statement.
                cmdSetMinNode(t);
                break;
            case KW_MAX_PROCESSORS:
                cmdSetMaxProc(t);
                cmdSetNodeModel(node_model_max());
                cmdSetMaxNode(t);
                break;
            case KW_JOB_TYPE: {
                int k = choice_of("JobType_", v, {"JobType_Serial", "JobType_Parallel"});
                if (k < 0) {
                    xzelva_dprintf(LOG, 33, 218,
                                   "2539-139  %1$s is not a valid job type option. It is ignored.\n", t);
                    // An unknown type keeps the one the step has. Just serial, 0, and parallel, 1,
                    // are known here, so type 2 cannot be chosen by this statement.
                    k = p.job_type_code;
                }
                cmdSetJobType(k);
                if (k == 0 && conv_adapter)
                    xzelva_dprintf(0x20000, 0, 0, "job_type=serial, network is ignored\n");
                break;
            }
            case KW_STEP_NAME:
                cmdSetStepName(t);
                break;
            case KW_DEPENDENCY:
                cmdSetDependency(t);
                break;
            case KW_PARALLEL_PATH:
                cmdSetParPath(t);
                break;
            case KW_JOB_CPU_LIMIT:
                cmdSetJobCPULimit(t);
                break;
            case KW_GROUP: {
                // The Group list is the configuration's groups (the window's combo box).
                bool listed = false;
                for (const auto &g : builder_info.groups) listed = listed || g == v;
                // This is a warning and nothing more: the group is stored in any case. It is given
                // while the first step is read and a builder window exists.
                if (widgets && job_build_window && !listed)
                    xzelva_dprintf(
                        LOG, 33, 303,
                        "2539-109 %1$s is not a configured %2$s name. Verify the %2$s statement before "
                        "submitting the job.\n",
                        t, kw);
                cmdSetGroup(t);
                break;
            }
            case KW_NUMBER:
                cmdSetNumber(t);
                break;
            case KW_WALL_CLOCK_LIMIT:
                cmdSetWallClockLimit(t);
                break;
            case KW_NETWORK_KOMI:
            case KW_NETWORK_MPI:
            case KW_NETWORK_MPI_KOMI:
                network(e->code, v);
                break;
            case KW_NODE: {
                // "2,4" sets both ends, "3" sets the minimum alone and ",4" the maximum alone. An
                // end that is missing or empty leaves its node count untouched.
                size_t c = v.find(',');
                std::string mn = v.substr(0, c), mx = c == std::string::npos ? "" : v.substr(c + 1);
                if (!mn.empty()) {
                    cmdSetNodeModel(node_model_min());
                    cmdSetMinNode(mn.c_str());
                }
                if (c != std::string::npos && !mx.empty()) {
                    cmdSetNodeModel(node_model_max());
                    cmdSetMaxNode(mx.c_str());
                }
                break;
            }
            case KW_NODE_USAGE: {
                std::string l = lower(v);
                if (l == "shared" || l == "not_shared" || l == "slice_not_shared")
                    cmdSetNodeUsage(l.c_str());
                else
                    xzelva_dprintf(LOG, 33, 205, "2539-097 Node Usage, %1$s, is not valid.  It is ignored.\n",
                                   t);
                break;
            }
            case KW_TASKS_PER_NODE:
            // Shares the handling of tasks_per_node, message included.
            case 59:
                if (default_scheduler()) {
                    unsupported_by_scheduler("tasks_per_node");
                    break;
                }
                cmdSetTasksPerNode(t);
                // Model 1 is the one under which step_block writes tasks_per_node; with another
                // model the value would be kept in the record but not saved.
                cmdSetNodeModel(1);
                break;
            case KW_TOTAL_TASKS:
                if (default_scheduler()) {
                    unsupported_by_scheduler("total_tasks");
                    break;
                }
                p.total_tasks = v;
                // A step that was given blocking before keeps its model 3, under which the writer
                // puts out total_tasks as well. The other order also ends at 3, since the blocking
                // case sets it.
                if (p.blocking_kind < 1) cmdSetNodeModel(2);
                total_tasks_seen = true;
                break;
            case 61:
                xzelva_dprintf(LOG, 26, 148,
                               "%1$s: 2512-618 Version %2$s of Zelvane does not support %3$s.\n",
                               "build_restore", zv_release(), "PVM3");
                break;
            case KW_BLOCKING: {
                if (!backfill_or_gang()) {
                    unsupported_by_scheduler("blocking");
                    break;
                }
                int kind = 0;
                // Just the first character is tested, and the value is kept as text. An invalid
                // value leaves through the break below, so neither the kind nor the node model is
                // changed.
                if (!v.empty() && isdigit(static_cast<unsigned char>(v[0]))) {
                    p.blocking = v;
                    kind = 2;
                } else if (is(v, "unlimited")) {
                    kind = 3;
                } else {
                    xzelva_dprintf(LOG, 33, 260, "2539-180 Blocking, %1$s, is not valid.  It is ignored.\n",
                                   t);
                    break;
                }
                cmdSetBlocking(kind);
                cmdSetNodeModel(3);
                break;
            }
            case KW_TASK_GEOMETRY:
                if (!backfill_or_gang()) {
                    unsupported_by_scheduler("task_geometry");
                    break;
                }
                // Checked before anything is stored, with 0 meaning valid; a bad geometry leaves
                // the step and its node model as they were.
                if (build_check_geometry(BuilderProcs, t, 1) != 0) {
                    xzelva_dprintf(LOG, 33, 259,
                                   "2539-179  task_geometry, %1$s, is not valid.  It is ignored.\n", t);
                    break;
                }
                cmdSetTaskGeometry(t);
                cmdSetNodeModel(4);
                break;
            case KW_RESOURCES: {
                std::vector<std::pair<std::string, std::string>> shown;
                if (builder_info.resources.empty()) {
                    xzelva_dprintf(LOG, 33, 268,
                                   "2539-188 The consumable resource %1$s is not defined.  It is ignored.\n",
                                   t);
                } else if (build_parse_resources(t, builder_info.resources, config_info.consumable_cpus_check,
                                                 &shown) == 0) {
                    // Taken apart into the resource fields and stored as their Save composes them, so
                    // that the statement is written back in the form the window writes.
                    std::vector<ResourceField> fields;
                    // The fields follow the order of the configured resources and not that of the
                    // statement. A resource the statement does not name gets an empty value, and
                    // if a name occurs twice the last value counts.
                    for (const auto &name : builder_info.resources) {
                        fields.push_back({name, ""});
                        for (const auto &v : shown)
                            if (v.first == name) fields.back().value = v.second;
                    }
                    std::string err,
                        text = build_compose_resources(fields, config_info.consumable_cpus_check, &err);
                    // If the fields cannot be composed again, the user's own text is stored, so
                    // the statement is not lost.
                    cmdSetResources(err.empty() ? text.c_str() : t);
                } else {
                    xzelva_dprintf(LOG, 33, 263,
                                   "2539-183 The resources statement is not valid.  It is ignored.\n");
                }
                break;
            }
            case KW_RESTART_FROM_CKPT: {
                int k = choice_of("RestartCkpt_", v, {"RestartCkpt_no", "RestartCkpt_yes"});
                if (k < 0) {
                    xzelva_dprintf(LOG, 33, 283,
                                   "2539-196  %1$s is not a valid Start From Ckpt option. It is ignored.\n",
                                   t);
                    k = 0;
                }
                cmdSetRestartCkpt(k);
                break;
            }
            case KW_CKPT_DIR:
                cmdSetCkptDir(t);
                break;
            case KW_CKPT_FILE:
                cmdSetCkptFile(t);
                break;
            case KW_RESTART_ON_SAME_NODES: {
                int k = choice_of("SameNodes_", v, {"SameNodes_no", "SameNodes_yes"});
                if (k < 0) {
                    xzelva_dprintf(LOG, 33, 284,
                                   "2539-197  %1$s is not a valid Same Nodes option. It is ignored.\n", t);
                    k = 0;
                }
                cmdSetSameNodes(k);
                break;
            }
            case KW_CKPT_TIME_LIMIT:
                cmdSetCkptLimit(t);
                break;
            case KW_LARGE_PAGE: {
                std::string l = lower(v);
                // An empty value sets code 0, no choice, and is no error. Long and short forms are
                // read, but step_block writes the single letters.
                if (l.empty())
                    cmdSetLargePage(0);
                else if (l == "n" || l == "no")
                    cmdSetLargePage(3);
                else if (l == "y" || l == "yes")
                    cmdSetLargePage(1);
                else if (l == "m" || l == "mandatory")
                    cmdSetLargePage(2);
                else
                    xzelva_dprintf(LOG, 33, 300, "2539-106 Large Page, %1$s, is not valid.  It is ignored.\n",
                                   t);
                break;
            }
            case KW_BULKXFER:
                if (is(v, "yes") || is(v, "no"))
                    cmdSetBulkXfer(lower(v).c_str());
                else
                    xzelva_dprintf(LOG, 33, 309,
                                   "2539-125 %1$s is not a valid Bulk Transfer option. It is ignored.\n", t);
                break;
            case KW_ENV_COPY:
                if (is(v, "master") || is(v, "all"))
                    cmdSetCopyEnv(lower(v).c_str());
                else
                    xzelva_dprintf(LOG, 33, 310,
                                   "2539-126 %1$s is not a valid Copy Environment option. It is ignored.\n",
                                   t);
                break;
            case KW_CLUSTER_LIST:
                if (widgets) cmdSetCluster(t);
                break;
            case KW_CLUSTER_INPUT_FILE:
            case KW_CLUSTER_OUTPUT_FILE: {
                if (!multicluster()) {
                    xzelva_dprintf(LOG, 33, 315, "Only one cluster is configured.\n");
                    xzelva_dprintf(D_ALWAYS | D_NOHEADER, 0, 0, "The %1$s keyword is ignored.\n", kw);
                    break;
                }
                bool in = e->code == KW_CLUSTER_INPUT_FILE;
                std::vector<std::string> &list = in ? p.cluster_input_files : p.cluster_output_files;
                // The statement may occur several times in a step. The first goes through the
                // cmdSet function, and the later ones are appended in file order behind it.
                if (list.empty())
                    (in ? cmdSetClusterIn : cmdSetClusterOut)(t);
                else
                    list.push_back(v);
                break;
            }
            case KW_RSET: {
                std::string l = lower(v);
                // The two known names are stored in lower case; any other value is a name of the
                // user's own and keeps its spelling.
                cmdSetRset(l == "rset_mcm_affinity" || l == "rset_consumable_cpus" ? l.c_str() : t);
                break;
            }
            case KW_MCM_AFFINITY_OPTIONS:
                mcm(v);
                break;
            case KW_CKPT_EXECUTE_DIR:
                cmdSetCkptExecDir(t);
                break;
            default:
                not_supported(kw);
                break;
        }
    }
    // Set by the queue statement in mode 1 and tested by the loop in build_restore.
    bool stop = false;
};

}  // namespace

// Reports the lines with bytes of 0x80 and above, comments aside, and returns how many such bytes
// there are; a character that UTF-8 stores in two bytes counts twice. It reads the stream to its
// end and rewinds it, so the caller can go on from the start.
int nls_check_file(FILE *f) {
    int count = 0;
    while (char *l = zv_getline(f)) {
        if (ckcommentln(l)) continue;
        int n = 0;
        for (const char *c = l; *c; ++c)
            if (static_cast<unsigned char>(*c) >= 0x80) ++n;
        if (n > 0) {
            xzelva_dprintf(LOG, 33, 238,
                           "2539-159 The input file contains non-ASCII characters,\n %1$s\nThis line will be "
                           "ignored.\n",
                           l);
            count += n;
        }
    }
    rewind(f);
    return count;
}

// Collects the shell script inside a job file: the lines that neither begin with # nor are empty,
// with their line ends kept. The # test drops the job statements and the first line with the
// interpreter, which bld_job_text writes itself. A # after leading blanks does not count, so such
// a line is kept.
std::vector<std::string> cmdGetScript(const char *name, int *error) {
    std::vector<std::string> out;
    *error = 0;
    FILE *f = fopen(name, "r");
    if (!f) {
        *error = errno;
        // An empty list may also mean a file without a script; callers tell the two apart by
        // error, which is 0 on success.
        return out;
    }
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
        if (buf[0] == '#' || buf[0] == '\n') continue;
        out.emplace_back(buf, static_cast<size_t>(n));
    }
    free(buf);
    fclose(f);
    return out;
}

// Reads a job file into the step records and returns 1, or 0 if it could not be read. Mode 0 reads
// all steps and the script and ends on the first step; mode 1 reads up to the first queue
// statement into the current step and leaves the script alone.
int build_restore(const char *name, int mode) {
    build_indexes();
    FILE *f = fopen(name, "r");
    if (!f) {
        xzelva_dprintf(LOG, 33, 210, "2539-131 Cannot open file %s errno=%d.  Using built-in defaults.\n",
                       name, errno);
        return 0;
    }
    xzelva_dprintf(LOG, 33, 116, "Setting Job Builder fields from %1$s.\n", name);
    // Clears the current step, so that a field the file does not mention shows its default and not
    // a value from before.
    Build_Dialogue_Clear(nullptr, nullptr, nullptr);
    // These flags are held at 1 while the file is read, and clear_flags puts them back to 0 on
    // both ways out after this point. A new return in between must call it too.
    saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 1;
    nls_check_file(f);
    int kind = type_of_input_file(f);
    // Finding the type has consumed part of the stream, and the readers must begin at the top.
    rewind(f);
    bool nqs = kind == JcfReader::KIND_NQS;
    char **list = nqs ? read_nqs_file(f, 0) : read_torvane_file(f, kind, 0);
    fclose(f);
    auto clear_flags = [] {
        saw_XEMSG089 = saw_XEMSG181 = saw_XEMSG182 = saw_XEMSG192 = saw_XEMSG103 = saw_XINFO125 = 0;
    };
    if (!list) {
        clear_flags();
        return 0;
    }
    Reader r{name, mode};
    // The list alternates keyword and value and ends with a null. For a class statement followed
    // by queue the null is at index 4, so at i = 2 list[i + 2] is null and queue learns that
    // nothing follows. A null value is passed on as an empty text.
    for (size_t i = 0; list[i] && !r.stop; i += 2) {
        std::string kw = list[i];
        if (!nqs) kw = lower(kw);
        // The NQS reader ends its one step with our own "queue", which no NQS statement stands for.
        if (nqs && kw == "queue") continue;
        const KeytabEntry *e = find_kw(nqs ? Nqs_Keywords : Torvane_Keywords, nqs, kw.c_str());
        r.statement(e, kw.c_str(), list[i + 1] ? list[i + 1] : "", list[i + 2] != nullptr);
    }
    int rc = 1;
    if (mode == 0) {
        // Each queue statement has moved BuilderProcs on, so the record shown and its number are
        // both set back to the first step.
        BuilderProcs = First_Proc;
        Step_Num = 1;
        int err = 0;
        // The script is taken from a second reading of the file, because the list above holds
        // statements alone. It is kept in the first step, where bld_job_text looks for it.
        std::vector<std::string> script = cmdGetScript(name, &err);
        if (err) {
            xzelva_dprintf(LOG, 33, 6, "%1$s: 2512-005 Open failed for file %2$s, errno = %3$ld\n", "xzelva",
                           name, static_cast<long>(err));
            rc = 0;
        } else {
            First_Proc->script = script;
        }
    }
    // The job of an NQS file is the file itself, so it becomes the executable. widgets is still 1
    // here because the loop passes over the queue of such files.
    if (rc && nqs && r.widgets) cmdSetExecutable(name);
    free_strings(list);
    clear_flags();
    // Noted before Set_Fields runs, because afterwards conv_tfs_user can no longer be relied on.
    bool ask_tfs_user = conv_tfs_user && r.tfs_step;
    if (rc) Set_Fields();  // which clears the flags of what it shows
    // A tfs_user adapter is asked about once the whole file is read: a network statement after it
    // wins.
    if (ask_tfs_user) {
        const BldProc &t = *r.tfs_step;
        if (t.net_mpi.protocol.empty() && t.net_komi.protocol.empty()) {
            // Both flags are raised again for the question, as Set_Fields may have cleared them.
            found_adapter = conv_tfs_user = 1;
            build_confirm_tfs_user();
        } else {
            xzelva_dprintf(
                LOG, 33, 229,
                "XEMSG150  The Adapter %1$s in the \"Requirements\" line is ignored because there is "
                "already a network keyword in the job cmd file.\n",
                "tfs_user");
            conv_tfs_user = 0;
        }
    }
    return rc;
}

// Replaces the whole job by the one in the file. The name is kept after success alone, and
// bld_save_default_name then offers it for the next save.
void read_input_file(const char *name) {
    fresh_procs();
    if (!build_restore(name, 0)) {
        bld_dialog(1, "error", bld_catalog(34, 25, "Error reading input file, %1$s.", name), 109);
        return;
    }
    keep_fileid = name;
}

// ---- step operations ----

namespace {

// Asks over the builder window; without it the tests' standing answer stands.
void confirm(const char *name, const std::string &text, int help, void (*yes)()) {
    // The text is recorded whether or not a window exists, so it can be looked up in bld_dialogs
    // afterwards. With a window this returns at once and yes runs later, so a caller must not
    // count on the action being done.
    bld_dialogs.push_back(text);
    if (!job_build_window) {
        if (bld_auto_answer) yes();
        return;
    }
    tkWarningDialogue(
        job_build_window, name, bld_catalog(34, 101, "Attention").c_str(), text.c_str(),
        [](Widget, XtPointer y, XtPointer) { reinterpret_cast<void (*)()>(y)(); },
        reinterpret_cast<XtPointer>(yes), nullptr, nullptr, help);
}

// Moves what belongs to the whole job from one record to another. The writer reads script, job
// name and cluster list from First_Proc alone, so this must be called whenever another record
// becomes the first. The clearing makes the source definitely empty, which a move by itself does
// not promise.
void move_job_values(BldProc *from, BldProc *to) {
    to->script = std::move(from->script);
    to->job_name = std::move(from->job_name);
    to->cluster_list = std::move(from->cluster_list);
    from->script.clear();
    from->job_name.clear();
    from->cluster_list.clear();
}

// Deletes the current step and shows a neighbour. A job has at least one step, so deleting the
// last one left starts a fresh job instead.
void really_delete() {
    Builder_Clear();
    if (Total_Num_Steps <= 1) {
        fresh_procs();
        Set_Fields();
        return;
    }
    BldProc *gone = BuilderProcs;
    // The first step hands the job values to its successor, which is then shown as step 1. Any
    // other step gives way to the one before it: deleting step 3 of 4 shows step 2 and leaves 3
    // steps.
    if (gone == First_Proc) {
        First_Proc = gone->next;
        move_job_values(gone, First_Proc);
        BuilderProcs = First_Proc;
        Step_Num = 1;
    } else {
        BuilderProcs = gone->previous;
        --Step_Num;
    }
    --Total_Num_Steps;
    // The neighbours are joined while gone is still valid. For a first step gone->previous is
    // null, which also gives the new first step its null back link.
    if (gone->previous) gone->previous->next = gone->next;
    if (gone->next) gone->next->previous = gone->previous;
    delete gone;
    Set_Fields();
}

void new_job() {
    fresh_procs();
    Build_Dialogue_Clear(nullptr, nullptr, nullptr);
}

}  // namespace

void BuildNext(Widget, XtPointer, XtPointer) {
    bld_ensure_first();
    if (!BuilderProcs->next) {
        bld_dialog(1, "error", bld_catalog(34, 28, "This is the last step"), 0);
        return;
    }
    // press_enter comes before BuilderProcs moves, so that whatever it stores still goes to the
    // step being left. The other step operations keep the same order.
    press_enter();
    BuilderProcs = BuilderProcs->next;
    ++Step_Num;
    Set_Fields();
}

void BuildPrevious(Widget, XtPointer, XtPointer) {
    bld_ensure_first();
    if (!BuilderProcs->previous) {
        bld_dialog(1, "error", bld_catalog(34, 29, "This is the first step"), 0);
        return;
    }
    press_enter();
    BuilderProcs = BuilderProcs->previous;
    --Step_Num;
    Set_Fields();
}

void BuildLast(Widget, XtPointer, XtPointer) {
    bld_ensure_first();
    if (!BuilderProcs->next) {
        bld_dialog(3, "last_step", bld_catalog(34, 31, "This is the last step."), 146);
        return;
    }
    press_enter();
    // Step_Num is the position of BuilderProcs in the list, counted from 1, so the two are moved
    // together.
    while (BuilderProcs->next) {
        BuilderProcs = BuilderProcs->next;
        ++Step_Num;
    }
    Set_Fields();
}

// Goes to the step whose number was typed. A number outside 1 to Total_Num_Steps is refused, and
// that check is what keeps the walks below from running off the list. From step 2 to step 5 the
// first loop takes three steps forward; the second loop serves the way back.
void check_step_num(const char *text) {
    bld_ensure_first();
    int n = bld_atoix(text);
    if (n < 1 || n > Total_Num_Steps) {
        bld_dialog(1, "error", bld_catalog(34, 30, "Step Number is out of range."), 145);
        return;
    }
    press_enter();
    if (n == 1) {
        BuilderProcs = First_Proc;
        Step_Num = 1;
    }
    while (Step_Num < n) {
        BuilderProcs = BuilderProcs->next;
        ++Step_Num;
    }
    while (Step_Num > n) {
        BuilderProcs = BuilderProcs->previous;
        --Step_Num;
    }
    Set_Fields();
}

void BuildNum(Widget, XtPointer, XtPointer) {
    bld_dialog(3, "num_step", bld_catalog(34, 26, "Currently displaying Step # %1$d", Step_Num), 140);
}

// Inserts a new step behind the current one and shows it. At step 2 of 3 the new one becomes step
// 3, and the former step 3 becomes step 4.
void BuildAdd(Widget, XtPointer, XtPointer) {
    bld_ensure_first();
    press_enter();
    Builder_Clear();
    ++Step_Num;
    ++Total_Num_Steps;
    BldProc *c = BuilderProcs, *n = create_next_proc(c);
    // c->next is still the old successor here and is needed for both links, so it is overwritten
    // last.
    n->next = c->next;
    if (c->next) c->next->previous = n;
    c->next = n;
    BuilderProcs = n;
    set_toggles();
}

// Inserts a new step before all others and shows it. The choices for notification, checkpoint and
// restart are copied from the former first step; its other fields are not.
void BuildAddFirst(Widget, XtPointer, XtPointer) {
    bld_ensure_first();
    press_enter();
    Builder_Clear();
    Step_Num = 1;
    ++Total_Num_Steps;
    BldProc *old = First_Proc, *n = new BldProc;
    n->notification = old->notification;
    n->checkpoint = old->checkpoint;
    n->restart = old->restart;
    n->restart_from_ckpt = old->restart_from_ckpt;
    n->restart_on_same_nodes = old->restart_on_same_nodes;
    n->next = old;
    old->previous = n;
    // The new record is now the one that bld_job_text reads the job values from, so they have to
    // move over with the change of First_Proc.
    move_job_values(old, n);
    First_Proc = BuilderProcs = n;
    set_toggles();
}

void BuildDelete(Widget, XtPointer, XtPointer) {
    confirm("warning", bld_catalog(34, 27, "Do you really want to delete this step?"), 0, really_delete);
}

void BuildNewJob(Widget, XtPointer, XtPointer) {
    confirm("warning", bld_catalog(34, 32, "The current job will not be automatically saved. Continue?"), 155,
            new_job);
}

// Empties the current step and gives it the default choices, while its place in the list and its
// job type stay. The -1 values mean that nothing is chosen, unlike 0, which stands for a chosen
// no.
void bld_clear_step() {
    bld_ensure_first();
    // Saved first because freeProc empties the record; it is set again before the other choices.
    int type = BuilderProcs->job_type_code;
    Builder_Clear();
    freeProc(BuilderProcs);
    cmdSetJobType(type);
    cmdSetNotification(1);
    cmdSetCheckpoint(0);
    cmdSetRestart(0);
    cmdSetRestartCkpt(-1);
    cmdSetSameNodes(-1);
    cmdSetBlocking(1);
    cmdSetNodeModel(0);
}

void Build_Dialogue_Clear(Widget, XtPointer, XtPointer) { bld_clear_step(); }

// Fills the current step with the defaults that come from the surroundings: the working directory,
// the user's address, and the architecture and system of this machine.
void Build_Defaults_Record() {
    bld_ensure_first();
    cmdSetStdin("/dev/null");
    cmdSetStdout("/dev/null");
    cmdSetStderr("/dev/null");
    // With a null buffer getcwd allocates the result, which is freed below. If get_real_cwd gives
    // nothing, the plain path is used, and if there is none either, the field stays empty.
    char *cwd = getcwd(nullptr, 0);
    std::string real = get_real_cwd(cwd ? cwd : ".");
    BuilderProcs->initialdir = real.empty() ? (cwd ? cwd : "") : real;
    free(cwd);
    std::string nu = std::string(MyUserName) + "@" + ZvConfig::localHostName().c_str();
    cmdSetNotifyUser(nu.c_str());
    std::string arch, opsys;
    bld_platform(arch, opsys);
    cmdSetReqArchitecture(arch.c_str());
    cmdSetReqOpSys(opsys.c_str());
    if (!builder_info.default_class.empty()) cmdSetClass(builder_info.default_class.c_str());
    cmdSetNotification(1);
    cmdSetCheckpoint(0);
    cmdSetRestart(0);
    cmdSetRestartCkpt(-1);
    cmdSetSameNodes(-1);
    cmdSetNodeModel(0);
    cmdSetBulkXfer("");
}

// Proposes a file name for saving: the name last used, else one made from the executable, else
// nothing. Parallel steps, type 1, get no name from their executable.
std::string bld_save_default_name(const char *executable_field) {
    if (!keep_fileid.empty()) return keep_fileid;
    bld_ensure_first();
    if (BuilderProcs->job_type_code != 1 && executable_field && *executable_field) {
        // In the current directory: beside a program in /bin the file would be written into /bin.
        std::string e = executable_field;
        while (e.size() > 1 && e.back() == '/') e.pop_back();
        // "/bin/ls" gives "ls.cmd", and "/usr/bin/" gives "bin.cmd" once its slash is cut. For "/"
        // alone nothing is left after the slash, and no name is proposed.
        size_t slash = e.rfind('/');
        std::string base = slash == std::string::npos ? e : e.substr(slash + 1);
        if (!base.empty() && base != "/") return base + ".cmd";
    }
    return "";
}

// Saves to name, asking first if the file exists. Returns 1 if the question was put and 0 if the
// save was tried directly; the outcome of the save itself is not reported.
int check_for_file(const char *name) {
    keep_fileid = name;
    if (access(name, F_OK) == 0) {
        // confirm takes a plain function pointer, so the lambda cannot capture the name. It is
        // static because the answer may come after this function has returned, when the caller's
        // string could be gone.
        static std::string pending;
        pending = name;
        confirm("attention", bld_catalog(34, 33, "Attention! File already exists.  Overwrite it?"), 0,
                [] { cmdSaveJob(pending.c_str(), 0); });
        return 1;
    }
    cmdSaveJob(name, 0);
    return 0;
}

// Cuts the last component off a path: "/u/x/a.cmd" gives "/u/x", "/a" gives "/", and a bare name,
// an empty path or a null pointer gives ".". The root is a case of its own because cutting at
// position 0 would leave an empty string.
std::string get_parent_directory(const char *path) {
    std::string p = path ? path : "";
    size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    if (s == 0) return "/";
    return p.substr(0, s);
}

// Makes the directory of path the working directory of the whole process, which relative file
// names are then resolved against. For a bare file name the directory stays as it is.
void build_chdir(const char *path) {
    std::string d = get_parent_directory(path);
    if (d != "." && chdir(d.c_str()) != 0)
        xzelva_dprintf(0x20000, 0, 0, "Cannot change directories to %s, errno = %d\n", d.c_str(), errno);
    xzelva_dprintf(0x20000, 0, 0, "Changing directories to %s\n", d.c_str());
}
