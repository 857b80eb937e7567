// The port a command waits on for the answers its cluster's job queue daemons send it later (136):
// a job sent to another cluster is answered leg by leg. Only root from a machine of this cluster
// (its credential proved by the cluster's credential daemon) is heard; each answer is one
// ReturnData record, acknowledged with 1.
#ifndef ZV_API_ANSWERPORT_H
#define ZV_API_ANSWERPORT_H

#include <deque>
#include <memory>
#include <set>
#include <string>

class CommandTable;
class ReturnData;
class TransListener;

class AnswerPort {
public:
    AnswerPort();
    ~AnswerPort();
    AnswerPort(const AnswerPort &) = delete;
    AnswerPort &operator=(const AnswerPort &) = delete;

    // Listens on this machine's address, on a free port: the port, or -1.
    int open();
    int port() const { return port_; }
    // From now on only answers that carry this token are taken (others are dropped, logged for
    // debugging only): another request naming this port cannot answer this command.
    void onlyToken(const std::string &token) { token_ = token; }
    // A fresh random token (hexadecimal); empty when the system gives no random bytes.
    static std::string newToken();
    // The next answer (the caller's reference), waiting at most timeout_ms; null when none came.
    ReturnData *next(int timeout_ms);

    // The transaction number of the answers.
    enum { NUMBER = 136 };

private:
    static int driver(class ZvStream &s, class Machine *m, void *self);
    std::unique_ptr<CommandTable> table_;
    std::unique_ptr<TransListener> listener_;
    std::deque<ReturnData *> answers_;
    int port_ = -1;
    std::string token_;
    // The answers taken: one sent again (its acknowledgement was late) is taken once.
    std::set<std::string> seen_;
};

#endif
