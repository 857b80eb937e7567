// The accounting report window.
#ifndef ZV_XZELVA_REPORT_H
#define ZV_XZELVA_REPORT_H

#include <X11/Intrinsic.h>

#include "Dialogs.h"

extern Widget report_data;
void tkCreate_Report_Window();
void tkSetReportFields();
// A field's text input by its name, and a Format toggle by its code (tests).
Widget report_field(const char *name);
Widget report_format_toggle(int code);
void HostReportData(Widget, XtPointer, XtPointer);
void HostReportCb(Widget, XtPointer, XtPointer);

// The report fields' records (their owners), set when the window is built.
extern FieldEntry *ReportFormat, *ReportUser, *ReportClass, *ReportZelvaGroup, *ReportUnixGroup, *ReportHost,
    *ReportJobid, *ReportType, *ReportSection, *ReportStart, *ReportEnd, *ReportStartTo, *ReportEndTo,
    *ReportInput, *ReportOutput;

#endif
