#include "master/ScheddHostTimer.h"

ScheddHostTimer::~ScheddHostTimer() {
    update_interval(0);
    wait_till_inactive();
}
