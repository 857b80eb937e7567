// A list of records of the machine side (adapters, resources, run classes, node schedules) as one
// element of a record's stream form: one (entry number, record) pair per record, closed like
// every context. The list holds a reference on each record.
#ifndef ZV_MODEL_MACHINERECORDLIST_H
#define ZV_MODEL_MACHINERECORDLIST_H

#include "model/core/Context.h"
#include "stream/Vector.h"

enum { ZV_RECORDLIST_TYPE = 193, ZV_RECORDLIST_ENTRY = 26999 };

class MachineRecordList : public Context {
public:
    MachineRecordList() {}
    ~MachineRecordList() override;

    int sub_type() const override { return ZV_RECORDLIST_TYPE; }
    const char *type_name() const override { return "MachineRecordList"; }
    // A list made only to carry records goes when the writer is done with it.
    void deallocate() override {
        if (display_ref() == 0) delete this;
    }

    int size() const { return items_.size(); }
    Context *at(int i) const;
    // Appends c, taking a reference on it.
    void append(Context *c);
    void clearItems();

    bool encode(ZvStream &s) override;
    bool insert(ZV_Specification spec, Element *e) override;
    bool directField(int) const override { return false; }

    // A new list holding the given records (for a record's attribute reader).
    template <class T>
    static MachineRecordList *of(const SimpleVector<T *> &v) {
        MachineRecordList *l = new MachineRecordList;
        for (int i = 0; i < v.size(); i++) l->append(const_cast<SimpleVector<T *> &>(v)[i]);
        return l;
    }
    // Replaces the records of v by the list's records of type T (a reference each); records of
    // other types are left out. False when e is not a list.
    template <class T>
    static bool assign(SimpleVector<T *> &v, Element *e) {
        MachineRecordList *l = dynamic_cast<MachineRecordList *>(e);
        if (!l) return false;
        SimpleVector<T *> fresh(0, 5);
        for (int i = 0; i < l->size(); i++) {
            T *t = dynamic_cast<T *>(l->at(i));
            if (!t) continue;
            t->get_ref(nullptr);
            fresh.insert(t);
        }
        release(v);
        v = fresh;
        return true;
    }
    // Releases every record of v and empties it.
    template <class T>
    static void release(SimpleVector<T *> &v) {
        for (int i = 0; i < v.size(); i++)
            if (v[i]) v[i]->rel_ref(nullptr);
        v.clear();
    }

    static Context *allocList() { return new MachineRecordList; }

private:
    SimpleVector<Context *> items_;
};

#endif
