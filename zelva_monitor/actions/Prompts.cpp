// Dialog frames and action areas, the one-line and file prompts, the input checks, choice boxes
// and the help window.
#include <X11/Shell.h>
#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PanedW.h>
#include <Xm/Protocols.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>
#include <Xm/ToggleBG.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "Dialogs.h"
#include "log/Catalog.h"
#include "util/zvids.h"
#include "xzelva.h"

Widget help_window = nullptr;

namespace {

const char kNoCatalog[] = "The message catalog is not available.";

std::string catalog_or(int set, int number, const char *deflt) {
    const char *t = Catalog::process().text(set, number, kNoCatalog);
    if (!t || !strcmp(t, kNoCatalog)) return deflt;
    return t;
}

XtPointer num(int n) { return reinterpret_cast<XtPointer>(static_cast<intptr_t>(n)); }

void popdown_cb(Widget w, XtPointer, XtPointer) { tkDialog_Popdown(w); }
void close_cb(Widget w, XtPointer, XtPointer) { tkClose(w, nullptr, nullptr); }
void destroy_dialog(Widget w, XtPointer, XtPointer) { XtDestroyWidget(tkTopShell(w)); }

std::string xmstring_text(XmString x) {
    std::string r;
    char *s = nullptr;
    if (x && XmStringGetLtoR(x, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s) && s) r = s;
    if (s) XtFree(s);
    return r;
}

// The inserted text of a verify call, or null when the call is not a text modification.
XmTextVerifyCallbackStruct *modifying(XtPointer cbs) {
    auto *v = static_cast<XmTextVerifyCallbackStruct *>(cbs);
    if (!v || v->reason != XmCR_MODIFYING_TEXT_VALUE || !v->text) return nullptr;
    return v;
}

template <typename Ok>
void verify(XtPointer cbs, Ok ok) {
    auto *v = modifying(cbs);
    if (!v || v->text->length <= 0 || !v->text->ptr) return;  // a deletion is always accepted
    for (int i = 0; i < v->text->length; ++i)
        if (!ok(static_cast<unsigned char>(v->text->ptr[i]), i, v)) {
            v->doit = False;
            return;
        }
}

}  // namespace

void tkIconify(Widget, XtPointer shell, XtPointer) {
    Widget s = static_cast<Widget>(shell);
    if (!s || !XtWindow(s)) return;
    XIconifyWindow(XtDisplay(s), XtWindow(s), DefaultScreen(XtDisplay(s)));
}

void tkDeiconify(Widget, XtPointer shell, XtPointer) {
    Widget s = static_cast<Widget>(shell);
    if (!s || !XtWindow(s)) return;
    XMapWindow(XtDisplay(s), XtWindow(s));
}

Widget tkCreate_Action_Area(Widget parent, const ActionItem *actions, int count) {
    Widget form =
        XtVaCreateWidget("action_area", xmFormWidgetClass, parent, XmNfractionBase, 20 * count - 1, nullptr);
    for (int i = 0; i < count; ++i) {
        Widget b = XtVaCreateManagedWidget(
            actions[i].name, xmPushButtonWidgetClass, form, XmNtopAttachment, XmATTACH_FORM,
            XmNbottomAttachment, XmATTACH_FORM, XmNleftAttachment, i ? XmATTACH_POSITION : XmATTACH_FORM,
            XmNleftPosition, 20 * i, XmNrightAttachment, i != count - 1 ? XmATTACH_POSITION : XmATTACH_FORM,
            XmNrightPosition, 20 * i + 19, XmNshowAsDefault, i == 0, XmNdefaultButtonShadowThickness, 1,
            nullptr);
        if (!strcmp(actions[i].name, "Submit") && app_data.XCluster) {
            std::string l = std::string("Submit to ") + app_data.XCluster + "\n";
            XmString x = XmStringCreateLtoR(const_cast<char *>(l.c_str()), XmFONTLIST_DEFAULT_TAG);
            XtVaSetValues(b, XmNlabelString, x, nullptr);
            XmStringFree(x);
        }
        if (actions[i].callback)
            XtAddCallback(b, XmNactivateCallback, actions[i].callback, actions[i].client_data);
        else
            XtAddCallback(b, XmNactivateCallback, popdown_cb, nullptr);
        if (i == 0) {
            Dimension h = 0;
            XtVaGetValues(b, XmNheight, &h, nullptr);
            XtVaSetValues(form, XmNdefaultButton, b, XmNpaneMaximum, h + 8, XmNpaneMinimum, h + 8, nullptr);
        }
    }
    XtManageChild(form);
    return form;
}

