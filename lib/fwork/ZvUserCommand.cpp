#include "fwork/ZvUserCommand.h"

#include "log/dprintf.h"
#include "stream/ZvStream.h"

bool ZvUserCommand::senderIsAdministrator() const { return stream_ && stream_->isZelvaneAdministrator(); }

int ZvUserCommand::refuseOtherUser(const string &claimed) {
    if (stream_ && stream_->authenticated() && claimed == stream_->userName()) return 0;
    if (senderIsAdministrator()) return 0;
    dprintfx(D_ALWAYS, 0, "Request for user %s refused: sender is %s\n", claimed.c_str(), peerText().c_str());
    return 1;
}
