// Records a placement makes and drops by the thousand in one cycle (each candidate machine's
// allocation, each busy machine's slot) take their memory from a list of this thread's freed
// ones before the heap. Sanitizer builds use the heap alone, so that a use after free still shows.
#ifndef ZV_CM_SCHED_RECYCLED_H
#define ZV_CM_SCHED_RECYCLED_H

#include <cstddef>
#include <new>
#include <vector>

template <std::size_t Size>
class Recycled {
public:
    static void *take() {
#ifndef __SANITIZE_ADDRESS__
        if (!gone_) {
            std::vector<void *> &l = kept_.blocks;
            if (!l.empty()) {
                void *p = l.back();
                l.pop_back();
                return p;
            }
        }
#endif
        return ::operator new(Size);
    }
    static void give(void *p) {
        if (!p) return;
#ifndef __SANITIZE_ADDRESS__
        if (!gone_ && kept_.blocks.size() < kKeep) {
            kept_.blocks.push_back(p);
            return;
        }
#endif
        ::operator delete(p);
    }

private:
    // Enough for one cycle's candidates; past it the heap takes them back.
    enum : std::size_t { kKeep = 8192 };
    struct Kept {
        std::vector<void *> blocks;
        ~Kept() {
            for (void *p : blocks) ::operator delete(p);
            blocks.clear();
            gone_ = true;
        }
    };
    // A thread's list, and whether it already went (a record freed later goes to the heap).
    static thread_local Kept kept_;
    static thread_local bool gone_;
};

template <std::size_t Size>
thread_local typename Recycled<Size>::Kept Recycled<Size>::kept_;
template <std::size_t Size>
thread_local bool Recycled<Size>::gone_ = false;

#endif
