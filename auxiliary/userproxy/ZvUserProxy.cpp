#include "ZvUserProxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "jcf/zvparseM.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/job/Credential.h"
#include "model/job/Job.h"
#include "security/ZvIdentity.h"
#include "security/zvsetpenv.h"
#include "stream/FileDesc.h"
#include "stream/PipedNetFile.h"
#include "stream/ZvError.h"
#include "stream/ZvStream.h"
#include "util/zvfile.h"
#include "util/zvversion.h"

ZvUserProxy *ZvUserProxy::theZvUserProxy = nullptr;

namespace {

constexpr int kStreamVersion = 110;
// The re-parsed job travels back with this route word.
constexpr unsigned int kJobRoute = 0x8200008cu;

string dir_of(const string &path) {
    int slash = path.rfind('/');
    if (slash < 0) return string(".");
    if (slash == 0) return string("/");
    return path.substr(0, slash);
}

bool is_link(const string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file the job names may be replaced only when it is none yet or a regular file: 0, or the
// error and the kind met.
int replaceable(const string &target, mode_t &found) {
    int fd = openUserFile(target.c_str(), O_PATH | O_NOFOLLOW, 0, USER_FILE_REGULAR, &found);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return errno == ENOENT ? 0 : errno;
}

}  // namespace

ZvUserProxy::ZvUserProxy() : ZvSingleNetProcess(0) { theZvUserProxy = this; }

ZvUserProxy::~ZvUserProxy() {
    removeTmpFile();
    delete in_;
    delete out_;
    delete in_fd_;
    delete out_fd_;
    if (theZvUserProxy == this) theZvUserProxy = nullptr;
}

void ZvUserProxy::usage() {
    dprintfx(D_ALWAYS | D_NOHEADER, 0, "Usage: %s [-v] [-i|-f] [-d|-r|-w|-rw|-k] \n", base_.c_str());
    dprintfx(D_ALWAYS | D_NOHEADER, 0,
             "This binary should only ever be invoked by the Zelva_schedd daemon.\n");
    finish(2);
}

int ZvUserProxy::initialize(int argc, char **argv) {
    path_ = argv[0] ? argv[0] : "zvuserproxy";
    int slash = path_.rfind('/');
    base_ = slash >= 0 ? path_.substr(slash + 1) : path_;
    dprintf_set_command(base_.c_str());
    setsid();
    // Every file made here gets exactly the mode asked for.
    umask(0);
    if (argc < 2) usage();
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') continue;
        switch (a[1]) {
            case 'k':
                if (mode_ & (MODE_D | MODE_R | MODE_W | MODE_P)) usage();
                mode_ |= MODE_K;
                break;
            case 'd':
                if (mode_ & (MODE_W | MODE_R | MODE_K)) usage();
                mode_ |= MODE_D;
                break;
            case 'f':
                if (mode_ & MODE_I) usage();
                mode_ |= MODE_F;
                break;
            case 'i':
                if (mode_ & MODE_F) usage();
                mode_ |= MODE_I;
                break;
            case 'w':
                if (mode_ & (MODE_D | MODE_R | MODE_K)) usage();
                mode_ |= MODE_W;
                break;
            case 'r':
                if (mode_ & MODE_K) usage();
                if (strlen(a) == 3) {
                    if (a[2] != 'w' || (mode_ & MODE_D)) usage();
                    mode_ |= MODE_R | MODE_W;
                } else {
                    if (mode_ & (MODE_D | MODE_W)) usage();
                    mode_ |= MODE_R;
                }
                break;
            case 'p': {
                if (mode_ & (MODE_D | MODE_R | MODE_K)) usage();
                if (argc < 3) usage();
                dprintfx(D_FULLDEBUG, 0, "Received argv[2] %s\n", argv[2]);
                std::istringstream ws(argv[2]);
                std::string p, cwd, job, host, steps, extra;
                if (!(ws >> p >> cwd >> job >> host >> steps)) usage();
                char *end = nullptr;
                long j = strtol(job.c_str(), &end, 10);
                if (*end || j < 0 || j > 0x7fffffff) usage();
                long s = strtol(steps.c_str(), &end, 10);
                if (*end || s < 0 || s > 0x7fffffff) usage();
                submit_cwd_ = cwd.c_str();
                schedd_host_ = host.c_str();
                jobid_ = static_cast<int>(j);
                step_count_ = static_cast<int>(s);
                // The daemon appends " -w" when the arriving job has input files to receive.
                if (ws >> extra && extra == "-w") mode_ |= MODE_W;
                dprintfx(D_FULLDEBUG, 0, "Received %s %s %d %s %d\n", p.c_str(), submit_cwd_.c_str(), jobid_,
                         schedd_host_.c_str(), step_count_);
                mode_ |= MODE_P;
                break;
            }
            case 'v':
                zv_print_version(base_.c_str());
                finish(0);
            default:
                usage();
        }
    }
    if (!(mode_ & (MODE_I | MODE_F))) usage();
    return 0;
}

