/*
 * Keeps a counted handle on a child process that has taken on a user's identity. The start methods
 * spawn the child and pass it the credential before they hand out the object, so a caller gets a
 * proxy that accepted the identity, or null. The last rel_ref deletes the handle, and its
 * destructor leaves the ending of the child to another thread.
 */
#include "proxy/GetDceProcess.h"

#include <signal.h>

#include <cstdlib>

#include "config/ZvConfig.h"
#include "config/ZvMachineConfig.h"
#include "log/LogText.h"
#include "log/dprintf.h"
#include "model/job/Credential.h"
#include "model/job/Step.h"
#include "proxy/UserProxyProcess.h"
#include "thread/Thread.h"

namespace {

// The daemon's configured program, as the user proxy of a job's files takes it.
string configuredSchedd() {
    char *p = param("SCHEDD");
    // The fallback has no directory, so UserProxyProcess makes ./zvuserproxy of it, which
    // spawnChild turns down because it is not absolute.
    string s = p ? string(p) : string("Zelva_schedd");
    free(p);
    return s;
}

string thisHost() {
    ZvMachineConfig *m = ZvConfig::localMachine();
    return m ? m->name : string();
}

// The child's end is waited for off the caller's thread: it may hold the step's lock.
void endChild(UserProxyProcess *child, string *error) {
    if (child->running()) child->childTermination();
    child->rel_ref("GetDceProcess::endChild");
    delete error;
}

}  // namespace

GetDceProcess *GetDceProcess::startForDaemon(Credential *c, Step *step) {
    return start(c, step, configuredSchedd());
}

GetDceProcess *GetDceProcess::start(Credential *c, Step *step, const string &schedd_program) {
    const char *fn = "static GetDceProcess* GetDceProcess::start(Credential*, Step*, string&)";
    string id = step ? step->id() : string("(no step)");
    if (!c) return nullptr;
    GetDceProcess *p = new GetDceProcess();
    // Made before the child, which keeps a reference to this string and writes its failures there.
    p->error_ = new string();
    p->child_ =
        new UserProxyProcess(thisHost(), schedd_program, string("-k"), c, nullptr, *p->error_, nullptr);
    // Given back in endChild; it keeps the child object alive across childTermination, which takes
    // and releases a reference of its own.
    p->child_->get_ref(fn);
    int rc = p->child_->spawnChild();
    if (rc == 0) rc = p->child_->giveChildIdentity();
    if (rc != 0) {
        string why = *p->error_;
        // The log format has no newline of its own, so the text must end in one, even when no
        // reason was given.
        if (why.length() == 0 || why[why.length() - 1] != '\n') why += "\n";
        dprintfx(D_ALWAYS, 0, "%s: No credential proxy for user %s of step %s: %s", fn, c->uname.c_str(),
                 id.c_str(), logTextLine(why).c_str());
        // Takes the count from 0 to 1 and back to 0, so the handle is deleted and its destructor
        // ends whatever was started.
        p->get_ref(fn);
        p->rel_ref(fn);
        return nullptr;
    }
    p->pid_ = p->child_->pid();
    dprintfx(D_FULLDEBUG, 0, "%s: Credential proxy %d of user %s runs for step %s.\n", fn,
             static_cast<int>(p->pid_), c->uname.c_str(), id.c_str());
    p->get_ref(fn);
    return p;
}

GetDceProcess::~GetDceProcess() {
    if (!child_) {
        delete error_;
        return;
    }
    UserProxyProcess *child = child_;
    string *error = error_;
    // If no thread can be started, the child is ended right here, and the caller may have to wait
    // for it.
    if (Thread::start([child, error] { endChild(child, error); }, "GetDceProcess::endChild") < 0)
        endChild(child, error);
}

int GetDceProcess::get_ref(const char *) {
    std::lock_guard<std::mutex> g(ref_mu_);
    return ++refs_;
}

int GetDceProcess::rel_ref(const char *) {
    int n;
    {
        // The lock is let go before the delete, because the mutex is a member of the object
        // deleted.
        std::lock_guard<std::mutex> g(ref_mu_);
        n = --refs_;
    }
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

int GetDceProcess::display_ref() {
    std::lock_guard<std::mutex> g(ref_mu_);
    return refs_;
}

int GetDceProcess::kill(int sig) {
    if (!child_ || child_->done()) return -1;
    return child_->kill(sig);
}