Widget tkCreate_Custom_Dialogue(Widget parent, const char *name, const ActionItem *actions, int count,
                                bool own_shell) {
    Widget shell = parent;
    if (own_shell) {
        shell = XtVaCreatePopupShell(name, xmDialogShellWidgetClass, parent, XmNdeleteResponse, XmDO_NOTHING,
                                     nullptr);
        tkSetCloseCallback(shell, close_cb);
    }
    Widget pane =
        XtVaCreateWidget("pane", xmPanedWindowWidgetClass, shell, XmNsashWidth, 1, XmNsashHeight, 1, nullptr);
    Widget work = XtVaCreateWidget("work_area", xmFormWidgetClass, pane, nullptr);
    tkCreate_Action_Area(pane, actions, count);
    return work;
}

// ---------------------------------------------------------------- prompts

void prompt_position(int px, int py, int w, int h, int sw, int sh, int *x, int *y) {
    *x = px + w > sw ? sw - w : px;
    *y = py + h > sh ? sh - h : py;
    if (*x < 0) *x = 0;
    if (*y < 0) *y = 0;
}

void map_prompt(Widget dialog, XtPointer, XtPointer) {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    Display *d = XtDisplay(dialog);
    XQueryPointer(d, XtWindow(tkTopShell(dialog)) ? XtWindow(tkTopShell(dialog)) : DefaultRootWindow(d),
                  &root, &child, &rx, &ry, &wx, &wy, &mask);
    Dimension w = 0, h = 0;
    XtVaGetValues(dialog, XmNwidth, &w, XmNheight, &h, nullptr);
    int x, y;
    prompt_position(rx, ry, w, h, WidthOfScreen(XtScreen(dialog)), HeightOfScreen(XtScreen(dialog)), &x, &y);
    XtVaSetValues(dialog, XmNx, static_cast<Position>(x), XmNy, static_cast<Position>(y), nullptr);
}

void call_prompt_handler(Widget dialog, XtPointer handler, XtPointer call_data) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call_data);
    std::string text = cbs ? xmstring_text(cbs->value) : std::string();
    if (auto h = reinterpret_cast<PromptHandler>(handler)) h(text.c_str());
    XtDestroyWidget(tkTopShell(dialog));
}

namespace {

void fsb_handler(Widget dialog, XtPointer handler, XtPointer call_data) {
    auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(call_data);
    std::string text = cbs ? xmstring_text(cbs->value) : std::string();
    if (auto h = reinterpret_cast<PromptHandler>(handler)) h(text.c_str());
    XtDestroyWidget(tkTopShell(dialog));
}

void prompt_help(Widget w, XtPointer number, XtPointer) { tkHelp(w, number, nullptr); }

void reset_selection(Widget w, XtPointer which, XtPointer) { cmdResetSelectionCb(w, which, nullptr); }

Widget prompt_common(bool fsb, Widget parent, int prompt_number, const char *initial, PromptHandler handler,
                     XtCallbackProc check, XtPointer check_data, const char *title, int help) {
    std::string label = catalog_or(35, prompt_number, fsb ? "Enter file name:" : "Enter data:");
    XmString l = XmStringCreateLocalized(const_cast<char *>(label.c_str()));
    Arg a[8];
    Cardinal n = 0;
    XtSetArg(a[n], XmNselectionLabelString, l), ++n;
    XtSetArg(a[n], XmNautoUnmanage, False), ++n;
    XtSetArg(a[n], XmNdeleteResponse, XmDESTROY), ++n;
    XtSetArg(a[n], XmNdefaultPosition, False), ++n;
    XtSetArg(a[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL), ++n;
    Widget d = fsb ? XmCreateFileSelectionDialog(parent, const_cast<char *>("prompt"), a, n)
                   : XmCreatePromptDialog(parent, const_cast<char *>("prompt"), a, n);
    XmStringFree(l);
    if (title) XtVaSetValues(XtParent(d), XmNtitle, title, nullptr);
    Widget text = XmSelectionBoxGetChild(d, fsb ? XmDIALOG_TEXT : XmDIALOG_TEXT);
    if (fsb && initial && *initial) {
        // The directory of the name offered is the one listed.
        std::string dir = initial;
        size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash ? slash : 1);
        std::string mask = dir + (dir == "/" ? "*" : "/*");
        XmString m = XmStringCreateLocalized(const_cast<char *>(mask.c_str()));
        XtVaSetValues(d, XmNdirMask, m, nullptr);
        XmStringFree(m);
    }
    if (initial) {
        XmTextSetString(text, const_cast<char *>(initial));
        XmTextSetInsertionPosition(text, XmTextGetLastPosition(text));
    }
    XtAddCallback(d, XmNokCallback, fsb ? fsb_handler : call_prompt_handler,
                  reinterpret_cast<XtPointer>(handler));
    XtAddCallback(d, XmNcancelCallback, destroy_dialog, nullptr);
    int h = help;
    if (fsb ? help == -1 : help == 0) h = 80;
    XtAddCallback(d, XmNhelpCallback, prompt_help, num(h));
    XtAddCallback(d, XmNmapCallback, map_prompt, parent);
    if (check) {
        XtAddCallback(text, XmNmodifyVerifyCallback, check, check_data);
    } else if (!fsb) {
        XtAddCallback(text, XmNmodifyVerifyCallback, tkAscio, nullptr);
        if (check_data) XtAddCallback(d, XmNcancelCallback, reset_selection, check_data);
    }
    XtManageChild(d);
    XtPopup(XtParent(d), XtGrabNone);
    return d;
}

}  // namespace

