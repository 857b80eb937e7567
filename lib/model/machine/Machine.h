// A machine of the cluster as the programs know it, and the registry of all of them.
//
// Machine holds what identifies a machine and what the transaction layer keeps per peer: its name,
// its addresses, the last protocol version it spoke (under its own "protocol lock") and the
// places of its outbound queues and transaction counter. ZvMachine adds the data-model record.
//
// The registry keeps every machine by name (compared without case, as host names are) and by
// address. Its lock is MachineSync; lookups take it for writing, walks for reading. A machine
// entered in the registry lives as long as the process unless it is removed.
//
// A machine is a configuration record (a ZvConfig): its lists take names through the
// configuration's insert_stringlist and insert_intlist, and it is current while its generation is
// the configuration's. It keeps the data model's stream form, not the configuration record's
// defaults (which take no attributes and write nothing).
#ifndef ZV_MODEL_MACHINE_H
#define ZV_MODEL_MACHINE_H

#include "config/StreamedConfig.h"
#include "model/core/Context.h"
#include "stream/Vector.h"
#include "text/zvstring.h"

class Semaphore;
class ZvMachine;
class MachineQueue;
class TransActionCounter;

class Machine : public StreamedConfig {
public:
    Machine();
    ~Machine() override;

    string getMyName() override { return name_; }

    const string &name() const { return name_; }
    void name(const string &n) { name_ = n; }
    // The short name: the name cut at its first '.'.
    string shortName() const;

    // The addresses the machine is known by, as numeric texts ("10.0.0.5", "::1").
    const Vector<string> &addresses() const { return addresses_; }
    void addAddress(const string &a);
    bool hasAddress(const string &a) const;

    // The protocol version the machine last spoke; -1 while none is known.
    int getLastKnownVersion();
    void setLastKnownVersion(int v);
    Semaphore &protocolLock() { return *protocol_lock_; }

    // Outbound queues to the machine's daemons and the transaction counts; the framework owns
    // what these point at and fills them in.
    MachineQueue *scheddQueue(int which = 0) const { return schedd_queue_[which == 0 ? 0 : 1]; }
    void scheddQueue(int which, MachineQueue *q) { schedd_queue_[which == 0 ? 0 : 1] = q; }
    MachineQueue *startdQueue() const { return startd_queue_; }
    void startdQueue(MachineQueue *q) { startd_queue_ = q; }
    MachineQueue *masterQueue() const { return master_queue_; }
    void masterQueue(MachineQueue *q) { master_queue_ = q; }
    TransActionCounter *transactionCounter() const { return trans_counter_; }
    void transactionCounter(TransActionCounter *c) { trans_counter_ = c; }

    // Registry. find_machine: the machine of that name (or short name, or an alias address text),
    // or none. get_machine: the same, else a new machine made through _allocFcn, named by the
    // host's official name when it resolves, with the host's addresses, entered in the registry.
    static ZvMachine *find_machine(const char *name);
    static ZvMachine *get_machine(const char *name);
    static ZvMachine *find_machine_by_address(const char *address);
    // Unlocked forms for callers that hold MachineSync.
    static ZvMachine *do_find_machine(const char *name);
    static ZvMachine *do_find_machine_by_address(const char *address);
    // Enters m under its name and addresses; false when another machine has that name.
    static bool add_machine(ZvMachine *m);
    // Registers an extra address of a registered machine.
    static void add_address(ZvMachine *m, const char *address);
    // Takes m out of the registry; the registry's reference is released.
    static void remove_machine(ZvMachine *m);
    // Every machine in name order, under the read lock.
    // fn: the caller named in the registry lock's trace lines (null: this routine).
    static void machineList(SimpleVector<ZvMachine *> &out, const char *fn = nullptr);
    static int machineCount();

    // Name order of the registry (case-insensitive); negative, 0 or positive.
    static int nameCompare(const char *a, const char *b);

    // The host's official name and numeric addresses; false when the name does not resolve.
    static bool get_host_entry(const char *name, string &official, Vector<string> &addrs);
    // The resolver get_machine uses; get_host_entry unless a program or test puts its own.
    typedef bool (*ResolveFcn)(const char *name, string &official, Vector<string> &addrs);
    static ResolveFcn resolveHost;

    // The program's machine factory; the default makes a plain ZvMachine.
    typedef ZvMachine *(*AllocFcn)();
    static AllocFcn _allocFcn;
    static ZvMachine *allocMachine();

    static Semaphore MachineSync;

protected:
    string name_;
    Vector<string> addresses_;
    int last_known_version_;
    Semaphore *protocol_lock_;
    MachineQueue *schedd_queue_[2];
    MachineQueue *startd_queue_;
    MachineQueue *master_queue_;
    TransActionCounter *trans_counter_;
};

#endif
