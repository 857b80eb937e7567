// The accounting report window, built from its field tables: its fields feed the report setters,
// its OK runs the report.
#include "Report.h"

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleBG.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "Actions.h"
#include "Dialogs.h"
#include "log/Catalog.h"
#include "xzelva.h"

// Builds the accounting report window from static tables of FieldEntry records and runs the report
// from it. build_group creates the widgets of one table inside a form and points the owner globals
// at their records. A field's setter travels as callback data, and Get_String or Get_Radio passes
// the field's value on to it. On OK, HostReportCb runs the callbacks of the fields, asks cmdReport
// for the command line and hands that to tkSystemTo. The window is created once and afterwards
// only popped up and down, so a non-null report_data means that the shell exists.
Widget report_data = nullptr;

FieldEntry *ReportFormat, *ReportUser, *ReportClass, *ReportZelvaGroup, *ReportUnixGroup, *ReportHost,
    *ReportJobid, *ReportType, *ReportSection, *ReportStart, *ReportEnd, *ReportStartTo, *ReportEndTo,
    *ReportInput, *ReportOutput;

namespace {

// Carries an integer in a callback's pointer argument; Get_Radio turns it back through intptr_t.
XtPointer num(long n) { return reinterpret_cast<XtPointer>(n); }
// The cast loses the setter's signature, so the receiving callback must cast back to exactly the
// same type: Get_String for setters taking const char *, Get_Radio for the one taking int.
XtPointer setter(void (*f)(const char *)) { return reinterpret_cast<XtPointer>(f); }

std::string cat(int set, int number, const char *deflt) {
    return Catalog::process().text(set, number, deflt);
}

// A text field hands its current text (possibly empty) to its setter.
void Get_String(Widget w, XtPointer set, XtPointer) {
    // Motif returns an allocated copy that the caller must release with XtFree. It is gone once
    // this callback ends, so a setter has to copy the text if it wants to keep it.
    char *s = XmTextFieldGetString(w);
    reinterpret_cast<void (*)(const char *)>(set)(s ? s : "");
    XtFree(s);
}

// The Format box hands on the value of a toggle the user set; run by the program, it does nothing.
void Get_Radio(Widget, XtPointer set, XtPointer call) {
    auto *rc = static_cast<XmRowColumnCallbackStruct *>(call);
    if (!rc || !tkToggleIsSet(rc->callbackstruct)) return;
    // data is the client data of the toggle that was clicked, the value given to it by toggle(): a
    // click on Extended passes 2 to the setter.
    reinterpret_cast<void (*)(int)>(set)(static_cast<int>(reinterpret_cast<intptr_t>(rc->data)));
}

// Does nothing itself: with an entry callback on the row column, Motif calls that one in place of
// the toggles' own. The toggles still register this callback because its client data is where
// Get_Radio finds their value.
void No_Callback(Widget, XtPointer, XtPointer) {}

void Report_Type_Choices(Widget w, XtPointer, XtPointer);
void Report_Section_Choices(Widget w, XtPointer, XtPointer);

// The records hold the addresses of these variables, not the class pointers themselves, so the
// variables must live as long as the tables.
WidgetClass text_class = xmTextFieldWidgetClass, radio_class = xmRowColumnWidgetClass,
            toggle_class = xmToggleButtonGadgetClass, button_class = xmPushButtonWidgetClass;

// With radioAlwaysOne a click on the toggle that is already set cannot switch it off, so one
// format stays chosen.
const Arg ReportRadio_Args[] = {{const_cast<char *>(XmNradioBehavior), True},
                                {const_cast<char *>(XmNradioAlwaysOne), True},
                                {const_cast<char *>(XmNpacking), XmPACK_TIGHT},
                                {const_cast<char *>(XmNorientation), XmVERTICAL}};
const Arg Button_Args_Motif[] = {{const_cast<char *>(XmNleftOffset), 6},
                                 {const_cast<char *>(XmNrightOffset), 3},
                                 {const_cast<char *>(XmNalignment), XmALIGNMENT_CENTER}};

// Eight option rows share the upper 55 parts of the window.
const Arg Text_Args[] = {{const_cast<char *>(XmNmarginHeight), 1}};

const char *VC = XmNvalueChangedCallback, *ACT = XmNactivateCallback, *ENTRY = XmNentryCallback;

FieldEntry toggle(const char *name, long value) {
    return {name,       nullptr, nullptr, &toggle_class, VC,      No_Callback,
            num(value), nullptr, 0,       nullptr,       nullptr, 99};
}
// Get_String is tied to the activate callback, so Enter in a field stores its text at once. Text
// typed without Enter reaches the setter only when tkSetReportFields runs.
FieldEntry text(const char *name, void (*set)(const char *), FieldEntry **owner, FieldEntry *kids, int help) {
    return {name,       nullptr,     nullptr,   &text_class,          ACT,
            Get_String, setter(set), Text_Args, std::size(Text_Args), owner,
            kids,       help};
}
FieldEntry choices(XtCallbackProc cb) {
    return {"Choices",
            "choices",
            nullptr,
            &button_class,
            ACT,
            cb,
            nullptr,
            Button_Args_Motif,
            std::size(Button_Args_Motif),
            nullptr,
            nullptr,
            0};
}
// The null name stops the loops over the tables, so each table, Format_Kids included, must finish
// with this record.
const FieldEntry End = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, 0,       nullptr, nullptr, 0};

