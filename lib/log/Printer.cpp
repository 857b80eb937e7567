#include "log/Printer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "log/dprintf.h"

namespace {
std::atomic<Printer *> g_default{nullptr};
// Held only to take a reference on the default printer or to swap it: a writer prints on its own
// reference, so a replacement never waits for the lines being written (the last reference deletes
// the printer it replaced).
std::mutex g_default_mu;
// The default printer's flags, kept beside it: a line that is off costs one load, no lock and no
// change of the signal mask.
std::atomic<unsigned long long> g_default_flags{0};
// Logging switched off by the node's master, and the flags it had.
std::atomic<bool> g_switched_off{false};
std::atomic<unsigned long long> g_kept{0};

FILE *open_append(const char *path, bool trunc) {
    // Log files are never followed through a link a local user could have placed.
    int fd =
        ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (trunc ? O_TRUNC : 0), 0644);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "a");
    if (!fp) ::close(fd);
    return fp;
}

void report_open_failure(const char *path, int err) {
    if (err == EMFILE)
        fprintf(stderr, "Out of file descriptors for log file %s. errno = %d\n", path, err);
    else
        fprintf(stderr, "Could not open DebugFile <%s>. errno = %d\n", path, err);
}
}  // namespace

string log_header(const Catalog *cat) {
    const char *fmt = "%m/%d %02H:%02M:%02S";
    if (cat) fmt = cat->text(32, 1, fmt);
    // A busy daemon writes thousands of lines a second: each thread formats the stamp once a second.
    thread_local time_t last = static_cast<time_t>(-1);
    thread_local const char *last_fmt = nullptr;
    thread_local char buf[15];  // the stamp is at most 14 characters
    time_t now = time(nullptr);
    if (now != last || fmt != last_fmt) {
        struct tm tm;
        localtime_r(&now, &tm);
        if (strftime(buf, sizeof buf, fmt, &tm) == 0) buf[0] = '\0';
        last = now;
        last_fmt = fmt;
    }
    return string(buf) + " ";
}

PrinterToFile::PrinterToFile(FILE *fp, const char *name, int flag) : name_(name), fp_(fp) {
    if (flag) lock_ = new std::mutex;
}

PrinterToFile::PrinterToFile(const char *path, long long maxSize, bool truncOnOpen)
    : name_(path), path_(path), lock_(new std::mutex), max_size_(maxSize) {
    FILE *fp = open_append(path, truncOnOpen);
    if (!fp) {
        report_open_failure(path, errno);
        return;
    }
    adopt(fp, path);
}

PrinterToFile::~PrinterToFile() {
    if (owns_fp_ && fp_) fclose(fp_);
    delete lock_;
}

int PrinterToFile::open(const char *name) {
    if (!name) return -1;
    std::unique_lock<std::mutex> g;
    if (lock_) g = std::unique_lock<std::mutex>(*lock_);
    FILE *fp = open_append(name, false);
    if (!fp) {
        report_open_failure(name, errno);
        return -1;
    }
    adopt(fp, name);
    return 0;
}

void PrinterToFile::adopt(FILE *fp, const char *path) {
    if (owns_fp_ && fp_) fclose(fp_);
    fp_ = fp;
    owns_fp_ = true;
    path_ = path;
    name_ = path;
    off_t end = lseek(fileno(fp_), 0, SEEK_END);
    if (end < 0) {
        length_ = 0;
        int n = fprintf(fp_, "Can't seek to end of log file %s. errno = %d\n", path, errno);
        fflush(fp_);
        if (n > 0) length_ += n;
    } else {
        length_ = end;
    }
    if (max_size_ > 0 && length_ > max_size_) {
        fprintf(fp_, "MaxLog = %lld, length = %lld\n", max_size_, length_);
        preserve();
    }
}

void PrinterToFile::disablePrint() {
    std::unique_lock<std::mutex> g;
    if (lock_) g = std::unique_lock<std::mutex>(*lock_);
    if (fp_) fflush(fp_);
    disabled_ = true;
}

void PrinterToFile::preserve() {
    if (path_.empty() || !fp_) return;
    string old = path_ + ".old";
    fprintf(fp_, "Saving log file to \"%s\"\n", old.c_str());
    fflush(fp_);
    if (rename(path_.c_str(), old.c_str()) != 0) {
        fprintf(fp_, "Cannot rename log file %s to %s. errno = %d\n", path_.c_str(), old.c_str(), errno);
        length_ = 0;
        return;
    }
    FILE *fp = open_append(path_.c_str(), false);
    if (!fp) {
        int err = errno;
        if (err == EMFILE)
            fprintf(stderr, "Out of file descriptors for logging. errno = %d\n", err);
        else
            fprintf(stderr, "Can't re-open \"%s\". errno = %d\n", path_.c_str(), err);
        length_ = 0;
        return;  // keep writing to the renamed file rather than lose lines
    }
    if (owns_fp_) fclose(fp_);
    fp_ = fp;
    owns_fp_ = true;
    length_ = 0;
}

