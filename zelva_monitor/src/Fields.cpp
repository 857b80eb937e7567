// Labelled fields built from their records: the one field builder of the report window, the sort windows
// and the job builder with its sub-windows.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cstdint>
#include <cstring>

#include "Dialogs.h"
#include "xzelva.h"

namespace {

// Motif hands the arrows on as its virtual keys, which a plain <Key>Up line never matches.
const char *const up_down =
    "#override\n<Key>osfUp: prev-tab-group()\n<Key>osfDown: next-tab-group()\n"
    "<Key>Up: prev-tab-group()\n<Key>Down: next-tab-group()";

void next_tab_group(Widget w, XtPointer, XtPointer) { XmProcessTraversal(w, XmTRAVERSE_NEXT_TAB_GROUP); }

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
