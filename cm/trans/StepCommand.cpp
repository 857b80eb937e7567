#include "StepCommand.h"

#include <algorithm>
#include <cstring>

#include "GroupRec.h"
#include "UserRec.h"
#include "cm.h"
#include "cmJob.h"
#include "cmMachine.h"
#include "cmStep.h"
#include "config/ZvCluster.h"
#include "config/ZvConfig.h"
#include "log/dprintf.h"
#include "model/job/Job.h"
#include "stream/ZvStream.h"

namespace {

bool byId(cmStep *a, cmStep *b) { return strcmp(a->id().c_str(), b->id().c_str()) < 0; }

// The names of a list up to the first empty one.
template <class F>
void eachName(const Vector<string> &list, F f) {
    for (int i = 0; i < list.size(); i++) {
        if (list[i].empty()) return;
        f(list[i]);
    }
}

}  // namespace

StepCommand::StepCommand(ZvStream &s, ZvMachine *m)
    : ZvUserCommand(s, m), userlist(0, 5), hostlist(0, 5), steplist(0, 5), joblist(0, 5) {}

StepCommand::~StepCommand() {}

bool StepCommand::isAdministrator(const string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (!c || name.empty()) return false;
    for (int i = 0; i < c->admin_list.size(); i++)
        if (c->admin_list[i] == name) return true;
    return false;
}

void StepCommand::copy(Vector<string> &to, const Vector<string> &from) {
    to.clear();
    for (int i = 0; i < from.size(); i++) to.insert(from[i]);
}

bool StepCommand::host_passes(cmStep *s) {
    if (!host_filter) return true;
    string host = s->cm_job ? s->cm_job->scheddHost() : string();
    bool found = false;
    eachName(hostlist, [&](const string &h) { found = found || h == host; });
    return found;
}

void StepCommand::scan_cmdsteplist(Selection &sel) {
    if (steplist.size() == 0) {
        dprintfx(D_ALWAYS, 0, "No steps in the steplist\n");
        return;
    }
    for (int i = 0; i < steplist.size(); i++) {
        cmStep *s = cm::thecm->findStep(steplist[i]);
        if (!s) {
            dprintfx(D_ALWAYS, 0, "Step %s does not exist\n", steplist[i].c_str());
            continue;
        }
        if (check_step(s)) {
            s->get_ref(nullptr);
            sel.push_back(s);
        }
    }
}

void StepCommand::scan_cmdjoblist(Selection &sel) {
    if (joblist.size() == 0) {
        dprintfx(D_ALWAYS, 0, "No jobs in the joblist\n");
        return;
    }
    for (int i = 0; i < joblist.size(); i++) {
        job_seen = 0;
        cmJob *j = cm::thecm->findJob(joblist[i]);
        if (j) {
            UiLink<Step> *cur = nullptr;
            for (Step *st = j->getFirstStep(cur); st; st = j->getNextStep(cur)) {
                // Only steps still in the step tree take part.
                cmStep *s = cm::thecm->findStep(st->id());
                if (!s || !check_step(s)) continue;
                s->get_ref(nullptr);
                sel.push_back(s);
            }
        }
        if (!job_seen) dprintfx(D_ALWAYS, 0, "Job %s does not exist\n", joblist[i].c_str());
    }
}

void StepCommand::scan_userlist(Selection &sel) {
    if (userlist.size() == 0) {
        dprintfx(D_ALWAYS, 0, "No users in the userlist\n");
        return;
    }
    std::vector<cmStep *> all;
    cm::thecm->stepsInOrder(all);
    for (cmStep *s : all) {
        string owner = s->cm_job ? s->cm_job->owner() : string();
        // A user named twice selects each of his steps twice.
        for (int i = 0; i < userlist.size(); i++) {
            if (owner != userlist[i] || !check_step(s)) continue;
            s->get_ref(nullptr);
            sel.push_back(s);
        }
    }
}

void StepCommand::scan_hostlist(Selection &sel) {
    if (hostlist.size() == 0 || hostlist[0].empty()) {
        dprintfx(D_ALWAYS, 0, "No hosts in the hostlist\n");
        return;
    }
    eachName(hostlist, [&](const string &h) {
        cmMachine *m = cmMachine::find(h.c_str());
        if (!m) return;
        std::vector<cmStep *> steps(m->schedd_steps.begin(), m->schedd_steps.end());
        std::sort(steps.begin(), steps.end(), byId);
        for (cmStep *s : steps) {
            if (!check_step(s)) continue;
            s->get_ref(nullptr);
            sel.push_back(s);
        }
    });
}

bool StepCommand::select_by_rule(Selection &sel) {
    if (userlist.size() > 0) {
        host_filter = hostlist.size() > 0 ? 1 : 0;
        scan_userlist(sel);
    } else if (steplist.size() > 0 || joblist.size() > 0) {
        host_filter = hostlist.size() > 0 ? 1 : 0;
        if (joblist.size() > 0) scan_cmdjoblist(sel);
        if (steplist.size() > 0) scan_cmdsteplist(sel);
    } else if (hostlist.size() > 0) {
        host_filter = 0;
        scan_hostlist(sel);
    } else {
        return false;
    }
    return true;
}

void StepCommand::process_step_list(Selection &sel, const char *who) {
    cm::thecm->lockQueues(who);
    for (cmStep *s : sel) {
        if (check_step(s) && s->state_code != Step::STATE_TERMINATED) process_step(s);
        s->rel_ref(nullptr);
    }
    sel.clear();
    cm::thecm->unlockQueues(who);
}

void StepCommand::uncount(cmStep *s) {
    if (s->cm_flags & cmStep::QUEUED_STEP) {
        s->cm_flags &= ~cmStep::QUEUED_STEP;
        s->user_rec->queued_steps--;
        s->group_rec->queued_steps--;
    } else {
        s->step_flags &= ~Step::MAX_QUEUED_STEP;
    }
}

void StepCommand::release_refs(Selection &sel) {
    for (cmStep *s : sel) s->rel_ref(nullptr);
    sel.clear();
}

Element *StepCommand::read_record() {
    stream_->decode();
    Element *e = nullptr;
    if (!Element::route_decode(*stream_, e) || !e || !stream_->skiprecord()) {
        if (e) zv_release_element(e);
        return nullptr;
    }
    return e;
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