// A toggle's position equals its value, and report_format_toggle indexes this table by code. Keep
// the two in step when adding a format, and raise the limit of 3 there.
FieldEntry Format_Kids[] = {toggle("Short", 0), toggle("Long", 1), toggle("Extended", 2), End};
FieldEntry ReportRadioButtons[] = {{"Format", nullptr, nullptr, &radio_class, ENTRY, Get_Radio,
                                    reinterpret_cast<XtPointer>(cmdSetReportFormat), ReportRadio_Args,
                                    std::size(ReportRadio_Args), &ReportFormat, Format_Kids, 99},
                                   End};
FieldEntry Type_Choices[] = {choices(Report_Type_Choices), End};
FieldEntry Section_Choices[] = {choices(Report_Section_Choices), End};
FieldEntry ReportOptions[] = {text("User", cmdSetReportUser, &ReportUser, nullptr, 158),
                              text("Class", cmdSetReportClass, &ReportClass, nullptr, 159),
                              text("ZelvaGroup", cmdSetReportZelvaGroup, &ReportZelvaGroup, nullptr, 160),
                              text("UnixGroup", cmdSetReportUnixGroup, &ReportUnixGroup, nullptr, 161),
                              text("Host", cmdSetReportHost, &ReportHost, nullptr, 162),
                              text("Jobid", cmdSetReportJobid, &ReportJobid, nullptr, 163),
                              text("Type", cmdSetReportType, &ReportType, Type_Choices, 164),
                              text("Section", cmdSetReportSection, &ReportSection, Section_Choices, 165),
                              End};
FieldEntry RangeInfo[] = {text("Start", cmdSetReportStart, &ReportStart, nullptr, 100),
                          text("End", cmdSetReportEnd, &ReportEnd, nullptr, 101), End};
FieldEntry RangeInfoTo[] = {text("StartTo", cmdSetReportStartTo, &ReportStartTo, nullptr, 100),
                            text("EndTo", cmdSetReportEndTo, &ReportEndTo, nullptr, 101), End};
FieldEntry FileInfo[] = {text("Input", cmdSetReportInput, &ReportInput, nullptr, 102),
                         text("Output", cmdSetReportOutput, &ReportOutput, nullptr, 103), End};

// These eleven names exactly fill the items array in open_choices; a twelfth needs a larger array
// there.
const char *const section_types[] = {"user", "group", "unixgroup", "class",   "account",  "day",
                                     "week", "month", "jobid",     "jobname", "allocated"};
const char *const report_types[] = {"resource",      "avgthroughput", "maxthroughput",
                                    "minthroughput", "throughput",    "numeric"};

