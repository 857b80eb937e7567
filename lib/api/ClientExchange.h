// One request of a command to a daemon on a connection of its own: connect, prove who the user
// is, write the request record, read the answer. Every read waits at most the read time-out, and
// the whole answer is bounded in bytes and in elements, so a peer that stalls, sends garbage or
// never ends its answer costs the command an error, never a hang or its memory.
//
// A query's answer is a run of elements ended by an integer element (its value tells the query
// something, e.g. whether the user is an administrator); readElements reads such a run. Other
// answers are read on stream() by the caller, between beginAnswer and endAnswer.
#ifndef ZV_API_CLIENTEXCHANGE_H
#define ZV_API_CLIENTEXCHANGE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text/zvstring.h"

class Element;
class FileDesc;
class TransStream;
class ZvStream;

class ClientExchange {
public:
    // Results of the calls: 0, or one of these.
    enum Status {
        EX_OK = 0,
        EX_CONNECT = -1,    // the daemon could not be reached
        EX_OPEN = -2,       // the connection's credential opening failed
        EX_SEND = -3,       // the request could not be written
        EX_READ = -4,       // the answer broke off or was not in its form
        EX_TOO_LARGE = -5,  // the answer passed the byte or element cap
        EX_TIMED_OUT = -6,  // the daemon stopped answering
        EX_STATE = -7,      // a call out of order (no connection, no request sent)
    };

    // transaction: the request's number; reader_kind: the kind of daemon that reads it (2 job
    // queue daemon, 3 negotiator, 4 execute-node daemon, 9 master). The writer is a client (1).
    ClientExchange(int transaction, int reader_kind);
    ~ClientExchange();
    ClientExchange(const ClientExchange &) = delete;
    ClientExchange &operator=(const ClientExchange &) = delete;

    // Seconds one read or write may wait (default: the stream time-out of the library).
    void setReadTimeout(int seconds) { read_timeout_ = seconds; }
    // Seconds the opening and each answer may take in all (0: no bound beyond each read's).
    void setDeadline(int seconds) { deadline_ = seconds; }
    // Seconds the whole exchange may take from the connect on: the connection, its opening and
    // every answer share them (0: none). A peer that takes the connection and never answers costs
    // the caller this much at most, whatever it does between reads.
    void setBound(int seconds) { bound_ = seconds; }
    // Bytes an answer may hold (0: no cap) and elements readElements takes before it gives up.
    void setAnswerCap(long long bytes) { answer_cap_ = bytes; }
    void setElementCap(long long n) { element_cap_ = n; }
    long long elementCap() const { return element_cap_; }
    // The route word the answer is read under (default: from the reader kind to a client, under
    // the request's number); it decides which attributes of a received object are taken.
    void setAnswerRouteWord(unsigned int w) { answer_word_ = w; }
    // The address connections are made from (empty: this machine's address in the hosts file).
    void setSourceAddress(const std::string &a) { source_ = a; }
    // Bytes the connection's stream reads from the socket at a time (a bulk transfer's larger one).
    void setReceiveBuffer(unsigned int bytes) { recv_buffer_ = bytes; }

    // Connects to host:port and sends the credential opening.
    int connect(const std::string &host, int port);
    // The same over a Unix-domain socket.
    int connectUnix(const std::string &path);

    // Writes the request record: the header, then request (when not null), then end of record.
    int sendRequest(Element *request);
    // The same with the body written by write (true when all of it went out).
    int sendRequest(const std::function<bool(ZvStream &)> &write);

    // For requests of another form: writes only the record header (of transaction, or of the
    // exchange's own number when it is 0) and bounds the reads that follow like an answer; the
    // caller writes the rest and reads the answer on stream(). A later beginRequest on the same
    // connection starts the next transaction.
    int beginRequest(int transaction = 0);

    // Reads one answer: elements until the integer element, whose value goes to ending. Every
    // other element is appended to out and is the caller's (zv_release_element). On failure what
    // was read stays in out. The record is skipped to its end.
    int readElements(std::vector<Element *> &out, int &ending);

    // For answers of another form: beginAnswer turns the stream to reading under the caps, the
    // caller routes on stream(), endAnswer skips the rest of the record and answers the status the
    // caller's reads give (ok false: a read of the caller failed).
    int beginAnswer();
    int endAnswer(bool ok);
    ZvStream *stream();
    // The readiness trailer a central manager's answer may carry where its own content ends (some
    // job queue daemons have not sent their jobs since its start): read before endAnswer, after
    // the content (readElements reads it itself). An answer without one leaves the code 0: a read
    // past the record's end fails at once, it never waits.
    void readReadiness();
    int readinessCode() const { return readiness_code_; }
    const std::vector<std::string> &missingSchedds() const { return missing_; }

    // Ends the connection cleanly (an end-of-transmission record) and closes it; also done by
    // the destructor.
    void close();
    // Hands the connection over to the caller as a descriptor of its own (-1 without one):
    // nothing more is written on it by the exchange. Bytes already buffered by the stream are
    // the stream's, so the caller reads only what the peer sends after its last answer.
    int detach();

    // Connect, send request, read the elements: the usual query in one call.
    int query(const std::string &host, int port, Element *request, std::vector<Element *> &out, int &ending);
    // Connect, send request and begin its answer, for answers of another form; closed on failure.
    int ask(const std::string &host, int port, Element *request);

    // Records a failure the caller found in an answer it read itself; answers status.
    int refuse(int status, const std::string &why) { return fail(status, why); }
    // What the last failure was, for log lines ("cannot connect to host:port: ...").
    const std::string &errorText() const { return error_; }
    int status() const { return status_; }
    // Whether the request went out on this connection: a failure after it is a lost answer, the
    // request may have been carried out.
    bool requestSent() const { return sent_; }
    static const char *statusName(int status);

    // Defaults for every exchange: 64 MiB and a million elements per answer.
    static long long default_answer_cap;
    static long long default_element_cap;

private:
    int fail(int status, const std::string &why);
    int afterConnect(FileDesc *sock, bool unix_socket, const std::string &dest);
    int readStatus();
    // The deadline of a step that starts now: the smaller of the step's own and what is left of
    // the bound; -1 once the bound has passed.
    int stepDeadline() const;

    int transaction_;
    int reader_kind_;
    int read_timeout_;
    unsigned int recv_buffer_ = 4096;
    int deadline_ = 0;
    int bound_ = 0;
    std::chrono::steady_clock::time_point bound_end_{};
    unsigned int answer_word_;
    long long answer_cap_;
    long long element_cap_;
    std::string source_;
    std::string dest_;
    std::unique_ptr<TransStream> stream_;
    bool sent_ = false;
    int status_ = EX_OK;
    std::string error_;
    int readiness_code_ = 0;
    std::vector<std::string> missing_;
};

#endif