namespace {
thread_local int g_print_batch = 0;
// The stream a batch holds lines in: a line to another stream flushes it first, so that the
// lines of both keep their order where they meet (standard output and error on one pipe).
thread_local FILE *g_batch_fp = nullptr;
}  // namespace

int PrinterToFile::dprintfx(string *line) {
    int n = 0;
    {
        std::unique_lock<std::mutex> g;
        if (lock_) g = std::unique_lock<std::mutex>(*lock_);
        if (fp_ && !disabled_) {
            bool batched = PrintBatch::active();
            if (batched && g_batch_fp != fp_) {
                if (g_batch_fp) fflush(g_batch_fp);
                g_batch_fp = fp_;
            }
            n = fprintf(fp_, "%s", line->c_str());
            if (!batched) fflush(fp_);
            if (n > 0) length_ += n;
            if (max_size_ > 0 && length_ > max_size_) preserve();
        }
    }
    delete line;
    return n;
}

Printer::Printer(PrinterObj *obj, unsigned long long flags) : obj_(obj), flags_(flags) {}

Printer::~Printer() {
    Printer *self = this;
    g_default.compare_exchange_strong(self, nullptr);
    delete obj_;
}

void Printer::catalog(const char *name, const char *) {
    // The default catalog is the process's, found and opened once however many printers use it.
    if (!name || !*name || std::strcmp(name, "zelva.cat") == 0) {
        cat_.close();
        Catalog::process();
        return;
    }
    cat_.open(name);
}

const Catalog &Printer::getCatalog() const { return cat_.isOpen() ? cat_ : Catalog::process(); }

int Printer::get_ref() {
    std::lock_guard<std::mutex> g(ref_lock_);
    return ++refs_;
}

int Printer::rel_ref() {
    int n;
    {
        std::lock_guard<std::mutex> g(ref_lock_);
        n = --refs_;
    }
    if (n < 0) abort();  // a release without a matching get_ref
    if (n == 0) delete this;
    return n;
}

namespace {
// Every signal, or all but SIGHUP and SIGQUIT, blocked on this thread; was takes the mask before.
void blockSignals(bool every, sigset_t &was) {
    sigset_t all;
    sigfillset(&all);
    if (!every) {
        sigdelset(&all, SIGHUP);
        sigdelset(&all, SIGQUIT);
    }
    pthread_sigmask(SIG_BLOCK, &all, &was);
}

// Signal handlers write log lines too: none may run while this thread holds a printer's lock.
class SignalsBlocked {
public:
    explicit SignalsBlocked(bool every) : held_(g_print_batch == 0) {
        if (held_) blockSignals(every, was_);  // else a batch has blocked them all already
    }
    ~SignalsBlocked() {
        if (held_) pthread_sigmask(SIG_SETMASK, &was_, nullptr);
    }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    bool held_;
    sigset_t was_;
};

// The batch blocks every signal once for all its lines, as each line would for itself.
thread_local sigset_t g_batch_was;
}  // namespace

PrintBatch::PrintBatch() {
    if (g_print_batch++ == 0) blockSignals(true, g_batch_was);
}

PrintBatch::~PrintBatch() {
    if (--g_print_batch > 0) return;
    if (g_batch_fp) fflush(g_batch_fp);
    g_batch_fp = nullptr;
    pthread_sigmask(SIG_SETMASK, &g_batch_was, nullptr);
}

bool PrintBatch::active() { return g_print_batch > 0; }

namespace {
// The head of a message whose arguments start with it: set and number for a catalog message, then
// the format. ap is a copy of the caller's own.
struct MessageHead {
    int set = 0, number = 0;
    const char *fmt = nullptr;
    MessageHead(unsigned long long mask, va_list &ap) {
        if (mask & D_NLS) {
            set = va_arg(ap, int);
            number = va_arg(ap, int);
        }
        fmt = va_arg(ap, const char *);
    }
};
}  // namespace

void Printer::vprint(unsigned long long mask, va_list ap) {
    if (!enabled(mask) || !obj_) return;
    va_list cp;
    va_copy(cp, ap);
    MessageHead h(mask, cp);
    vprint(mask, h.set, h.number, h.fmt, cp);
    va_end(cp);
}

void Printer::vprint(unsigned long long mask, int set, int number, const char *fmt, va_list ap) {
    if (!enabled(mask) || !obj_) return;
    SignalsBlocked blocked(false);
    vprintBlocked(mask, set, number, fmt, ap);
}

