// The builder's cluster files (rows of a local and a remote file) and the choice of target clusters.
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

// ---- cluster files: rows of a local and a remote file ----

ClusterFiles cluster_windows[] = {
    {"cloutfile", "Cluster Output Files", "Copy to local file", "... from remote file", "ClusterOutput", 268,
     &BldProc::cluster_output_files},
    {"clinfile", "Cluster Input Files", "Copy from local file", "... to remote file", "ClusterInput", 269,
     &BldProc::cluster_input_files},
};

// Gives the text of a text field as a std::string. XmTextFieldGetString hands over a copy that the
// caller must release with XtFree, so the text is copied before t is freed. A null result is read
// as an empty text.
std::string row_text(Widget w) {
    char *t = XmTextFieldGetString(w);
    std::string v = t ? t : "";
    XtFree(t);
    return v;
}

// Appends one empty row: a text field in the left column, one in the right, and the pair in
// c.rows. With two rows present the new widgets are named l3 and r3. A row lines up across the
// window because both columns get one field in the same call, so a field must not be added to one
// column alone.
void build_add_cluster_row(ClusterFiles &c) {
    int k = static_cast<int>(c.rows.size()) + 1;
    Widget l = XtVaCreateManagedWidget(("l" + std::to_string(k)).c_str(), xmTextFieldWidgetClass, c.lcol,
                                       XmNcolumns, 30, nullptr);
    Widget r = XtVaCreateManagedWidget(("r" + std::to_string(k)).c_str(), xmTextFieldWidgetClass, c.rcol,
                                       XmNcolumns, 30, nullptr);
    help_cb(l, c.help);
    help_cb(r, c.help);
    c.rows.emplace_back(l, r);
}

// Row index + 1 shows the entry, cut at commas and blanks.
void build_set_cluster_file(ClusterFiles &c, size_t index, const std::string *entry) {
    while (c.rows.size() <= index) build_add_cluster_row(c);
    // Both texts stay empty when entry is null, which is how a caller blanks a row. Runs of commas
    // and blanks yield no empty parts: in "/tmp/a, /gpfs/b" the comma ends the first part, the
    // blank right after it yields nothing, and "/gpfs/b" becomes the second part. A single part
    // leaves the remote side empty, and parts after the second are dropped.
    std::string local, remote;
    if (entry) {
        std::vector<std::string> parts;
        size_t b = 0;
        while (b < entry->size()) {
            size_t e = entry->find_first_of(", ", b);
            if (e == std::string::npos) e = entry->size();
            if (e > b) parts.push_back(entry->substr(b, e - b));
            b = e + 1;
        }
        if (!parts.empty()) local = parts[0];
        if (parts.size() > 1) remote = parts[1];
    }
    XmTextFieldSetString(c.rows[index].first, const_cast<char *>(local.c_str()));
    XmTextFieldSetString(c.rows[index].second, const_cast<char *>(remote.c_str()));
}

// Blanks the first count rows. The second bound matters because build_set_cluster_file would
// otherwise create the rows it is asked to blank; a count above the number of rows therefore just
// clears them all.
void clear_cluster_files(ClusterFiles &c, size_t count) {
    for (size_t i = 0; i < count && i < c.rows.size(); ++i) build_set_cluster_file(c, i, nullptr);
}

// Callback of the Close button; client is the ClusterFiles record of the window. It rebuilds the
// list of the step that is current at the time of closing, in row order.
void Build_Save_Cluster(Widget, XtPointer client, XtPointer) {
    auto &c = *static_cast<ClusterFiles *>(client);
    if (c.rows.empty()) {
        XtPopdown(c.shell);
        return;
    }
    bld_ensure_first();
    // c.list is a pointer to a BldProc member, so this one callback serves the output files as
    // well as the input files. The reference goes into the step's own record, and the changes
    // below are made there directly.
    std::vector<std::string> &list = BuilderProcs->*c.list;
    list.clear();
    for (auto &row : c.rows) {
        std::string l = row_text(row.first), r = row_text(row.second);
        // A wholly empty row is skipped and leaves no gap, so filled rows 1 and 3 become entries 0
        // and 1.
        if (l.empty() && r.empty()) continue;
        // An entry is a pair joined by a comma, which build_set_cluster_file later takes apart by
        // position; a lone name could not be told to be local or remote. Such a row raises the
        // error over the window, and the window stays up.
        if (l.empty() || r.empty()) {
            std::string t = bld_catalog(33, 314,
                                        "2539-128 Full path names for both local and remote files must be "
                                        "specified for Cluster input file or Cluster output file.");
            bld_dialogs.push_back(t);
            tkErrorDialogue(c.shell, "error", bld_catalog(34, 103, "Error").c_str(), t.c_str(), nullptr,
                            nullptr, nullptr, nullptr, c.help);
            if (Field *f = field(c.field)) set_field(*f, list.empty() ? "" : list[0]);
            return;
        }
        list.push_back(l + "," + r);
        XmTextFieldSetString(row.first, const_cast<char *>(""));
        XmTextFieldSetString(row.second, const_cast<char *>(""));
    }
    // The main window has one field for the whole list, and that field shows the first entry, or
    // nothing when the list is empty.
    if (Field *f = field(c.field)) set_field(*f, list.empty() ? "" : list[0]);
    XtPopdown(c.shell);
}

