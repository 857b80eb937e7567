// Small transactions for the transaction-layer tests, the test daemon and the benchmark.
//   101 "TestEcho": daemon order; request int v; answer int v + 1.
//   102 "TestUserRequest": user request; request string user, int v; refused by its filter when
//       the user is not the authenticated sender; answer int v + 1.
//   103 "TestPing": daemon order; like 101, and the receiver then sends 101 with v * 10 back to
//       the port named at registration (the test daemon does).
#ifndef ZV_TESTS_SUPPORT_TESTTRANSACTIONS_H
#define ZV_TESTS_SUPPORT_TESTTRANSACTIONS_H

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/InboundTransAction.h"
#include "fwork/MachineQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/ZvUserCommand.h"
#include "stream/NetRecordStream.h"
#include "stream/ZvStream.h"
#include "thread/Event.h"

namespace zvtest {

enum { ECHO_NUMBER = 101, USER_NUMBER = 102, PING_NUMBER = 103 };

// The user this process sends as: a user request (102) for that user passes its filter, where a
// daemon order (101) is taken only from root.
inline std::string senderName() {
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

// What the receivers saw.
struct Received {
    std::mutex m;
    std::vector<int> values;
    std::atomic<int> count{0};
    void add(int v) {
        std::lock_guard<std::mutex> g(m);
        values.push_back(v);
        count++;
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return values;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        values.clear();
        count = 0;
    }
    static Received &get() {
        static Received r;
        return r;
    }
};

// Where a ping's receiver sends its echo back to (port on 127.0.0.1), 0 for nowhere.
inline std::atomic<int> &pingReplyPort() {
    static std::atomic<int> p{0};
    return p;
}

inline bool readValue(ZvStream &s, int &v) {
    s.decode();
    return s.route(v) && s.skiprecord();
}

// Datagrams carry no answer.
inline bool answer(ZvStream &s, int v) {
    if (s.get_fd() < 0) return true;
    s.encode();
    return s.route(v) && s.endofrecord(true);
}

// Reads a value, answers it plus one and notes it as received; status 0 when the exchange failed.
inline int echo(ZvStream &s, int &status) {
    int v = 0;
    if (!readValue(s, v) || !answer(s, v + 1)) {
        status = 0;
        return 0;
    }
    Received::get().add(v);
    return 1;
}

class EchoCommand : public InboundTransAction {
public:
    EchoCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override { return echo(*stream_, status_); }
};

class UserRequest : public ZvUserCommand {
public:
    UserRequest(ZvStream &s, ZvMachine *m) : ZvUserCommand(s, m) {}
    int commandFilter() override {
        stream_->decode();
        if (!stream_->route(claimed_)) return 1;
        return refuseOtherUser(claimed_);
    }
    int do_command() override { return echo(*stream_, status_); }

private:
    string claimed_;
};

// An order carrying one value; its answer and attempts are kept for the test.
class EchoOrder : public OutboundTransAction {
public:
    EchoOrder(int number, int value, int max_retries = -1, const char *user = nullptr)
        : OutboundTransAction(number, SOCKET_STREAM),
          value_(value),
          max_retries_(max_retries),
          user_(user ? user : "") {}
    ~EchoOrder() override { done_->do_post(reply_); }

    int do_command() override {
        attempts_++;
        stream_->encode();
        bool ok = true;
        if (number_ == USER_NUMBER) ok = stream_->route(user_);
        int v = value_;
        ok = ok && stream_->route(v) && stream_->endofrecord(true);
        if (ok && stream_->get_fd() >= 0) {
            int r = -1;
            stream_->decode();
            ok = stream_->route(r) && stream_->skiprecord();
            if (ok) reply_ = r;
        }
        status_ = ok ? 1 : 0;
        return status_;
    }
    int reInit(int attempts) override {
        if (max_retries_ < 0) return 1;
        return attempts <= max_retries_ ? 1 : 0;
    }

    // Posted with the answer (or -1) when the order is destroyed (delivered or given up).
    static void watch(EchoOrder *o, Event *ev) { o->done_ = ev; }
    int attempts() const { return attempts_; }

private:
    int value_;
    int max_retries_;
    string user_;
    int reply_ = -1;
    int attempts_ = 0;
    Event own_;
    Event *done_ = &own_;
};

class PingCommand : public InboundTransAction {
public:
    PingCommand(ZvStream &s, ZvMachine *m) : InboundTransAction(s, m) {}
    int do_command() override;
};

inline MachineQueue &replyQueue(int port) {
    static MachineQueue q(MachineQueue::INET_QUEUE, SOCKET_STREAM, "127.0.0.1", port);
    return q;
}

inline int PingCommand::do_command() {
    int v = 0;
    if (!readValue(*stream_, v) || !answer(*stream_, v + 1)) {
        status_ = 0;
        return 0;
    }
    Received::get().add(v);
    int port = pingReplyPort().load();
    if (port > 0) replyQueue(port).enQueue(new EchoOrder(ECHO_NUMBER, v * 10), machine_);
    return 1;
}

// Retries and reads that a test waits through in moments rather than a daemon's minutes.
inline void shortNetworkWaits() {
    MachineQueue::retry_base_ms = 20;
    MachineQueue::retry_max_ms = 200;
    NetRecordStream::timeout_interval = zvtest::scaled_seconds(10);
}

inline void registerTestCommands(CommandTable &t = CommandTable::theTable()) {
    t.registerCommand(ECHO_NUMBER, "TestEcho", &CommandDriver<EchoCommand>::run);
    t.registerCommand(USER_NUMBER, "TestUserRequest", &CommandDriver<UserRequest>::run);
    t.registerCommand(PING_NUMBER, "TestPing", &CommandDriver<PingCommand>::run);
}

}  // namespace zvtest

#endif