int ZvUserProxy::init_params() {
    // The proxy works without a configuration (a user may be unable to read it): the parser then
    // takes its defaults.
    if (ZvNetProcess::init_params() < 0)
        dprintfx(D_FULLDEBUG, 0, "%s: no configuration read.\n", base_.c_str());
    return 0;
}

int ZvUserProxy::config() {
    initStdIO();
    if (mode_ & MODE_I) {
        init_params();
        if (ZvMachineConfig *lm = ZvConfig::localMachine()) command_debug_ = lm->command_debug;
        dprintf_set_flags(dprintf_parse_flags(command_debug_.c_str()));
    } else {
        if (const char *d = getenv("ZV_COMMAND_DEBUG")) dprintf_set_flags(dprintf_parse_flags(d));
        init_params();
    }
    return 0;
}

void ZvUserProxy::initStdIO() {
    in_fd_ = new FileDesc(0);
    // Files pass the pipes whole: a read or write per chunk, not per 4 KiB.
    in_ = new ZvStream(in_fd_, NetRecordStream::DEFAULT_BUFFER, NetRecordStream::BULK_BUFFER,
                       NetRecordStream::timeout_interval, kStreamVersion);
    in_->decode();
    out_fd_ = new FileDesc(1);
    out_ = new ZvStream(out_fd_, NetRecordStream::BULK_BUFFER, NetRecordStream::DEFAULT_BUFFER,
                        NetRecordStream::timeout_interval, kStreamVersion);
    out_->encode();
}

int ZvUserProxy::set_sigs() {
    // The signal thread runs the handler, so it may take the temporary files' lock.
    registerSignal(SIGPIPE);
    registerSignal(SIGTERM);
    return 0;
}

void ZvUserProxy::handleSigterm() {
    dprintfx(D_FULLDEBUG | D_DEVODA, 0, "Received SIGTERM, exiting...\n");
    finish(15);
}

void ZvUserProxy::atExit() {
    if (theZvUserProxy) theZvUserProxy->removeTmpFile();
}

void ZvUserProxy::finish(int code) {
    removeTmpFile();
    fflush(nullptr);
    // The signal thread may still run: no destructors of statics behind it.
    _exit(code);
}

void ZvUserProxy::removeTmpFile() {
    dprintfx(D_DEVODA, 0, "Checking for temporary file to remove.\n");
    std::lock_guard<std::mutex> g(tmp_mu_);
    for (const string &t : tmp_files_) {
        dprintfx(D_DEVODA, 0, "Removing temporary file - %s.\n", t.c_str());
        unlink(t.c_str());
    }
    tmp_files_.clear();
    if (!tmp_dir_.empty()) rmdir(tmp_dir_.c_str());
    tmp_dir_ = string();
}

int ZvUserProxy::makeTemp(const string &target, mode_t mode, string &tmp_name) {
    string tmpl = dir_of(target) + "/XXXXXX";
    std::vector<char> buf(tmpl.c_str(), tmpl.c_str() + tmpl.length() + 1);
    std::lock_guard<std::mutex> g(tmp_mu_);
    int fd = mkostemp(buf.data(), O_CLOEXEC | O_NOFOLLOW);
    tmp_name = buf.data();
    if (fd < 0) return -1;
    tmp_files_.push_back(tmp_name);
    if (fchmod(fd, mode) != 0) {
        int e = errno;
        close(fd);
        unlink(tmp_name.c_str());
        tmp_files_.pop_back();
        errno = e;
        return -1;
    }
    return fd;
}

