/*
 * Composes the mail first, so that a bad recipient is refused before any relay sees it, then hands
 * it to the installed relay or, without one, to this machine's mail program.
 */
#include "mail/ClusterMailer.h"

#include <atomic>

#include "log/dprintf.h"

namespace {
std::atomic<ClusterMailer::Relay> relay_hook{nullptr};
}

void ClusterMailer::setRelay(Relay relay) { relay_hook.store(relay); }

int ClusterMailer::send() {
    string message, why;
    if (compose(message, why) != 0) {
        dprintfx(D_ALWAYS, 0, "ClusterMailer: Mail \"%s\" to %s not sent: %s\n", subject_.c_str(),
                 to_.c_str(), why.c_str());
        return -1;
    }
    // Loaded once, so a concurrent setRelay cannot clear it between the test and the call.
    Relay r = relay_hook.load();
    if (r) return r(*this);
    if (deliver(message, why) != 0) {
        dprintfx(D_ALWAYS, 0, "ClusterMailer: Mail \"%s\" to %s not sent: %s\n", subject_.c_str(),
                 to_.c_str(), why.c_str());
        return -1;
    }
    return 0;
}
