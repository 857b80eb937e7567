#include "SendCredentialsInboundTransaction.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

int SendCredentialsInboundTransaction::do_command() {
    if (!readStep("SEND_CREDENTIALS")) return status_ = 0;
    if (step_)
        dprintfx(D_SCHEDD, 0, "SEND_CREDENTIALS: Step %s has no credential proxy; nothing is sent.\n",
                 step_id_.c_str());
    return 1;
}
