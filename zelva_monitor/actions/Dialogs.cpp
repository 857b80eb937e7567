// Shells, dialog frames and the four message dialogs every later window uses.
#include <X11/Shell.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/PanedW.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>

#include <algorithm>

#include "log/Catalog.h"
#include "xzelva.h"

namespace {

std::string catalog_text(int set, int number, const char *deflt) {
    return Catalog::process().text(set, number, deflt);
}

void set_message(Widget d, const char *title, const char *message) {
    XmString m = XmStringCreateLocalized(const_cast<char *>(message ? message : ""));
    XtVaSetValues(d, XmNmessageString, m, nullptr);
    XmStringFree(m);
    if (title) XtVaSetValues(XtParent(d), XmNtitle, title, nullptr);
}

void help_button(Widget d, int help) {
    if (help != 0)
        XtAddCallback(d, XmNhelpCallback, tkHelp, reinterpret_cast<XtPointer>(static_cast<intptr_t>(help)));
    else
        XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_HELP_BUTTON));
}

void show(Widget d) {
    XtManageChild(d);
    XtPopup(XtParent(d), XtGrabNone);
}

Widget message_dialog(Widget parent, const char *name, int kind) {
    Widget d = nullptr;
    switch (kind) {
        case 0:
            d = XmCreateQuestionDialog(parent, const_cast<char *>(name), nullptr, 0);
            break;
        case 1:
            d = XmCreateErrorDialog(parent, const_cast<char *>(name), nullptr, 0);
            break;
        case 2:
            d = XmCreateWarningDialog(parent, const_cast<char *>(name), nullptr, 0);
            break;
        default:
            d = XmCreateInformationDialog(parent, const_cast<char *>(name), nullptr, 0);
            break;
    }
    return d;
}

}  // namespace

void tkSetCloseCallback(Widget shell, XtCallbackProc cb) {
    XtVaSetValues(shell, XmNdeleteResponse, XmDO_NOTHING, nullptr);
    Atom proto = XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_PROTOCOLS"), False);
    Atom del = XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddProtocolCallback(shell, proto, del, cb, shell);
}

namespace {
std::vector<Widget> &made_shells() {
    static std::vector<Widget> v;
    return v;
}
}  // namespace

Widget tkBuildShell(const char *name, XtCallbackProc close_cb) {
    Pixmap icon = 0;
    XtVaGetValues(toplevel, XmNiconPixmap, &icon, nullptr);
    // Realizing a window must not show it: only a popup does, so a popdown always hides it.
    Widget shell = XtVaAppCreateShell(name, "Xzelva", applicationShellWidgetClass, XtDisplay(toplevel),
                                      XmNiconPixmap, icon, XmNmappedWhenManaged, False, nullptr);
    if (close_cb) tkSetCloseCallback(shell, close_cb);
    made_shells().push_back(shell);
    XtAddCallback(
        shell, XmNdestroyCallback,
        [](Widget w, XtPointer, XtPointer) {
            auto &v = made_shells();
            v.erase(std::remove(v.begin(), v.end(), w), v.end());
        },
        nullptr);
    return shell;
}

std::vector<Widget> tkAllShells() { return made_shells(); }

Widget tkTopShell(Widget w) {
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

void tkClose(Widget w, XtPointer target, XtPointer) {
    Widget s = tkTopShell(target ? static_cast<Widget>(target) : w);
    if (s) XtPopdown(s);
}

void tkDestroy(Widget w, XtPointer target, XtPointer) {
    Widget s = tkTopShell(target ? static_cast<Widget>(target) : w);
    if (s) XtDestroyWidget(s);
}

void tkRaise(Widget, XtPointer shell, XtPointer) { XtPopup(static_cast<Widget>(shell), XtGrabNone); }

void tkDialog_Popdown(Widget w) {
    while (w && !XmIsDialogShell(w)) w = XtParent(w);
    if (w) XtPopdown(w);
}

void center_me(Widget reference, Widget w) {
    Position rx = 0, ry = 0;
    Dimension rw = 0, rh = 0, ww = 0, wh = 0;
    XtVaGetValues(reference, XmNx, &rx, XmNy, &ry, XmNwidth, &rw, XmNheight, &rh, nullptr);
    XtVaGetValues(w, XmNwidth, &ww, XmNheight, &wh, nullptr);
    XtVaSetValues(w, XmNx, static_cast<Position>(rx + (static_cast<int>(rw) - static_cast<int>(ww)) / 2),
                  XmNy, static_cast<Position>(ry + (static_cast<int>(rh) - static_cast<int>(wh)) / 2),
                  nullptr);
}

Widget tkQuestionDialogue(Widget parent, const char *name, const char *title, const char *message,
                          XtCallbackProc yes, XtPointer yes_data, XtCallbackProc no, XtPointer no_data) {
    Widget d = message_dialog(parent, name, 0);
    XmString y = XmStringCreateLocalized(const_cast<char *>(catalog_text(34, 39, "Yes").c_str()));
    XmString n = XmStringCreateLocalized(const_cast<char *>(catalog_text(34, 40, "No").c_str()));
    XtVaSetValues(d, XmNokLabelString, y, XmNcancelLabelString, n, nullptr);
    XmStringFree(y);
    XmStringFree(n);
    set_message(d, title, message);
    XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_HELP_BUTTON));
    if (yes) XtAddCallback(d, XmNokCallback, yes, yes_data);
    if (no) XtAddCallback(d, XmNcancelCallback, no, no_data);
    show(d);
    return d;
}

static Widget error_or_warning(int kind, Widget parent, const char *name, const char *title,
                               const char *message, XtCallbackProc ok, XtPointer ok_data,
                               XtCallbackProc cancel, XtPointer cancel_data, int help) {
    Widget d = message_dialog(parent, name, kind);
    set_message(d, title, message);
    if (ok) XtAddCallback(d, XmNokCallback, ok, ok_data);
    if (cancel)
        XtAddCallback(d, XmNcancelCallback, cancel, cancel_data);
    else if (kind == 1)
        XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON));
    help_button(d, help);
    show(d);
    return d;
}

Widget tkErrorDialogue(Widget parent, const char *name, const char *title, const char *message,
                       XtCallbackProc ok, XtPointer ok_data, XtCallbackProc cancel, XtPointer cancel_data,
                       int help) {
    return error_or_warning(1, parent, name, title, message, ok, ok_data, cancel, cancel_data, help);
}

Widget tkWarningDialogue(Widget parent, const char *name, const char *title, const char *message,
                         XtCallbackProc ok, XtPointer ok_data, XtCallbackProc cancel, XtPointer cancel_data,
                         int help) {
    return error_or_warning(2, parent, name, title, message, ok, ok_data, cancel, cancel_data, help);
}

Widget tkInformationDialogue(Widget parent, const char *name, const char *title, const char *message,
                             XtCallbackProc ok, XtPointer ok_data, int help) {
    Widget d = message_dialog(parent, name, 3);
    set_message(d, title, message);
    if (ok) XtAddCallback(d, XmNokCallback, ok, ok_data);
    XtUnmanageChild(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON));
    help_button(d, help);
    show(d);
    return d;
}
