// The builder's choice lists: configured features and pools, and the classes with their details.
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

// ---- choice lists: features, pools and classes ----

void not_a_selection(Widget over, int help) {
    // The message is kept in bld_dialogs as well as shown, so the text of a refusal can be read
    // back in order with the other dialogs.
    std::string t = bld_catalog(33, 123, "2539-007 Not a valid selection.  Field is not set.");
    bld_dialogs.push_back(t);
    tkErrorDialogue(over, "error", bld_catalog(34, 103, "Error").c_str(), t.c_str(), nullptr, nullptr,
                    nullptr, nullptr, help);
}

// Looks the field up by its exact name in the named sub-window. The result points into the
// window's own field list, so a change through it changes that field; null means the window or the
// name was not found, and each caller tests for it.
Field *sub_field(const char *window, const char *name) {
    if (SubWindow *w = sub_window(window))
        for (auto &sf : w->fields)
            if (!strcmp(sf.f.name, name)) return &sf.f;
    return nullptr;
}

// Which list window is open and the field its choice goes to.
struct ListChoice {
    // The pair that sub_field looks up, so both must match the sub-window's names exactly.
    const char *window, *field;
    int help;
};
// The order is tied to the button names in add_list_buttons, which pairs the two arrays by index.
// Entries are also handed to callbacks as client data, so they must outlive the widgets; hence a
// file-level array.
const ListChoice list_choices[] = {{"Requirements", "Features", 177},
                                   {"Preferences", "Features", 177},
                                   {"Requirements", "Pool", 176},
                                   {"Preferences", "Pool", 176}};
Widget last_choices_box = nullptr;

void list_selected_cb(Widget w, XtPointer client, XtPointer call) {
    const auto *c = static_cast<const ListChoice *>(client);
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(call);
    std::string t = tkChoiceText(call);
    // The same function serves OK and no-match, and the reason tells them apart. Text matching no
    // item is reported and the field keeps its value; empty text is dropped without a message.
    if (cbs && cbs->reason == XmCR_NO_MATCH) {
        if (!t.empty()) not_a_selection(w, c->help);
        return;
    }
    if (Field *f = sub_field(c->window, c->field)) set_field(*f, t);
}

void Build_List_Choices(Widget, XtPointer client, XtPointer) {
    const auto *c = static_cast<const ListChoice *>(client);
    bool features = !strcmp(c->field, "Features");
    // The entry "default" is left out, so a configuration holding nothing else counts as having no
    // choices and gets the message below.
    std::vector<std::string> names;
    for (const auto &n : features ? builder_info.features : builder_info.pools)
        if (n != "default") names.push_back(n);
    if (names.empty()) {
        std::string t = features ? bld_catalog(34, 34, "There are no configured Feature choices available.")
                                 : bld_catalog(34, 35, "There are no configured Pool choices available.");
        bld_dialogs.push_back(t);
        tkInformationDialogue(job_build_window, features ? "Configured Features" : "Configured Pools",
                              bld_catalog(34, 102, "Information").c_str(), t.c_str(), nullptr, nullptr,
                              features ? 195 : 196);
        // Leaves last_choices_box untouched, which is how bld_test_choices learns that no list was
        // opened.
        return;
    }
    // These strings belong to this function, which frees them at its end, after the box has been
    // created from them.
    std::vector<XmString> items;
    for (const auto &n : names) items.push_back(XmStringCreateLocalized(const_cast<char *>(n.c_str())));
    // The list hangs off the sub-window's shell when that exists, else off the main builder
    // window.
    SubWindow *w = sub_window(c->window);
    last_choices_box =
        tkCreateChoicesBox(w && w->shell ? w->shell : job_build_window,
                           features ? bld_catalog(34, 75, "List of Features").c_str()
                                    : bld_catalog(34, 77, "List of Pools").c_str(),
                           features ? "features" : "pools",
                           features ? bld_catalog(34, 76, "Configured Features").c_str()
                                    : bld_catalog(34, 78, "Configured Pools").c_str(),
                           static_cast<int>(items.size()), items.data(), list_selected_cb, nullptr, c->help,
                           true, nullptr, false, const_cast<ListChoice *>(c));
    // Without this, text that matches no item would not reach the branch of list_selected_cb that
    // refuses it.
    XtAddCallback(last_choices_box, XmNnoMatchCallback, list_selected_cb, const_cast<ListChoice *>(c));
    for (auto x : items) XmStringFree(x);
}