void ZvUserProxy::forgetTemp(const string &name) {
    std::lock_guard<std::mutex> g(tmp_mu_);
    for (size_t i = 0; i < tmp_files_.size(); i++)
        if (tmp_files_[i] == name) {
            tmp_files_.erase(tmp_files_.begin() + i);
            return;
        }
}

// ---- identity ----

void ZvUserProxy::becomeUser(string &message) {
    ZvMachineConfig *lm = ZvConfig::localMachine();
    string host_name = lm ? lm->name : string();
    const char *host = host_name.c_str();
    dprintfx(D_FULLDEBUG, 0, "Reading user credential from stdin.\n");
    Element *e = nullptr;
    in_->skiprecord();
    if (!Element::route_decode(*in_, e) || !e || e->sub_type() != ZV_CREDENTIAL_TYPE) {
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                     "%s is unable to read the user credential from Schedd.\n", base_.c_str());
        return;
    }
    Credential *c = static_cast<Credential *>(e);
    if (geteuid() != 0) {
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER, "%s: Unable to set uid for user on %s. %s\n",
                     base_.c_str(), host, "The program does not run as root.");
        return;
    }
    // Only a user this machine knows under the credential's name and id, never root.
    ZvIdentity::User u;
    if (c->uname.empty() || ZvIdentity::lookup(c->uname.c_str(), u, false) != 0 || u.uid == 0 ||
        static_cast<int>(u.uid) != c->uid || c->uid == 0) {
        string detail;
        Credential::errorMsg(c->uid == 0 || u.uid == 0 ? 5 : (u.name.empty() ? 1 : 2), base_.c_str(), detail);
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER, "%s: Unable to set uid for user on %s. %s\n",
                     base_.c_str(), host, detail.c_str());
        return;
    }
    int rc = c->setUserEuid();
    if (rc != 0) {
        string detail;
        Credential::errorMsg(rc, base_.c_str(), detail);
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER, "%s: Unable to set uid for user on %s. %s\n",
                     base_.c_str(), host, detail.c_str());
        return;
    }
    // The effective change was the check; the groups need root again.
    Credential::unsetUserEuid();
    rc = c->setCredentials();
    if (rc != 0) {
        string detail;
        Credential::errorMsg(rc, base_.c_str(), detail);
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER, "%s: Cannot set user credentials. %s\n", base_.c_str(),
                     detail.c_str());
        return;
    }
    string mail;
    c->mailMsg(base_.c_str(), mail);
    if (!mail.empty()) dprintfx(D_ALWAYS, 0, "%s", mail.c_str());

    std::vector<string> env_text;
    env_text.push_back("USRENVIRON:");
    if (!command_debug_.empty()) env_text.push_back(string("ZV_COMMAND_DEBUG=") + command_debug_);
    // The second copy reads the same configuration (its login environment would lose the name).
    if (const char *cfg = getenv("ZELVA_CONFIG")) env_text.push_back(string("ZELVA_CONFIG=") + cfg);
    std::vector<char *> env;
    for (string &s : env_text) env.push_back(const_cast<char *>(s.c_str()));
    env.push_back(nullptr);

    setpgid(0, getpid());
    rc = c->setGroups();
    if (rc != 0) {
        string detail;
        Credential::errorMsg(rc, base_.c_str(), detail);
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER, "%s: Unable to set groups for user on %s. %s\n",
                     base_.c_str(), host, detail.c_str());
        return;
    }
    rc = c->setProcessCredentials(256);
    if (rc != 0) {
        string detail;
        Credential::errorMsg(rc, base_.c_str(), detail);
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                     "%s: Unable to set process credentials for user on %s. %s\n", base_.c_str(), host,
                     detail.c_str());
        return;
    }

    // The very program the daemon started, not a name the user's search path could give.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    string prog = n > 0 ? string(self, static_cast<int>(n)) : path_;
    string marg;
    if ((mode_ & MODE_P)) {
        char num[64];
        snprintf(num, sizeof(num), " %d ", jobid_);
        marg = string("-p ") + submit_cwd_ + num + schedd_host_;
        snprintf(num, sizeof(num), " %d", step_count_);
        marg += num;
        if (mode_ & MODE_W) marg += " -w";
    } else if (mode_ & MODE_K) {
        marg = "-k";
    } else if ((mode_ & (MODE_R | MODE_W)) == (MODE_R | MODE_W)) {
        marg = "-rw";
    } else if (mode_ & MODE_D) {
        marg = "-d";
    } else if (mode_ & MODE_W) {
        marg = "-w";
    } else if (mode_ & MODE_R) {
        marg = "-r";
    }
    char *argv[] = {const_cast<char *>(prog.c_str()), const_cast<char *>("-f"),
                    marg.empty() ? nullptr : const_cast<char *>(marg.c_str()), nullptr};
    zvsetpenv(c->uname.c_str(), ZV_PENV_LOGIN | ZV_PENV_CLOSE, env.data(), argv);
    int err = errno;
    dprintfToBuf(message, D_ALWAYS | D_NOHEADER, "%1$s: exec of %2$s failed, errno = %3$ld (%4$s).\n",
                 base_.c_str(), prog.c_str(), static_cast<long>(err), strerror(err));
    dprintfx(D_ALWAYS, 0, "%s: %s\n", "void ZvUserProxy::becomeUser(string&)", message.c_str());
}

