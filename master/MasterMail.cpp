// The master's mail to the administrators.
#include <fcntl.h>
#include <unistd.h>

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "mail/AdminMail.h"
#include "mail/LocalMailer.h"
#include "master/DaemonProcess.h"
#include "master/Master.h"
#include "thread/Thread.h"

// Builds one string with a space after each address, so two entries "a" and "b" give "a b ". An
// empty result means there is nobody to mail, and the callers test for that. It is returned when
// no cluster is configured, when the list is empty, or when its first entry is blank, whatever
// follows that entry.
string Master::adminRecipients() {
    const ZvCluster *c = ZvConfig::this_cluster;
    if (!c || c->admin_list.size() == 0 || c->admin_list[0].empty()) return string();
    string to;
    for (int i = 0; i < c->admin_list.size(); i++) {
        to += c->admin_list[i];
        to += " ";
    }
    return to;
}

string Master::logTail(const string &file, int lines) { return AdminMail::logTail(file, lines); }

// Does nothing beyond the trace line when obituaries are switched off or no administrator is
// configured. The status is read as a wait status: the low seven bits hold a signal number, the
// next byte up the exit code.
void Master::obituary(int status, const string &name, const string &log) {
    dprintfx(D_FULLDEBUG, 0, "Entering Master::obituary\n");
    string to = adminRecipients();
    if (publishObituaries && !to.empty()) {
        // The tail is read on the calling thread, so the mail shows the log as it stood at this
        // call and not as it is when the mail thread gets to run.
        string tail = logTail(log, obituaryLines);
        dprintfx(D_FULLDEBUG, 0, "Sending obituary to %s\n", to.c_str());
        string subject, host = localName();
        dprintfToBuf(subject, D_NLS, 20, 32, "Zelvane Problem\n");
        // On the heap because the mail thread can outlive this call. Whichever branch sends the
        // mail also deletes it.
        LocalMailer *m = new LocalMailer;
        m->initialize(to, string(), subject);
        string text;
        // Status 9 gives signal 9, and 137 (128 + 9) also gives 9 because the mask drops bit 0x80.
        // Status 768 has no signal bits and gives exit code 768 >> 8 = 3. A negative status is
        // negated first, so -256 gives 1.
        if (status & 0x7f)
            dprintfToBuf(text, D_NLS, 20, 33, "\"%s\" on \"%s\" died due to signal %d\n\n", name.c_str(),
                         host.c_str(), status & 0x7f);
        else
            dprintfToBuf(text, D_NLS, 20, 34, "\"%s\" on \"%s\" exited with status %d\n\n", name.c_str(),
                         host.c_str(), ((status < 0 ? -status : status) >> 8) & 0xff);
        // Finished text is passed as an argument to "%s", so a percent sign in a daemon name or in
        // the log is not taken for a format.
        m->append_line("%s", text.c_str());
        text = string();
        dprintfToBuf(text, D_NLS, 20, 35, "***** The last %d lines of the \"%s\" logfile follow: *****\n\n",
                     obituaryLines, name.c_str());
        m->append_line("%s", text.c_str());
        m->append_line("%s", tail.c_str());
        text = string();
        dprintfToBuf(text, D_NLS, 20, 36, "\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n",
                     obituaryLines, name.c_str());
        m->append_line("%s", text.c_str());
        // The restart does not wait for the mail: a mail program that hangs holds only this thread.
        if (Thread::start(
                [m]() {
                    m->send();
                    delete m;
                },
                "obituary mail") < 0) {
            // No thread could be started, so the mail goes out on the calling thread and the
            // caller waits for it.
            m->send();
            delete m;
        }
        dprintfx(D_FULLDEBUG, 0, "Leaving Master::obituary\n");
    }
}

// Sends on the calling thread, unlike the obituary, so the caller waits for the mailer. With lines
// at 0 or below the master's log is neither read nor quoted; the file-system thresholds call it
// that way.
void Master::mail_to_admin(const string &subject, const string &text, int lines) {
    dprintfx(D_FULLDEBUG, 0, "Entering Master::mail_to_admin\n");
    string to = adminRecipients();
    if (to.empty()) return;
    string tail = lines > 0 ? logTail(masterLog, lines) : string();
    dprintfx(D_FULLDEBUG, 0, "Sending mail to %s\n", to.c_str());
    LocalMailer m;
    m.initialize(to, string(), subject);
    m.append_line("%s\n\n", text.c_str());
    if (lines > 0) {
        string t;
        dprintfToBuf(t, D_NLS, 20, 35, "***** The last %d lines of the \"%s\" logfile follow: *****\n\n",
                     lines, masterLog.c_str());
        m.append_line("%s", t.c_str());
        m.append_line("%s", tail.c_str());
        t = string();
        dprintfToBuf(t, D_NLS, 20, 36, "\n ***** End of the last %d lines of the \"%s\"  *****\n\n", lines,
                     masterLog.c_str());
        m.append_line("%s", t.c_str());
    }
    m.send();
    dprintfx(D_FULLDEBUG, 0, "Leaving Master::mail_to_admin\n");
}

// Only reports: it mails and logs that the limit was passed, and stops no daemon itself. Without
// an administrator it returns before the log lines too.
void Master::mail_exceeded_restarts_per_hour(const string &name) {
    dprintfx(D_FULLDEBUG, 0, "Entering Master::mail_exceeded_restarts_per_hour\n");
    string to = adminRecipients();
    if (to.empty()) return;
    dprintfx(D_FULLDEBUG, 0, "Sending mail to %s\n", to.c_str());
    string subject, t;
    dprintfToBuf(subject, D_NLS, 20, 32, "Zelvane Problem\n");
    LocalMailer m;
    m.initialize(to, string(), subject);
    dprintfToBuf(t, D_NLS, 20, 37, "HELP!\n\n");
    m.append_line("%s", t.c_str());
    t = string();
    dprintfToBuf(t, D_NLS, 20, 38, "The Zelva_master Daemon on [%s] has exceeded %d restarts/hour for [%s]\n",
                 localName().c_str(), restartsPerHour, name.c_str());
    m.append_line("%s", t.c_str());
    // For the daemon with this name the announcement that the system will be terminated is left
    // out, both of the mail and of the log.
    bool gsm = name == vuzizovivName;
    if (!gsm) {
        t = string();
        dprintfToBuf(t, D_NLS, 20, 39, "Zelvane will be terminated.\n");
        m.append_line("%s", t.c_str());
    }
    m.send();
    dprintfx(D_ALWAYS, 0, "%s daemon exceeded Restarts_Per_Hour\n", name.c_str());
    if (!gsm) {
        dprintfx(D_ALWAYS, 0, "Zelvane will be terminated.\n");
        dprintfx(D_FULLDEBUG, 0, "Leaving Master::mail_exceeded_restarts_per_hour\n");
    }
}
