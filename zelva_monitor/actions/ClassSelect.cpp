// Drain or resume a startd by class: the choice of the selected machines' classes, added to a list.
#include <Xm/PushB.h>
#include <Xm/SelectioB.h>
#include <Xm/TextF.h>

#include <algorithm>

#include "Actions.h"
#include "Dialogs.h"
#include "Lists.h"
#include "log/Catalog.h"
#include "log/dprintf.h"
#include "xzelva.h"

namespace {

const unsigned long long MSG = 0x83;

std::string cat(int set, int number, const char *deflt) {
    return Catalog::process().text(set, number, deflt);
}

Widget class_text_field(Widget box) { return XtNameToWidget(box, "Text_Append"); }

std::string field_text(Widget t) {
    if (!t) return "";
    char *s = XmTextFieldGetString(t);
    std::string r = s ? s : "";
    XtFree(s);
    return r;
}

void class_append_cb(Widget w, XtPointer, XtPointer call_data) {
    Widget t = class_text_field(w);
    std::string c = tkChoiceText(call_data);
    if (t && !c.empty()) XmTextFieldSetString(t, const_cast<char *>((field_text(t) + c + " ").c_str()));
}

void class_ok_cb(Widget w, XtPointer op, XtPointer call_data) {
    Widget t = class_text_field(w);
    std::string list = field_text(t) + tkChoiceText(call_data);
    if (t) XmTextFieldSetString(t, const_cast<char *>(list.c_str()));
    hostReallyControl(w, static_cast<int>(reinterpret_cast<long>(op)), list.c_str());
    XtDestroyWidget(tkTopShell(w));
}

void class_all_cb(Widget w, XtPointer op, XtPointer) {
    hostReallyControl(w, static_cast<int>(reinterpret_cast<long>(op)), "allclasses");
    XtDestroyWidget(tkTopShell(w));
}

}  // namespace

void tkSelectClass(Widget, int operation) {
    bool drain = operation == 115;
    std::string title = drain ? cat(34, 5, "Drain Startd by Class") : cat(34, 4, "Resume Startd by Class");
    std::vector<std::string> found;
    int rc = cmdClassSelection(drain ? 's' : 't', found);
    if (rc != 0 && found.empty()) {
        xzelva_dprintf(MSG, 33, 208, "2539-120 Could not get classes for %s.\n", title.c_str());
        return;
    }
    std::vector<std::string> classes;
    for (const auto &c : found)
        if (std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
    if (classes.empty()) {
        if (drain)
            tkInformationDialogue(
                toplevel, "class_select", cat(34, 102, "Information").c_str(),
                cat(34, 2, "There are no available classes for the selected machines.").c_str(), nullptr,
                nullptr, 170);
        else
            tkInformationDialogue(
                toplevel, "class_select", title.c_str(),
                cat(34, 1, "There are no drained or draining classes for the selected machines.").c_str(),
                nullptr, nullptr, 171);
        return;
    }
    std::vector<XmString> items;
    for (const auto &c : classes) items.push_back(XmStringCreateLocalized(const_cast<char *>(c.c_str())));
    std::string label = cat(34, 72, "Class Selections");
    XtPointer op = reinterpret_cast<XtPointer>(static_cast<long>(operation));
    Widget box = tkCreateChoicesBox(toplevel, label.c_str(), drain ? "class_drain" : "class_resume",
                                    title.c_str(), static_cast<int>(items.size()), items.data(), class_ok_cb,
                                    nullptr, 172, false, class_append_cb, true, op);
    for (XmString s : items) XmStringFree(s);
    XtVaCreateManagedWidget("Text_Append", xmTextFieldWidgetClass, box, nullptr);
    Widget all = XtVaCreateManagedWidget("all_classes", xmPushButtonWidgetClass, box, nullptr);
    XmString a = XmStringCreateLocalized(const_cast<char *>("All"));
    XtVaSetValues(all, XmNlabelString, a, nullptr);
    XmStringFree(a);
    XtAddCallback(all, XmNactivateCallback, class_all_cb, op);
    XtUnmanageChild(XmSelectionBoxGetChild(box, XmDIALOG_TEXT));
}
