// Text from outside a daemon (a peer, a user, a job) as it goes into a log line: control
// characters are shown, not acted on, so that no sender can end a line or write one of its own.
#ifndef ZV_LOG_LOGTEXT_H
#define ZV_LOG_LOGTEXT_H

#include <string>

#include "text/zvstring.h"

// A copy of s with a newline, carriage return and tab shown as \n, \r and \t, any other control
// character (and DEL) as \xHH, and a backslash doubled; every other byte as it is.
string logText(const char *s);
string logText(const string &s);
inline string logText(const std::string &s) { return logText(s.c_str()); }
// A text of one or more lines (a reason, a child's output) as one log line: escaped as logText,
// the newlines at its end left out and one put back.
string logTextLine(const string &s);

#endif
