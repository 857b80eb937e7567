/*
 * Keeps an in-memory tree of reservations in step with a queue file, and numbers and forwards new
 * make requests. A make command gets a number, takes one of its user's waiting slots, queues an
 * order to the central manager and blocks until a MakeAnswer is posted or the client goes. The
 * resulting copies come in through storeMade and changed, and leave through removed, which writes
 * the history entry first. Tree, file and counter are changed under the exclusive tree lock;
 * lookups share it and take a reference for the caller. A history hand-over is a pair of calls,
 * historyToSend and then historySent, with one mutex held between them.
 */
#include "ScheddReservations.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ConfigGap.h"
#include "CrashPoint.h"
#include "JmDaemon.h"
#include "ScheddJob.h"
#include "log/dprintf.h"
#include "model/core/ContextLockGuard.h"
#include "model/job/Reservation.h"
#include "model/request/ZvMakeReservationParms.h"
#include "store/HistoryWriter.h"
#include "store/ReservationQueue.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "trans/ReservationRequests.h"
#include "util/zvtime.h"

namespace {
const unsigned long long kRes = D_RESERVATION;
}

namespace {
// The shared side of a reader-writer lock, for lockGivingUpControl.
struct SharedSide {
    // A reference, so the lock taken is the caller's own mutex. With no destructor to unlock it,
    // the adapter can go out of scope in readTree while the shared lock stays held.
    std::shared_mutex &m;
    void lock() { m.lock_shared(); }
    bool try_lock() { return m.try_lock_shared(); }
    void unlock() { m.unlock_shared(); }
};
}  // namespace

// The tree lock is waited for with the run lock given up: its holder may give the run lock up
// itself (a file change does) and must get it back before it lets the tree go.
std::unique_lock<std::shared_mutex> ScheddReservations::writeTree() {
    // The lock is already held when the guard is built, so the guard adopts it: locking a second
    // time here would deadlock, and without the guard nothing would unlock it.
    Thread::lockGivingUpControl(tree_lock_);
    return std::unique_lock<std::shared_mutex>(tree_lock_, std::adopt_lock);
}

std::shared_lock<std::shared_mutex> ScheddReservations::readTree() {
    SharedSide side{tree_lock_};
    Thread::lockGivingUpControl(side);
    return std::shared_lock<std::shared_mutex>(tree_lock_, std::adopt_lock);
}

// Allocated once and not destroyed at process exit, so threads still running then do not meet a
// destroyed tree or mutex.
ScheddReservations &ScheddReservations::the() {
    static ScheddReservations *r = new ScheddReservations();
    return *r;
}

int ScheddReservations::open(const string &spool) {
    string path = spool + "/reservation_queue";
    // With the mask cleared the new file gets the full 0660. The mask belongs to the whole
    // process, so both ways out of the try put it back.
    mode_t old = umask(0);
    try {
        queue_ = new ReservationQueue(path.c_str(), O_RDWR | O_CREAT, 0660);
    } catch (ZvError *e) {
        umask(old);
        dprintfx(D_ALWAYS, 0, "%s: Cannot create reservation queue %s.\n",
                 "int JmDaemon::createReservationQueue()", path.c_str());
        // The error is thrown as a pointer, so the handler owns it. A null queue_ is what
        // createRid, changed and removed test to answer failure instead of touching a file.
        delete e;
        queue_ = nullptr;
        return -1;
    }
    umask(old);
    return readReservationQueue();
}

void ScheddReservations::close() {
    std::unique_lock<std::shared_mutex> g = writeTree();
    // Gives back only the tree's references; a reservation that find or all handed out stays alive
    // until that caller releases its own.
    for (auto &e : tree_) e.second->rel_ref("void JmDaemon::shutdown()");
    tree_.clear();
    delete queue_;
    queue_ = nullptr;
}

