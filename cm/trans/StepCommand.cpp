#include "StepCommand.h"

#include <memory>

#include "GroupRec.h"
#include "StoreWait.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/request/JobActionAnswer.h"
#include "stream/ZvStream.h"

StepCommand::~StepCommand() {}

bool StepCommand::isAdministrator(const string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || name.empty()) return false;
    for (int i = 0; i < c->admin_list.size(); i++)
        if (c->admin_list[i] == name) return true;
    return false;
}

void StepCommand::copy(std::vector<string> &to, const Vector<string> &from) {
    to.clear();
    for (int i = 0; i < from.size(); i++) to.push_back(from[i]);
}

bool StepCommand::host_passes(cmStep *s) {
    if (!host_filter) return true;
    string host = s->cm_job ? s->cm_job->scheddHost() : string();
    for (const string &h : hostlist) {
        if (h.empty()) break;
        if (h == host) return true;
    }
    return false;
}

bool StepCommand::select_by_rule(Selection &sel) {
    selected_by = !userlist.empty()                       ? USERS_STEPS
                  : !steplist.empty() || !joblist.empty() ? NAMED_STEPS
                                                          : HOSTS_STEPS;
    if (!userlist.empty()) {
        host_filter = hostlist.empty() ? 0 : 1;
        scan_userlist(sel);
    } else if (!steplist.empty() || !joblist.empty()) {
        host_filter = hostlist.empty() ? 0 : 1;
        if (!joblist.empty()) scan_cmdjoblist(sel);
        if (!steplist.empty()) scan_cmdsteplist(sel);
    } else if (!hostlist.empty()) {
        host_filter = 0;
        scan_hostlist(sel);
    } else {
        return false;
    }
    return true;
}

void StepCommand::uncount(cmStep *s) { cm::thecm->uncount(s); }

CmdParms *StepCommand::read_request() {
    stream_->decode();
    Element *e = nullptr;
    // Read to the record's end before any answer: what is left would read as a request of its own.
    bool ok = Element::route_decode(*stream_, e);
    ok = stream_->skiprecord() && ok;
    CmdParms *p = ok && e ? dynamic_cast<CmdParms *>(e) : nullptr;
    if (!p && e) zv_release_element(e);
    return p;
}

int StepCommand::reply(int value) {
    stream_->encode();
    int v = value;
    int rc = stream_->route(v);
    if (rc) {
        rc = stream_->endofrecord(true);
        dprintfx(D_STREAM, 0, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream_->get_fd());
    }
    status_ = rc ? 1 : 0;
    return status_;
}

int StepCommand::answer_stored(bool wait) {
    int unconfirmed = 0;
    if (wait && store_wait && !store_wait->confirmed()) unconfirmed = store_wait->unconfirmed();
    string text;
    for (const string &r : refusals) text += r;
    if (unconfirmed > 0) {
        char line[512];
        snprintf(line, sizeof line,
                 "The change was made at the central manager, but its job queue daemon did not confirm "
                 "storing it%s: the change may be lost if the central manager ends before the daemon stores "
                 "it.\n",
                 store_wait->shortfall().c_str());
        dprintfx(D_ALWAYS, 0, "%s", line);
        text += line;
    }
    int code = JOB_ACTION_DONE;
    if (!refusals.empty())
        code = processed > 0 ? JOB_ACTION_PARTLY_REFUSED : JOB_ACTION_REFUSED;
    else if (unconfirmed > 0)
        code = JOB_ACTION_NOT_CONFIRMED;
    stream_->encode();
    int v = code;
    bool ok = stream_->route(v);
    if (ok && code != JOB_ACTION_DONE) ok = stream_->route(text);
    if (ok) ok = stream_->endofrecord(true);
    return status_ = ok ? 1 : 0;
}
