/*
 * Copies the commands' word lists and numbers into the request records before they are sent. Each
 * setter checks its record and type code first, so a refused call (-1) leaves the record
 * untouched. A list that is taken replaces what the record held.
 */
#include "ZvJobActionParms.h"

#include "model/request/ZvCancelParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvPrioParms.h"

namespace {

// Clears first, so filling a record twice does not add up. A null list and a list whose first word
// is null both leave the vector empty.
void fill(Vector<string> &to, char **words) {
    to.clear();
    for (char **w = words; w && *w; w++) to.insert(string(*w));
}

}  // namespace

int setZvHoldParms(ZvHoldParms *p, int hold_type, char **users, char **hosts, char **steps, char **jobs) {
    // Hold types 0, 1 and 2 are accepted; 3 gives -1.
    if (!p || hold_type < 0 || hold_type > 2) return -1;
    p->hold_type = hold_type;
    fill(p->users, users);
    fill(p->hosts, hosts);
    fill(p->steps, steps);
    fill(p->jobs, jobs);
    return 0;
}

int setZvCancelParms(ZvCancelParms *p, char **users, char **hosts, char **steps, char **jobs) {
    if (!p) return -1;
    fill(p->users, users);
    fill(p->hosts, hosts);
    fill(p->steps, steps);
    fill(p->jobs, jobs);
    return 0;
}

int setZvPrioParms(ZvPrioParms *p, int prio_type, int value, char **steps, char **jobs) {
    // Only the type is checked, 0 or 1; value is stored as given, whatever its range.
    if (!p || prio_type < 0 || prio_type > 1) return -1;
    p->prio_type = prio_type;
    p->prio_value = value;
    fill(p->steps, steps);
    fill(p->jobs, jobs);
    return 0;
}

int setZvFavorjobParms(ZvFavorjobParms *p, int favor_type, char **steps, char **jobs) {
    if (!p || favor_type < 0 || favor_type > 1) return -1;
    p->favor_type = favor_type;
    fill(p->steps, steps);
    fill(p->jobs, jobs);
    return 0;
}

int setZvFavoruserParms(ZvFavoruserParms *p, int favor_type, char **users) {
    if (!p || favor_type < 0 || favor_type > 1) return -1;
    p->favor_type = favor_type;
    fill(p->users, users);
    return 0;
}
