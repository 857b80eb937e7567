// Main-window actions: the message log, its snapshot, the debug switches and the restart.
#ifndef ZV_XZELVA_MAIN_H
#define ZV_XZELVA_MAIN_H

#include <X11/Intrinsic.h>

#include <string>

extern std::string Default_Log_File, Default_Snapshot_File, Self_Exe;
void message_logger(const char *name);
void snapshot_log(const char *name);
void Main_Init_Log(const char *logfile, const char *snapfile, bool logging);
void MainMessageLogging(Widget, XtPointer, XtPointer);
void MainMessageNoLogging(Widget, XtPointer, XtPointer);
void MainMessageScreenSave(Widget, XtPointer, XtPointer);
void MainDebugSet(Widget, XtPointer, XtPointer);
void MainRestart(Widget, XtPointer, XtPointer);

#endif
