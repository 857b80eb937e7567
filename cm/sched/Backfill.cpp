/*
 * Owns one bit vector per node position and keeps three kinds of singly linked lists in order:
 * slots by rising time, step tasks by rising end_time, machine tasks by falling free_task_slots.
 * Inserts take the address of the head pointer, since the new entry may become the first. The list
 * routines free entries with delete, so each entry must come from new and sit in one list only.
 */
#include "Backfill.h"

#include <algorithm>

#include "log/dprintf.h"

Backfill::Backfill(int n, int bits) {
    dprintfx(D_FULLDEBUG, 0, "%s max_nodes from totalTasks requested %d \n", "Backfill::Backfill(int, int)",
             n);
    allocate(n, bits);
}

Backfill::~Backfill() { release(); }

void Backfill::allocate(int n, int bits) {
    max_nodes = n;
    // The old pointers are overwritten, not freed, so release must run before a second call.
    vector_map.assign(n > 0 ? static_cast<size_t>(n) : 0, nullptr);
    for (auto &v : vector_map) v = new BitVector(bits, 0);
}

void Backfill::release() {
    for (BitVector *v : vector_map) delete v;
    vector_map.clear();
}

void Backfill::reallocate_vector_map_to_run(int n, int bits) {
    release();
    allocate(n, bits);
}

namespace {
// Links r before the first entry that before(r, entry) says it precedes; equal keys keep the
// order of insertion.
template <class R, class Before>
void insertOrdered(R *r, R **head, Before before) {
    // at addresses the link itself, so inserting at the head needs no special case.
    R **at = head;
    while (*at && !before(r, *at)) at = &(*at)->next;
    r->next = *at;
    *at = r;
}

template <class R>
void deleteChain(R *r) {
    while (r) {
        R *n = r->next;
        r->next = nullptr;
        delete r;
        r = n;
    }
}
}  // namespace

void Slot::order_insert(Slot **head) {
    insertOrdered(this, head, [](const Slot *a, const Slot *b) { return b->time > a->time; });
}

void Slot::order_insert_all(Slot **head, std::vector<Slot *> &slots) {
    std::stable_sort(slots.begin(), slots.end(),
                     [](const Slot *a, const Slot *b) { return a->time < b->time; });
    // Each goes where its own order_insert would put it: after every slot not later than it.
    Slot **at = head;
    // at never moves back because the batch is sorted: 20 and 40 merge into 10, 30 in one walk.
    for (Slot *r : slots) {
        while (*at && !(r->time < (*at)->time)) at = &(*at)->next;
        r->next = *at;
        *at = r;
        at = &r->next;
    }
    slots.clear();
}

void Slot::delete_list() { deleteChain(this); }

void Slot::find_delete(Slot **head, cmMachine *m) {
    // Stops at the first slot of m; later slots of the same machine stay.
    for (Slot **at = head; *at; at = &(*at)->next)
        if ((*at)->machine == m) {
            Slot *s = *at;
            *at = s->next;
            s->next = nullptr;
            delete s;
            return;
        }
}

int Slot::within_bound(Slot **head, int bound) {
    if (!head || !*head) return 0;
    Slot *last = *head;
    // The head is kept besides up to bound more: with bound 2 and five slots, three stay and 2 is
    // returned.
    for (int i = 0; i < bound && last->next; i++) last = last->next;
    Slot *rest = last->next;
    last->next = nullptr;
    int n = 0;
    for (Slot *s = rest; s; s = s->next) n++;
    if (rest) rest->delete_list();
    return n;
}

void Step_Task::order_insert(Step_Task **head) {
    insertOrdered(this, head,
                  [](const Step_Task *a, const Step_Task *b) { return b->end_time > a->end_time; });
}

void Step_Task::delete_list() { deleteChain(this); }

void Machine_Tasks::order_insert(Machine_Tasks **head) {
    insertOrdered(this, head, [](const Machine_Tasks *a, const Machine_Tasks *b) {
        return b->free_task_slots < a->free_task_slots;
    });
}

void Machine_Tasks::delete_list() { deleteChain(this); }