namespace {
// The number in an id of this daemon ("host.N.r"), or 0.
int ridOf(const Reservation &r) {
    // Falls back to the id when the field is unset. For "host.12.r" the last dot is the one before
    // "r"; b walks back to the "1" and atoi stops at the next dot, giving 12. An id without a dot,
    // or with its only dot in front, gives 0.
    if (r.rid > 0) return r.rid;
    const char *id = r.reservation_id.c_str();
    const char *dot = strrchr(id, '.');
    if (!dot || dot == id) return 0;
    const char *b = dot - 1;
    while (b > id && *(b - 1) != '.') b--;
    return atoi(b);
}
}  // namespace

int ScheddReservations::createRid() {
    std::unique_lock<std::shared_mutex> g = writeTree();
    if (!queue_) return -1;
    JmDaemon *d = JmDaemon::theJmDaemon;
    string host = d ? d->hostName() : string("");
    // A number whose id the tree holds (a copy adopted from the central manager after the queue's
    // counter was lost) is never handed out again.
    for (;;) {
        // Each pass draws a fresh number: if 7 is drawn and the tree holds "host.7.r", 7 is logged
        // and dropped and another is drawn. A result below 1 is the queue's failure and goes back
        // as it is, so callers must test for less than 1, not just for -1.
        int n = queue_->getCluster();
        if (n < 1) return n;
        string id = string::format("%s.%d.r", host.c_str(), n);
        if (tree_.find(id.c_str()) == tree_.end()) return n;
        dprintfx(D_ALWAYS, 0,
                 "RES: JmDaemon::createRid: reservation %s is held already; number %d skipped.\n", id.c_str(),
                 n);
    }
}

namespace {
// The scan callback is a plain function with no context argument, so the target map reaches it
// through this pointer. It is set only while readReservationQueue holds the tree exclusively,
// which keeps two scans from sharing it.
std::map<std::string, Reservation *> *scan_into = nullptr;
int scanQueueReservation(Reservation *r) {
    auto it = scan_into->find(r->reservation_id.c_str());
    if (it != scan_into->end()) {
        // A second record with the same id loses: the copy already in the tree stays and this
        // one's reference is given back. Returning 0 here too treats the duplicate as no error.
        r->rel_ref(nullptr);
        return 0;
    }
    (*scan_into)[r->reservation_id.c_str()] = r;  // the scan's reference is the tree's
    string text;
    dprintfx(kRes | D_QUEUE, 0,
             "RES: JmDaemon::scanQueueReservation: Reservation %s has been added to "
             "globalScheddReservationTreePath(size=%d).\n",
             r->reservation_id.c_str(), static_cast<int>(scan_into->size()));
    dprintfx(kRes, 0, "\n%s\n", r->to_string(text).c_str());
    return 0;
}
}  // namespace

int ScheddReservations::readReservationQueue() {
    std::unique_lock<std::shared_mutex> g = writeTree();
    if (!queue_) return -1;
    // The tree is not cleared first, so entries already held win over the file's records of the
    // same id.
    scan_into = &tree_;
    int n = queue_->scan(&scanQueueReservation);
    scan_into = nullptr;
    return n < 0 ? -1 : 0;
}

Reservation *ScheddReservations::find(const string &id) {
    std::shared_lock<std::shared_mutex> g = readTree();
    auto it = tree_.find(id.c_str());
    if (it == tree_.end()) return nullptr;
    // Taken while the shared lock is still held. After the lock is let go, removed or changed
    // could drop the tree's reference, perhaps the last, before the caller had its own.
    it->second->get_ref(__PRETTY_FUNCTION__);
    return it->second;
}

std::vector<Reservation *> ScheddReservations::all() {
    std::shared_lock<std::shared_mutex> g = readTree();
    std::vector<Reservation *> out;
    // The caller owes one rel_ref for each element. The order is that of the id strings, not the
    // numbers: "host.10.r" comes before "host.2.r".
    for (auto &e : tree_) {
        e.second->get_ref(__PRETTY_FUNCTION__);
        out.push_back(e.second);
    }
    return out;
}

