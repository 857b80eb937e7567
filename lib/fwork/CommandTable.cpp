/*
 * Keeps a fixed array of name, driver and port-setting entries indexed by transaction number,
 * guarded by one mutex. A number outside the array is turned away before the lock is taken, with a
 * neutral result. Registration and the port setting write different fields of an entry, so they
 * may come in either order.
 */
#include "fwork/CommandTable.h"

CommandTable::CommandTable() {}

bool CommandTable::registerCommand(int number, const char *name, Driver driver) {
    if (number < 0 || number >= SIZE) return false;
    std::lock_guard<std::mutex> g(m_);
    entries_[number].name = name ? name : "";
    // The ports field is left alone, so replacing a driver keeps an earlier setPorts().
    entries_[number].driver = driver;
    return true;
}

void CommandTable::clear() {
    std::lock_guard<std::mutex> g(m_);
    for (auto &e : entries_) {
        e.name.clear();
        e.driver = nullptr;
        e.ports = PLAIN;
    }
}

void CommandTable::setPorts(int number, Ports p) {
    if (number < 0 || number >= SIZE) return;
    std::lock_guard<std::mutex> g(m_);
    entries_[number].ports = p;
}

CommandTable::Ports CommandTable::ports(int number) const {
    if (number < 0 || number >= SIZE) return PLAIN;
    std::lock_guard<std::mutex> g(m_);
    return entries_[number].ports;
}

CommandTable::Driver CommandTable::driver(int number) const {
    if (number < 0 || number >= SIZE) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    return entries_[number].driver;
}

// Returns a copy made under the lock, which stays valid when the entry is replaced or cleared.
string CommandTable::name(int number) const {
    if (number < 0 || number >= SIZE) return string();
    std::lock_guard<std::mutex> g(m_);
    return entries_[number].name;
}

int CommandTable::count() const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (const auto &e : entries_)
        if (e.driver) n++;
    return n;
}

CommandTable &CommandTable::theTable() {
    static CommandTable table;
    return table;
}

string transaction_name(int number) {
    string n = CommandTable::theTable().name(number);
    if (!n.empty()) return n;
    return string::format("Transaction %d", number);
}