// ---- the dialogue ----

int ZvUserProxy::startThreads() {
    if (mode_ & MODE_I) {
        string message;
        becomeUser(message);
        dprintfx(D_ALWAYS, 0, "(DEVODA) %s: %s", "int ZvUserProxy::startThreads()", message.c_str());
        int flag = 0;
        out_->encode();
        if (!out_->route(flag) || !out_->route(message) || !out_->endofrecord(true))
            dprintfx(D_ALWAYS, 0, "%s: Unable to send not-ready-to-read flag to Schedd.\n", base_.c_str());
        finish(1);
    }

    dprintfx(D_DEVODA, 0, "(DEVODA) %s: Writing ready flag to Schedd.\n", "int ZvUserProxy::startThreads()");
    int ready = 1;
    out_->encode();
    if (!out_->route(ready) || !out_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Unable to send ready-to-read flag to Schedd.\n", base_.c_str());
        finish(4);
    }
    if (mode_ & MODE_K) {
        // Held for the step: the daemon writes nothing more, so its end (or this process's
        // SIGTERM) is what ends this one.
        char b;
        for (;;) {
            ssize_t n = read(0, &b, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        dprintfx(D_FULLDEBUG, 0, "%s: The job queue daemon's end of the pipe closed.\n", base_.c_str());
        finish(0);
    }
    string message;
    int code = 0;
    bool job_sent = false;
    if (mode_ & MODE_P) {
        code = parseUsersJCF(message);
        if (code <= 0)
            dprintfx(D_FULLDEBUG | D_DEVODA, 0, "(DEVODA) %s: parseUsersJCF failed.\n",
                     "int ZvUserProxy::startThreads()");
        // A job with input files: the same proxy receives them once the job is back.
        job_sent = code > 0 && status_ == 1 && parse_sent_;
        if (job_sent && (mode_ & MODE_W)) code = 0;
    }
    int ack = 1;
    bool run_task = code == 0 && (!(mode_ & MODE_P) || job_sent);
    if (run_task || !(mode_ & MODE_P)) {
        if (!getFileLists(message) || status_ == 0) {
            code = 8;
            run_task = false;
        }
    }
    if (run_task) {
        if ((mode_ & (MODE_R | MODE_W)) == (MODE_R | MODE_W) && !(mode_ & MODE_P)) {
            ack = localFileCopy(message);
            if (ack <= 0) code = 10;
        } else if (mode_ & MODE_R) {
            ack = writeFilesToPipe(message);
            if (ack <= 0) code = 12;
        } else if (mode_ & MODE_W) {
            ack = readFilesFromPipe(message);
            if (ack <= 0) code = 14;
        } else if (mode_ & MODE_D) {
            ack = deleteFiles(message);
            if (ack <= 0) code = 16;
        }
        if (code == 0 && job_sent) code = 1;
    }
    dprintfx(D_DEVODA, 0, "Sending acknowledgement(%d).\n", ack);
    out_->encode();
    bool wrote = status_ && out_->route(ack);
    if (ack == 0) {
        if (wrote && status_ == 1) {
            dprintfx(D_DEVODA, 0, "Sending acknowledgement message (%s).\n", message.c_str());
            if (!out_->route(message)) status_ = 0;
        } else {
            dprintfx(D_ALWAYS, 0, "%s", message.c_str());
        }
    } else if (ack < 0) {
        dprintfx(D_ALWAYS, 0, "%s", message.c_str());
    }
    if (!wrote) status_ = 0;
    if (status_ == 1) {
        if (!out_->endofrecord(true)) {
            status_ = 0;
            dprintfx(D_ALWAYS, 0, "%s: Unable to send acknowledgement to Schedd.\n", base_.c_str());
        }
    } else {
        dprintfx(D_ALWAYS, 0, "%s: Unable to send acknowledgement to Schedd.\n", base_.c_str());
    }
    finish(code);
}

// ---- file lists and transfers ----

int ZvUserProxy::getFileLists(string &message) {
    in_->decode();
    // Every read of the daemon's starts a record of its own: the rest of the last one goes.
    in_->skiprecord();
    if ((mode_ & MODE_R) && status_) {
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "Reading names of files to read.\n");
        status_ &= files_to_read_.route(*in_) ? 1 : 0;
    }
    if ((mode_ & MODE_W) && status_) {
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "Reading names of files to write.\n");
        status_ &= files_to_write_.route(*in_) ? 1 : 0;
    }
    if ((mode_ & MODE_D) && status_) {
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "Reading names of files to delete.\n");
        status_ &= files_to_delete_.route(*in_) ? 1 : 0;
    }
    if (!status_) {
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                     "%s is unable to read vector of filenames from Schedd.\n", base_.c_str());
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "(DEVODA) %s: %s", "int ZvUserProxy::getFileLists(string&)",
                 message.c_str());
        return 0;
    }
    return 1;
}

