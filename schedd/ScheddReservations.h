// The job queue daemon's reservations: the tree of those made through it (a reference each) and
// the reservation queue file that keeps them across restarts, the make requests it numbers and
// forwards, the central manager's orders that keep its copy (124 changed, 125 removed), and the
// reservation history.
//
// Lock order: the tree lock ("globalScheddReservationTreeLock"), a reservation's lock, the history
// file's lock. A file change is made and durable before the tree changes or the sender is told.
#ifndef ZV_SCHEDD_SCHEDDRESERVATIONS_H
#define ZV_SCHEDD_SCHEDDRESERVATIONS_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "text/zvstring.h"

class HistoryWriter;
class Reservation;
class ReservationQueue;
class ZvMakeReservationParms;
class ZvStream;

class ScheddReservations {
public:
    static ScheddReservations &the();

    // Creates (or opens) "reservation_queue" in the spool directory and reads it into the tree.
    // -1 when the file cannot be had; the daemon then answers make requests -9.
    int open(const string &spool);
    void close();
    // The next reservation number, durable before it is handed out, past any the tree holds; -1
    // without a queue file.
    int createRid();
    int readReservationQueue();

    // 123 from a command: numbered, stamped, forwarded, and answered once the central manager has.
    void makeReservationCommand(ZvStream &s);
    // 124: stores the reservation new or in place of the held one. 0, or -1 when it could not be
    // stored (the tree is left as it was).
    int changed(Reservation *r);
    // The copy that came with the central manager's 0 to a make request: stored unless a copy of
    // at least its update is held already (a 124 overtook it). 0 once held in the file, else -1.
    int storeMade(Reservation *r);
    // 125: the reservation ended at end; its history entry, then out of the file and the tree.
    // 0 also for an id not held; -1 when the file could not be changed.
    int removed(const string &id, int end);
    // A new reference on the held reservation of that id, or none.
    Reservation *find(const string &id);
    // Every held reservation, a reference each, in id order.
    std::vector<Reservation *> all();
    size_t count();

    // The history entry: the fields of the raw reservation listing, '!'-separated, on one line.
    static std::string historyLine(Reservation &r);
    void setHistoryFile(HistoryWriter *h);
    // 49 of the reservation kind: the history copied aside (size, -1 empty, -2 none), and after
    // the send its handed-over prefix dropped when empty_it. Each ToSend is followed by one Sent.
    long long historyToSend(const string &spool, int &fd, long long &size, string &path);
    void historySent(int fd, long long size, const string &path, bool empty_it);
    // A handed-over prefix the history file could not drop yet is dropped again (the daemon's
    // timer, and before the next hand-over).
    void settleHistoryOwed();

    // The dump of the held reservations into the log directory (O_NOFOLLOW, 0600).
    void dump(const string &path);

    // Make requests a user may have waiting at once; the next waits its turn while its command
    // is there to read the answer.
    static const int kWaitingPerUser = 4;

private:
    std::unique_lock<std::shared_mutex> writeTree();
    std::shared_lock<std::shared_mutex> readTree();
    std::shared_mutex tree_lock_;
    std::map<std::string, Reservation *> tree_;
    ReservationQueue *queue_ = nullptr;
    // A waiting slot of the user's, taken when one is free or frees while the command at client
    // waits; false when the command left first.
    bool takeSlot(const std::string &who, int client);
    void releaseSlot(const std::string &who);
    std::mutex waiting_lock_;
    std::condition_variable slot_freed_;
    std::map<std::string, int> waiting_;
    std::mutex history_lock_;
    HistoryWriter *history_ = nullptr;
    std::mutex history_send_lock_;      // one hand-over at a time
    std::set<std::string> in_history_;  // appended, their removal not yet stored
    // A hand-over's prefix that its requester has and the file could not drop yet (history_lock_).
    long long history_owed_ = 0;
    std::string history_owed_path_;
    // With history_lock_: the owed prefix dropped; false while it cannot be.
    bool settleOwedLocked();
};

#endif
