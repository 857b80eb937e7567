/*
 * Composes the mail and runs the mail program on it; a failed compose skips delivery, and either
 * failure logs its reason.
 */
#include "mail/LocalMailer.h"

#include "log/dprintf.h"

int LocalMailer::send() {
    string message, why;
    if (compose(message, why) != 0 || deliver(message, why) != 0) {
        dprintfx(D_ALWAYS, 0, "LocalMailer: Mail \"%s\" to %s not sent: %s\n", subject_.c_str(), to_.c_str(),
                 why.c_str());
        return -1;
    }
    return 0;
}
