// The operating system's error log: an entry is an identifier, the source file, line and revision
// it comes from, and a text. Entries go to the system log (facility daemon, level error), or, for
// tests, appended to a file: the one named by VelosErrorLogFile, else by ZV_ERRORLOG_FILE in the
// environment.
#ifndef ZV_LOG_VELOSERRORLOG_H
#define ZV_LOG_VELOSERRORLOG_H

// Writes one entry; the text is formatted from fmt. Nothing is answered: the error log is a
// report, never a condition of going on.
void VelosErrorLog(unsigned int id, const char *file, int line, const char *revision, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Entries go to this file from now on; null or empty sends them to the system log again.
void VelosErrorLogFile(const char *path);

#endif
