// The rows of the builder's windows made from their records, and the builder's own prompts.
#include <Xm/ComboBox.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "Builder.h"
#include "BuilderWindow.h"
#include "Dialogs.h"
#include "Runner.h"
#include "xzelva.h"

namespace bldwin {

bool multicluster() { return !config_info.local_cluster.empty(); }
bool skipped(const Field &f) { return !strncmp(f.name, "Cluster", 7) && !multicluster(); }

void set_label(Widget w, const char *text) {
    XmString s = XmStringCreateLocalized(const_cast<char *>(text));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

// A row's label shows its resource text; the table's text only stands in when no resource gave one,
// that is when the label still shows its own name.
void default_label(Widget w, const char *text) {
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char *t = nullptr;
    if (s) XmStringGetLtoR(s, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    bool own = !t || !strcmp(t, XtName(w));
    XtFree(t);
    XmStringFree(s);
    if (own) set_label(w, text);
}

// The row's form of a field the common field builder made, its label (the form's first child) given
// the default text.
Widget label_row(Widget field, const char *label) {
    Widget form = XtParent(field);
    WidgetList kids = nullptr;
    XtVaGetValues(form, XmNchildren, &kids, nullptr);
    default_label(kids[0], label);
    return form;
}

Widget text_of(const Field &f) {
    if (f.kind == TEXT) return f.widget;
    return XtNameToWidget(f.widget, "*Text");
}

std::string field_text(const Field &f) {
    if (!f.widget) return "";
    if (f.kind == COMBO) {
        int pos = 0;
        XtVaGetValues(f.widget, XmNselectedPosition, &pos, nullptr);
        auto it = f.choices.begin();
        if (pos < 0 || pos >= static_cast<int>(f.choices.size())) return "";
        std::string v = it[pos];
        return v == " " ? "" : v;
    }
    Widget t = text_of(f);
    if (!t) return "";
    char *s = f.kind == TEXT ? XmTextGetString(t) : XmTextFieldGetString(t);
    std::string v = s ? s : "";
    XtFree(s);
    if (f.kind == ECOMBO && v == " ") v.clear();
    return v;
}

void set_field(Field &f, const std::string &v) {
    if (!f.widget) return;
    if (f.kind == TEXT) {
        XmTextSetString(f.widget, const_cast<char *>(v.c_str()));
        return;
    }
    int pos = 0, k = 0;
    for (const char *c : f.choices) {
        if (v == c) pos = k;
        ++k;
    }
    if (f.kind == COMBO || v.empty() || pos > 0) {
        XtVaSetValues(f.widget, XmNselectedPosition, v.empty() ? 0 : pos, nullptr);
        if (f.kind == COMBO) return;
    }
    if (Widget t = text_of(f)) XmTextFieldSetString(t, const_cast<char *>(v.empty() ? " " : v.c_str()));
}

void Build_Get_Radio(Widget, XtPointer client, XtPointer call) {
    auto *cbs = static_cast<XmRowColumnCallbackStruct *>(call);
    if (!cbs || !cbs->event) return;  // set by the program, not the user
    auto *tb = reinterpret_cast<XmToggleButtonCallbackStruct *>(cbs->callbackstruct);
    if (tb && !tb->set) return;
    auto setter = reinterpret_cast<void (*)(int)>(client);
    setter(static_cast<int>(reinterpret_cast<intptr_t>(cbs->data)));
}

void set_radio(Radio &r, int value) {
    if (!r.widget) return;
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(r.widget, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; ++i)
        XmToggleButtonGadgetSetState(kids[i], static_cast<int>(i) == value, False);
}

Widget form_below(Widget parent, Widget above, const char *name) {
    Widget f = XtVaCreateWidget(name, xmFormWidgetClass, parent, XmNleftAttachment, XmATTACH_FORM,
                                XmNrightAttachment, XmATTACH_FORM, nullptr);
    if (above)
        XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, nullptr);
    else
        XtVaSetValues(f, XmNtopAttachment, XmATTACH_FORM, nullptr);
    return f;
}

void help_cb(Widget w, int help) {
    XtAddCallback(w, XmNhelpCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(help)));
}

// A text typed into a fixed list that matches none of its items sets nothing.
void combo_no_match(Widget, XtPointer client, XtPointer call) {
    auto *cb = static_cast<XmComboBoxCallbackStruct *>(call);
    if (!cb || cb->reason != XmCR_NO_MATCH || !cb->item_or_text) return;
    char *t = nullptr;
    XmStringGetLtoR(cb->item_or_text, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    bool empty = !t || !*t;
    XtFree(t);
    if (empty) return;
    bld_dialog(1, "error", bld_catalog(33, 123, "2539-007 Not a valid selection.  Field is not set."),
               static_cast<Field *>(client)->help);
}

WidgetClass text_class = xmTextWidgetClass, combo_class = xmComboBoxWidgetClass;
const Arg Text_Args[] = {{const_cast<char *>(XmNcolumns), 40}};
const Arg List_Args[] = {{const_cast<char *>(XmNcomboBoxType), XmDROP_DOWN_LIST}};
const Arg Combo_Args[] = {{const_cast<char *>(XmNcomboBoxType), XmDROP_DOWN_COMBO_BOX}};

// A row as the field record of the common field builder, in the label column; its label text is its
// resource's or the row's own, and a combo box gets its items. Returns the field's form, the next row's
// anchor.
Widget bld_field(Widget parent, Field &f, Widget anchor) {
    if (skipped(f)) return nullptr;
    FieldEntry rec = {f.name,
                      nullptr,
                      nullptr,
                      f.kind == TEXT ? &text_class : &combo_class,
                      f.kind == COMBO ? XmNselectionCallback : nullptr,
                      f.kind == COMBO ? combo_no_match : nullptr,
                      &f,
                      f.kind == TEXT    ? Text_Args
                      : f.kind == COMBO ? List_Args
                                        : Combo_Args,
                      1,
                      nullptr,
                      nullptr,
                      f.help};
    f.widget = bldCreate_Field(parent, &rec, anchor, 1, FIELD_COLUMN);
    Widget form = label_row(f.widget, f.label);
    if (f.kind != TEXT) {
        for (const char *c : f.choices) {
            XmString s = XmStringCreateLocalized(const_cast<char *>(c));
            XmComboBoxAddItem(f.widget, s, 0, False);
            XmStringFree(s);
        }
        XtVaSetValues(f.widget, XmNselectedPosition, 0, nullptr);
    }
    return form;
}

void no_callback(Widget, XtPointer, XtPointer) {}

WidgetClass radio_class = xmRowColumnWidgetClass, toggle_class = xmToggleButtonGadgetClass;
// What a radio box is made with, laid out side by side.
const Arg Radio_Args[] = {
    {const_cast<char *>(XmNpacking), XmPACK_COLUMN},
    {const_cast<char *>(XmNradioBehavior), True},
    {const_cast<char *>(XmNisHomogeneous), True},
    {const_cast<char *>(XmNentryClass), reinterpret_cast<XtArgVal>(xmToggleButtonGadgetClass)},
    {const_cast<char *>(XmNorientation), XmHORIZONTAL}};

// One row per choice, made by the common field builder: the label, then its toggles side by side. Each
// toggle's value changed hands its number on to the box's entry callback, which gives it to the setter.
Widget bld_radio(Widget parent, Radio &r, Widget anchor) {
    size_t n = r.toggles.size();
    // Kept for good: the toggles' records point at their arguments.
    static std::deque<std::vector<Arg>> kept;
    std::vector<Arg> *args = &kept.emplace_back(n);
    std::vector<FieldEntry> kids;
    for (size_t k = 0; k < n; ++k) {
        (*args)[k] = {const_cast<char *>(XmNuserData), static_cast<XtArgVal>(k)};
        kids.push_back({r.toggles[k].first, nullptr, nullptr, &toggle_class, XmNvalueChangedCallback,
                        no_callback, reinterpret_cast<XtPointer>(static_cast<intptr_t>(k)), &(*args)[k], 1,
                        nullptr, nullptr, r.help});
    }
    kids.push_back({});
    FieldEntry rec = {r.name,
                      nullptr,
                      nullptr,
                      &radio_class,
                      XmNentryCallback,
                      Build_Get_Radio,
                      reinterpret_cast<XtPointer>(r.setter),
                      Radio_Args,
                      XtNumber(Radio_Args),
                      nullptr,
                      kids.data(),
                      r.help};
    r.widget = bldCreate_Field(parent, &rec, anchor, 1, FIELD_COLUMN);
    Widget form = label_row(r.widget, r.label);
    for (size_t k = 0; k < n; ++k) default_label(kids[k].widget, r.toggles[k].second);
    return form;
}

// ---- prompts of the builder's own (a text prompt and a file prompt) ----

struct PromptData {
    void (*action)(const char *);
};

void prompt_ok(Widget w, XtPointer client, XtPointer call) {
    std::string t = tkChoiceText(call);
    auto *d = static_cast<PromptData *>(client);
    XtDestroyWidget(XtParent(w));
    d->action(t.c_str());
    delete d;
}

void prompt_cancel(Widget w, XtPointer client, XtPointer) {
    delete static_cast<PromptData *>(client);
    XtDestroyWidget(XtParent(w));
}

// A dialog asking for one text (files=true: a file selection box), whose OK hands it to action.
Widget bldPrompt(const char *name, const char *title, const char *text, const std::string &deflt,
                 void (*action)(const char *), int help, bool files) {
    Widget parent = job_build_window ? job_build_window : toplevel;
    Widget d = files ? XmCreateFileSelectionDialog(parent, const_cast<char *>(name), nullptr, 0)
                     : XmCreatePromptDialog(parent, const_cast<char *>(name), nullptr, 0);
    XtVaSetValues(XtParent(d), XmNtitle, title, nullptr);
    XmString s = XmStringCreateLocalized(const_cast<char *>(text));
    XmString v = XmStringCreateLocalized(const_cast<char *>(deflt.c_str()));
    XtVaSetValues(d, XmNselectionLabelString, s, XmNtextString, v, nullptr);
    XmStringFree(s);
    XmStringFree(v);
    if (files && !deflt.empty()) {
        Widget t = XmFileSelectionBoxGetChild(d, XmDIALOG_TEXT);
        if (t) XmTextSetString(t, const_cast<char *>(deflt.c_str()));
    }
    auto *pd = new PromptData{action};
    XtAddCallback(d, XmNokCallback, prompt_ok, pd);
    XtAddCallback(d, XmNcancelCallback, prompt_cancel, pd);
    help_cb(d, help);
    XtManageChild(d);
    return d;
}

// A window's row of buttons, attached at its top as top says (under below, or to the form).
Widget actions_row(Widget form, int top, Widget below) {
    return XtVaCreateManagedWidget("actions", xmRowColumnWidgetClass, form, XmNorientation, XmHORIZONTAL,
                                   XmNtopAttachment, top, XmNtopWidget, below, XmNleftAttachment,
                                   XmATTACH_FORM, nullptr);
}

Widget row_button(Widget row, const char *name, XtCallbackProc action, XtPointer client) {
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, row, nullptr);
    XtAddCallback(b, XmNactivateCallback, action, client);
    return b;
}

void help_button(Widget row, int help_no) {
    row_button(row, "Help", tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(help_no)));
}