// Opens the window for the current step. The widgets are built on the first opening and kept in
// c.shell; later openings, for whichever step, just refill the rows.
void Build_Cluster_Files(Widget, XtPointer client, XtPointer) {
    auto &c = *static_cast<ClusterFiles *>(client);
    bld_ensure_first();
    // A text typed in the main window's field becomes the first entry.
    if (Field *f = field(c.field))
        if (f->widget) f->setter(field_text(*f).c_str());
    // The size of this list decides how many rows are built and filled, so it is looked at after
    // the setter above has had its chance to store the typed text.
    const std::vector<std::string> &list = BuilderProcs->*c.list;
    if (!c.shell) {
        // The window starts with c.slots rows, or with one row per entry if the step has more.
        // Were slots 5 and the step to hold 7 entries, 7 rows would be built and slots would
        // become 8.
        size_t n = c.slots;
        if (list.size() > c.slots) {
            n = list.size();
            c.slots = n + 1;
        }
        Widget form = work_area_window(c.shell, c.name, c.title);
        // The rows are two independent columns side by side, the right one attached to the left
        // one. Each begins with a header label, which keeps field k of one column level with field
        // k of the other.
        c.lcol = XtVaCreateManagedWidget("lrowcolumn", xmRowColumnWidgetClass, form, XmNtopAttachment,
                                         XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
        c.rcol = XtVaCreateManagedWidget("rrowcolumn", xmRowColumnWidgetClass, form, XmNtopAttachment,
                                         XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget,
                                         c.lcol, nullptr);
        Widget hl = XtVaCreateManagedWidget("lheader", xmLabelWidgetClass, c.lcol, nullptr);
        set_label(hl, c.left);
        Widget hr = XtVaCreateManagedWidget("rheader", xmLabelWidgetClass, c.rcol, nullptr);
        set_label(hr, c.right);
        for (size_t i = 0; i < n; ++i) build_add_cluster_row(c);
        Widget row = actions_row(form, XmATTACH_WIDGET, c.lcol);
        row_button(row, "Close", Build_Save_Cluster, &c);
        Widget add = XtVaCreateManagedWidget("Add_Row", xmPushButtonWidgetClass, row, nullptr);
        set_label(add, "Add Row");
        // The callback takes &c and not a copy, so rows added by the button land in the same
        // record that Build_Save_Cluster reads.
        XtAddCallback(
            add, XmNactivateCallback,
            [](Widget, XtPointer cl, XtPointer) { build_add_cluster_row(*static_cast<ClusterFiles *>(cl)); },
            &c);
        // The value of c.shell is handed over at this moment, so the button has to be made after
        // work_area_window has filled it in.
        row_button(row, "Cancel", tkClose, c.shell);
        help_button(row, c.help);
        XtManageChild(form);
        XtRealizeWidget(c.shell);
    }
    // A window built earlier for a step with fewer entries has too few rows;
    // build_set_cluster_file adds the ones it lacks.
    for (size_t i = 0; i < list.size(); ++i) build_set_cluster_file(c, i, &list[i]);
    // The window serves every step: rows past this step's entries are emptied.
    for (size_t i = list.size(); i < c.rows.size(); ++i) build_set_cluster_file(c, i, nullptr);
    XtPopup(c.shell, XtGrabNone);
}

// ---- target clusters ----

Widget cluster_select_window = nullptr;
Widget builder_submit_button = nullptr;
std::string submit_label = "Submit";  // the label's text (a label shows only its first line back)

// Puts the chosen clusters on the builder's submit button and keeps the same text in submit_label.
// The list "any" gives "Submit to any cluster", an empty one plain "Submit", and "c1 c2 " gives
// "Submit to" with the names on a second line. The whole string is compared with "any", so it must
// come without a trailing blank, as chosen_clusters delivers it. Without a button nothing changes.
void relabel_submit(const std::string &list) {
    if (!builder_submit_button) return;
    // These labels have no catalog entry of their own.
    std::string t = strcasecmp(list.c_str(), "any") == 0 ? std::string("Submit to any cluster")
                    : list.empty()                       ? std::string("Submit")
                                                         : "Submit to\n" + list + " ";
    set_label(builder_submit_button, t.c_str());
    submit_label = t;
}

// Reads the toggles of the open selection window. The toggle "any" wins over all named clusters;
// otherwise each chosen name is followed by a blank, so c1 and c3 give "c1 c3 ". Nothing chosen
// gives an empty string. The toggles are found by name, so they must carry the names from
// config_info.clusters.
std::string chosen_clusters() {
    std::string list;
    Widget box = XtNameToWidget(cluster_select_window, "*cluster_select_box");
    if (!box) return list;
    if (Widget any = XtNameToWidget(box, "any"))
        if (XmToggleButtonGadgetGetState(any)) return "any";
    for (const auto &n : config_info.clusters)
        if (Widget t = XtNameToWidget(box, n.c_str()))
            if (XmToggleButtonGadgetGetState(t)) list += n + " ";
    return list;
}

void bldSubmitCluster(const std::string &list);

// Callback of Ok. The toggles must be read before the window is destroyed, and the pointer is
// cleared so that the next bldClusterSelect does not destroy the same shell again. for_builder is
// tested for null and never dereferenced: set, the list goes to the job being built; null, it goes
// to the Submit window.
void cluster_ok(Widget, XtPointer for_builder, XtPointer) {
    std::string list = chosen_clusters();
    XtDestroyWidget(cluster_select_window);
    cluster_select_window = nullptr;
    if (for_builder) {
        cmdSetCluster(list.c_str());
        relabel_submit(list);
    } else {
        bldSubmitCluster(list);
    }
}

void bldClusterSelect(Widget parent, bool for_builder) {
    // The window is built anew for each opening, so the toggles follow the configured clusters and
    // start unset. A selection window still recorded from before is removed first.
    if (cluster_select_window) XtDestroyWidget(cluster_select_window);
    cluster_select_window = tkBuildShell("launch", tkClose);
    XtVaSetValues(cluster_select_window, XmNtitle, "Select cluster", XmNtransientFor, parent, nullptr);
    Widget form = XtVaCreateWidget("cluster_select", xmFormWidgetClass, cluster_select_window, nullptr);
    help_cb(form, 265);
    Widget frame =
        XtVaCreateManagedWidget("cluster_select_frame", xmRowColumnWidgetClass, form, XmNtopAttachment,
                                XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    Widget label = XtVaCreateManagedWidget("cluster_select_label", xmLabelWidgetClass, frame, nullptr);
    set_label(label, "Select one or more clusters or any");
    Widget box = XtVaCreateManagedWidget("cluster_select_box", xmRowColumnWidgetClass, frame, nullptr);
    for (const auto &n : config_info.clusters)
        XtVaCreateManagedWidget(n.c_str(), xmToggleButtonGadgetClass, box, nullptr);
    XtVaCreateManagedWidget("any", xmToggleButtonGadgetClass, box, nullptr);
    Widget row = actions_row(form, XmATTACH_WIDGET, frame);
    Widget ok = XtVaCreateManagedWidget("Ok", xmPushButtonWidgetClass, row, nullptr);
    // The callback needs just a non-null mark for the builder case, and the button's own widget
    // serves as one.
    XtAddCallback(ok, XmNactivateCallback, cluster_ok, for_builder ? ok : nullptr);
    row_button(row, "Cancel", tkClose, cluster_select_window);
    help_button(row, 265);
    XtManageChild(form);
    XtRealizeWidget(cluster_select_window);
    // The exclusive grab keeps input from the windows below while the choice is open.
    XtPopup(cluster_select_window, XtGrabExclusive);
}

void BuildCluster(Widget, XtPointer, XtPointer) { bldClusterSelect(job_build_window, true); }

void bldSubmitCluster(const std::string &list) {
    // The choice is stored even when there is no Submit window yet; what follows concerns the
    // title of an existing window.
    submit_cluster = list;
    if (!submit_shell) return;
    std::string t = strcasecmp(list.c_str(), "any") == 0 ? bld_catalog(34, 152, "Submit a job to any cluster")
                    : list.empty()                       ? bld_catalog(34, 153, "Submit a job")
                                   : bld_catalog(34, 151, "Submit a job to %1$s ", list.c_str());
    XtVaSetValues(submit_shell, XmNtitle, t.c_str(), nullptr);
    XtPopdown(submit_shell);
    XtPopup(submit_shell, XtGrabNone);
}

}  // namespace bldwin

using namespace bldwin;

// A cluster file window ("ClusterOutput" or "ClusterInput"): "open", "row N local remote", "Close",
// "Add_Row"; answers the number of rows and the texts of the filled ones.
std::string bld_test_cluster_files(const char *which, const char *action) {
    // The record is looked up by its field name; an unknown name is answered with an empty string.
    // The callbacks are called directly with a null widget, which works because they do not use
    // that argument. An action that matches none of the tests changes nothing and just gets the
    // report.
    ClusterFiles *c = nullptr;
    for (auto &w : cluster_windows)
        if (!strcmp(w.field, which)) c = &w;
    if (!c) return "";
    std::string a = action;
    if (a == "open") Build_Cluster_Files(nullptr, c, nullptr);
    if (a == "Close") Build_Save_Cluster(nullptr, c, nullptr);
    if (a == "Add_Row") build_add_cluster_row(*c);
    if (a.rfind("row ", 0) == 0) {
        std::vector<std::string> w = split_words(a.c_str());
        // Rows are counted from 1 here. A number that is not one becomes 0 and is refused by the
        // range test, and a negative one turns into a huge size_t and is refused as well. A "-" or
        // a missing word stands for an empty text, so "row 2 /a -" fills the left field of row 2
        // and blanks the right one.
        size_t k = static_cast<size_t>(atoi(w[1].c_str()));
        if (k >= 1 && k <= c->rows.size()) {
            XmTextFieldSetString(c->rows[k - 1].first,
                                 const_cast<char *>(w.size() > 2 && w[2] != "-" ? w[2].c_str() : ""));
            XmTextFieldSetString(c->rows[k - 1].second,
                                 const_cast<char *>(w.size() > 3 && w[3] != "-" ? w[3].c_str() : ""));
        }
    }
    // With 5 rows, slots at 5 and row 2 filled, the answer reads "5 slots=5 2:/a,/b". A row with
    // one filled side is reported too.
    std::string o = std::to_string(c->rows.size()) + " slots=" + std::to_string(c->slots);
    for (size_t i = 0; i < c->rows.size(); ++i) {
        std::string l = row_text(c->rows[i].first), r = row_text(c->rows[i].second);
        if (!l.empty() || !r.empty()) o += " " + std::to_string(i + 1) + ":" + l + "," + r;
    }
    return o;
}

// The cluster selection: opened for the builder or the Submit window, the named toggles set, Ok.
void bld_test_clusters(bool for_builder, const std::vector<std::string> &chosen) {
    if (for_builder)
        BuildCluster(nullptr, nullptr, nullptr);
    else {
        // The Submit window has to be opened first because the selection is made transient for
        // submit_shell.
        BuildSubmit(nullptr, nullptr, nullptr);
        bldClusterSelect(submit_shell, false);
    }
    Widget box = XtNameToWidget(cluster_select_window, "*cluster_select_box");
    // Names without a toggle are passed over. The last argument False sets a toggle without
    // calling its callbacks. Calling the callbacks of Ok then runs cluster_ok, which reads these
    // states and destroys the window.
    for (const auto &n : chosen)
        if (Widget t = XtNameToWidget(box, n.c_str())) XmToggleButtonGadgetSetState(t, True, False);
    if (Widget ok = XtNameToWidget(cluster_select_window, "*Ok"))
        XtCallCallbacks(ok, XmNactivateCallback, nullptr);
}

std::string bld_test_submit_label() { return submit_label; }