int ZvUserProxy::writeFilesToPipe(string &message) {
    int result = 1;
    for (int i = 0; i < files_to_read_.size() && result > 0; i++) {
        const string &name = files_to_read_[i];
        int flag = 1;
        FileDesc *fd = nullptr;
        // The owner's own regular file, never where a link points.
        mode_t kind = 0;
        int raw = openUserFile(name.c_str(), O_RDONLY | O_NOFOLLOW, 0, USER_FILE_REGULAR, &kind);
        if (raw < 0) {
            int e = errno;
            string t;
            dprintfToBuf(t, D_ALWAYS | D_NOHEADER,
                         "%1$s is unable to open input file %2$s, errno = %3$ld (%4$s).\n", base_.c_str(),
                         name.c_str(), static_cast<long>(e), userFileError(e, kind));
            message += t;
            flag = 0;
            result = 0;
        } else {
            fd = new FileDesc(raw);
        }
        dprintfx(D_DEVODA, 0, "Step 1: Writing ready to send flag to Schedd for file %s.\n", name.c_str());
        out_->encode();
        bool ok = out_->route(flag);
        ok = ok && out_->endofrecord(true);
        if (!ok) {
            status_ = 0;
            dprintfx(D_FULLDEBUG | D_DEVODA, 0,
                     "%s: Unable to send ready to send flag to Schedd for file %s.\n", base_.c_str(),
                     name.c_str());
            result = 0;
        }
        if (ok && result > 0) {
            dprintfx(D_DEVODA, 0, "%s: Step 3: Writing file %s.\n", base_.c_str(), name.c_str());
            PipedNetFile pf(name, fd, in_, out_);
            try {
                pf.sendFile();
            } catch (ZvError *err) {
                result = err->code() == 1 ? -1 : 0;
                if (result == 0) status_ = 0;
                err->explain(message);
                delete err;
            }
        }
        delete fd;
    }
    return result;
}

