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

// Fields built from their records: the input of one labelled field (layout 1 stacks fields, layout 0
// places them side by side, as a radio box), and a record's input widget alone.
Widget Create_Field(Widget group, Widget previous, FieldEntry *record, int layout, bool narrow);
Widget add_widget(Widget parent, const char *name, FieldEntry *record);
// The report fields' records (their owners), set when the window is built.
extern FieldEntry *ReportFormat, *ReportUser, *ReportClass, *ReportZelvaGroup, *ReportUnixGroup, *ReportHost,
    *ReportJobid, *ReportType, *ReportSection, *ReportStart, *ReportEnd, *ReportStartTo, *ReportEndTo,
    *ReportInput, *ReportOutput;

#endif
