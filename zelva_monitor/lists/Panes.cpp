// The main window: jobs, machines and messages panes, and the list and text operations on them.
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PanedW.h>
#include <Xm/ScrollBar.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "Actions.h"
#include "xzelva.h"

// Builds a paned window of two scrolling lists with their headings and a message text, then serves
// calls that refill, select from and append to them. tkBuildMainWindow has to run first, since it
// sets the global widgets the rest of the program works on. The lists hold nothing but text, so a
// selection is found again by comparing strings: tkListRefresh carries it over by a line's first
// word, and tkGetSelectedItems turns it into indexes by the whole line. The message area's length
// is counted by hand beside the widget's text, so whatever changes one must change the other.
Widget job_status, machine_status, job_header, machine_header;
MessageArea message_area;
// Indexes from 0 into the lines last given to tkGetSelectedItems. The vector only grows, so
// entries from cmd_N_SelectedItems on are left from an earlier call and must not be read.
std::vector<int> cmd_SelectedItems;
int cmd_N_SelectedItems;

namespace {

// Pins a widget to both sides of its form, under a sibling or, with a null above, at the form's
// top. The bottom stays free, so the widget keeps its own height; the pane's list or text takes
// the rest through fill_below.
void attach(Widget w, Widget above) {
    if (above)
        XtVaSetValues(w, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, above, XmNleftAttachment,
                      XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    else
        XtVaSetValues(w, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                      XmNrightAttachment, XmATTACH_FORM, nullptr);
}

// The attachments of a pane's list or text: below above, and to the form's other three sides.
int fill_below(Arg *args, int n, Widget above) {
    // Five entries are written with no check of the array's size, so the caller needs room for n +
    // 5: the list's 3 + 5 fill its 8 slots exactly, and the text's 5 + 5 fill its 10.
    XtSetArg(args[n], XmNtopAttachment, XmATTACH_WIDGET);
    ++n;
    XtSetArg(args[n], XmNtopWidget, above);
    ++n;
    XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM);
    ++n;
    XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM);
    ++n;
    XtSetArg(args[n], XmNbottomAttachment, XmATTACH_FORM);
    ++n;
    return n;
}

// Copies the position and proportions of a list's horizontal scroll bar to the headings' bar,
// passed as client data. The final True notifies that bar's callbacks, which is what moves the
// headings along with the columns below them.
void header_syncCB(Widget bar, XtPointer header, XtPointer) {
    int value, slider, inc, page;
    XtVaGetValues(bar, XmNvalue, &value, XmNsliderSize, &slider, XmNincrement, &inc, XmNpageIncrement, &page,
                  nullptr);
    XmScrollBarSetValues(static_cast<Widget>(header), value, slider, inc, page, True);
}

// The name "title" is what pane_title looks up later; with another name the lookup gives null and
// tkListMarkCurrent does nothing.
Widget title_label(Widget form) {
    Widget t = XtVaCreateManagedWidget("title", xmLabelWidgetClass, form, nullptr);
    attach(t, nullptr);
    return t;
}

