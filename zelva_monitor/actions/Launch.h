// The launch dialog of a multicluster's local interface.
#ifndef ZV_XZELVA_LAUNCH_H
#define ZV_XZELVA_LAUNCH_H

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

extern Widget launch_window, launch_box;
extern std::vector<Widget> launch_ckbox;
// The program the copies run (empty: the interface's own program of this build; tests).
extern std::string launch_program;

void tkLaunchDialog(Widget parent);
void cluster_launch_cb(Widget, XtPointer, XtPointer);

#endif
