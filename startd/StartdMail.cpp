// The daemon's mail to the administrators: a status file it could not write, and a prolog or
// epilog program it cannot run after a reconfiguration.
#include <cstdio>
#include <deque>
#include <string>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/dprintf.h"
#include "mail/LocalMailer.h"
#include "startd/Startd.h"
#include "startd/step/StartdStep.h"

namespace {

// Joins the configured administrators into one string, each followed by a space, so entries "a"
// and "b" give "a b ". With no cluster configuration or an empty list the result is empty, and
// every mail routine here then returns before building anything.
string adminList() {
    const ZvCluster *c = ZvConfig::this_cluster;
    string to;
    for (int i = 0; c && i < c->admin_list.size(); i++) to += c->admin_list[i] + " ";
    return to;
}

// The last n lines of a file, read here: no shell runs for it.
bool tailOf(const string &path, int n, std::deque<std::string> &out) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return false;
    // A log line longer than 8191 characters comes back from fgets in pieces, and each piece
    // counts as one of the n lines.
    char line[8192];
    while (fgets(line, sizeof line, f)) {
        out.push_back(line);
        if (static_cast<int>(out.size()) > n) out.pop_front();
    }
    fclose(f);
    return true;
}

}  // namespace

void Startd::ioErrorMail() {
    string to = adminList();
    if (to.empty()) return;
    dprintfc(D_FULLDEBUG, "Reporting file I/O error to administrators.\n");
    string log = form_logfilename();
    // The mail names the log by its last path component, while opening it below needs the full
    // path. A path without a slash is used whole.
    const char *slash = strrchr(log.c_str(), '/');
    string base = slash ? string(slash + 1) : log;
    string host = ZvConfig::localHostName();
    const int lines = 20;
    LocalMailer m;
    m.initialize(to, string(), string("Zelvane Problem\n"));
    m.append_line("%s Error attempting to write a status file on \"%s\"\n", base.c_str(), host.c_str());
    m.append_line("The %s daemon on \"%s\" is being drained.\n\n", myName(), host.c_str());
    std::deque<std::string> tail;
    if (tailOf(log, lines, tail)) {
        m.append_line("*** The last %d lines of the \"%s\" logfile follow: ***\n\n", lines, base.c_str());
        // Each line is passed as an argument to "%s", because a percent sign in the log would
        // otherwise be read as a format directive. Lines read by fgets keep their newline, so none
        // is added.
        for (auto &l : tail) m.append_line("%s", l.c_str());
    } else {
        // An unreadable log does not stop the mail: the failure is noted both in the daemon's log
        // and in the body, and the message still goes out.
        dprintfc(D_ALWAYS, "Can't open %s, unable to append lines from %s\n", log.c_str(), log.c_str());
        m.append_line("Can't open %s, unable to append lines from %s\n", log.c_str(), log.c_str());
    }
    m.append_line("\n *** End of the last %d lines of the \"%s\" logfile ***\n\n", lines, base.c_str());
    m.send();
}

// Only composes and sends the message; the draining it mentions is not started here. kind is
// pasted into the log line and the body as the name of the program that failed, and path is quoted
// as given.
void Startd::PrologErrorMail(const char *kind, const string &path) {
    string to = adminList();
    if (to.empty()) return;
    dprintfc(D_FULLDEBUG, "Reporting %s access error to administrators.\n", kind);
    string host = ZvConfig::localHostName();
    LocalMailer m;
    m.initialize(to, string(), string("Zelvane Reconfig Problem\n"));
    m.append_line("Error accessing %s file: \"%s\" on \"%s\"\n", kind, path.c_str(), host.c_str());
    m.append_line("The %s daemon on \"%s\" is being drained.\n\n", myName(), host.c_str());
    m.append_line("Please verify that the prolog/epilog file indicated exists on this machine,\n");
    m.append_line("that the file is in the correct directory, and that the directory and the \n");
    m.append_line("file have the correct access permissions.  If the file is not going to be \n");
    m.append_line("available on the machine, remove the specification in the the Zelva_config file.\n\n\n");
    m.append_line("Once the prolog/epilog problem has been corrected, use the following  \n");
    m.append_line("procedure to resume the startd: \n\n");
    m.append_line("\texec:  zvctl -h <host> reconfig.\n");
    m.append_line("\tverify in all of the logs that there are no more errors - if any errors \n");
    m.append_line("\t\tare found, the errors need to be fixed and the machine need to be reconfig-ed\n\n");
    m.append_line("\tWhen reconfig has been executed with out any errors,\n\n");
    m.append_line("\texec:  zvctl -h <host> resume.\n");
    m.send();
}

namespace {

// A step that could not be swapped out (in): its id, the reason by rc, and the log's tail.
void swapMail(StartdStep *step, bool out, int rc) {
    string to = adminList();
    if (to.empty()) return;
    dprintfc(D_FULLDEBUG, out ? "Reporting job suspension failure to administrators.\n"
                              : "Reporting job resumption failure to administrators.\n");
    string host = ZvConfig::localHostName();
    LocalMailer m;
    m.initialize(to, string(), string("Zelvane Problem\n"));
    // Both wordings take the same two arguments, step id and then host, so a change to one format
    // must keep that order in the other.
    m.append_line(out ? "Step %s cannot be swapped out for a context\nswitch on machine %s.\n"
                      : "Step %s cannot be swapped in for a context\nswitch on machine %s.\n",
                  step->id().c_str(), host.c_str());
    // Code 2 blames the process tracking extension and code 1 the adapter windows. Any other value
    // adds no reason, and the mail then goes from the headline straight to the log lines.
    if (rc == 2)
        m.append_line(
            out ? "The process tracking kernel extension was unable to stop\nthe job step's processes.\n"
                : "The process tracking kernel extension was unable to continue\nthe job step's "
                  "processes.\n");
    else if (rc == 1)
        m.append_line(out ? "The job step's adapter windows could not be disabled.\n"
                          : "The job step's adapter windows could not be enabled.\n");
    // Without a daemon object there is no log name to ask for, so the mail goes out without a
    // tail. A log that cannot be opened is likewise left out, here without a word in the body.
    Startd *d = Startd::theStartd;
    if (d) {
        string log = d->form_logfilename();
        std::deque<std::string> tail;
        if (tailOf(log, 20, tail))
            for (auto &l : tail) m.append_line("%s", l.c_str());
    }
    m.send();
}

}  // namespace

// The reason code is read from the step at the time of the call, so stopRc, or resumeRc for the
// other direction, must be set before the mail is asked for.
void StartdStep::stopErrorMail() { swapMail(this, true, stopRc); }
void StartdStep::resumeErrorMail() { swapMail(this, false, resumeRc); }