// A window's last row under below: Close pops the shell down, Help shows its help text.
void close_help_row(Widget form, Widget below, Widget shell, int help_no) {
    Widget row = actions_row(form, XmATTACH_WIDGET, below);
    row_button(row, "Close", tkClose, shell);
    help_button(row, help_no);
}

// A builder window's shell, titled, and its form: the form is "work_area", the name the built-in
// resources give the rows' texts and colours under.
Widget work_area_window(Widget &shell, const char *name, const char *title) {
    shell = tkBuildShell(name, tkClose);
    XtVaSetValues(shell, XmNtitle, title, nullptr);
    return XtVaCreateWidget("work_area", xmFormWidgetClass, shell, nullptr);
}

// A choice button at the right of a field's row.
Widget choice_button(Field &f, const char *name, const char *label, XtCallbackProc action, XtPointer client,
                     int help) {
    if (!f.widget) return nullptr;
    Widget form = XtParent(f.widget);
    Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, form, XmNrightAttachment, XmATTACH_FORM,
                                       XmNtopAttachment, XmATTACH_FORM, nullptr);
    set_label(b, label);
    help_cb(b, help);
    XtAddCallback(b, XmNactivateCallback, action, client);
    XtVaSetValues(f.widget, XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, b, nullptr);
    return b;
}

}  // namespace bldwin
