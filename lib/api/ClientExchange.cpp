/*
 * Carries a request over one connection in a fixed order: connect opens the socket and the
 * credential, sendRequest or beginRequest writes, beginAnswer turns the stream to reading,
 * endAnswer finishes the record, close ends it. query and ask chain these steps. Failures pass
 * through fail, which keeps the status and text for later; close consults that status, and sent_,
 * to choose between a polite end and a plain drop. Time limits come from stepDeadline, worked out
 * afresh at the opening and at each answer.
 */
#include "ClientExchange.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "fwork/MachineQueue.h"
#include "fwork/TransStream.h"
#include "log/dprintf.h"
#include "model/core/Element.h"
#include "security/AuthPeer.h"
#include "stream/FileDesc.h"
#include "stream/NetRecordStream.h"
#include "stream/RouteWord.h"
#include "stream/ZvStream.h"

// Both defaults are copied by the constructor, so a change affects only exchanges made afterwards.
long long ClientExchange::default_answer_cap = 64LL << 20;
long long ClientExchange::default_element_cap = 1000000;

ClientExchange::ClientExchange(int transaction, int reader_kind)
    : transaction_(transaction),
      reader_kind_(reader_kind),
      read_timeout_(NetRecordStream::timeout_interval),
      answer_word_(0),
      answer_cap_(default_answer_cap),
      element_cap_(default_element_cap) {
    answer_word_ = zv_route_word(reader_kind, ZV_KIND_CLIENT, transaction);
}

ClientExchange::~ClientExchange() { close(); }

const char *ClientExchange::statusName(int status) {
    switch (status) {
        case EX_OK:
            return "ok";
        case EX_CONNECT:
            return "cannot connect";
        case EX_OPEN:
            return "credential refused";
        case EX_SEND:
            return "cannot send the request";
        case EX_READ:
            return "the answer could not be read";
        case EX_TOO_LARGE:
            return "the answer is too large";
        case EX_TIMED_OUT:
            return "no answer in time";
        case EX_STATE:
            return "no request under way";
        default:
            return "unknown";
    }
}

int ClientExchange::fail(int status, const std::string &why) {
    status_ = status;
    error_ = dest_.empty() ? why : dest_ + ": " + why;
    dprintfx(D_FULLDEBUG, 0, "ClientExchange: transaction %d: %s\n", transaction_, error_.c_str());
    return status;
}