size_t ScheddReservations::count() {
    std::shared_lock<std::shared_mutex> g = readTree();
    return tree_.size();
}

namespace {
// Waits for the order's outcome; false when the command's connection went first.
bool waitForAnswer(MakeAnswer &a, int client) {
    for (;;) {
        if (a.posted()) return true;
        // POLLRDHUP reports that the client closed its sending side without any of its data being
        // read. With no client descriptor only the answer's is polled, and the wait ends with the
        // answer or a failing poll.
        struct pollfd f[2] = {{a.fd(), POLLIN, 0}, {client, POLLRDHUP, 0}};
        int n = poll(f, client >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) return !a.posted() ? false : true;
        // Looked at before the client's state, so an answer that arrives together with the hang-up
        // counts as answered. An interrupted poll falls through here with revents still zero and
        // goes round again.
        if (a.posted()) return true;
        if (client >= 0 && (f[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return false;
    }
}
}  // namespace

bool ScheddReservations::takeSlot(const std::string &who, int client) {
    std::unique_lock<std::mutex> g(waiting_lock_);
    bool said = false;
    // With a limit of 4, the fifth request of a user loops here until the count is back to 3.
    // Other users have their own counts and pass.
    while (waiting_[who] >= kWaitingPerUser) {
        if (!said) {
            dprintfx(D_ALWAYS, 0, "RES: %s has %d make requests waiting already; the next waits its turn.\n",
                     who.c_str(), kWaitingPerUser);
            said = true;
        }
        // A freed slot wakes the wait early; the one-second limit is there for the client, whose
        // departure signals nothing and is only seen by the poll below.
        slot_freed_.wait_for(g, std::chrono::seconds(1));
        if (client >= 0) {
            struct pollfd f = {client, POLLRDHUP, 0};
            if (poll(&f, 1, 0) > 0 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
                // The subscript in the loop condition creates an entry at zero when the user has
                // none left, so it is removed again on the way out.
                if (waiting_[who] <= 0) waiting_.erase(who);
                return false;
            }
        }
    }
    waiting_[who]++;
    return true;
}

void ScheddReservations::releaseSlot(const std::string &who) {
    {
        std::lock_guard<std::mutex> g(waiting_lock_);
        // The entry goes with its last slot, so the map holds no users who have nothing waiting.
        if (--waiting_[who] <= 0) waiting_.erase(who);
    }
    // All are woken because waiters of different users share this one condition; waking a single
    // one might pick a user whose count has not changed.
    slot_freed_.notify_all();
}

void ScheddReservations::makeReservationCommand(ZvStream &s) {
    const char *fn = "void JmDaemon::makeReservationCommand(ZvStream&)";
    // The answer when no number could be had: the branch for a rid below 1 leaves it unchanged and
    // still sends it.
    int rc = -9;
    s.decode();
    Element *e = nullptr;
    ZvMakeReservationParms *p = nullptr;
    // The three steps run in order and stop at the first failure. An element of another type has
    // been decoded by then and must be released; the client gets no answer on this path.
    if (!Element::route_decode(s, e) || !(p = dynamic_cast<ZvMakeReservationParms *>(e)) || !s.skiprecord()) {
        dprintfx(D_ALWAYS, 0, "RES: JmDaemon::makeReservationCommand: Cannot receive reservation request.\n");
        if (e) zv_release_element(e);
        return;
    }
    // Held until the answer is written; the order holds its own.
    p->get_ref(fn);
    JmDaemon *d = JmDaemon::theJmDaemon;
    p->rid = createRid();
    p->schedd_host = d ? d->hostName() : string("");
    // Who asks is the connection's authenticated user, never a name in the request.
    p->owner = s.userName();
    p->requester_is_admin = s.isZelvaneAdministrator() ? 1 : 0;
    if (p->reserve_by == 9 && d) {
        // The arrival of a job just submitted holds its record until the job is on its way to
        // the central manager: the request goes after it, and the step is known there.
        ScheddJob *record = nullptr;
        if (d->findStep(p->job_step, record) && record) {
            // Nothing but the log line is done under this lock; taking it is the wait.
            std::lock_guard<std::mutex> g(record->lock());
            dprintfx(kRes, 0, "RES: %s: Wait for the jobstep %s to be queued to the CM.\n", fn,
                     p->job_step.c_str());
        }
        // Comes after the guard's scope has closed: this may be the last reference, and rel_ref
        // then deletes the record together with the mutex the guard would still have to unlock.
        if (record) record->rel_ref(fn);
    }
    std::string who = p->owner.c_str();
    bool admitted;
    {
        // No configuration hold is kept while the request waits for a slot.
        ConfigGap gap;
        admitted = takeSlot(who, s.get_fd());
    }
    if (!admitted) {
        dprintfx(D_ALWAYS, 0, "RES: %s: the command of %s left while its request waited its turn.\n", fn,
                 who.c_str());
        // No slot was taken on this path, so only the request's reference is given back. The
        // number drawn for it is not reused.
        p->rel_ref(fn);
        return;
    } else if (p->rid < 1) {
        dprintfx(kRes, 0, "RES: JmDaemon::makeReservationCommand: ack = %d(%s), rid = %d\n", rc,
                 Reservation::rc_text(rc), p->rid);
    } else {
        // Shared with the transaction, because this command may return first when its client
        // leaves, and the outcome must still have somewhere to be posted.
        auto answer = std::make_shared<MakeAnswer>();
        MakeReservationOutboundTransaction *t = new MakeReservationOutboundTransaction(p, answer);
        bool gone = false;
        if (d && d->queueNegotiator(t)) {
            // The configuration hold is given up while the central manager decides: a re-read
            // and what queues behind it wait for no make request.
            ConfigGap gap;
            gone = !waitForAnswer(*answer, s.get_fd());
            rc = answer->code();
        } else {
            rc = -8;
        }
        if (gone) {
            // Nobody reads the answer; the order goes on, and a late copy is stored and listed.
            dprintfx(D_ALWAYS, 0,
                     "RES: JmDaemon::makeReservationCommand: the command of %s left before the answer for "
                     "%s.%d.r.\n",
                     who.c_str(), p->schedd_host.c_str(), p->rid);
            // The slot is freed although the order is still under way: the limit counts commands
            // that wait, not orders.
            releaseSlot(who);
            p->rel_ref(fn);
            return;
        }
        dprintfx(kRes, 0, "RES: JmDaemon::makeReservationCommand: ack = %d(%s)\n", rc,
                 Reservation::rc_text(rc));
        crashpoint::at("reservation_answer");
    }
    // Reached with a slot held in every case, also when no number was had or the order could not
    // be queued.
    releaseSlot(who);
    s.encode();
    // The reply is two records: the code alone, then the number and the host. The second is sent
    // whatever the code is, so a client has to read both even after a refusal.
    if (!s.route(rc) || !s.endofrecord(true))
        dprintfx(D_ALWAYS, 0, "RES: JmDaemon::makeReservationCommand: Error sending ack\n");
    int rid = p->rid;
    string host = p->schedd_host;
    if (s.route(rid) && s.route(host)) s.endofrecord(true);
    p->rel_ref(fn);
}

int ScheddReservations::changed(Reservation *r) {
    const char *fn = "virtual int ChangeReservationInboundTransaction::do_command()";
    string text;
    dprintfx(kRes, 0, "RES: ChangeReservationCmd: Received Reservation %s from the CM.\n",
             r->reservation_id.c_str());
    dprintfx(kRes, 0, "%s\n", r->to_string(text).c_str());
    JmDaemon *d = JmDaemon::theJmDaemon;
    // Refused before the lock or the file is touched. Without a daemon object or a known host name
    // the check is skipped.
    if (d && !d->hostName().empty() && r->schedd_host != d->hostName()) {
        dprintfx(D_ALWAYS, 0,
                 "RES: ChangeReservationCmd: Reservation %s belongs to the schedd on %s; not kept here.\n",
                 r->reservation_id.c_str(), r->schedd_host.c_str());
        return -1;
    }
    std::unique_lock<std::shared_mutex> g = writeTree();
    auto it = tree_.find(r->reservation_id.c_str());
    int rc;
    if (!queue_) {
        rc = -1;
    } else if (it == tree_.end()) {
        rc = queue_->store(*r);
        dprintfx(kRes, 0, "RES: ChangeReservationCmd: Store Reservation %s in ReservationQueue, rc=%d.\n",
                 r->reservation_id.c_str(), rc);
    } else {
        rc = queue_->update(*r);
        // The tree may hold a reservation whose record the file cannot update, so a failed update
        // is followed by storing it as new; only if that fails too is the sender told -1.
        if (rc != 0) rc = queue_->store(*r);
        dprintfx(kRes, 0, "RES: ChangeReservationCmd: Update Reservation %s in ReservationQueue, rc=%d.\n",
                 r->reservation_id.c_str(), rc);
    }
    // Durable first: the tree changes only once the file has.
    if (rc != 0) return -1;
    // The counter moves past every number held: a copy adopted after the file was lost keeps
    // its id from being handed to another request.
    if (int n = ridOf(*r); n > 0 && queue_->setCluster(n) != 0)
        dprintfx(D_ALWAYS, 0,
                 "RES: ChangeReservationCmd: the reservation counter could not be moved past %d.\n", n);
    if (it != tree_.end()) {
        dprintfx(
            kRes, 0,
            "RES: ChangeReservationCmd: Delete existing reservation %s in globalScheddReservationTreePath.\n",
            r->reservation_id.c_str());
        // The tree's hold on the old copy ends here; whoever got it from find keeps a valid but
        // outdated object until releasing it.
        it->second->rel_ref(fn);
        tree_.erase(it);
    }
    // The tree takes a reference of its own, so the caller still has to release the one it came
    // with.
    r->get_ref(fn);
    tree_[r->reservation_id.c_str()] = r;
    dprintfx(kRes, 0,
             "RES: ChangeReservationCmd: Added Reservation %s: globalScheddReservationTreePath.size()=%d\n",
             r->reservation_id.c_str(), static_cast<int>(tree_.size()));
    return 0;
}

int ScheddReservations::storeMade(Reservation *r) {
    {
        // The shared lock ends with this block because changed takes the same lock exclusively,
        // and holding both would deadlock. A held copy at update 3 makes an arriving 2 or 3 a
        // success with nothing written; a 4 goes on to be stored.
        std::shared_lock<std::shared_mutex> g = readTree();
        auto it = tree_.find(r->reservation_id.c_str());
        if (it != tree_.end() && it->second->update_count >= r->update_count) return 0;
    }
    return changed(r);
}

std::string ScheddReservations::historyLine(Reservation &r) {
    auto when = [](int t) {
        time_t tt = t;
        char buf[64];
        struct tm tmv;
        localtime_r(&tt, &tmv);
        strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tmv);
        return std::string(buf);
    };
    auto list = [](const Vector<string> &v) {
        // The count leads the entries, so a reader knows where the list ends and the next field
        // begins: users a and b give "2!a!b", an empty list gives "0".
        std::string out = std::to_string(v.size());
        for (int i = 0; i < v.size(); i++) out += std::string("!") + v[i].c_str();
        return out;
    };
    // The duration is divided down to whole units of 60, so 5400 is written as 90 and any
    // remainder is lost. The fields are read without locking here; removed holds the reservation's
    // lock around the call.
    std::string l = std::string(r.reservation_id.c_str()) + "!" + when(r.creation_time) + "!" +
                    r.owner.c_str() + "!" + r.zv_group.c_str() + "!" + when(r.start_time) + "!" +
                    std::to_string(r.duration / 60) + "!" + when(r.endTime()) + "!" +
                    ((r.mode & Reservation::REMOVE_ON_IDLE) ? "yes" : "no") + "!" +
                    ((r.mode & Reservation::SHARED) ? "yes" : "no") + "!" +
                    Reservation::reservation_state(r.reservation_state_code) + "!" + r.modified_by.c_str() +
                    "!" + when(r.modify_time) + "!" + list(r.users) + "!" + list(r.groups) + "!" +
                    list(r.reserved_nodes) + "!" + list(r.bound_steps);
    // One entry is one line, so a newline inside any value becomes a space; otherwise it would
    // split the entry in two.
    for (char &c : l)
        if (c == '\n') c = ' ';
    return l + "\n";
}

void ScheddReservations::setHistoryFile(HistoryWriter *h) {
    std::lock_guard<std::mutex> g(history_lock_);
    // Takes ownership of the new writer and frees the old one; the lock keeps an append or copy
    // from using the old one meanwhile. Null leaves no history file.
    delete history_;
    history_ = h;
}

long long ScheddReservations::historyToSend(const string &spool, int &fd, long long &size, string &path) {
    fd = -1;
    size = 0;
    // Stays locked on return, also when the result is -2, and historySent unlocks it. The two
    // calls must therefore be made in pairs and on the same thread.
    Thread::lockGivingUpControl(history_send_lock_);
    // Held only for the copying, so removals can go on appending entries while the copy is being
    // sent.
    std::lock_guard<std::mutex> g(history_lock_);
    if (!history_ || (!history_->isOpen() && history_->open(0660) < 0)) return -2;
    // What an earlier requester has is not handed over twice.
    if (!settleOwedLocked()) return -2;
    JmDaemon::HistorySnapshot snap;
    long long n = JmDaemon::copyHistoryAside(*history_, spool, snap);
    fd = snap.fd;
    size = snap.size;
    path = snap.path;
    return n;
}

void ScheddReservations::historySent(int fd, long long size, const string &path, bool empty_it) {
    if (fd >= 0) ::close(fd);
    if (empty_it && size > 0) {
        std::lock_guard<std::mutex> g(history_lock_);
        // The writer may have been replaced during the send. Cutting size bytes off a different
        // file would lose entries nobody has received.
        if (!history_ || history_->path() != path)
            dprintfx(D_ALWAYS, 0, "GET_HISTORY(RES): The history file changed; %s is left as it is.\n",
                     path.c_str());
        else if (JmDaemon::dropHistoryPrefix(*history_, size) != 0) {
            dprintfx(D_ALWAYS, 0,
                     "GET_HISTORY(RES): Cannot empty the history file %s, errno = %d; it is tried again.\n",
                     path.c_str(), errno);
            // Remembered so that the next attempt drops exactly what was sent; entries appended
            // since then lie behind that prefix and stay.
            history_owed_ = size;
            history_owed_path_ = path.c_str();
        }
    }
    history_send_lock_.unlock();
}

void ScheddReservations::settleHistoryOwed() {
    std::lock_guard<std::mutex> g(history_lock_);
    settleOwedLocked();
}

bool ScheddReservations::settleOwedLocked() {
    if (history_owed_ <= 0) return true;
    // The debt belongs to one file by path. Once another is in use it is forgotten, and true lets
    // the next hand-over go ahead.
    if (!history_ || history_owed_path_ != history_->path().c_str()) {
        dprintfx(D_ALWAYS, 0, "GET_HISTORY(RES): The history file changed; %s is left as it is.\n",
                 history_owed_path_.c_str());
        history_owed_ = 0;
        return true;
    }
    // On failure the amount stays owed and historyToSend answers -2, since a new copy would
    // contain the same entries again.
    if (JmDaemon::dropHistoryPrefix(*history_, history_owed_) != 0) return false;
    dprintfx(D_ALWAYS, 0, "GET_HISTORY(RES): The history file %s is emptied of what was handed over.\n",
             history_owed_path_.c_str());
    history_owed_ = 0;
    return true;
}

int ScheddReservations::removed(const string &id, int end) {
    const char *fn = "virtual int RemoveReservationInboundTransaction::do_command()";
    JmDaemon *d = JmDaemon::theJmDaemon;
    std::unique_lock<std::shared_mutex> g = writeTree();
    auto it = tree_.find(id.c_str());
    // Success for an unknown id lets an order that is repeated after it was carried out come to an
    // end.
    if (it == tree_.end()) return 0;
    Reservation *r = it->second;
    // A removal tried again after its record could not be dropped is in the history already.
    if (d && d->reservationAccounting() && !in_history_.count(id.c_str())) {
        dprintfx(kRes, 0, "RES: RemoveReservationCmd: Appending reservation %s to history file.\n",
                 id.c_str());
        std::string line;
        {
            // The actual end is set before the line is built, so the entry shows when the
            // reservation really ended. The scope lets the reservation's lock go before the
            // history lock is taken.
            ContextLockGuard hold(r, ContextLockGuard::WRITE);
            r->setActualReservationEndTime(end);
            line = historyLine(*r);
        }
        std::lock_guard<std::mutex> hg(history_lock_);
        // Marked only after a successful append. If the file removal below then fails, the
        // repeated order finds the mark and does not write a second entry.
        if (history_ && history_->append(line.data(), line.size()) == 0) in_history_.insert(id.c_str());
        if (history_ && !in_history_.count(id.c_str())) {
            // Saved at once, because the logging and mailing that follow may overwrite errno. A
            // failed append does not stop the removal.
            int err = errno;
            dprintfx(D_ALWAYS, 0,
                     "RES: RemoveReservationCmd: Error appending reservation %s to the history file, errno = "
                     "%d.\n",
                     id.c_str(), err);
            d->setAccounting(8, false);
            JmDaemon::sendMailToAdmin(
                string::format("%s: Problem with reservation history file.", d->myName()),
                string::format(
                    "%s: Error appending reservation %s to the reservation history file %s, errno = %d.\n"
                    "Reservation accounting has been turned off.\n",
                    d->myName(), id.c_str(), history_->path().c_str(), err));
        }
    }
    int rc = queue_ ? queue_->eliminate(*r) : -1;
    // A record that is already gone is what the removal wanted, so it counts as done.
    if (rc != 0 && errno == ENOENT) rc = 0;
    dprintfx(kRes, 0, "RES: RemoveReservationCmd: Removed Reservation %s from ReservationQueue, rc=%d.\n",
             id.c_str(), rc);
    // Kept while its record is: the negotiator hears -1 and sends the order again.
    if (rc != 0) return -1;
    // The mark has served once the record is gone; dropping it keeps the set down to removals
    // still to be retried.
    in_history_.erase(id.c_str());
    dprintfx(
        kRes, 0,
        "RES: RemoveReservationCmd: Delete existing reservation %s in globalScheddReservationTreePath.\n",
        id.c_str());
    // Only the iterator becomes invalid here; r was copied out earlier so that the tree's
    // reference can be given back afterwards.
    tree_.erase(it);
    r->rel_ref(fn);
    return 0;
}

void ScheddReservations::dump(const string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The mode given to open applies only when the file is created; an existing one would
    // otherwise keep wider permissions.
    fchmod(fd, 0600);
    // Works on a list with its own references, so the tree is not locked during the writes and a
    // reservation removed meanwhile can still be printed.
    for (Reservation *r : all()) {
        string text;
        {
            ContextLockGuard hold(r, ContextLockGuard::READ);
            r->to_string(text);
        }
        text += "\n";
        // A failed write is passed over and the loop goes on, so every reference in the list is
        // still released.
        if (write(fd, text.c_str(), text.length()) < 0) {
        }
        r->rel_ref(__PRETTY_FUNCTION__);
    }
    ::close(fd);
}
