#include "thread/ControlMutex.h"

#include "thread/Thread.h"

void ControlMutex::lock() {
    if (m_.try_lock()) return;
    bool had_control = Thread::hasControl();
    if (had_control) Thread::loseControl();
    m_.lock();
    if (had_control) Thread::gainControl();
}
