#include "StepCommand.h"

#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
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