Widget tkPrompt(Widget parent, int prompt_number, const char *initial, PromptHandler handler,
                XtCallbackProc check, XtPointer check_data, const char *title, int help) {
    return prompt_common(false, parent, prompt_number, initial, handler, check, check_data, title, help);
}

Widget tkFsbPrompt(Widget parent, int prompt_number, const char *initial, PromptHandler handler,
                   XtCallbackProc check, XtPointer check_data, const char *title, int help) {
    return prompt_common(true, parent, prompt_number, initial, handler, check, check_data, title, help);
}

// ---------------------------------------------------------------- input checks

void tkDgto(Widget, XtPointer sign, XtPointer cbs) {
    bool signed_ok = reinterpret_cast<intptr_t>(sign) == 1;
    verify(cbs, [&](unsigned char c, int i, XmTextVerifyCallbackStruct *v) {
        if (isdigit(c)) return true;
        return signed_ok && i == 0 && v->startPos == 0 && (c == '+' || c == '-');
    });
}

void tkDgtListo(Widget, XtPointer, XtPointer cbs) {
    verify(cbs, [](unsigned char c, int, XmTextVerifyCallbackStruct *) {
        return isdigit(c) || c == ' ' || c == ',';
    });
}

void tkDgtUnito(Widget, XtPointer, XtPointer cbs) {
    verify(cbs, [](unsigned char c, int, XmTextVerifyCallbackStruct *) {
        return isdigit(c) || c == ' ' || (c && strchr("bgkmtpew", c));
    });
}

void tkDgtMaxo(Widget, XtPointer, XtPointer cbs) {
    verify(cbs, [](unsigned char c, int, XmTextVerifyCallbackStruct *) {
        return isdigit(c) || (c && strchr("maxMAX", c));
    });
}

void tkAscio(Widget, XtPointer, XtPointer cbs) {
    auto *v = modifying(cbs);
    if (!v || v->text->length <= 0 || !v->text->ptr) return;
    std::string t(v->text->ptr, static_cast<size_t>(v->text->length));
    if (nls_verify_string("xzelva", t.c_str()) != 0) v->doit = False;
}

void tk123(Widget, XtPointer, XtPointer cbs) {
    auto *v = modifying(cbs);
    if (!v || v->text->length <= 0 || !v->text->ptr) return;
    if (v->startPos != 0) {
        v->doit = False;
        return;
    }
    if (v->text->length == 1) {
        if (!strchr("123", v->text->ptr[0]) || !v->text->ptr[0]) v->doit = False;
        return;
    }
    for (int i = 0; i < v->text->length; ++i)
        if (!v->text->ptr[i] || !strchr("123 ", v->text->ptr[i])) v->doit = False;
}

void tkName(Widget, XtPointer letter_first, XtPointer cbs) {
    bool first = reinterpret_cast<intptr_t>(letter_first) == 1;
    verify(cbs, [&](unsigned char c, int i, XmTextVerifyCallbackStruct *v) {
        if (first && i == 0 && v->startPos == 0 && !isalpha(c)) return false;
        return isalnum(c) || c == '_';
    });
}

// ---------------------------------------------------------------- toggles, choices

void tkToggleSet(Widget toggle, bool state, bool notify) {
    if (toggle) XmToggleButtonGadgetSetState(toggle, state, notify);
}

bool tkToggleIsSet(XtPointer call_data) {
    auto *t = static_cast<XmToggleButtonCallbackStruct *>(call_data);
    return t && t->set && t->event;
}

std::string tkChoiceText(XtPointer call_data) {
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call_data);
    char *text = nullptr;
    if (cbs && cbs->value) XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text);
    std::string s = text ? text : "";
    XtFree(text);
    return s;
}