void add_list_buttons() {
    const char *names[] = {"Req_Feature_Choice", "Prf_Feature_Choice", "Req_Pool_Choice", "Prf_Pool_Choice"};
    // Index i joins a button name to its entry: 2 gives "Req_Pool_Choice" and the Requirements
    // "Pool" field. A field that is not found gets no button.
    for (int i = 0; i < 4; ++i)
        if (Field *f = sub_field(list_choices[i].window, list_choices[i].field))
            choice_button(*f, names[i], "Choices", Build_List_Choices,
                          const_cast<ListChoice *>(&list_choices[i]), list_choices[i].help);
}

// The classes: "zvclass" first (more than two lines: there are classes), then "zvclass -l", whose
// blocks each begin with a line of ten "=" and name the class after the next line's 22 characters.
struct ClassRun {
    TkCollected c;
    // 0 while plain "zvclass" is being collected, 1 while "zvclass -l" is; class_listed moves it
    // on.
    int stage = 0;
    std::string name;
};
Widget class_box = nullptr;
std::vector<std::string> class_items;
// Raised before a run starts and lowered once on each way out of its last callback. The two
// commands of a class listing count as one run. The test functions process events until it is back
// to 0, so a missed decrement would hang them.
int class_runs_pending = 0;

// A separator counts only if a line longer than 22 characters follows. With 22 characters of label
// and then "  small x", the leading blanks are skipped and "small" is taken, up to the next blank
// or line end.
std::vector<std::string> class_names(const std::vector<std::string> &lines) {
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].compare(0, 10, "==========") != 0 || lines[i + 1].size() <= 22) continue;
        std::string rest = lines[i + 1].substr(22);
        size_t b = rest.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        size_t e = rest.find_first_of(" \t\r\n", b);
        names.push_back(rest.substr(b, e == std::string::npos ? std::string::npos : e - b));
    }
    return names;
}

// Runs when the details are collected, and owns the record from then on. Lines are cut into pieces
// of at most 80 characters: one of 170 gives 80, 80 and 10, and an empty line gives none.
void class_detailed(XtPointer client, XtIntervalId *) {
    auto *r = static_cast<ClassRun *>(client);
    --class_runs_pending;
    std::vector<std::string> pieces;
    for (const auto &l : r->c.lines)
        for (size_t b = 0; b < l.size(); b += 80) pieces.push_back(l.substr(b, 80));
    if (pieces.empty())
        xzelva_dprintf(LOG, 33, 224, "2539-145 Could not get details for the selected class.\n");
    else
        tkStringsPopup(pieces, bld_catalog(34, 92, "Class Details").c_str(), 168);
    // The pieces are joined again so that the whole block is a single entry in bld_dialogs.
    std::string all;
    for (const auto &l : pieces) all += l;
    if (!all.empty()) bld_dialogs.push_back(all);
    delete r;
}

// The lines of "zvclass -l" and the class's name.
void cmdClassDetails(const std::string &name) {
    // On the heap because the collection can end after this function returns; class_detailed
    // deletes it.
    auto *r = new ClassRun;
    r->c.done.procedure = class_detailed;
    ++class_runs_pending;
    tkCollect({"zvclass", "-l", name}, &r->c);
}

void class_selected_cb(Widget, XtPointer, XtPointer call) {
    std::string t = tkChoiceText(call);
    size_t b = t.find_first_not_of(' ');
    // Takes the first word: in "  small x" b is 2 and the next blank is at 7, so 5 characters are
    // kept. With no later blank the count is huge and substr stops at the end.
    std::string word = b == std::string::npos ? "" : t.substr(b, t.find(' ', b) - b);
    if (Field *f = field("Class")) set_field(*f, word);
    // Forgotten once a class is chosen, so bld_test_pick turns to the feature or pool list again.
    class_box = nullptr;
}

// Works on what the box's text field holds, which may be typed text rather than a listed class.
void class_details_cb(Widget w, XtPointer, XtPointer) {
    Widget t = XmSelectionBoxGetChild(w, XmDIALOG_TEXT);
    char *c = t ? XmTextFieldGetString(t) : nullptr;
    std::string name = c ? c : "";
    XtFree(c);
    size_t b = name.find_first_not_of(' ');
    name = b == std::string::npos ? "" : name.substr(b, name.find(' ', b) - b);
    // A blank name is logged here instead of running the command with an empty class name.
    if (name.empty()) {
        xzelva_dprintf(LOG, 33, 224, "2539-145 Could not get details for the selected class.\n");
        return;
    }
    cmdClassDetails(name);
}

