// The inbound command table: one entry per transaction number (0 to 149), a name and a driver.
#ifndef ZV_FWORK_COMMANDTABLE_H
#define ZV_FWORK_COMMANDTABLE_H

#include <mutex>

#include "text/zvstring.h"

class Machine;
class ZvStream;

class CommandTable {
public:
    enum { SIZE = 150 };
    typedef int (*Driver)(ZvStream &, Machine *, void *);

    CommandTable();
    // Registers (or replaces) the entry of a number; false for a number outside the table.
    bool registerCommand(int number, const char *name, Driver driver);
    // Where a transaction may arrive: the plain listeners (the default), the secure listener
    // between clusters alone, or both. The secure listener takes nothing else.
    enum Ports { PLAIN = 0, SECURE_ONLY = 1, PLAIN_AND_SECURE = 2 };
    void setPorts(int number, Ports p);
    Ports ports(int number) const;
    void clear();
    // The driver of a number, or null when it has none.
    Driver driver(int number) const;
    // The registered name, or "" when none.
    string name(int number) const;
    int count() const;

    // The process's table, used by the listeners unless they are given another.
    static CommandTable &theTable();

private:
    struct Entry {
        string name;
        Driver driver = nullptr;
        Ports ports = PLAIN;
    };
    mutable std::mutex m_;
    Entry entries_[SIZE];
};

// A name for log lines: the registered name, else "Transaction N".
string transaction_name(int number);

#endif
