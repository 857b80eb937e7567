// The answer sent back to a command that waits on its own port: result code, where it goes, and text.
#ifndef ZV_MODEL_RETURNDATA_H
#define ZV_MODEL_RETURNDATA_H

#include <string>

#include "model/core/Context.h"
#include "text/zvstring.h"

class ReturnData : public Context {
public:
    ReturnData();
    ~ReturnData() override;

    int sub_type() const override { return ZV_RETURNDATA_TYPE; }
    const ContextAttrTable *attrTable() const override { return &attr_table; }
    static const ContextAttrTable attr_table;

    // The program's own subclass for every decoded or created ReturnData.
    static ReturnData *(*_allocFcn)();
    static void registerAlloc(ReturnData *(*fn)()) { _allocFcn = fn; }
    static ReturnData *allocate();

    enum Flags { MESSAGE = 0, FINAL = 1 };
    void appendMessage(const string &text) { messages += text; }
    // The record's fields in one log line.
    void logData() const;

    // The route word a relayed answer (number) is written under: the kind that wrote the records
    // it carries, so a relay passes on every attribute their writer sent.
    unsigned int relayWord(int number) const;
    // The word a relayed answer is read under, from the word its sender named: a manager or a job
    // queue daemon as named, any other kind as a job queue daemon (the one that relays it).
    static unsigned int relayedWord(unsigned int word);

    // Reads an answer a relay passes on: the fields above decoded, whatever the record holds after
    // them (the records of a listing) kept as the bytes that came, unread, and written out again
    // as they are. Null when the record is no answer.
    static ReturnData *decodeRelayed(ZvStream &s);
    bool encode(ZvStream &s) override;

    int rc;
    string desthostname;
    string text2;
    int socketport;
    int cmd;
    int return_type;
    int flags;
    int timestamp;
    string messages;
    // Not routed: the kind of program that wrote the records carried (a job queue daemon when
    // unknown); each leg of a relay names it in its route word.
    int records_writer;
    // Not routed as a field: the rest of a relayed answer's record, XDR words from the first
    // attribute not of this class to the end of the object.
    std::string relayed_tail;
};

#endif