int ZvUserProxy::readFilesFromPipe(string &message) {
    static bool registered = false;
    if (!registered) registered = atexit(&ZvUserProxy::atExit) == 0;
    int result = 1;
    for (int i = 0; i < files_to_write_.size() && result > 0; i++) {
        const string &target = files_to_write_[i];
        int flag = 1;
        string tmp;
        int raw = -1;
        mode_t kind = 0;
        if (int e = replaceable(target, kind)) {
            string t;
            dprintfToBuf(
                t, D_ALWAYS | D_NOHEADER,
                "%1$s is unable to open output file %2$s (temporary for %3$s), errno = %4$ld (%5$s).\n",
                base_.c_str(), target.c_str(), target.c_str(), static_cast<long>(e), userFileError(e, kind));
            message += t;
            flag = 0;
            result = 0;
        } else {
            raw = makeTemp(target, 0700, tmp);
            if (raw < 0) {
                int e = errno;
                string t;
                dprintfToBuf(
                    t, D_ALWAYS | D_NOHEADER,
                    "%1$s is unable to open output file %2$s (temporary for %3$s), errno = %4$ld (%5$s).\n",
                    base_.c_str(), tmp.c_str(), target.c_str(), static_cast<long>(e), strerror(e));
                message += t;
                flag = 0;
                result = 0;
            } else {
                dprintfx(D_FULLDEBUG | D_DEVODA, 0, "%s: Writing file %s.\n", base_.c_str(), tmp.c_str());
            }
        }
        dprintfx(D_DEVODA, 0, "Step2: Writing ready to receive flag to Schedd for file %s.\n",
                 target.c_str());
        out_->encode();
        bool ok = out_->route(flag);
        ok = ok && out_->endofrecord(true);
        if (!ok) {
            status_ = 0;
            dprintfx(D_ALWAYS, 0, "%s: Unable to send ready to receive flag to Schedd for file %s.\n",
                     base_.c_str(), target.c_str());
            result = 0;
        }
        if (raw >= 0) {
            FileDesc fd(raw);
            bool renamed = false;
            if (ok && result > 0) {
                PipedNetFile pf(target, &fd, in_, out_);
                try {
                    in_->skiprecord();
                    pf.receiveFile();
                    if (fsync(raw) != 0 || rename(tmp.c_str(), target.c_str()) != 0) {
                        int e = errno;
                        string t;
                        dprintfToBuf(t, D_ALWAYS | D_NOHEADER,
                                     "%1$s cannot rename %2$s to %3$s. errno = %4$d.\n", base_.c_str(),
                                     tmp.c_str(), target.c_str(), e);
                        message += t;
                        result = 0;
                    } else {
                        renamed = true;
                    }
                } catch (ZvError *err) {
                    result = err->code() == 1 ? -1 : 0;
                    if (result == 0) status_ = 0;
                    err->explain(message);
                    delete err;
                }
            }
            if (renamed) {
                forgetTemp(tmp);
            } else {
                unlink(tmp.c_str());
                forgetTemp(tmp);
            }
        }
    }
    return result;
}

