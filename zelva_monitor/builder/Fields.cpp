// Labelled fields built from their records: the one field builder of the report window, the sort windows
// and the job builder with its sub-windows.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Dialogs.h"
#include "xzelva.h"

namespace {

// Motif hands the arrows on as its virtual keys, which a plain <Key>Up line never matches.
const char *const up_down =
    "#override\n<Key>osfUp: zv-field-move(prev)\n<Key>osfDown: zv-field-move(next)\n"
    "<Key>Up: zv-field-move(prev)\n<Key>Down: zv-field-move(next)";

// The text fields built here, in the order made: the order of their tab groups.
std::vector<Widget> text_fields;

void forget_field(Widget w, XtPointer, XtPointer) {
    text_fields.erase(std::remove(text_fields.begin(), text_fields.end(), w), text_fields.end());
}

Widget shell_of(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

bool viewable(Widget w) {
    if (!XtIsRealized(w) || !XtIsManaged(w) || !XtIsSensitive(w)) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

// The keyboard to the field before or after w in its window. Under the pointer focus policy the
// keyboard follows the pointer, so the pointer is taken to the field; otherwise traversal moves it.
void move_to_field(Widget w, bool forward) {
    auto at = std::find(text_fields.begin(), text_fields.end(), w);
    if (at == text_fields.end()) {
        XmProcessTraversal(w, forward ? XmTRAVERSE_NEXT_TAB_GROUP : XmTRAVERSE_PREV_TAB_GROUP);
        return;
    }
    Widget shell = shell_of(w), to = nullptr;
    size_t n = text_fields.size(), i = static_cast<size_t>(at - text_fields.begin());
    for (size_t k = 1; k < n && !to; ++k) {
        Widget c = text_fields[(forward ? i + k : i + n - k) % n];
        if (shell_of(c) != shell) continue;
        // A field below the fold is scrolled into view first.
        for (Widget p = XtParent(c); p && p != shell; p = XtParent(p))
            if (XmIsScrolledWindow(p)) XmScrollVisible(p, c, 0, 0);
        if (viewable(c)) to = c;
    }
    if (!to) return;
    unsigned char policy = XmEXPLICIT;
    XtVaGetValues(shell, XmNkeyboardFocusPolicy, &policy, nullptr);
    if (policy == XmPOINTER) {
        Dimension h = 0;
        XtVaGetValues(to, XmNheight, &h, nullptr);
        XWarpPointer(XtDisplay(to), None, XtWindow(to), 0, 0, 0, 0, 4, h / 2);
    } else {
        XmProcessTraversal(to, XmTRAVERSE_CURRENT);
    }
}

// After the field's other activate callbacks, which may take the keyboard themselves.
void next_tab_group(Widget w, XtPointer, XtPointer) {
    XtAppAddTimeOut(
        XtWidgetToApplicationContext(w), 0,
        [](XtPointer c, XtIntervalId *) {
            Widget f = static_cast<Widget>(c);
            if (std::find(text_fields.begin(), text_fields.end(), f) != text_fields.end())
                move_to_field(f, true);
        },
        w);
}

void field_move_action(Widget w, XEvent *, String *params, Cardinal *n) {
    move_to_field(w, !(n && *n > 0 && !strcmp(params[0], "prev")));
}

// The child of parent that holds the anchor (the anchor itself, or the form of a field built here);
// null when the anchor is the parent, is null or lies elsewhere.
Widget sibling_of(Widget parent, Widget anchor) {
    Widget w = anchor;
    while (w && w != parent && XtParent(w) != parent) w = XtParent(w);
    return w == parent ? nullptr : w;
}

void attach(Widget w, const char *side, Widget to) {
    if (to)
        XtVaSetValues(w, side, XmATTACH_WIDGET,
                      !strcmp(side, XmNtopAttachment) ? XmNtopWidget : XmNleftWidget, to, nullptr);
    else
        XtVaSetValues(w, side, XmATTACH_FORM, nullptr);
}

}  // namespace

Widget add_widget(Widget parent, const char *name, FieldEntry *record) {
    Widget w = XtCreateManagedWidget(name, *record->widget_class, parent, const_cast<Arg *>(record->args),
                                     record->nargs);
    if (record->callback && record->callback_list)
        XtAddCallback(w, const_cast<char *>(record->callback_list), record->callback, record->client_data);
    record->widget = w;
    return w;
}

Widget bldCreate_Field(Widget parent, FieldEntry *record, Widget anchor, int vertical, int placement) {
    if (!record || !record->name) return nullptr;
    Widget form = XtVaCreateWidget("form", xmFormWidgetClass, parent, XmNfractionBase, 100, nullptr);
    XtAddCallback(form, XmNhelpCallback, tkHelp,
                  reinterpret_cast<XtPointer>(static_cast<intptr_t>(record->help)));
    Widget before = sibling_of(parent, anchor);
    if (vertical) {
        attach(form, XmNtopAttachment, before);
        XtVaSetValues(form, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    } else {
        XtVaSetValues(form, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
        attach(form, XmNleftAttachment, before);
    }

    Widget label = nullptr;
    if (placement == FIELD_COLUMN) {
        // A column of labels as wide as each other, their text from the start.
        label =
            XtVaCreateManagedWidget(record->name, xmLabelWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
                                    XmNtopAttachment, XmATTACH_FORM, XmNwidth, 190, XmNrecomputeSize, False,
                                    XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
    } else {
        label = XtVaCreateManagedWidget(record->name, xmLabelWidgetClass, form, XmNalignment, XmALIGNMENT_END,
                                        nullptr);
        if (vertical)
            XtVaSetValues(label, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition, 3, XmNrightAttachment,
                          XmATTACH_POSITION, XmNrightPosition, 35, XmNtopAttachment, XmATTACH_FORM,
                          XmNbottomAttachment, XmATTACH_FORM, nullptr);
        else
            XtVaSetValues(label, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                          XmNtopAttachment, XmATTACH_POSITION, XmNtopPosition, 5, XmNbottomAttachment,
                          XmATTACH_POSITION, XmNbottomPosition, 15, nullptr);
    }

    Widget input = add_widget(form, "input", record);
    if (placement == FIELD_COLUMN) {
        // A radio box keeps its own width, its label in the middle of its height.
        XtVaSetValues(input, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, label, XmNtopAttachment,
                      XmATTACH_FORM, nullptr);
        if (XmIsRowColumn(input))
            XtVaSetValues(label, XmNbottomAttachment, XmATTACH_FORM, nullptr);
        else
            XtVaSetValues(input, XmNrightAttachment, XmATTACH_FORM, nullptr);
    } else if (vertical) {
        XtVaSetValues(input, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, label, XmNtopAttachment,
                      XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
        if (placement == FIELD_NARROW)
            XtVaSetValues(input, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 80, nullptr);
        else
            XtVaSetValues(input, XmNrightAttachment, XmATTACH_FORM, nullptr);
    } else {
        XtVaSetValues(input, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                      XmNtopAttachment, XmATTACH_POSITION, XmNtopPosition, 18, XmNbottomAttachment,
                      XmATTACH_FORM, nullptr);
    }

    // Texts: Up and Down go to the field above and below, Return to the next; ASCII only, but a
    // comment takes any text.
    if (XmIsTextField(input) || XmIsText(input)) {
        static bool added = false;
        if (!added) {
            static XtActionsRec move[] = {{const_cast<char *>("zv-field-move"), field_move_action}};
            XtAppAddActions(XtWidgetToApplicationContext(input), move, 1);
            added = true;
        }
        text_fields.push_back(input);
        XtAddCallback(input, XmNdestroyCallback, forget_field, nullptr);
        XtOverrideTranslations(input, XtParseTranslationTable(up_down));
        XtVaSetValues(input, XmNnavigationType, XmEXCLUSIVE_TAB_GROUP, nullptr);
        XtAddCallback(input, XmNactivateCallback, next_tab_group, nullptr);
        if (strcmp(record->name, "Comment") != 0)
            XtAddCallback(input, XmNmodifyVerifyCallback, tkAscio, nullptr);
    }
    for (FieldEntry *k = record->kids; k && k->name; ++k) {
        if (k->child_name && !strcmp(k->child_name, "choices")) {
            Widget b = add_widget(form, k->name, k);
            XtVaSetValues(b, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM,
                          XmNrightAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET,
                          XmNleftWidget, input, nullptr);
        } else {
            add_widget(input, k->name, k);
        }
    }
    XtManageChild(form);
    return input;
}
