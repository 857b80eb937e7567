// A record a peer sent, read into an object of its own rather than into the daemon's record, with
// the numbers of the attributes that arrived and were taken. The daemon then copies into its own
// record only what was sent (and what the sender's kind may write: the decode has dropped the
// rest), never the scratch object's defaults for what was not.
#ifndef ZV_MODEL_SCRATCHRECORD_H
#define ZV_MODEL_SCRATCHRECORD_H

#include <initializer_list>

#include "model/core/Context.h"
#include "stream/Vector.h"

class ZvStream;

class ScratchRecord {
public:
    // A record of the class with that sub-type (through the program's allocation hook).
    explicit ScratchRecord(int sub_type);
    ~ScratchRecord();
    ScratchRecord(const ScratchRecord &) = delete;
    ScratchRecord &operator=(const ScratchRecord &) = delete;

    // Reads one element of the record's class from s under the route word in force on s. False on
    // a failed read, on an element of another class, or when the sub-type has no class.
    bool decode(ZvStream &s);

    // The scratch object (null when the sub-type has no class); it stays the record's.
    Context *record() const { return record_; }
    // The attribute numbers taken from the stream, in the order they first arrived.
    const Vector<int> &arrived() const { return arrived_; }
    bool hasArrived(int spec) const { return arrived_.find(spec) != 0; }
    // Attributes the stream carried that the sender's kind may not write (dropped by the decode).
    int refused() const { return refused_; }
    // Values the stream carried that their attribute refused (not taken).
    int valuesRefused() const { return values_refused_; }

    // Copies every arrived attribute into target (fetch from the scratch, insert into target);
    // answers how many target knew.
    int applyTo(Context &target) const;
    // The same, leaving out attributes the daemon keeps for itself.
    int applyTo(Context &target, int keep) const;
    int applyTo(Context &target, std::initializer_list<int> keep) const;

private:
    Context *record_;
    Vector<int> arrived_;
    int refused_ = 0;
    int values_refused_ = 0;
};

#endif