void ZvUserProxy::directCopy(const string &source, const string &destination) {
    dprintfx(D_FULLDEBUG | D_DEVODA, 0, "%s: Copying source file, %s, to destination file, %s.\n",
             base_.c_str(), source.c_str(), destination.c_str());
    mode_t kind = 0;
    int in = openUserFile(source.c_str(), O_RDONLY | O_NOFOLLOW, 0, USER_FILE_REGULAR, &kind);
    if (in < 0) {
        int e = errno;
        throw new ZvError(D_ALWAYS | D_NOHEADER, 1, nullptr,
                          "%1$s is unable to open input file %2$s, errno = %3$ld (%4$s).\n", base_.c_str(),
                          source.c_str(), static_cast<long>(e), userFileError(e, kind));
    }
    // Set-id bits are never carried to a copy.
    struct stat st;
    mode_t mode = fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0700;
    string tmp;
    int out = -1;
    kind = 0;
    if (int e = replaceable(destination, kind)) {
        errno = e;
    } else {
        out = makeTemp(destination, mode, tmp);
    }
    if (out < 0) {
        int e = errno;
        close(in);
        throw new ZvError(
            D_ALWAYS | D_NOHEADER, 1, nullptr,
            "%1$s is unable to open output file %2$s (temporary for %3$s), errno = %4$ld (%5$s).\n",
            base_.c_str(), tmp.empty() ? destination.c_str() : tmp.c_str(), destination.c_str(),
            static_cast<long>(e), userFileError(e, kind));
    }
    dprintfx(D_FULLDEBUG | D_DEVODA, 0, "%s: Created temporary file, %s, for initial output.\n",
             base_.c_str(), tmp.c_str());
    ZvError *error = nullptr;
    std::vector<char> buf(64 * 1024);
    lseek(in, 0, SEEK_SET);
    for (;;) {
        ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int e = errno;
            error = new ZvError(
                D_ALWAYS | D_NOHEADER, 1, nullptr,
                "%1$s encountered an error trying to read file %2$s, rc = %3$d, errno = %4$ld (%5$s).\n",
                base_.c_str(), source.c_str(), static_cast<int>(r), static_cast<long>(e), strerror(e));
            break;
        }
        if (r == 0) break;
        ssize_t w = ::write(out, buf.data(), r);
        if (w != r) {
            int e = w < 0 ? errno : ENOSPC;
            error = new ZvError(
                D_FULLDEBUG | D_DEVODA | D_NOHEADER, 1, nullptr,
                "%1$s encountered an error trying to write file %2$s (temporary for %3$s), rc = %4$d, "
                "errno = %5$ld (%6$s).\n",
                base_.c_str(), tmp.c_str(), destination.c_str(), static_cast<int>(w), static_cast<long>(e),
                strerror(e));
            break;
        }
    }
    if (!error) {
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "%s: Renaming temporary file, %s, to destination file, %s.\n",
                 base_.c_str(), tmp.c_str(), destination.c_str());
        if (fsync(out) != 0 || rename(tmp.c_str(), destination.c_str()) != 0) {
            int e = errno;
            error = new ZvError(D_ALWAYS | D_NOHEADER, 1, nullptr,
                                "%1$s cannot rename %2$s to %3$s. errno = %4$d.\n", base_.c_str(),
                                tmp.c_str(), destination.c_str(), e);
        }
    }
    if (error) unlink(tmp.c_str());
    forgetTemp(tmp);
    close(in);
    close(out);
    if (error) throw error;
}

int ZvUserProxy::localFileCopy(string &message) {
    int ns = files_to_read_.size(), nd = files_to_write_.size();
    if (ns != nd) {
        dprintfToBuf(message, D_ALWAYS | D_NOHEADER,
                     "The number of source files %d, does not match the number of destination files %d.\n",
                     ns, nd);
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "(DEVODA) %s: %s", "int ZvUserProxy::localFileCopy(string&)",
                 message.c_str());
        return 0;
    }
    int last_failed = -1;
    std::vector<bool> copied(ns, false);
    for (int i = 0; i < ns; i++) {
        if (files_to_read_[i] == files_to_write_[i]) continue;
        try {
            directCopy(files_to_read_[i], files_to_write_[i]);
            copied[i] = true;
        } catch (ZvError *err) {
            err->explain(message);
            delete err;
            last_failed = i;
        }
    }
    if (last_failed < 0) return 1;
    for (int i = 0; i < last_failed; i++)
        if (copied[i]) unlink(files_to_write_[i].c_str());
    return 0;
}

int ZvUserProxy::deleteFiles(string &message) {
    int result = 1;
    for (int i = 0; i < files_to_delete_.size(); i++) {
        const string &name = files_to_delete_[i];
        int e = 0;
        if (is_link(name))
            e = ELOOP;
        else if (unlink(name.c_str()) != 0)
            e = errno;
        if (e) {
            string t;
            dprintfToBuf(t, D_ALWAYS | D_NOHEADER, "Unlink of file %s failed, errno=%d [%s].\n", name.c_str(),
                         e, strerror(e));
            message += t;
            result = 0;
        }
    }
    return result;
}

// ---- re-parse ----

