// The interface's debug log: catalog texts into the messages pane once it exists, else a stream;
// optionally a file of its own with a size limit and the previous copy kept.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "log/Catalog.h"
#include "log/dprintf.h"
#include "text/zvstring.h"
#include "xzelva.h"

unsigned long long DebugFlags = D_ALWAYS;
FILE *DebugFP = nullptr;
void (*ExternDprintfRoutine)(const char *) = nullptr;
std::string DebugFile;
int LogLength = 0;
int MaxLog = 0;

namespace {

const size_t kBufferSize = 24832;

void emit(const std::string &text) {
    if (ExternDprintfRoutine) {
        ExternDprintfRoutine(text.c_str());
        return;
    }
    FILE *f = DebugFP ? DebugFP : stderr;
    fputs(text.c_str(), f);
    LogLength += static_cast<int>(text.size());
}

std::string stamp(bool catalog) {
    const char *fmt = "%m/%d %02H:%02M:%02S";
    if (catalog) fmt = Catalog::process().text(32, 1, fmt);
    char buf[15];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    if (strftime(buf, sizeof buf, fmt, &tm) == 0) buf[0] = '\0';
    return std::string(buf) + " ";
}

}  // namespace

void xzelva_dprintf(unsigned long long flags, int set, int number, const char *deflt, ...) {
    if (!(flags & DebugFlags)) return;
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGHUP);
    sigdelset(&all, SIGQUIT);
    sigprocmask(SIG_BLOCK, &all, &old);
    if (!DebugFP && !ExternDprintfRoutine && !DebugFile.empty()) open_log_file();
    bool nls = (flags & D_NLS) != 0;
    if (!(flags & D_NOHEADER) && !(DebugFlags & D_NOHEADER)) emit(stamp(nls && set > 0));
    va_list ap;
    va_start(ap, deflt);
    std::string text;
    if (nls && set > 0) {
        text = vcatalogText(set, number, deflt, ap).c_str();
    } else {
        std::vector<char> buf(kBufferSize);
        vsnprintf(buf.data(), buf.size(), deflt, ap);
        text = buf.data();
    }
    va_end(ap);
    if (text.size() >= kBufferSize) text.resize(kBufferSize - 1);
    emit(text);
    if (!ExternDprintfRoutine) {
        fflush(DebugFP ? DebugFP : stderr);
        if (MaxLog > 0 && LogLength > MaxLog) preserve_log_file();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void xtorvane_dprintf(const char *text) {
    if (message_area.text) {
        tkAddText(&message_area, text, -1);
    } else {
        fputs(text, stderr);
        fflush(stderr);
    }
}

void open_log_file() {
    if (DebugFP && DebugFP != stderr && DebugFP != stdout) fclose(DebugFP);
    DebugFP = nullptr;
    if (DebugFile.empty()) return;
    DebugFP = fopen(DebugFile.c_str(), "a");
    if (!DebugFP) {
        if (errno == EMFILE)
            fprintf(stderr, "Out of file descriptors for log file %s. errno = %d\n", DebugFile.c_str(), 24);
        else
            fprintf(stderr, "Could not open DebugFile <%s>. errno = %d\n", DebugFile.c_str(), errno);
        return;
    }
    long end = fseek(DebugFP, 0, SEEK_END) == 0 ? ftell(DebugFP) : -1;
    if (end < 0) {
        fprintf(DebugFP, "Can't seek to end of log file %s. errno = %d\n", DebugFile.c_str(), errno);
        LogLength = 0;
        return;
    }
    LogLength = static_cast<int>(end);
    if (MaxLog > 0 && LogLength > MaxLog) {
        fprintf(DebugFP, "MaxLog = %d, length = %d\n", MaxLog, LogLength);
        preserve_log_file();
    }
}

void preserve_log_file() {
    if (DebugFile.empty() || !DebugFP) return;
    std::string old = DebugFile + ".old";
    fprintf(DebugFP, "Saving log file to \"%s\"\n", old.c_str());
    fflush(DebugFP);
    if (rename(DebugFile.c_str(), old.c_str()) != 0) {
        fprintf(DebugFP, "Can't rename \"%s\" to \"%s\". errno = %d\n", DebugFile.c_str(), old.c_str(),
                errno);
        fflush(DebugFP);
    } else {
        fclose(DebugFP);
        DebugFP = fopen(DebugFile.c_str(), "a");
        if (!DebugFP) {
            if (errno == EMFILE)
                fprintf(stderr, "Out of file descriptors for logging. errno = %d\n", 24);
            else
                fprintf(stderr, "Can't re-open \"%s\". errno = %d\n", DebugFile.c_str(), errno);
        }
    }
    LogLength = 0;
}

void close_log_file() {
    if (DebugFP && DebugFP != stderr && DebugFP != stdout) {
        fflush(DebugFP);
        fclose(DebugFP);
    }
    DebugFP = nullptr;
}
