// Base of every transaction: one numbered exchange with a peer daemon or command. A transaction is
// reference counted on its own lock; the last release deletes it.
#ifndef ZV_FWORK_TRANSACTION_H
#define ZV_FWORK_TRANSACTION_H

#include "model/core/Context.h"
#include "stream/Vector.h"

class Semaphore;
class ZvMachine;
class ZvStream;
class Element;

// The protocol version this build speaks; sent at the start of every transaction record.
enum { ZV_PROTOCOL_VERSION = 110 };

class TransAction : public RouteFilter {
public:
    TransAction();
    ~TransAction() override;
    TransAction(const TransAction &) = delete;
    TransAction &operator=(const TransAction &) = delete;

    int enableRoute(Element *) override { return 1; }
    // The protocol version of the peer at the other end of the stream; -1 when none is known.
    virtual int remoteVersion();
    // Whether do_command runs holding the process's run lock: by default it does.
    virtual void set_thread_control();
    const Vector<int> *specificationVector() override { return nullptr; }

    virtual int get_ref(const char *label = nullptr);
    virtual int rel_ref(const char *label = nullptr);
    virtual int display_ref();
    virtual unsigned int routeFlag() = 0;

    virtual int do_command() = 0;
    virtual void log_trans_start() {}
    virtual void log_trans_end() {}

    // One run: log_trans_start, set_thread_control, do_command, log_trans_end. Non-zero when the
    // transaction is done (the default after one run).
    virtual int reExecute();

    int status() const { return status_; }
    void status(int s) { status_ = s; }
    ZvStream *stream() const { return stream_; }
    void stream(ZvStream *s) { stream_ = s; }
    ZvMachine *machine() const { return machine_; }
    void machine(ZvMachine *m) { machine_ = m; }
    void *data() const { return data_; }
    void data(void *d) { data_ = d; }

protected:
    int status_;
    ZvStream *stream_;
    ZvMachine *machine_;
    void *data_;
    int ref_count_;
    Semaphore *ref_lock_;
};

#endif