int ZvUserProxy::receiveUsersJCF(const string &name) {
    dprintfx(D_DEVODA, 0, "%s: Creating/opening temp file %s.\n", base_.c_str(), name.c_str());
    int raw;
    {
        std::lock_guard<std::mutex> g(tmp_mu_);
        raw = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (raw >= 0) tmp_files_.push_back(name);
    }
    if (raw < 0) return 0;
    FileDesc fd(raw);
    status_ = 1;
    int flag = 1;
    dprintfx(D_DEVODA, 0, "%s: Writing ready to receive flag %d to Schedd.\n", base_.c_str(), flag);
    out_->encode();
    if (!out_->route(flag) || !out_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Unable to send ready to receive flag to Schedd for file %s.\n",
                 base_.c_str(), name.c_str());
        status_ = 0;
        return 1;
    }
    PipedNetFile pf(name, &fd, in_, out_);
    try {
        in_->skiprecord();
        pf.receiveFile();
    } catch (ZvError *err) {
        dprintfx(D_FULLDEBUG | D_DEVODA, 0, "%s: Error receiving file %s. errno = %d\n", base_.c_str(),
                 name.c_str(), errno);
        delete err;
        return 1;
    }
    return 0;
}

int ZvUserProxy::parseUsersJCF(string &) {
    status_ = 1;
    parse_sent_ = false;
    // A private directory of the owner's: nobody else can put a name there.
    const char *tmpdir = getenv("TMPDIR");
    string tmpl = string(tmpdir && *tmpdir == '/' ? tmpdir : "/tmp") + "/zvjcfXXXXXX";
    std::vector<char> buf(tmpl.c_str(), tmpl.c_str() + tmpl.length() + 1);
    string name;
    {
        std::lock_guard<std::mutex> g(tmp_mu_);
        if (mkdtemp(buf.data())) {
            tmp_dir_ = buf.data();
            name = tmp_dir_ + "/job.cmd";
        }
    }
    if (!name.empty()) receiveUsersJCF(name);
    dprintfx(D_DEVODA, 0,
             "(DEVODA) parseUsersJCF: Calling zvparseM with submit_cwd %s, jobid %d, schedd_host %s, "
             "remote_submission %d\n",
             submit_cwd_.c_str(), jobid_, schedd_host_.c_str(), 1);
    Job *job = nullptr;
    ZvError *perr = nullptr;
    int rc = name.empty() ? 1
                          : zvparseM(name.c_str(), &job, nullptr, nullptr, 210, nullptr, jobid_,
                                     schedd_host_.c_str(), config_, &perr, 0, submit_cwd_.c_str(), 1);
    delete perr;
    int st = 1;
    if (rc != 0 || !job) {
        if (rc == 0) rc = 1;
        dprintfx(D_FULLDEBUG | D_DEVODA, 0,
                 "(DEVODA) parseUsersJCF: Error occurred during the parsing of the job.\n");
        st = 2;
    } else if (job->stepCount() != step_count_) {
        dprintfx(D_ALWAYS, 0,
                 "(DEVODA) parseUsersJCF: The step count %d of the new job object does not match the "
                 "original step "
                 "count %d\n",
                 job->stepCount(), step_count_);
        st = 3;
    }
    int result;
    dprintfx(D_DEVODA, 0, "%s: Writing ready to send job flag %d to Schedd.\n", base_.c_str(), st);
    out_->encode();
    if (!status_ || !out_->route(st) || !out_->endofrecord(true)) {
        dprintfx(D_ALWAYS, 0, "%s: Unable to send ready to receive flag to Schedd for job object.\n",
                 base_.c_str());
        status_ = 0;
        result = 0;
    } else {
        result = st == 3 ? 0 : rc;
    }
    if (st == 1 && status_) {
        string id = job->id();
        dprintfx(D_DEVODA, 0, "(DEVODA) Routing job object for job %s back to schedd\n", id.c_str());
        out_->encode();
        unsigned int old = out_->routeFlag();
        out_->setRouteFlag(kJobRoute);
        Element *e = job;
        bool ok = out_->route(e) && out_->endofrecord(true);
        out_->setRouteFlag(old);
        if (!ok) status_ = 0;
        result = ok ? 1 : 0;
        parse_sent_ = ok;
        dprintfx(D_DEVODA, 0, "(DEVODA) Done routing job object for job %s back to schedd\n", id.c_str());
    }
    removeTmpFile();
    return result;
}
