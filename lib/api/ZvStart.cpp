/*
 * Checks a start request, copies it into a StartParms, sends that as transaction 84 and turns the
 * outcome into one return code.
 */
#include "ZvStart.h"

#include "ApiReport.h"
#include "ZvJobActionCommand.h"
#include "model/core/Element.h"
#include "model/request/StartParms.h"

int zv_start_step(int, ZvStartRequest *r, ZvError **) {
    ApiReport::clear();
    // With usages 0 the adapter arrays may be null; otherwise these three are required, while
    // windows and memory stay optional.
    if (!r || !r->step_id || !*r->step_id || r->usages < 0 ||
        (r->usages > 0 && (!r->adapters || !r->protocols || !r->subsystems))) {
        ApiReport::set("The start request is not valid.");
        return 1;
    }
    StartParms *p = StartParms::allocate();
    p->step_id = r->step_id;
    for (char **m = r->machines; m && *m; m++) p->machines.insert(string(*m));
    for (int i = 0; i < r->usages; i++) {
        if (!r->adapters[i] || !r->protocols[i] || !r->subsystems[i]) {
            ApiReport::set("The start request's adapter usages are not complete.");
            zv_release_element(p);
            return 1;
        }
        p->adapters.insert(string(r->adapters[i]));
        p->protocols.insert(string(r->protocols[i]));
        p->subsystems.insert(string(r->subsystems[i]));
        // Without the optional arrays, each usage gets window -1 and memory 0, so the lists keep
        // equal lengths.
        p->windows.insert(r->windows ? r->windows[i] : -1);
        p->memory.insert(r->memory ? r->memory[i] : 0ULL);
    }
    ZvJobActionCommand command(84, string("zv_start_step"));
    int rc = command.sendTransaction(p);
    zv_release_element(p);
    // Kept apart from 1, because the request went out and may have taken effect.
    if (rc == ZvJobActionCommand::ANSWER_LOST) return ZV_ANSWER_LOST;
    if (rc == ZvJobActionCommand::NOT_SENT && command.answer() == -99) return 1;
    ApiReport::clear();
    return command.answer();
}