// Answers 0 for no limit, -1 when the bound has run out, else whole seconds. Callers must test for
// -1 before handing the value to startRequest.
int ClientExchange::stepDeadline() const {
    if (bound_ <= 0) return deadline_;
    long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(bound_end_ - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return -1;
    // Rounded up, because a remainder cut down to 0 would read as no limit: 1 ms left gives 1
    // second, 2500 ms gives 3. With deadline_ at 2, those 2500 ms give 2.
    int secs = static_cast<int>((left + 999) / 1000);
    return deadline_ > 0 && deadline_ < secs ? deadline_ : secs;
}

namespace {
// Takes the smaller of the step's limit and the queue's connect time-out, where a value of 0 or
// less sets no limit: step 5 against 10 gives 5, step 0 against 10 gives 10, step 5 against 0
// gives 5.
int connectBound(int step) {
    int t = MachineQueue::connect_timeout;
    return step > 0 && (t <= 0 || step < t) ? step : t;
}
}  // namespace

int ClientExchange::connect(const std::string &host, int port) {
    close();
    dest_ = host + ":" + std::to_string(port);
    // The clock starts before the connection is made, so time spent connecting is taken from what
    // the opening and the answers may use.
    if (bound_ > 0) bound_end_ = std::chrono::steady_clock::now() + std::chrono::seconds(bound_);
    FileDesc *sock = MachineQueue::connectTo(MachineQueue::INET_QUEUE, string(host.c_str()), port,
                                             SOCKET_STREAM, connectBound(stepDeadline()), source_);
    if (!sock) return fail(EX_CONNECT, std::string("cannot connect: ") + strerror(errno));
    return afterConnect(sock, false, dest_);
}

int ClientExchange::connectUnix(const std::string &path) {
    close();
    dest_ = path;
    if (bound_ > 0) bound_end_ = std::chrono::steady_clock::now() + std::chrono::seconds(bound_);
    FileDesc *sock = MachineQueue::connectTo(MachineQueue::UNIX_QUEUE, string(path.c_str()), 0, SOCKET_STREAM,
                                             connectBound(stepDeadline()), std::string());
    if (!sock) return fail(EX_CONNECT, std::string("cannot connect: ") + strerror(errno));
    return afterConnect(sock, true, dest_);
}

int ClientExchange::afterConnect(FileDesc *sock, bool unix_socket, const std::string &) {
    sock->setTimeout(read_timeout_);
    stream_.reset(new TransStream(sock, NetRecordStream::BULK_BUFFER, recv_buffer_, read_timeout_));
    // The stream owns the socket from here on, so the failure paths below only have to reset
    // stream_.
    stream_->setOwnsSocket(true);
    // The opening is bounded like an answer: a peer that sends an endless nonce is cut off.
    int step = stepDeadline();
    if (step < 0) {
        stream_.reset();
        return fail(EX_TIMED_OUT, "opening failed: no answer within " + std::to_string(bound_) + " seconds");
    }
    stream_->startRequest(answer_cap_, step);
    string err;
    if (!AuthPeer::clientOpen(*stream_, unix_socket ? AuthPeer::TRANSPORT_UNIX : AuthPeer::TRANSPORT_INET,
                              err)) {
        // Asked before the reset, which destroys the stream that knows why the opening failed.
        bool timed = stream_->timedOut() || stream_->pastDeadline();
        stream_.reset();
        return fail(timed ? EX_TIMED_OUT : EX_OPEN, std::string("opening failed: ") + err.c_str());
    }
    sent_ = false;
    status_ = EX_OK;
    error_.clear();
    return EX_OK;
}

int ClientExchange::sendRequest(Element *request) {
    // A null request writes no body, which leaves a record of the header alone.
    return sendRequest([request](ZvStream &s) {
        if (!request) return true;
        Element *e = request;
        return s.route(e);
    });
}

// write runs between the header and the end of the record, and must write neither itself. sent_ is
// set only after the whole record went out, so a first request that breaks off midway still counts
// as not sent.
int ClientExchange::sendRequest(const std::function<bool(ZvStream &)> &write) {
    if (!stream_) return fail(EX_STATE, "not connected");
    stream_->clearFailed();
    unsigned int word = zv_route_word(ZV_KIND_CLIENT, reader_kind_, transaction_);
    stream_->setRouteFlag(word);
    bool ok = TransStream::writeHeader(*stream_, word, ZV_PROTOCOL_VERSION) && write(*stream_) &&
              stream_->endofrecord(true);
    if (!ok) {
        bool timed = stream_->timedOut() || stream_->pastDeadline();
        return fail(timed ? EX_TIMED_OUT : EX_SEND,
                    std::string("cannot send the request: ") + strerror(errno));
    }
    sent_ = true;
    return EX_OK;
}

int ClientExchange::beginRequest(int transaction) {
    if (!stream_) return fail(EX_STATE, "not connected");
    int number = transaction > 0 ? transaction : transaction_;
    stream_->clearFailed();
    stream_->setRouteFlag(zv_route_word(ZV_KIND_CLIENT, reader_kind_, number));
    if (!TransStream::writeHeader(*stream_, stream_->routeFlag(), ZV_PROTOCOL_VERSION))
        return fail(EX_SEND, std::string("cannot send the request: ") + strerror(errno));
    int step = stepDeadline();
    if (step < 0) return fail(EX_TIMED_OUT, "no answer within " + std::to_string(bound_) + " seconds");
    // The cap and deadline start here because the caller may read on stream() without calling
    // beginAnswer. The record is left open: ending it is the caller's part.
    stream_->startRequest(answer_cap_, step);
    sent_ = true;
    return EX_OK;
}

int ClientExchange::beginAnswer() {
    if (!stream_ || !sent_) return fail(EX_STATE, "no request sent");
    int step = stepDeadline();
    if (step < 0) return fail(EX_TIMED_OUT, "no answer within " + std::to_string(bound_) + " seconds");
    // A failure left over from the previous step is cleared first, and the cap and deadline start
    // anew for each answer.
    stream_->clearFailed();
    stream_->startRequest(answer_cap_, step);
    stream_->setRouteFlag(answer_word_);
    stream_->decode();
    return EX_OK;
}

// The byte cap is tested first, so an answer that is both over its cap and late is reported as too
// large.
int ClientExchange::readStatus() {
    if (stream_->overBudget()) return EX_TOO_LARGE;
    if (stream_->timedOut() || stream_->pastDeadline()) return EX_TIMED_OUT;
    return EX_READ;
}

// A failure leaves status_ set, and close then skips the closing record.
int ClientExchange::endAnswer(bool ok) {
    if (!stream_) return fail(EX_STATE, "not connected");
    if (!ok) {
        int st = readStatus();
        if (st == EX_TIMED_OUT && bound_ > 0)
            return fail(st, "no answer within " + std::to_string(bound_) + " seconds");
        return fail(st, statusName(st));
    }
    // Drops what the caller did not read, so that a further answer on this connection starts at a
    // record of its own.
    if (!stream_->skiprecord()) {
        int st = readStatus();
        return fail(st, std::string("cannot finish the answer: ") + statusName(st));
    }
    status_ = EX_OK;
    return EX_OK;
}

ZvStream *ClientExchange::stream() { return stream_.get(); }

// ending is written only when the integer element arrives, so it means nothing after a failure.
int ClientExchange::readElements(std::vector<Element *> &out, int &ending) {
    int rc = beginAnswer();
    if (rc) return rc;
    long long taken = 0;
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(*stream_, e) || !e) return endAnswer(false);
        if (e->type() == ZV_INT_TYPE) {
            int v = 0;
            e->to_int(v);
            zv_release_element(e);
            ending = v;
            // The trailer stands between the integer element and the end of the record, so it must
            // be read before endAnswer skips the rest.
            readReadiness();
            break;
        }
        // Stored before it is counted, so the element that breaks the cap is also in out for the
        // caller to release. With a cap of 2, the third element is kept and the call fails.
        out.push_back(e);
        if (element_cap_ > 0 && ++taken > element_cap_) {
            status_ = EX_TOO_LARGE;
            return fail(EX_TOO_LARGE,
                        "the answer holds more than " + std::to_string(element_cap_) + " elements");
        }
    }
    return endAnswer(true);
}