// Copies a choice from a list box into the field's text widget. It does not call the setter: the
// value gets there when the field's own callback next runs, at the latest on OK. A typed text that
// matches no entry, such as "hour" for the section, brings up an error box and leaves the field as
// it was.
void selected(FieldEntry *field, XtPointer call, int help) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call);
    char *t = nullptr;
    // XmStringGetLtoR allocates the text it returns. If it finds none, t stays null and s becomes
    // empty, and XtFree accepts the null.
    if (cbs && cbs->value) XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    std::string s = t ? t : "";
    XtFree(t);
    if (cbs && cbs->reason == XmCR_NO_MATCH) {
        if (s.empty()) return;  // nothing typed: nothing to refuse
        std::string title = cat(34, 103, "Error"),
                    msg = cat(33, 123, "2539-007 Not a valid selection.  Field is not set.");
        tkErrorDialogue(toplevel, "error", title.c_str(), msg.c_str(), nullptr, nullptr, nullptr, nullptr,
                        help);
        return;
    }
    if (field && field->widget) XmTextFieldSetString(field->widget, const_cast<char *>(s.c_str()));
}
void type_selected_cb(Widget, XtPointer, XtPointer call) { selected(ReportType, call, 166); }
void section_selected_cb(Widget, XtPointer, XtPointer call) { selected(ReportSection, call, 167); }

// The same callback is passed twice, and selected() tells a refused entry from a good one by the
// reason code. The caller keeps n at 11 or below, the size of items.
void open_choices(Widget w, const char *name, int title_no, const char *title, int label_no,
                  const char *label, const char *const *list, int n, XtCallbackProc cb, int help) {
    XmString items[11];
    for (int i = 0; i < n; ++i) items[i] = XmStringCreateLocalized(const_cast<char *>(list[i]));
    std::string t = cat(34, title_no, title), l = cat(34, label_no, label);
    tkCreateChoicesBox(w, l.c_str(), name, t.c_str(), n, items, cb, cb, help, true, nullptr, false, nullptr);
    for (int i = 0; i < n; ++i) XmStringFree(items[i]);
}
void Report_Type_Choices(Widget w, XtPointer, XtPointer) {
    open_choices(w, "report_type", 83, "List of Report Types", 84, "Report Type Selections", report_types,
                 std::size(report_types), type_selected_cb, 166);
}
void Report_Section_Choices(Widget w, XtPointer, XtPointer) {
    open_choices(w, "section_type", 81, "List of Categories", 82, "Category Selections", section_types,
                 std::size(section_types), section_selected_cb, 167);
}

// Hides the shell without destroying it, so the widgets and their texts are still there at the
// next opening.
void report_close(Widget, XtPointer, XtPointer) { XtPopdown(report_data); }

// The fields of one table in a group form; each owner global points at its record.
void build_group(Widget group, FieldEntry *table, int layout, bool narrow) {
    // prev is the last field that was really created and is handed to the next one as its
    // neighbour; the group itself stands in for the first row.
    Widget prev = group;
    for (FieldEntry *r = table; r->name; ++r) {
        if (Widget in = bldCreate_Field(group, r, prev, layout, narrow ? FIELD_NARROW : FIELD_FULL))
            prev = in;
        // The records are static, so this address stays valid for the life of the program.
        if (r->owner) *r->owner = r;
    }
}

Widget group_form(Widget work, const char *name, int top, int bottom, int left, int right) {
    // -1: attached to the work area's side rather than to a position.
    Widget f = XtVaCreateWidget(name, xmFormWidgetClass, work, nullptr);
    // Zero is a real position; only a negative value attaches to the form. The range form's 55 and
    // 75, for instance, give it the band from 55 to 75 hundredths of the height.
    auto side = [&](const char *att, const char *pos, int v) {
        if (v < 0)
            XtVaSetValues(f, att, XmATTACH_FORM, nullptr);
        else
            XtVaSetValues(f, att, XmATTACH_POSITION, pos, v, nullptr);
    };
    side(XmNtopAttachment, XmNtopPosition, top);
    side(XmNbottomAttachment, XmNbottomPosition, bottom);
    side(XmNleftAttachment, XmNleftPosition, left);
    side(XmNrightAttachment, XmNrightPosition, right);
    return f;
}

}  // namespace