// Called twice for one listing: after the first command it reuses the record, with this same
// callback, for the second, and after that it builds the box. The record is deleted on either
// final path.
void class_listed(XtPointer client, XtIntervalId *) {
    auto *r = static_cast<ClassRun *>(client);
    if (r->stage == 0) {
        // Two lines or fewer mean there are no classes, so the second command is not run.
        if (r->c.lines.size() <= 2) {
            xzelva_dprintf(LOG, 33, 225, "2539-146 No Class Choices are available\n");
            --class_runs_pending;
            delete r;
            return;
        }
        r->stage = 1;
        // Drops the short listing, so that its lines are not parsed along with the long one.
        r->c.lines.clear();
        tkCollect({"zvclass", "-l"}, &r->c);
        return;
    }
    --class_runs_pending;
    // Copied out before the record goes; bld_test_choices returns this list.
    class_items = class_names(r->c.lines);
    delete r;
    std::vector<XmString> items;
    for (const auto &n : class_items) items.push_back(XmStringCreateLocalized(const_cast<char *>(n.c_str())));
    class_box = tkCreateChoicesBox(job_build_window, bld_catalog(34, 71, "List of Classes").c_str(),
                                   "class_select", bld_catalog(34, 72, "Class Selections").c_str(),
                                   static_cast<int>(items.size()), items.data(), class_selected_cb, nullptr,
                                   127, false, class_details_cb, true, nullptr);
    // The Apply button serves as Details.
    if (Widget ap = XmSelectionBoxGetChild(class_box, XmDIALOG_APPLY_BUTTON))
        set_label(ap, bld_catalog(34, 92, "Details").c_str());
    for (auto x : items) XmStringFree(x);
}

void Build_Class_Choices(Widget, XtPointer, XtPointer) {
    auto *r = new ClassRun;
    r->c.done.procedure = class_listed;
    ++class_runs_pending;
    tkCollect({"zvclass"}, &r->c);
}

}  // namespace bldwin

using namespace bldwin;

// The list windows as the tests drive them: "Class" (run; the names once listed), "Class.<name>"
// (its details), "Requirements.Pool" and the like (opened; the names offered, or empty).
std::vector<std::string> bld_test_choices(const char *which) {
    std::string w = which;
    if (w == "Class") {
        // Cleared first, so that a run ending without classes returns an empty list and not the
        // previous one.
        class_items.clear();
        Build_Class_Choices(nullptr, nullptr, nullptr);
        while (class_runs_pending > 0) XtAppProcessEvent(AppContext, XtIMAll);
        return class_items;
    }
    if (w.rfind("Class.", 0) == 0) {
        cmdClassDetails(w.substr(6));
        while (class_runs_pending > 0) XtAppProcessEvent(AppContext, XtIMAll);
        return {};
    }
    for (const auto &c : list_choices)
        if (w == std::string(c.window) + "." + c.field) {
            // Reset so that a box left from an earlier call is not mistaken for a new one.
            last_choices_box = nullptr;
            Build_List_Choices(nullptr, const_cast<ListChoice *>(&c), nullptr);
            std::vector<std::string> out;
            if (!last_choices_box) return out;
            Widget l = XmSelectionBoxGetChild(last_choices_box, XmDIALOG_LIST);
            XmStringTable items = nullptr;
            int n = 0;
            // The item array stays the list widget's and is not freed here, unlike each converted
            // text below.
            XtVaGetValues(l, XmNitems, &items, XmNitemCount, &n, nullptr);
            for (int i = 0; i < n; ++i) {
                char *t = nullptr;
                XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
                out.emplace_back(t ? t : "");
                XtFree(t);
            }
            return out;
        }
    return {};
}

// Chooses an item of the open class or list window as OK would.
void bld_test_pick(const char *item) {
    // An open class list takes precedence over a feature or pool list.
    Widget box = class_box ? class_box : last_choices_box;
    if (!box) return;
    XmSelectionBoxCallbackStruct cbs{};
    // With this reason list_selected_cb skips its no-match branch, so the item is set without
    // being checked against the list.
    cbs.reason = XmCR_OK;
    cbs.value = XmStringCreateLocalized(const_cast<char *>(item));
    XtCallCallbacks(box, XmNokCallback, &cbs);
    XmStringFree(cbs.value);
}