Widget tkCreateChoicesBox(Widget parent, const char *list_label, const char *name, const char *title,
                          int count, XmString *items, XtCallbackProc ok, XtCallbackProc no_match, int help,
                          bool must_match, XtCallbackProc apply, bool show_apply, XtPointer client_data) {
    XmString l = XmStringCreateLocalized(const_cast<char *>(list_label ? list_label : ""));
    Arg a[6];
    Cardinal n = 0;
    XtSetArg(a[n], XmNlistLabelString, l), ++n;
    XtSetArg(a[n], XmNlistItems, items), ++n;
    XtSetArg(a[n], XmNlistItemCount, count), ++n;
    XtSetArg(a[n], XmNlistVisibleItemCount, 9), ++n;
    XtSetArg(a[n], XmNmustMatch, must_match), ++n;
    Widget d = XmCreateSelectionDialog(parent, const_cast<char *>(name), a, n);
    XmStringFree(l);
    if (title) XtVaSetValues(XtParent(d), XmNtitle, title, nullptr);
    if (ok) XtAddCallback(d, XmNokCallback, ok, client_data);
    if (no_match) XtAddCallback(d, XmNnoMatchCallback, no_match, nullptr);
    XtAddCallback(d, XmNhelpCallback, tkHelp, num(help));
    Widget ap = XmSelectionBoxGetChild(d, XmDIALOG_APPLY_BUTTON);
    if (show_apply) {
        XtManageChild(ap);
        if (apply) XtAddCallback(d, XmNapplyCallback, apply, client_data);
    } else {
        XtUnmanageChild(ap);
    }
    XtManageChild(d);
    return d;
}

// ---------------------------------------------------------------- help

std::string help_text(int number) { return catalog_or(35, number, "The help panel is not available."); }

std::string help_title(const std::string &text) {
    size_t b = text.find_first_not_of(" \t");
    std::string topic = b == std::string::npos ? std::string() : text.substr(b);
    size_t e = topic.find('\n');
    if (e != std::string::npos) topic.resize(e);
    std::string help = catalog_or(34, 104, "Help");
    return std::string("xzelva ") + help + ": " + topic;
}

namespace {
Widget help_text_widget = nullptr;
const ActionItem Help_Actions[] = {{"Close", 1, nullptr, nullptr, 0}};
}  // namespace

void tkHelp(Widget, XtPointer number, XtPointer) {
    if (!help_window) {
        help_window = tkBuildShell("help", close_cb);
        Widget work = tkCreate_Custom_Dialogue(help_window, "help", Help_Actions, 1, false);
        // The Close button pops the help shell itself down (not a dialog shell).
        Widget close = XtNameToWidget(XtParent(work), "action_area.Close");
        if (close) {
            XtRemoveAllCallbacks(close, XmNactivateCallback);
            XtAddCallback(close, XmNactivateCallback, close_cb, nullptr);
        }
        Arg a[12];
        Cardinal n = 0;
        XtSetArg(a[n], XmNrows, 15), ++n;
        XtSetArg(a[n], XmNcolumns, 80), ++n;
        XtSetArg(a[n], XmNeditable, False), ++n;
        XtSetArg(a[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
        XtSetArg(a[n], XmNcursorPositionVisible, False), ++n;
        XtSetArg(a[n], XmNtopAttachment, XmATTACH_FORM), ++n;
        XtSetArg(a[n], XmNbottomAttachment, XmATTACH_FORM), ++n;
        XtSetArg(a[n], XmNleftAttachment, XmATTACH_FORM), ++n;
        XtSetArg(a[n], XmNrightAttachment, XmATTACH_FORM), ++n;
        help_text_widget = XmCreateScrolledText(work, const_cast<char *>("text"), a, n);
        XtAddCallback(help_text_widget, XmNhelpCallback, tkHelp, num(50));
        XtManageChild(help_text_widget);
        XtManageChild(work);
        XtManageChild(XtParent(work));
    } else {
        XmTextSetString(help_text_widget, const_cast<char *>(""));
    }
    std::string text = help_text(static_cast<int>(reinterpret_cast<intptr_t>(number)));
    std::string title = help_title(text);
    XtVaSetValues(help_window, XmNtitle, title.c_str(), nullptr);
    XmTextSetString(help_text_widget, const_cast<char *>(text.c_str()));
    XmTextSetInsertionPosition(help_text_widget, 0);
    XtPopup(help_window, XtGrabNone);
}

// ---------------------------------------------------------------- field callbacks

void call_callback(const FieldEntry *row, int value) {
    if (!row || !row->callback || !row->widget || !row->callback_list) return;
    if (value == 0) {
        XtCallCallbacks(row->widget, row->callback_list, nullptr);
        return;
    }
    XmRowColumnCallbackStruct rc;
    memset(&rc, 0, sizeof rc);
    rc.data = reinterpret_cast<char *>(static_cast<intptr_t>(value));
    XtCallCallbacks(row->widget, row->callback_list, &rc);
}
