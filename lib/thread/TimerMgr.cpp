#include "thread/TimerMgr.h"

#include "thread/Timer.h"
#include "thread/ZvClock.h"

TimerMgr::~TimerMgr() = default;

void TimerMgr::ready() { Timer::select_timer = &Timer::window_time; }

// The time of day as the process clock has it, so a driven clock is seen here too.
void TimerMgr::refetchTod() { Timer::tod = ZvClock::tod(); }