// Runs the callbacks as if the user had activated the fields, which picks up text typed without
// Enter. The window must have been built first, because the owner globals are null until
// build_group sets them.
void tkSetReportFields() {
    for (FieldEntry *r : {ReportStart, ReportEnd, ReportUser, ReportClass, ReportZelvaGroup, ReportUnixGroup,
                          ReportHost, ReportJobid, ReportType, ReportSection, ReportStartTo, ReportEndTo,
                          ReportInput, ReportOutput, ReportFormat})
        call_callback(r, 0);
}

Widget report_field(const char *name) {
    for (FieldEntry *t : {ReportOptions, RangeInfo, RangeInfoTo, FileInfo})
        for (FieldEntry *r = t; r->name; ++r)
            if (!strcmp(r->name, name)) return r->widget;
    return nullptr;
}

Widget report_format_toggle(int code) { return code >= 0 && code < 3 ? Format_Kids[code].widget : nullptr; }

void tkCreate_Report_Window() {
    // A second request shows the existing window again; building twice would overwrite the widgets
    // held in the static tables.
    if (report_data) {
        XtPopup(report_data, XtGrabNone);
        return;
    }
    report_data = tkBuildShell("reporter", report_close);
    static const ActionItem Report_Actions[] = {
        {"OK", 0, HostReportCb, nullptr, 0},
        {"Cancel", 1, report_close, nullptr, 0},
        {"Help", 0, tkHelp, num(98), 98},
    };
    Widget work = tkCreate_Custom_Dialogue(report_data, "reporter", Report_Actions, 3, false);
    XtVaSetValues(work, XmNfractionBase, 100, nullptr);
    Widget radioform = group_form(work, "radioform", -1, 40, -1, 12);
    Widget options = group_form(work, "options_form", -1, 55, 0, -1);
    // Replaces the left position 0 given just above: the options start at the right edge of the
    // format column, which ends at 12 hundredths, and so do not cover it.
    XtVaSetValues(options, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, radioform, nullptr);
    Widget range = group_form(work, "rangeform", 55, 75, -1, 50);
    Widget rangeto = group_form(work, "rangetoform", 55, 75, 50, -1);
    Widget file = group_form(work, "fileform", 75, -1, -1, -1);
    build_group(radioform, ReportRadioButtons, 0, false);
    build_group(options, ReportOptions, 1, true);
    build_group(range, RangeInfo, 1, false);
    build_group(rangeto, RangeInfoTo, 1, false);
    build_group(file, FileInfo, 1, false);
    for (FieldEntry *k = Format_Kids; k->name; ++k) tkToggleSet(k->widget, false, false);
    tkToggleSet(Format_Kids[0].widget, true, false);
    // Stores format 0 directly so that the setter's value agrees with the Short toggle set above,
    // without relying on a callback.
    cmdSetReportFormat(0);
    // The groups were created unmanaged. Managing them after their fields exist, and the parents
    // after them, lets the layout be worked out with the contents in place.
    for (Widget g : {radioform, options, range, rangeto, file}) XtManageChild(g);
    XtManageChild(work);
    XtManageChild(XtParent(work));
    XtRealizeWidget(report_data);
    XtPopup(report_data, XtGrabNone);
}

void HostReportData(Widget, XtPointer, XtPointer) { tkCreate_Report_Window(); }

void HostReportCb(Widget, XtPointer, XtPointer) {
    // Must come before cmdReport, so that the command is made from what the fields show now and
    // not from values handed over earlier.
    tkSetReportFields();
    CmdLine l = cmdReport();
    tkSystemTo(l.argv, l.out, nullptr);
    XtPopdown(report_data);
}
