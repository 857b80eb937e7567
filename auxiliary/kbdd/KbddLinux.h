// The activity checker of an X display: the screen saver extension tells how long the display
// has been idle.
#ifndef ZV_AUX_KBDDLINUX_H
#define ZV_AUX_KBDDLINUX_H

#include <climits>

#include "Kbdd.h"

struct _XDisplay;

class KbddLinux : public KbddGeneric {
public:
    KbddLinux();
    ~KbddLinux() override;
    static KbddGeneric *allocKbddLinux() { return new KbddLinux; }

    void init_x_kbdd() override;
    void checkKeyboard() override;

    // Whether input came within the last polling interval.
    bool active();
    void init_x_screen_saver_ext();
    _XDisplay *open_display();
    static int x_io_error_handler(_XDisplay *);

    _XDisplay *display = nullptr;
    int screen = 0;
    unsigned long rootWindow = 0;
    int available = 0;
    int idleTime = INT_MAX;
    int retryCounter = 0;
    void *saverInfo = nullptr;

private:
    void advanceCounter();
};

#endif
