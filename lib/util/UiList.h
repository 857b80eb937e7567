// A doubly linked list of pointers to objects that live elsewhere. The list creates and frees its
// links only; no operation creates, copies or deletes an element. Besides the list's own cursor any
// number of callers may walk one list with cursors of their own (UiLink pointers, none = not started).
#ifndef ZV_UTIL_UILIST_H
#define ZV_UTIL_UILIST_H

template <class T>
struct UiLink {
    UiLink *next = nullptr;
    UiLink *previous = nullptr;
    T *element = nullptr;
};

template <class T>
class UiList {
public:
    typedef UiLink<T> *cursor_t;

    UiList() {}
    UiList(const UiList &) = delete;
    UiList &operator=(const UiList &) = delete;
    // Not virtual: a list is a member of most records (an empty one costs its four words only).
    cursor_t &get_cur() { return cursor_; }
    ~UiList() { destroy(cursor_); }

    int count() const { return count_; }
    int size() const { return count_; }
    UiLink<T> *head() const { return head_; }
    UiLink<T> *tail() const { return tail_; }

    // Advances the cursor and returns the element there; none once the cursor is at the tail.
    T *next(cursor_t &cur) {
        if (cur == tail_) return nullptr;
        cur = cur ? cur->next : head_;
        return cur->element;
    }
    T *next() { return next(get_cur()); }

    void insert_first(T *e, cursor_t &cur) {
        UiLink<T> *l = new UiLink<T>;
        l->element = e;
        l->next = head_;
        if (head_)
            head_->previous = l;
        else
            tail_ = l;
        head_ = l;
        count_++;
        cur = l;
    }
    void insert_first(T *e) { insert_first(e, get_cur()); }

    void insert_last(T *e, cursor_t &cur) {
        UiLink<T> *l = new UiLink<T>;
        l->element = e;
        l->previous = tail_;
        if (tail_)
            tail_->next = l;
        else
            head_ = l;
        tail_ = l;
        count_++;
        cur = l;
    }
    void insert_last(T *e) { insert_last(e, get_cur()); }

    // Before the cursor's link; a none cursor appends.
    void insert_before(T *e, cursor_t &cur) {
        if (!cur) {
            insert_last(e, cur);
            return;
        }
        if (cur == head_) {
            insert_first(e, cur);
            return;
        }
        UiLink<T> *l = new UiLink<T>;
        l->element = e;
        l->next = cur;
        l->previous = cur->previous;
        cur->previous->next = l;
        cur->previous = l;
        count_++;
        cur = l;
    }
    void insert_before(T *e) { insert_before(e, get_cur()); }

    // Moves all of other's links behind the tail; other's own cursor is left as it was.
    void insert_last(UiList &other) {
        if (&other == this || other.count_ == 0) return;
        if (tail_) {
            tail_->next = other.head_;
            other.head_->previous = tail_;
        } else {
            head_ = other.head_;
        }
        tail_ = other.tail_;
        count_ += other.count_;
        other.head_ = other.tail_ = nullptr;
        other.count_ = 0;
    }

    // Neither removal at an end moves any cursor: callers reset cursors that pointed at the link.
    T *delete_first() {
        if (!head_) return nullptr;
        UiLink<T> *l = head_;
        head_ = l->next;
        if (head_)
            head_->previous = nullptr;
        else
            tail_ = nullptr;
        T *e = l->element;
        delete l;
        count_--;
        return e;
    }

    T *delete_last() {
        if (!tail_) return nullptr;
        UiLink<T> *l = tail_;
        tail_ = l->previous;
        if (tail_)
            tail_->next = nullptr;
        else
            head_ = nullptr;
        T *e = l->element;
        delete l;
        count_--;
        return e;
    }

    // Unlinks the cursor's link and steps the cursor back, so a walk with next goes on with the
    // element after the removed one.
    void delete_next(cursor_t &cur) {
        if (!cur) return;
        if (cur == head_) {
            delete_first();
            cur = nullptr;
            return;
        }
        if (cur == tail_) {
            delete_last();
            cur = tail_;
            return;
        }
        UiLink<T> *l = cur;
        UiLink<T> *prev = l->previous;
        prev->next = l->next;
        l->next->previous = prev;
        delete l;
        count_--;
        cur = prev;
    }
    void delete_next() { delete_next(get_cur()); }

    // Finds e by identity and unlinks it; none when absent (the cursor is then at the tail).
    T *delete_elem(T *e, cursor_t &cur) {
        cur = nullptr;
        T *x;
        while ((x = next(cur)) != nullptr) {
            if (x == e) {
                delete_next(cur);
                return e;
            }
        }
        return nullptr;
    }
    T *delete_elem(T *e) { return delete_elem(e, get_cur()); }

    // Unlinks everything; the elements stay.
    void destroy(cursor_t &cur) {
        while (count_ > 0) delete_first();
        head_ = tail_ = nullptr;
        count_ = 0;
        cur = nullptr;
    }
    void destroy() { destroy(get_cur()); }

    // This list takes over other's links and own cursor.
    void transfer(UiList &other) {
        if (&other == this) return;
        destroy();
        head_ = other.head_;
        tail_ = other.tail_;
        count_ = other.count_;
        get_cur() = other.get_cur();
        other.head_ = other.tail_ = nullptr;
        other.count_ = 0;
        other.get_cur() = nullptr;
    }

private:
    UiLink<T> *head_ = nullptr;
    UiLink<T> *tail_ = nullptr;
    UiLink<T> *cursor_ = nullptr;
    int count_ = 0;
};

#endif
