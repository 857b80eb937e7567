#include "fwork/ZvUserCommand.h"

#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "model/job/Step.h"
#include "model/request/CmdParms.h"
#include "stream/ZvStream.h"

bool ZvUserCommand::senderIsAdministrator() const {
    if (relayed_) {
        ZvCluster *c = ZvConfig::this_cluster;
        if (!c) return false;
        for (int i = 0; i < c->admin_list.size(); i++)
            if (c->admin_list[i] == text_) return true;
        return false;
    }
    return stream_ && stream_->isZelvaneAdministrator();
}

int ZvUserCommand::refuseOtherUser(const string &claimed) {
    if (stream_ && stream_->authenticated() && claimed == stream_->userName()) return 0;
    if (senderIsAdministrator()) return 0;
    dprintfx(D_ALWAYS, 0, "Request for user %s refused: sender is %s\n", claimed.c_str(), peerText().c_str());
    return 1;
}

int ZvUserCommand::initialize_for_usercommand(CmdParms *parms) {
    if (!parms || !stream_ || !stream_->authenticated()) return 0;
    const string &sender = stream_->userName();
    if (parms->user_name.empty() || parms->user_name == sender) {
        text_ = sender;
        return 1;
    }
    if (stream_->uid() != 0 && refuseOtherUser(parms->user_name)) return 0;
    text_ = parms->user_name;
    // Root names another user: a job queue daemon carries that user's request (relayed from
    // another cluster), which may do what that user may and no more.
    relayed_ = stream_->uid() == 0;
    return 1;
}

int ZvUserCommand::check_permission(const string &user, Step *step) {
    if (senderIsAdministrator()) return 2;
    if (user.empty() || !step || !step->job()) return 0;
    return step->job()->owner() == user ? 1 : 0;
}
