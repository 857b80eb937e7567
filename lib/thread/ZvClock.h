// The process clock: every timer, interval timer and timed queue reads the time here. Normally it is
// the time of day; tests switch it to a driven mode and move it forward by hand, and everything that
// waits for a moment on this clock wakes once the driven time passes that moment.
#ifndef ZV_THREAD_ZVCLOCK_H
#define ZV_THREAD_ZVCLOCK_H

#include <sys/time.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>

class ZvClock {
public:
    // Current time of the process clock.
    static struct timeval tod();
    static long long seconds();       // seconds since the epoch
    static long long milliseconds();  // milliseconds since the epoch
    static long long microseconds();  // microseconds since the epoch

    // Driven mode: the clock stands still at the given time (microseconds since the epoch; by default
    // the present time of day) until advance or set moves it. release returns to the time of day.
    static void drive();
    static void drive(long long start_us);
    static void release();
    static bool driven();
    static void advance_ms(long long ms);
    static void advance_us(long long us);
    static void set_us(long long us);

    // Waits on cv (lk held, as for condition_variable::wait) until notified or until the process
    // clock reaches deadline_us; true when the deadline has passed. Spurious returns are possible:
    // callers re-check their condition in a loop.
    static bool wait_until(std::unique_lock<std::mutex> &lk, std::condition_variable &cv,
                           long long deadline_us);

    // Blocks the calling thread until the process clock reaches the deadline.
    static void sleep_until_us(long long deadline_us);
    static void sleep_ms(long long ms);

    // True while the thread (a kernel thread id) sleeps in sleep_until_us on the driven clock.
    static bool asleep(pid_t tid);
    // How the thread waits on the driven clock (sleep_until_us or wait_until): for a moment still to
    // come, or for one the clock has reached (it is about to wake), or not at all.
    enum Wait { NOT_WAITING, WAITS_LATER, DUE };
    static Wait waiting(pid_t tid);
};

#endif
