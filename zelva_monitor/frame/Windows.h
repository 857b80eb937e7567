// Menu actions that open the main window's prompts and the sort windows.
#ifndef ZV_XZELVA_WINDOWS_H
#define ZV_XZELVA_WINDOWS_H

#include <X11/Intrinsic.h>

void MainAutoJob(Widget, XtPointer, XtPointer);
void MainAutoHost(Widget, XtPointer, XtPointer);
void MainDebugQueryHost(Widget, XtPointer, XtPointer);
void MainDebugRemoveHost(Widget, XtPointer, XtPointer);
void MainDebugHoldHost(Widget, XtPointer, XtPointer);
void MainDebugOverrideHost(Widget, XtPointer, XtPointer);
void JobSetSort(Widget, XtPointer, XtPointer);
void MachineSetSort(Widget, XtPointer, XtPointer);

#endif