// Returns the list still unmanaged, and tkBuildMainWindow manages it once all panes exist. The
// heading is a read-only text field in a scrolled window of its own, as wide as its text plus one
// column.
Widget tkBuildStatusWindow(const char *name, const char *title, const std::string &heading, Widget parent,
                           const MenuBarItem *bar, int, int, int bar_help) {
    Widget form = XtVaCreateWidget(name, xmFormWidgetClass, parent, nullptr);
    Widget t = title_label(form);
    Widget mb = tkBuildMenubar(form, bar, bar_help);
    attach(mb, t);
    XtManageChild(mb);
    Widget sw = XtVaCreateManagedWidget("scrheadings", xmScrolledWindowWidgetClass, form, XmNscrollingPolicy,
                                        XmAUTOMATIC, nullptr);
    attach(sw, mb);
    Widget head =
        XtVaCreateManagedWidget("headings", xmTextFieldWidgetClass, sw, XmNvalue, heading.c_str(), XmNcolumns,
                                static_cast<short>(heading.size() + 1), XmNeditable, False,
                                XmNcursorPositionVisible, False, XmNshadowThickness, 0, nullptr);
    (void)head;
    Widget hbar = nullptr, vbar = nullptr;
    XtVaGetValues(sw, XmNhorizontalScrollBar, &hbar, XmNverticalScrollBar, &vbar, nullptr);
    // The headings' bars are hidden but not destroyed: the horizontal one still scrolls the
    // headings when header_syncCB or tkHeaderReset sets its value.
    if (hbar) XtUnmanageChild(hbar);
    if (vbar) XtUnmanageChild(vbar);
    // The title argument only chooses which global gets the headings' bar; the title shown is the
    // label's own.
    if (!strncmp(title, "Jobs", 4))
        job_header = hbar;
    else
        machine_header = hbar;
    Arg args[8];
    int n = 0;
    XtSetArg(args[n], XmNselectionPolicy, XmEXTENDED_SELECT);
    ++n;
    XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmSTATIC);
    ++n;
    // With a constant size the list does not widen to fit long lines but scrolls sideways, which
    // gives it the horizontal bar that the headings follow.
    XtSetArg(args[n], XmNlistSizePolicy, XmCONSTANT);
    ++n;
    n = fill_below(args, n, sw);
    Widget list = XmCreateScrolledList(form, const_cast<char *>("list"), args, static_cast<Cardinal>(n));
    Widget lbar = nullptr;
    XtVaGetValues(XtParent(list), XmNhorizontalScrollBar, &lbar, nullptr);
    if (lbar && hbar) {
        const char *cbs[] = {XmNincrementCallback,     XmNdecrementCallback,   XmNpageIncrementCallback,
                             XmNpageDecrementCallback, XmNdragCallback,        XmNtoTopCallback,
                             XmNtoBottomCallback,      XmNvalueChangedCallback};
        // A scroll bar falls back to its value-changed callback only for movements that have no
        // callback of their own, so each kind is hooked; otherwise the headings could stay behind
        // on some of them.
        for (const char *cb : cbs) XtAddCallback(lbar, cb, header_syncCB, hbar);
    }
    XtManageChild(form);
    return list;
}

// Returns the text unmanaged, like the list of the other panes. The two debug menus are added only
// when the debug resource is set.
Widget tkBuildMessageArea(const char *name, Widget parent, const MenuBarItem *bar, int, int bar_help) {
    Widget form = XtVaCreateManagedWidget(name, xmFormWidgetClass, parent, nullptr);
    Widget t = title_label(form);
    Widget mb = tkBuildMenubar(form, bar, bar_help);
    if (app_data.debug) {
        tkBuildPulldownMenu(mb, "Debug1", '1', DebugMenu1, bar_help);
        tkBuildPulldownMenu(mb, "Debug2", '2', DebugMenu2, bar_help);
    }
    attach(mb, t);
    XtManageChild(mb);
    Arg args[10];
    int n = 0;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT);
    ++n;
    XtSetArg(args[n], XmNeditable, False);
    ++n;
    XtSetArg(args[n], XmNcursorPositionVisible, False);
    ++n;
    XtSetArg(args[n], XmNrows, 20);
    ++n;
    XtSetArg(args[n], XmNcolumns, 80);
    ++n;
    n = fill_below(args, n, mb);
    Widget text = XmCreateScrolledText(form, const_cast<char *>("text"), args, static_cast<Cardinal>(n));
    XmTextSetString(text, const_cast<char *>(""));
    return text;
}

}  // namespace

Widget tkBuildMainWindow(const char *, Widget parent) {
    Widget pane = XtVaCreateWidget("toppane", xmPanedWindowWidgetClass, parent, nullptr);
    if (!config_info.local_cluster.empty()) {
        char *old = nullptr;
        XtVaGetValues(parent, XmNtitle, &old, nullptr);
        // With local cluster "a", XCluster "b" and the old title "Jobs" the window is titled
        // "a->b: Jobs"; without XCluster it is "a: Jobs".
        std::string t = config_info.local_cluster;
        if (app_data.XCluster) t += std::string("->") + app_data.XCluster;
        t += ": ";
        t += old ? old : "";
        XtVaSetValues(parent, XmNtitle, t.c_str(), nullptr);
    }
    job_status = tkBuildStatusWindow("job_status", "Jobs", job_heading(), pane, job_menu_items, 51, 1, 52);
    // A double click on a line opens its details (the line is selected by then).
    XtAddCallback(job_status, XmNdefaultActionCallback, JobDetails, nullptr);
    machine_status = tkBuildStatusWindow("machine_status", "Machines", machine_heading(), pane,
                                         machine_menu_items, 53, 1, 54);
    XtAddCallback(machine_status, XmNdefaultActionCallback, HostDetails, nullptr);
    Widget text = tkBuildMessageArea("message_area", pane, message_menu_items, 56, 55);
    message_area.maximum = app_data.messageWindowMax;
    message_area.logging = 0;
    message_area.length = 0;
    XtManageChild(pane);
    XtManageChild(machine_status);
    XtManageChild(text);
    message_area.text = text;
    XtManageChild(job_status);
    return parent;
}

