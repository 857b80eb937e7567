// The accounting report window: its fields feed the report setters, its OK runs the report.
#include "Report.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstring>
#include <string>

#include "Actions.h"
#include "Dialogs.h"
#include "xzelva.h"

// Builds the accounting report window once and turns its contents into a report command. OK copies
// the texts through the setters in the fields table, asks cmdReport for the command line, starts
// it and hides the window. The format takes another path: its toggle callback passes the code on
// as soon as the user picks one. The shell is kept after closing, so a later opening shows the
// same widgets again.
Widget report_data = nullptr;

namespace {

// text stays null until tkCreate_Report_Window has built the input.
struct ReportField {
    const char *name;
    void (*setter)(const char *);
    Widget text;
};

// In the order tkSetReportFields passes them on.
ReportField fields[] = {
    {"Start", cmdSetReportStart, nullptr},
    {"End", cmdSetReportEnd, nullptr},
    {"User", cmdSetReportUser, nullptr},
    {"Class", cmdSetReportClass, nullptr},
    {"ZelvaGroup", cmdSetReportZelvaGroup, nullptr},
    {"UnixGroup", cmdSetReportUnixGroup, nullptr},
    {"Host", cmdSetReportHost, nullptr},
    {"Jobid", cmdSetReportJobid, nullptr},
    {"Type", cmdSetReportType, nullptr},
    {"Section", cmdSetReportSection, nullptr},
    {"StartTo", cmdSetReportStartTo, nullptr},
    {"EndTo", cmdSetReportEndTo, nullptr},
    {"Input", cmdSetReportInput, nullptr},
    {"Output", cmdSetReportOutput, nullptr},
};
// The index is the format code: 0 Short, 1 Long, 2 Extended.
Widget format_toggles[3];

// A radio box reports the toggle being released as well as the one being set. Without the test,
// the released one would pass on its code too.
void format_cb(Widget, XtPointer code, XtPointer call_data) {
    // Only a toggle the user set counts.
    if (tkToggleIsSet(call_data)) cmdSetReportFormat(static_cast<int>(reinterpret_cast<long>(code)));
}

void report_ok(Widget, XtPointer, XtPointer) {
    // cmdReport takes no arguments, so the field texts must reach the setters before it is called.
    tkSetReportFields();
    CmdLine l = cmdReport();
    tkSystemTo(l.argv, l.out, nullptr);
    XtPopdown(report_data);
}

// Hides the window without undoing anything: typed texts stay in their inputs, and a format picked
// before has already reached its setter.
void report_cancel(Widget, XtPointer, XtPointer) { XtPopdown(report_data); }
void report_help(Widget w, XtPointer, XtPointer) { tkHelp(w, reinterpret_cast<XtPointer>(98L), nullptr); }
void report_close(Widget, XtPointer, XtPointer) { XtPopdown(report_data); }

}  // namespace

void tkSetReportFields() {
    for (auto &f : fields) {
        if (!f.text) continue;
        char *s = XmTextFieldGetString(f.text);
        // An empty input is passed on as well, so clearing a field replaces its earlier value. The
        // string is freed right after the call, so a setter must copy what it wants to keep.
        f.setter(s ? s : "");
        XtFree(s);
    }
}

// Returns null for an unknown name, and for every name before the window is built.
Widget report_field(const char *name) {
    for (auto &f : fields)
        if (!strcmp(f.name, name)) return f.text;
    return nullptr;
}

Widget report_format_toggle(int code) { return code >= 0 && code < 3 ? format_toggles[code] : nullptr; }

void tkCreate_Report_Window() {
    // A second call shows the existing window with its old texts and format; the defaults below
    // are set only at the first build.
    if (report_data) {
        XtPopup(report_data, XtGrabNone);
        return;
    }
    report_data = tkBuildShell("reporter", report_close);
    static const ActionItem Report_Actions[] = {
        {"OK", 0, report_ok, nullptr, 0},
        {"Cancel", 1, report_cancel, nullptr, 0},
        {"Help", 0, report_help, nullptr, 98},
    };
    Widget work = tkCreate_Custom_Dialogue(report_data, "reporter", Report_Actions, 3, false);
    Widget radio = XmCreateRadioBox(work, const_cast<char *>("Format"), nullptr, 0);
    XtVaSetValues(radio, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    const char *names[] = {"Short", "Long", "Extended"};
    for (int i = 0; i < 3; ++i) {
        format_toggles[i] = XtVaCreateManagedWidget(names[i], xmToggleButtonWidgetClass, radio, nullptr);
        XtAddCallback(format_toggles[i], XmNvalueChangedCallback, format_cb,
                      reinterpret_cast<XtPointer>(static_cast<long>(i)));
    }
    XtManageChild(radio);
    // Two packed columns filled downwards put the 14 fields in two sevens: Start to Host on the
    // left, Jobid to Output on the right. The container is managed only after its children exist,
    // so it is laid out once.
    Widget rows = XtVaCreateWidget("options_form", xmRowColumnWidgetClass, work, XmNnumColumns, 2, XmNpacking,
                                   XmPACK_COLUMN, XmNorientation, XmVERTICAL, XmNtopAttachment, XmATTACH_FORM,
                                   XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, radio,
                                   XmNrightAttachment, XmATTACH_FORM, nullptr);
    for (auto &f : fields) {
        Widget form = XtVaCreateManagedWidget(f.name, xmFormWidgetClass, rows, nullptr);
        Widget label = XtVaCreateManagedWidget("label", xmLabelWidgetClass, form, XmNleftAttachment,
                                               XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, nullptr);
        XmString x = XmStringCreateLocalized(const_cast<char *>(f.name));
        // A fixed width that does not follow the text makes the inputs of a column start at the
        // same place.
        XtVaSetValues(label, XmNlabelString, x, XmNwidth, 90, XmNrecomputeSize, False, nullptr);
        XmStringFree(x);
        f.text = XtVaCreateManagedWidget("text", xmTextFieldWidgetClass, form, XmNleftAttachment,
                                         XmATTACH_WIDGET, XmNleftWidget, label, XmNrightAttachment,
                                         XmATTACH_FORM, XmNcolumns, 24, nullptr);
        XtAddCallback(f.text, XmNmodifyVerifyCallback, tkAscio, nullptr);
    }
    XtManageChild(rows);
    for (Widget t : format_toggles) tkToggleSet(t, false, false);
    tkToggleSet(format_toggles[0], true, false);
    // Called directly so that the stored format matches the Short toggle from the start, without
    // relying on format_cb.
    cmdSetReportFormat(0);
    XtManageChild(work);
    XtManageChild(XtParent(work));
    XtVaSetValues(report_data, XmNtitle, "Accounting Report", nullptr);
    XtRealizeWidget(report_data);
    XtPopup(report_data, XtGrabNone);
}

void HostReportData(Widget, XtPointer, XtPointer) { tkCreate_Report_Window(); }
