// A user's click on a toggle of a radio box that has an entry callback, as the box hands it on:
// the toggle set, then the box's entry callback with the toggle's own client data and an event.
#ifndef ZV_XZELVA_CLICK_H
#define ZV_XZELVA_CLICK_H

#include <Xm/RowColumn.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstring>

inline void click_radio_toggle(Widget toggle, long client_data) {
    XmToggleButtonSetState(toggle, True, False);
    static XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xbutton.type = ButtonRelease;
    XmToggleButtonCallbackStruct t;
    memset(&t, 0, sizeof t);
    t.reason = XmCR_VALUE_CHANGED;
    t.event = &ev;
    t.set = True;
    XmRowColumnCallbackStruct rc;
    memset(&rc, 0, sizeof rc);
    rc.reason = XmCR_ACTIVATE;
    rc.event = &ev;
    rc.widget = toggle;
    rc.data = reinterpret_cast<char *>(client_data);
    rc.callbackstruct = reinterpret_cast<char *>(&t);
    XtCallCallbacks(XtParent(toggle), XmNentryCallback, &rc);
}

#endif