void Printer::vprintBlocked(unsigned long long mask, int set, int number, const char *fmt, va_list ap) {
    string *line = new string;
    if (!(mask & D_NOHEADER) && !(flags_ & D_NOHEADER)) {
        const Catalog &cat = getCatalog();
        *line = log_header((mask & D_NLS) && cat.isOpen() ? &cat : nullptr);
    }
    if (mask & D_NLS) fmt = getCatalog().text(set, number, fmt);
    va_list cp;
    va_copy(cp, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt ? fmt : "", cp);
    va_end(cp);
    if (n >= static_cast<int>(sizeof small)) {
        size_t size = static_cast<size_t>(n < DPRINTF_LINE_MAX ? n : DPRINTF_LINE_MAX) + 1;
        char *big = new char[size];
        vsnprintf(big, size, fmt, ap);
        *line += big;
        delete[] big;
    } else if (n > 0) {
        *line += small;
    }
    dprintf_run_capture(line->c_str());
    obj_->dprintfx(line);
}

Printer *Printer::defPrinter() { return g_default.load(); }

void Printer::setFlags(unsigned long long f) {
    // Logging switched off stays off through a re-read of the debug flags: they are kept for
    // the switch back on.
    if (f && g_switched_off.load()) {
        g_kept.store(f);
        f = 0;
    }
    flags_ = f;
    std::lock_guard<std::mutex> g(g_default_mu);
    if (g_default.load() == this) g_default_flags.store(f);
}

void Printer::setDefPrinter(Printer *p) {
    if (p) p->get_ref();
    if (p && p->flags_ && g_switched_off.load()) {
        g_kept.store(p->flags_.load());
        p->flags_ = 0;
    }
    Printer *old;
    {
        std::lock_guard<std::mutex> g(g_default_mu);
        old = g_default.exchange(p);
        g_default_flags.store(p ? p->flags_.load() : 0ULL);
    }
    if (old) old->rel_ref();
}

bool Printer::printDefault(unsigned long long mask, va_list ap) {
    if (g_default.load() && !(mask & g_default_flags.load(std::memory_order_relaxed))) return true;
    va_list cp;
    va_copy(cp, ap);
    MessageHead h(mask, cp);
    bool done = printDefault(mask, h.set, h.number, h.fmt, cp);
    va_end(cp);
    return done;
}

bool Printer::printDefault(unsigned long long mask, int set, int number, const char *fmt, va_list ap) {
    Printer *p;
    if (g_default.load() && !(mask & g_default_flags.load(std::memory_order_relaxed))) return true;
    {
        // One blocking of the signals for the printer's lookup and its line.
        SignalsBlocked blocked(true);
        {
            std::lock_guard<std::mutex> g(g_default_mu);
            p = g_default.load();
            if (p) p->get_ref();
        }
        if (p && p->enabled(mask) && p->obj_) p->vprintBlocked(mask, set, number, fmt, ap);
    }
    if (!p) return false;
    p->rel_ref();
    return true;
}

void Printer::enablePrint(unsigned long long flags) {
    if (Printer *p = defPrinter()) p->setFlags(flags);
}

bool Printer::switchLogging(bool on) {
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    Printer *p = defPrinter();
    if (!p) return true;
    unsigned long long now = p->flags();
    if (!on && !g_switched_off.load()) {
        g_kept.store(now);
        g_switched_off.store(true);
        p->setFlags(0);
    } else if (on && g_switched_off.load()) {
        g_switched_off.store(false);
        unsigned long long k = g_kept.load();
        p->setFlags(k ? k : D_ALWAYS);
    }
    return now != 0;
}

void Printer::disablePrint() {
    if (Printer *p = defPrinter()) {
        if (p->obj_) p->obj_->disablePrint();
    }
}

Printer *Printer::openLogFile(const char *path, unsigned long long flags, long long maxSize,
                              bool truncOnOpen) {
    auto *obj = new PrinterToFile(path, maxSize, truncOnOpen);
    if (!obj->get_fp()) {
        delete obj;
        return nullptr;
    }
    auto *p = new Printer(obj, flags | D_ALWAYS);
    p->catalog("zelva.cat", "Zelvane");
    p->get_ref();
    setDefPrinter(p);  // the printer it replaces is released, the last reference deletes it
    return p;
}

ZvPrinter::ZvPrinter(PrinterObj *obj, unsigned long long flags) : Printer(obj, flags) {
    const char *env = getenv("ZV_COMMAND_DEBUG");
    if (env && *env) setFlags(flags | dprintf_parse_flags(env));
}