// Replaces all lines while keeping the selection and scroll position. A selected line is known
// again by its first word, so it stays selected when its other columns have changed.
void tkListRefresh(Widget list, const std::vector<std::string> &lines) {
    XmStringTable sel = nullptr;
    int nsel = 0, top = 0, visible = 0;
    XtVaGetValues(list, XmNselectedItems, &sel, XmNselectedItemCount, &nsel, XmNtopItemPosition, &top,
                  XmNvisibleItemCount, &visible, nullptr);
    --top;  // counted from 0 like the scroll bar's value
    std::vector<int> keep;
    for (int i = 0; i < nsel; ++i) {
        char *s = nullptr;
        if (!XmStringGetLtoR(sel[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s) || !s) continue;
        const char *p = s;
        while (*p == ' ') ++p;
        std::string word(p, strcspn(p, " "));
        XtFree(s);
        for (size_t j = 0; j < lines.size(); ++j) {
            const std::string &l = lines[j];
            // The word must end where the line's first word ends: "c1.1" matches "c1.1 R" but not
            // "c1.12 R".
            if (l.compare(0, word.size(), word) == 0 && (l.size() == word.size() || l[word.size()] == ' ')) {
                keep.push_back(static_cast<int>(j) + 1);
                break;
            }
        }
    }
    // The selected items fetched above belong to the list, so their words have to be gathered
    // before this call drops them.
    XmListDeleteAllItems(list);
    for (const auto &l : lines) {
        XmString x = XmStringCreateLocalized(const_cast<char *>(l.c_str()));
        XmListAddItemUnselected(list, x, 0);
        XmStringFree(x);
    }
    // False keeps the selection callbacks from running, as the user has not selected anything.
    for (int pos : keep) XmListSelectPos(list, pos, False);
    int count = static_cast<int>(lines.size());
    if (top > count) top = count - visible;
    if (top < 0) top = 0;
    if (count > 0) XmListSetPos(list, top + 1);
}

namespace {
// Each pane's own title, as its resources gave it.
std::map<Widget, std::string> pane_titles;

// A scrolled list's parent is its scrolled window, and that window's parent is the pane's form,
// where the title label is a child.
Widget pane_title(Widget list) {
    Widget sw = list ? XtParent(list) : nullptr;
    Widget form = sw ? XtParent(sw) : nullptr;
    return form ? XtNameToWidget(form, "title") : nullptr;
}

std::string label_text(Widget w) {
    XmString x = nullptr;
    XtVaGetValues(w, XmNlabelString, &x, nullptr);
    char *s = nullptr;
    std::string r;
    if (x && XmStringGetLtoR(x, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s) && s) r = s;
    XtFree(s);
    // Reading a label's string resource yields a copy that the caller must free, unlike a list's
    // items.
    if (x) XmStringFree(x);
    return r;
}
}  // namespace

void tkListMarkCurrent(Widget list, bool current) {
    Widget t = pane_title(list);
    if (!t) return;
    auto it = pane_titles.find(list);
    // The title is remembered on the first call, before any suffix is added, so marking a pane
    // repeatedly never stacks suffixes.
    if (it == pane_titles.end()) it = pane_titles.emplace(list, label_text(t)).first;
    std::string text = current ? it->second : it->second + " (not current)";
    if (label_text(t) == text) return;
    XmString x = XmStringCreateLocalized(const_cast<char *>(text.c_str()));
    XtVaSetValues(t, XmNlabelString, x, nullptr);
    XmStringFree(x);
}

// The text as shown now, including " (not current)" while the pane is so marked; empty when the
// list has no title label.
std::string tkListTitle(Widget list) {
    Widget t = pane_title(list);
    return t ? label_text(t) : std::string();
}

// Fills cmd_SelectedItems with the index of each selected line. The lines must be those the list
// was last filled with, because the whole text is compared; of equal lines the first is taken.
void tkGetSelectedItems(Widget list, const std::vector<std::string> &lines) {
    XmStringTable sel = nullptr;
    int nsel = 0;
    XtVaGetValues(list, XmNselectedItems, &sel, XmNselectedItemCount, &nsel, nullptr);
    if (static_cast<int>(cmd_SelectedItems.size()) < nsel)
        cmd_SelectedItems.resize(static_cast<size_t>(nsel));
    cmd_N_SelectedItems = nsel;
    for (int i = 0; i < nsel; ++i) {
        char *s = nullptr;
        int found = -1;
        if (XmStringGetLtoR(sel[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &s) && s) {
            for (size_t j = 0; j < lines.size(); ++j)
                if (lines[j] == s) {
                    found = static_cast<int>(j);
                    break;
                }
            XtFree(s);
        }
        if (found < 0) {
            xzelva_dprintf(0x81, 33, 117, "2539-001 Cannot not find the selected items\n");
            // Only the items found before the failing one stay counted, so a caller can get fewer
            // than are selected, or none.
            cmd_N_SelectedItems = i;
            return;
        }
        cmd_SelectedItems[static_cast<size_t>(i)] = found;
    }
}

std::string tkGetText(Widget text) {
    char *s = XmTextGetString(text);
    std::string r = s ? s : "";
    XtFree(s);
    return r;
}

// Position -1 appends and another nonzero position inserts there, while 0 or a null text empties
// the area. Logging comes first and does not depend on the position; a failed write is reported on
// stderr and the text is still shown.
void tkAddText(MessageArea *rec, const char *text, int position) {
    if (rec->logging && rec->log && text) {
        if (fprintf(rec->log, "%s", text) < 0 || fflush(rec->log) != 0)
            fprintf(stderr, "Cannot write log file! errno = %d\n", errno);
    }
    int add = text ? static_cast<int>(strlen(text)) : 0;
    if (rec->maximum != 0 && rec->length + add > rec->maximum) {
        std::string cur = tkGetText(rec->text);
        // Whole lines are cut from the top, at least as much as is being added. With maximum 100,
        // length 95 and 10 new characters, the search starts at offset 10; a newline at 14 removes
        // 15, leaving 80 and then 90. A maximum of 0 means no limit.
        size_t nl = cur.find('\n', static_cast<size_t>(add));
        if (nl != std::string::npos) {
            XmTextReplace(rec->text, 0, static_cast<XmTextPosition>(nl + 1), const_cast<char *>(""));
            rec->length -= static_cast<int>(nl + 1);
        }
    }
    if (text && position != 0) {
        XmTextPosition at = position == -1 ? rec->length : position;
        XmTextInsert(rec->text, at, const_cast<char *>(text));
        rec->length += add;
        XmTextShowPosition(rec->text, rec->length);
    } else {
        XmTextSetString(rec->text, const_cast<char *>(""));
        rec->length = 0;
        XmTextShowPosition(rec->text, 0);
    }
}

void tkClearText(Widget, XtPointer rec, XtPointer) {
    auto *r = static_cast<MessageArea *>(rec);
    if (!r || !r->text) return;
    XmTextSetString(r->text, const_cast<char *>(""));
    // tkAddText appends at this length, so it must return to 0 together with the text.
    r->length = 0;
}

// The array must be sorted in the order cmp gives, and cmp gets the key first and the element
// second. The range searched is lo up to but not including hi, so n of 0 gives null at once; among
// equal elements any one may be returned.
const void *gui_bsearch(const void *key, const void *base, size_t n, size_t size,
                        int (*cmp)(const void *, const void *)) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const void *p = static_cast<const char *>(base) + mid * size;
        int c = cmp(key, p);
        if (c == 0) return p;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Scrolls the headings back to the left edge, keeping the bar's proportions. The bar is managed
// only while it is set, then hidden again.
void tkHeaderReset(Widget header) {
    if (!header) return;
    int slider, inc, page;
    XtVaGetValues(header, XmNsliderSize, &slider, XmNincrement, &inc, XmNpageIncrement, &page, nullptr);
    XtManageChild(header);
    XmScrollBarSetValues(header, 0, slider, inc, page, True);
    XtUnmanageChild(header);
}

void tkListSelectAll(Widget list) {
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    if (count <= 0) return;
    // All at once and without selection callbacks: the items themselves become the selection.
    XmStringTable items = nullptr;
    XtVaGetValues(list, XmNitems, &items, nullptr);
    XtVaSetValues(list, XmNselectedItems, items, XmNselectedItemCount, count, nullptr);
}

void tkListDeselectAll(Widget list) { XmListDeselectAllItems(list); }

// Joins a null-terminated array and replaces the whole text. Nothing is put between the lines, so
// each must bring its own newline; a null array gives an empty text.
void tkTextRefresh(Widget text, char **lines) {
    std::string all;
    for (char **p = lines; p && *p; ++p) all += *p;
    XmTextSetString(text, const_cast<char *>(all.c_str()));
}
