// Reads what the user environment prolog writes: lines "env NAME=value" become user variables of
// the step; other lines are logged and ignored. The reader holds at most one line of 1023 bytes:
// a longer line is dropped (and logged) up to its newline, so a talkative prolog is read to its
// end and never blocks on a full pipe.
#ifndef ZV_STARTER_ENVCOMMANDREADER_H
#define ZV_STARTER_ENVCOMMANDREADER_H

#include <functional>

#include "text/zvstring.h"

class EnvCommandReader {
public:
    enum { LINE_MAX_BYTES = 1023, MAX_ENV_LINES = 256 };
    // Called with each accepted NAME=value text.
    explicit EnvCommandReader(std::function<void(const string &)> take) : take_(std::move(take)) {}

    // Takes the next piece of output (split anywhere).
    void feed(const char *data, int n);
    // The output ended: text left without a newline is logged.
    void finish();

    int accepted() const { return accepted_; }
    // The text of one line as an env command: the assignment, or empty when it is none.
    static string assignment(const string &line);

private:
    void line(const string &l);
    std::function<void(const string &)> take_;
    string buf_;
    bool dropping_ = false;
    int accepted_ = 0;
};

#endif
