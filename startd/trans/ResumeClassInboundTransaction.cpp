/*
 * Copies the class names out of the administrator's order and passes them to the machine object,
 * which does the resuming.
 */
#include "startd/trans/ResumeClassInboundTransaction.h"

#include "log/dprintf.h"
#include "model/core/Element.h"
#include "model/machine/ZvMachine.h"
#include "model/request/CtlParms.h"
#include "startd/Startd.h"
#include "startd/StartdMachine.h"
#include "stream/ZvStream.h"

int ResumeClassInboundTransaction::do_command() {
    CtlParms *p = orderFromThisMachine("resume class", "resume class list");
    // Null means there is no order to carry out; status_ is returned as the helper left it.
    if (!p) return status_;
    Vector<string> list(0, 5);
    for (int i = 0; i < p->string_list.size(); i++) list.insert(p->string_list[i]);
    Startd::theStartd->machine()->resume_class(list);
    zv_release_element(p);
    return status_;
}