// Failed reads are cleared from the stream, so an answer without a trailer still ends as a good
// one. A negative count, or one above the element cap, is treated as no trailer and leaves the
// code 0. If the names break off, those already read stay and the code is still stored.
void ClientExchange::readReadiness() {
    readiness_code_ = 0;
    missing_.clear();
    if (!stream_) return;
    int code = 0, n = 0;
    if (!stream_->route(code) || !stream_->route(n) || n < 0 || (element_cap_ > 0 && n > element_cap_)) {
        stream_->clearFailed();
        return;
    }
    for (int i = 0; i < n; i++) {
        string name;
        if (!stream_->route(name)) break;
        missing_.push_back(name.c_str());
    }
    stream_->clearFailed();
    readiness_code_ = code;
}

int ClientExchange::query(const std::string &host, int port, Element *request, std::vector<Element *> &out,
                          int &ending) {
    int rc = connect(host, port);
    if (!rc) rc = sendRequest(request);
    if (!rc) rc = readElements(out, ending);
    // Runs on success and failure alike. errorText and status outlast it, but requestSent answers
    // false afterwards.
    close();
    return rc;
}

// On success the connection stays open in reading state: the caller routes on stream() and then
// calls endAnswer.
int ClientExchange::ask(const std::string &host, int port, Element *request) {
    int rc = connect(host, port);
    if (!rc) rc = sendRequest(request);
    if (!rc) rc = beginAnswer();
    if (rc) close();
    return rc;
}

int ClientExchange::detach() {
    if (!stream_) return -1;
    int fd = stream_->get_fd();
    // The stream closes its own descriptor when it is reset, so the caller gets a duplicate,
    // closed on exec. Resetting directly instead of calling close keeps the end record off the
    // connection.
    int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    stream_.reset();
    sent_ = false;
    return own;
}

void ClientExchange::close() {
    if (!stream_) return;
    // After a clean answer the peer is told the connection ends; a broken one is just closed.
    if (sent_ && status_ == EX_OK) {
        stream_->clearFailed();
        // Replaces the limits of the last answer with none, so that a spent byte budget or a
        // passed deadline does not stop the closing record.
        stream_->startRequest(0, 0);
        // A header with route word 0 marks the end of transmission. Its failure is ignored, as the
        // connection is dropped next anyway.
        if (TransStream::writeHeader(*stream_, 0, ZV_PROTOCOL_VERSION)) stream_->endofrecord(true);
    }
    stream_.reset();
    sent_ = false;
}
