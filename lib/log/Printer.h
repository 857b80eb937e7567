// Printers: where log lines, messages and the version line go. A PrinterObj writes lines; a Printer
// wraps one with its debug mask and catalog, and one Printer is the process's default.
#ifndef ZV_LOG_PRINTER_H
#define ZV_LOG_PRINTER_H

#include <nl_types.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "log/Catalog.h"
#include "text/zvstring.h"

template <class T>
class UiList;

class PrinterObj {
public:
    PrinterObj() = default;
    virtual ~PrinterObj() = default;
    PrinterObj(const PrinterObj &) = delete;
    PrinterObj &operator=(const PrinterObj &) = delete;

    virtual int open(const char *name) = 0;
    // Writes one line and consumes it; returns the number of characters written.
    virtual int dprintfx(string *line) = 0;
    virtual int dcopy(const char *) = 0;
    virtual const string &getName() = 0;
    virtual FILE *get_fp() { return nullptr; }
    virtual void disablePrint() {}
    virtual void flushPrint() {}
    virtual void dequeueMsgList(UiList<string> &) {}
};

// Lines to a stdio stream, or to a log file by name with a size bound (one older copy kept as "<name>.old").
class PrinterToFile : public PrinterObj {
public:
    // flag non-zero: writers are serialised by a lock of the printer's own.
    PrinterToFile(FILE *fp, const char *name, int flag);
    // A log file: opened for appending (emptied first when truncOnOpen); 0 maxSize means no bound.
    PrinterToFile(const char *path, long long maxSize, bool truncOnOpen);
    ~PrinterToFile() override;

    int open(const char *name) override;
    int dprintfx(string *line) override;
    int dcopy(const char *) override { return -1; }
    const string &getName() override { return name_; }
    FILE *get_fp() override { return fp_; }
    void disablePrint() override;

    const string &path() const { return path_; }
    long long length() const { return length_; }

protected:
    void preserve();  // the file grew past its bound: keep it as "<name>.old" and start afresh
    // Takes fp (opened on path) as the log: its length is the file's end, and a file already past
    // the bound is preserved at once. The lock, when there is one, is held.
    void adopt(FILE *fp, const char *path);

    string name_;
    string path_;  // set for a log file the printer opened itself
    FILE *fp_ = nullptr;
    std::mutex *lock_ = nullptr;
    bool owns_fp_ = false;
    bool disabled_ = false;
    long long max_size_ = 0;
    long long length_ = 0;
};

// While one lives on a thread, the lines that thread writes to a stdio stream are not flushed one
// by one (a listing of thousands of lines goes out in the stream's blocks, flushed at the end), and
// signals are blocked once for all its lines instead of once per line.
class PrintBatch {
public:
    PrintBatch();
    ~PrintBatch();
    PrintBatch(const PrintBatch &) = delete;
    PrintBatch &operator=(const PrintBatch &) = delete;
    static bool active();
};

class PrinterToStdout : public PrinterToFile {
public:
    PrinterToStdout() : PrinterToFile(stdout, "stdout", 1) {}
    int open(const char *) override { return 0; }
};

class PrinterToStderr : public PrinterToFile {
public:
    PrinterToStderr() : PrinterToFile(stderr, "stderr", 1) {}
    int open(const char *) override { return 0; }
};

class Printer {
public:
    Printer(PrinterObj *obj, unsigned long long flags);
    virtual ~Printer();
    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;

    // Gives the printer a catalog ("zelva.cat") for its catalog messages.
    void catalog(const char *name, const char *product);
    nl_catd catd() const { return getCatalog().handle(); }
    const Catalog &getCatalog() const;

    int get_ref();
    int rel_ref();  // the last reference deletes the printer; below zero aborts

    unsigned long long flags() const { return flags_; }
    void setFlags(unsigned long long f);
    bool enabled(unsigned long long mask) const { return (mask & flags_) != 0; }
    PrinterObj *obj() { return obj_; }

    // Formats and writes one line as dprintfx does; the arguments start with the format (or with
    // set, number and default format when mask has D_NLS).
    void vprint(unsigned long long mask, va_list ap);
    // The same with the message's head apart: set and number count only when mask has D_NLS, and
    // ap holds the arguments after fmt.
    void vprint(unsigned long long mask, int set, int number, const char *fmt, va_list ap);

    static Printer *defPrinter();
    static Printer *getDefPrinter() { return defPrinter(); }
    // Makes p the default printer: it takes a reference on p and releases the printer it replaces
    // (the last reference deletes it); null ends the use of printers. p must be made with new.
    static void setDefPrinter(Printer *p);
    // Writes one line through the default printer; false when there is none.
    static bool printDefault(unsigned long long mask, va_list ap);
    static bool printDefault(unsigned long long mask, int set, int number, const char *fmt, va_list ap);
    // Sets the default printer's mask; 0 turns logging off.
    static void enablePrint(unsigned long long flags);
    // Turns the default printer's logging off (its mask kept aside) or back on with the mask it
    // had; whether it was on before. True without a default printer.
    static bool switchLogging(bool on);
    static void disablePrint();

    // A log file with the given debug flags becomes the default printer; returns it (one reference held).
    static Printer *openLogFile(const char *path, unsigned long long flags, long long maxSize,
                                bool truncOnOpen);

private:
    // vprint with the signals already blocked.
    void vprintBlocked(unsigned long long mask, int set, int number, const char *fmt, va_list ap);
    PrinterObj *obj_;
    // Read by every logging thread while a re-read of the debug flags sets them.
    std::atomic<unsigned long long> flags_;
    Catalog cat_;
    std::mutex ref_lock_;
    int refs_ = 0;
};

// A printer whose flags also come from ZV_COMMAND_DEBUG (names of debug flags).
class ZvPrinter : public Printer {
public:
    ZvPrinter(PrinterObj *obj, unsigned long long flags);
};

// The time stamp that starts a log line: "MM/DD HH:MM:SS ". A catalog message's stamp takes its
// format from the catalog when cat is given.
string log_header(const Catalog *cat = nullptr);

// Longest line a printer writes (without its stamp); a longer one is cut to this.
enum { DPRINTF_LINE_MAX = 24832 - 1 };

#endif
