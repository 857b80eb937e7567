// The builder's Network window, a section per protocol switched on or off, and its Parallel window.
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

// ---- the Network window: a section per protocol, switched on or off ----

struct NetSection {
    const char *name;
    // Besides picking labels and shells, the code numbers the modes: mode_chosen sends 2 * code +
    // k. The Parallel window's PVM section has code 3 and stays out of that sum, because its row
    // sends a fixed 4.
    int code;  // 0 MPI, 1 KOMI
    // The order is fixed: index 0 is usage, 1 is mode and 2 is level, and show_protocol and
    // level_follows_mode reach for the rows by these positions. The PVM section has two rows, so
    // check the size before using index 2.
    std::vector<Radio> rows;
    // A null name means the section has no instances field: bldCreate_Protocol then builds none,
    // and set_get_net skips the null setter.
    Field instances;
    // These stay null until bldCreate_Protocol has run for the section. Even then shared is set
    // for MPI alone, and text stays null when there is no instances field.
    Widget form = nullptr, check = nullptr, toggle = nullptr, shared = nullptr, cblabel = nullptr,
           list = nullptr, radiolabel = nullptr, radio = nullptr, text = nullptr;
};
// Declared ahead of the table because the Mode lambdas in net_sections call it.
void mode_chosen(NetSection &s, int k);
// MPI must stay at index 0 and KOMI at index 1, since other functions pick them by index. The
// setters number both sections in one run: usage is 0 and 1 for MPI, 2 and 3 for KOMI, and level
// is 0 to 2, then 3 to 5. Choosing KOMI High, k = 2, therefore sends 3 + 2 = 5.
NetSection net_sections[] = {
    {"MPI",
     0,
     {{"MPI_Usage",
       "Usage",
       [](int k) { cmdSetNetUsage1(k); },
       191,
       {{"MPI_Shared", "Shared"}, {"MPI_Not_Shared", "Not Shared"}}},
      {"MPI_Mode",
       "Mode",
       [](int k) { mode_chosen(net_sections[0], k); },
       192,
       {{"MPI_IP", "IP"}, {"MPI_US", "US"}}},
      {"MPI_Level",
       "Level",
       [](int k) { cmdSetNetSClass1(k); },
       215,
       {{"MPI_Low", "Low"}, {"MPI_Average", "Average"}, {"MPI_High", "High"}}}},
     {"MPI_Instances", "Instances", TEXT, cmdSetMpiInstances, 249, {}}},
    {"KOMI",
     1,
     {{"KOMI_Usage",
       "Usage",
       [](int k) { cmdSetNetUsage1(2 + k); },
       191,
       {{"KOMI_Shared", "Shared"}, {"KOMI_Not_Shared", "Not Shared"}}},
      {"KOMI_Mode",
       "Mode",
       [](int k) { mode_chosen(net_sections[1], k); },
       192,
       {{"KOMI_IP", "IP"}, {"KOMI_US", "US"}}},
      {"KOMI_Level",
       "Level",
       [](int k) { cmdSetNetSClass1(3 + k); },
       215,
       {{"KOMI_Low", "Low"}, {"KOMI_Average", "Average"}, {"KOMI_High", "High"}}}},
     {"KOMI_Instances", "Instances", TEXT, cmdSetKomiInstances, 249, {}}},
};
// Null until Build_Network first runs. That decides whether the window is built or just popped up,
// and show_networks and bld_net_switch test it too.
Widget network_shell = nullptr;

// The Parallel window's PVM section: usage and an IP mode, no level and no instances.
NetSection pvm_section = {"PVM",
                          3,
                          {{"PVM_Usage",
                            "Adapter Usage",
                            [](int k) { cmdSetNetUsage1(4 + k); },
                            191,
                            {{"PVM_Shared", "Shared"}, {"PVM_Not_Shared", "Not Shared"}}},
                           {"PVM_Mode", "Mode", [](int) { cmdSetNetMode1(4); }, 192, {{"PVM_IP", "IP"}}}},
                          {nullptr, nullptr, TEXT, nullptr, 0, {}}};
Widget parallel_shell = nullptr;

// The Level row is live only while the mode is US.
void level_follows_mode(NetSection &s) {
    // Leaves early for the PVM section, which has no Level row, and for a section whose rows are
    // not built yet.
    if (s.rows.size() < 3 || !s.rows[2].widget) return;
    // The US button is looked up by widget name, for example MPI_US, so the names in the
    // net_sections table must keep the form of section name plus _US.
    Widget us = XtNameToWidget(s.rows[1].widget, (std::string(s.name) + "_US").c_str());
    // A pressed US button is not enough: while the section's own switch is off, the Level row
    // stays grey.
    bool on = s.toggle && XmToggleButtonGadgetGetState(s.toggle) && us && XmToggleButtonGadgetGetState(us);
    // Sensitivity is set on the parent of the radio widget, so whatever else sits under that
    // parent goes grey with it.
    XtSetSensitive(XtParent(s.rows[2].widget), on);
}

// Each section owns two mode numbers, IP first: 0 and 1 for MPI, 2 and 3 for KOMI. US in the KOMI
// section gives 2 * 1 + 1 = 3, the same number build_set_network uses for it.
void mode_chosen(NetSection &s, int k) {
    cmdSetNetMode1(2 * s.code + k);
    level_follows_mode(s);
}

void sensitize_protocol(NetSection &s, bool on) {
    // The toggle is left out of this list, so that a section switched off can be switched on
    // again. Widgets the section does not have are null and are passed over.
    for (Widget w : {s.cblabel, s.list, s.radiolabel, s.radio, s.text})
        if (w) XtSetSensitive(w, on);
    // Xt keeps a flag per widget, so waking s.radio does not settle the Level row inside it. It
    // has to be worked out again from the mode.
    level_follows_mode(s);
}

// Gives what stands in the combo box's text, without the spaces around it. An unbuilt list and a
// text of spaces alone both give an empty string, which set_get_net treats as no value.
std::string net_list_text(NetSection &s) {
    Widget t = s.list ? XtNameToWidget(s.list, "*Text") : nullptr;
    if (!t) return "";
    char *c = XmTextFieldGetString(t);
    std::string v = c ? c : "";
    // XmTextFieldGetString returns a copy that belongs to the caller. It is freed here, after v
    // has taken its own.
    XtFree(c);
    size_t b = v.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = v.find_last_not_of(' ');
    return v.substr(b, e - b + 1);
}

// Changes the text part only. The selection in the drop-down list is separate, which is why
// clear_protocol also deselects the items. Motif runs the modify-verify callback for this call
// too, so tkName sees the value.
void net_list_set(NetSection &s, const std::string &v) {
    if (!s.list) return;
    if (Widget t = XtNameToWidget(s.list, "*Text")) XmTextFieldSetString(t, const_cast<char *>(v.c_str()));
}

void raise_requirements() {
    if (SubWindow *w = sub_window("Requirements"))
        if (w->shell) XtPopup(w->shell, XtGrabNone);
}

// Refused while an Adapter requirement stands: the user is sent to the Requirements window.
bool adapter_refuses(Widget toggle) {
    // When build_adapter_to_network meets tfs_user it sets found_adapter and conv_tfs_user
    // together, and such a step may still switch a section on.
    if (found_adapter != 1 || conv_tfs_user != 0) return false;
    // The last False keeps Motif from calling the value-changed callback, which would otherwise
    // run again for this change.
    XmToggleButtonGadgetSetState(toggle, False, False);
    raise_requirements();
    bld_dialog(1, "error", bld_catalog(33, 233, "2539-154  Cannot set both Adapter Requirement and Network."),
               198);
    return true;
}

void parallel_button_follows();

// The client data points at the section itself, which works because the sections are globals that
// outlive the widgets. A refusal returns first, so the fields keep the grey state they had.
void bldProtocol_cb(Widget w, XtPointer client, XtPointer) {
    auto &s = *static_cast<NetSection *>(client);
    bool on = XmToggleButtonGadgetGetState(w);
    if (on && adapter_refuses(w)) return;
    sensitize_protocol(s, on);
    // Switching off acts on the step at once. Switching on writes no statement yet: set_get_net
    // does that when the window is read.
    if (!on) cmdClearNet(s.name);
    // Comes after the clear because it looks at net_pvm in the step, not at the toggle's state.
    if (s.code == 3) parallel_button_follows();
}

void bldMPI_KOMI_cb(Widget w, XtPointer, XtPointer) {
    bool on = XmToggleButtonGadgetGetState(w);
    if (on && adapter_refuses(w)) return;
    cmdSetNetMPI_KOMI(on ? 1 : 0);
    NetSection &mpi = net_sections[0], &komi = net_sections[1];
    // Both labels are eight characters long, MPI being filled up with five spaces.
    set_label(mpi.toggle, on ? "MPI_KOMI" : "MPI     ");
    // The whole KOMI form goes grey, its own toggle included, while the widgets inside keep their
    // values and their own flags.
    XtSetSensitive(komi.form, !on);
    // Once sharing ends, the fields of a KOMI section that is on are made live and its Level row
    // is worked out again. If KOMI is off, its fields stay grey.
    if (!on && komi.toggle && XmToggleButtonGadgetGetState(komi.toggle)) sensitize_protocol(komi, true);
}

// Can be run again on a filled list: a name already there is not added twice, and no name is taken
// out.
void add_network_names(NetSection &s) {
    for (const auto &n : builder_info.networks) {
        XmString x = XmStringCreateLocalized(const_cast<char *>(n.c_str()));
        Widget l = XtNameToWidget(s.list, "*List");
        // Position 0 appends at the end of the list. The combo box keeps its own copy, so the
        // string is freed right after.
        if (!l || !XmListItemExists(l, x)) XmComboBoxAddItem(s.list, x, 0, False);
        XmStringFree(x);
    }
}

// Builds from the top down, since each widget is attached to one made before it. The section must
// be a lasting object, because the toggle's callback keeps its address.
void bldCreate_Protocol(Widget parent, NetSection &s, int help, Widget above) {
    Widget frame = form_below(parent, above, s.code == 0 ? "mpifrm" : s.code == 1 ? "komifrm" : "pvmfrm");
    s.form = XtVaCreateManagedWidget(s.name, xmFormWidgetClass, frame, XmNleftAttachment, XmATTACH_FORM,
                                     XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM,
                                     XmNbottomAttachment, XmATTACH_FORM, nullptr);
    help_cb(s.form, help);
    std::string n = s.name;
    s.check = XtVaCreateManagedWidget((n + "CK").c_str(), xmRowColumnWidgetClass, s.form, XmNtopAttachment,
                                      XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, nullptr);
    s.toggle = XtVaCreateManagedWidget("button_0", xmToggleButtonGadgetClass, s.check, nullptr);
    set_label(s.toggle, s.code == 0 ? "MPI     " : s.name);
    XtAddCallback(s.toggle, XmNvalueChangedCallback, bldProtocol_cb, &s);
    help_cb(s.check, 189);
    if (s.code == 0) {
        Widget ck = XtVaCreateManagedWidget("MPICKmpi_komi", xmRowColumnWidgetClass, s.form, XmNtopAttachment,
                                            XmATTACH_FORM, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget,
                                            s.check, nullptr);
        s.shared = XtVaCreateManagedWidget("button_0", xmToggleButtonGadgetClass, ck, nullptr);
        set_label(s.shared, bld_catalog(34, 126, "Share windows between MPI and KOMI").c_str());
        XtAddCallback(s.shared, XmNvalueChangedCallback, bldMPI_KOMI_cb, nullptr);
        help_cb(ck, 248);
    }
    s.cblabel = XtVaCreateManagedWidget((n + "CBlabel").c_str(), xmLabelWidgetClass, s.form, XmNtopAttachment,
                                        XmATTACH_WIDGET, XmNtopWidget, s.check, XmNleftAttachment,
                                        XmATTACH_FORM, nullptr);
    set_label(s.cblabel, bld_catalog(34, 89, "Adapter/Network").c_str());
    s.list = XtVaCreateManagedWidget((n + "CB").c_str(), xmComboBoxWidgetClass, s.form, XmNcomboBoxType,
                                     XmDROP_DOWN_COMBO_BOX, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                                     s.check, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, s.cblabel,
                                     nullptr);
    help_cb(s.list, 190);
    // The editable text is a child of the combo box and is found by name. The check is attached to
    // that child, so typed input passes through tkName.
    if (Widget t = XtNameToWidget(s.list, "*Text"))
        XtAddCallback(t, XmNmodifyVerifyCallback, tkName, nullptr);
    add_network_names(s);
    s.radiolabel = XtVaCreateManagedWidget((n + "radiolabel").c_str(), xmLabelWidgetClass, s.form,
                                           XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, s.list,
                                           XmNleftAttachment, XmATTACH_FORM, nullptr);
    set_label(s.radiolabel, bld_catalog(34, 90, "Optional Settings").c_str());
    s.radio = XtVaCreateManagedWidget((n + "radio").c_str(), xmFormWidgetClass, s.form, XmNtopAttachment,
                                      XmATTACH_WIDGET, XmNtopWidget, s.radiolabel, XmNleftAttachment,
                                      XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
    // The first row keeps the placement bld_radio gave it, and each later row is hung below the
    // one before.
    Widget prev = nullptr;
    for (auto &r : s.rows) {
        Widget f = bld_radio(s.radio, r, nullptr);
        if (prev) XtVaSetValues(f, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, prev, nullptr);
        prev = f;
    }
    // For PVM the name is null, so s.text stays null and sensitize_protocol skips it.
    if (s.instances.name) {
        s.text = XtVaCreateManagedWidget((n + "text").c_str(), xmFormWidgetClass, s.form, XmNtopAttachment,
                                         XmATTACH_WIDGET, XmNtopWidget, s.radio, XmNleftAttachment,
                                         XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
        bld_field(s.text, s.instances, nullptr);
        XtAddCallback(s.instances.widget, XmNmodifyVerifyCallback, tkDgtMaxo, nullptr);
    }
    XtManageChild(frame);
    // The switch has just been created, so the fields start grey until the user or show_protocol
    // turns the section on.
    sensitize_protocol(s, false);
}

// Resets the window alone. Because the toggle changes without notification, bldProtocol_cb does
// not run and cmdClearNet is not called for the step.
void clear_protocol(NetSection &s) {
    if (builder_info.networks.empty() || !s.toggle) return;
    XmToggleButtonGadgetSetState(s.toggle, False, False);
    sensitize_protocol(s, false);
    net_list_set(s, "");
    if (Widget l = XtNameToWidget(s.list, "*List")) XmListDeselectAllItems(l);
    set_field(s.instances, "");
    for (auto &r : s.rows) set_radio(r, -1);
}

// Fills the section from the step's stored statement. With an empty protocol it returns without
// touching anything, so old contents are removed by clear_networks and not here.
void show_protocol(NetSection &s, const NetSetting &n) {
    if (!s.toggle || n.protocol.empty()) return;
    XmToggleButtonGadgetSetState(s.toggle, True, False);
    net_list_set(s, n.network_type);
    set_radio(s.rows[0], n.adapter_usage == "shared" ? 0 : n.adapter_usage == "not_shared" ? 1 : -1);
    // The mode is compared without regard to case, whereas usage and level must match exactly. A
    // word that fits none of the choices passes -1.
    set_radio(s.rows[1], strcasecmp(n.comm_mode.c_str(), "IP") == 0   ? 0
                         : strcasecmp(n.comm_mode.c_str(), "US") == 0 ? 1
                                                                      : -1);
    if (s.rows.size() > 2)
        set_radio(s.rows[2], n.comm_level == "low"       ? 0
                             : n.comm_level == "average" ? 1
                             : n.comm_level == "high"    ? 2
                                                         : -1);
    set_field(s.instances, n.instances);
    // Has to come last: whether the Level row is live depends on the toggle and the US button set
    // above.
    sensitize_protocol(s, true);
}

// One switched-on section into the step: 0, or 1 when its list is empty.
int set_get_net(NetSection &s) {
    // The section is named before its type is set, the same order build_set_network uses.
    cmdSetNet(s.name);
    std::string v = net_list_text(s);
    if (v.empty()) {
        Widget shell = s.code == 3 ? parallel_shell : network_shell;
        if (shell) XtPopup(shell, XtGrabNone);
        bld_dialog(
            1, "error",
            bld_catalog(33, 228, "You must select or enter a value for the Adapter/Network Selection Box."),
            190);
        // The caller, set_get_networks, drops the return value, so this flag is what carries the
        // failure onward.
        found_errors = 1;
        return 1;
    }
    (s.code == 0 ? cmdSetMPINetType : s.code == 1 ? cmdSetKOMINetType : cmdSetPVMNetType)(v.c_str());
    // Usage, mode and level are not read here, because their rows call their setters when a button
    // is chosen. PVM has no instances setter.
    if (s.instances.setter) s.instances.setter(field_text(s.instances).c_str());
    return 0;
}

void Build_Network(Widget, XtPointer, XtPointer) {
    if (network_shell) {
        // On a later opening the widgets are kept. The configuration is fetched before the lists
        // are topped up, since add_network_names reads builder_info.networks.
        xze_get_builder_config(MyUserName);
        for (auto &s : net_sections) add_network_names(s);
        XtPopup(network_shell, XtGrabNone);
        return;
    }
    Widget form = work_area_window(network_shell, "network", "Network");
    bldCreate_Protocol(form, net_sections[0], 187, nullptr);
    // KOMI is placed below the frame of MPI, which is the parent of its form, so MPI must be built
    // first.
    bldCreate_Protocol(form, net_sections[1], 188, XtParent(net_sections[0].form));
    close_help_row(form, XtParent(net_sections[1].form), network_shell, 182);
    XtManageChild(form);
    XtRealizeWidget(network_shell);
}

Widget network_window() { return network_shell; }

// The Parallel window's fields show the step. Its button is live only while the step holds a
// PVM section (a restored network.PVM statement), so that section can be seen and changed.
Field Parallel[] = {
    {"min_processors", "Min # of Nodes", TEXT, cmdSetMinProc, 119, {}},
    {"max_processors", "Max # of Nodes", TEXT, cmdSetMaxProc, 120, {}},
    {"parallel_path", "Parallel Path", TEXT, cmdSetParPath, 122, {}},
};

// Builds the window on the first call only. The button is optional and is wired up whether or not
// the window was built by this call.
void Build_Parallel(Widget button) {
    if (!parallel_shell) {
        Widget form = work_area_window(parallel_shell, "parallel", "PVM");
        Widget fldfrm = form_below(form, nullptr, "fldfrm");
        Widget fldform = XtVaCreateManagedWidget("fldform", xmFormWidgetClass, fldfrm, XmNleftAttachment,
                                                 XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, nullptr);
        Widget prev = nullptr;
        // Each field is handed the previous one's widget, which chains them in the order of the
        // Parallel table.
        for (auto &f : Parallel) prev = bld_field(fldform, f, prev);
        XtManageChild(fldfrm);
        Widget below = fldfrm;
        if (!builder_info.networks.empty()) {
            bldCreate_Protocol(form, pvm_section, 118, fldfrm);
            below = XtParent(pvm_section.form);
        } else {
            // Without configured networks a plain toggle stands in. It is not stored in
            // pvm_section, whose toggle stays null, and the PVM code elsewhere tests for that.
            Widget frame = form_below(form, fldfrm, "pvmfrm");
            Widget ck = XtVaCreateManagedWidget("PVMCK", xmRowColumnWidgetClass, frame, nullptr);
            Widget t = XtVaCreateManagedWidget("button_0", xmToggleButtonGadgetClass, ck, nullptr);
            set_label(t, bld_catalog(34, 88, "No Configured Adapters").c_str());
            help_cb(ck, 197);
            XtManageChild(frame);
            below = frame;
        }
        close_help_row(form, below, parallel_shell, 118);
        XtManageChild(form);
    }
    if (button) {
        // Starts grey, and parallel_button_follows later makes it live.
        XtSetSensitive(button, False);
        XtAddCallback(
            button, XmNactivateCallback,
            [](Widget, XtPointer, XtPointer) {
                if (parallel_shell) XtPopup(parallel_shell, XtGrabNone);
            },
            nullptr);
    }
}

void parallel_button_follows() {
    // Needs a built PVM section, a step, and a stored protocol of exactly PVM. If one is lacking,
    // the button goes grey.
    bool on = pvm_section.toggle && BuilderProcs && BuilderProcs->net_pvm.protocol == "PVM";
    if (Widget b = job_button("Parallel")) XtSetSensitive(b, on);
}

void set_get_networks() {
    // A section that fails does not stop the loop, so two sections with empty lists bring up two
    // dialogs.
    for (auto &n : net_sections)
        if (n.toggle && XmToggleButtonGadgetGetState(n.toggle)) set_get_net(n);
    // The PVM section is only ever switched on by a restored statement.
    if (pvm_section.toggle && XmToggleButtonGadgetGetState(pvm_section.toggle)) set_get_net(pvm_section);
}

void clear_networks() {
    for (auto &s : net_sections) clear_protocol(s);
    clear_protocol(pvm_section);
    NetSection &mpi = net_sections[0];
    if (mpi.shared) {
        // No callback runs for this change, so the label and the live KOMI form that
        // bldMPI_KOMI_cb would have restored are set by hand below.
        XmToggleButtonGadgetSetState(mpi.shared, False, False);
        set_label(mpi.toggle, "MPI     ");
        XtSetSensitive(net_sections[1].form, True);
    }
}

// Until the Network window exists nothing is filled, the Parallel fields included. After that
// BuilderProcs must point at a step, as it is dereferenced directly.
void show_networks() {
    if (!network_shell) return;
    const BldProc &p = *BuilderProcs;
    show_protocol(net_sections[0], p.net_mpi);
    show_protocol(net_sections[1], p.net_komi);
    show_protocol(pvm_section, p.net_pvm);
    parallel_button_follows();
    for (auto &f : Parallel) {
        if (&f == &Parallel[2])
            set_field(f, p.parallel_path);
        else {
            // A negative count means none was given and leaves the field blank, while 0 is shown
            // as 0.
            int v = &f == &Parallel[0] ? p.min_processors : p.max_processors;
            set_field(f, v >= 0 ? std::to_string(v) : "");
        }
    }
    if (net_sections[0].shared) {
        // Set without notification, so the label and the KOMI form are brought into line here as
        // the callback would do.
        XmToggleButtonGadgetSetState(net_sections[0].shared, p.mpi_komi == 1, False);
        set_label(net_sections[0].toggle, p.mpi_komi == 1 ? "MPI_KOMI" : "MPI     ");
        XtSetSensitive(net_sections[1].form, p.mpi_komi != 1);
    }
}

// MPI and KOMI are returned even before their widgets exist, so callers check the window or the
// toggle. PVM is returned only once it has been built.
NetSection *net_section(const char *name) {
    for (auto &s : net_sections)
        if (!strcmp(s.name, name)) return &s;
    if (!strcmp(name, "PVM") && pvm_section.toggle) return &pvm_section;
    return nullptr;
}

}  // namespace bldwin

using namespace bldwin;

// The toggle answers once the window exists; before that the step's stored statement does. A name
// other than MPI or KOMI is read from the PVM statement.
bool bld_net_switch(const char *protocol) {
    NetSection *s = network_shell ? net_section(protocol) : nullptr;
    if (s) return XmToggleButtonGadgetGetState(s->toggle);
    if (!BuilderProcs) return false;
    const BldProc &p = *BuilderProcs;
    std::string n = protocol;
    return !(n == "MPI" ? p.net_mpi : n == "KOMI" ? p.net_komi : p.net_pvm).protocol.empty();
}

void bld_show_network() { show_networks(); }

void bld_test_net_switch(const char *which, bool on) {
    std::string w = which;
    Widget t = w == "mpi_komi"      ? net_sections[0].shared
               : net_section(which) ? net_section(which)->toggle
                                    : nullptr;
    // Notification is on, so the section's callback runs as it would for a click, refusal
    // included.
    if (t) XmToggleButtonGadgetSetState(t, on, True);
}

void bld_test_net_text(const char *section, const char *text) {
    if (NetSection *s = net_section(section)) net_list_set(*s, text);
}

// Gives the section's state as one line of key=value pairs. XtIsSensitive takes the ancestors into
// account, so with shared windows KOMI reports live=0 even when its own fields are switched on.
std::string bld_test_net(const char *section) {
    NetSection *s = net_section(section);
    if (!s || !s->toggle) return "";
    XmString x = nullptr;
    XtVaGetValues(s->toggle, XmNlabelString, &x, nullptr);
    char *label = nullptr;
    if (x) XmStringGetLtoR(x, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &label);
    std::string o = std::string("on=") + (XmToggleButtonGadgetGetState(s->toggle) ? "1" : "0") +
                    " live=" + (XtIsSensitive(s->list) ? "1" : "0") + " level=" +
                    (s->rows.size() > 2 && XtIsSensitive(XtParent(s->rows[2].widget)) ? "1" : "0") +
                    " form=" + (XtIsSensitive(s->form) ? "1" : "0") + " label=" + (label ? label : "") +
                    " list=" + net_list_text(*s) + " set=";
    XtFree(label);
    if (x) XmStringFree(x);
    for (auto &r : s->rows) {
        WidgetList kids = nullptr;
        Cardinal n = 0;
        // The child array belongs to the radio widget and must not be freed.
        XtVaGetValues(r.widget, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
        for (Cardinal i = 0; i < n; ++i)
            if (XmToggleButtonGadgetGetState(kids[i])) o += std::string(XtName(kids[i])) + ",";
    }
    o += " instances=" + field_text(s->instances);
    if (Widget l = XtNameToWidget(s->list, "*List")) {
        int n = 0;
        XtVaGetValues(l, XmNitemCount, &n, nullptr);
        o += " items=" + std::to_string(n);
    }
    return o;
}

// Clears the field and inserts the text, so that the modify-verify callback judges it as typed
// input. The result is what the field holds afterwards. A field name other than list means the
// instances field.
std::string bld_test_typed(const char *section, const char *field, const char *text) {
    NetSection *s = net_section(section);
    if (!s) return "";
    Widget w = !strcmp(field, "list") ? XtNameToWidget(s->list, "*Text") : s->instances.widget;
    if (!w) return "";
    // TextField and Text are separate Motif classes with their own calls, so the class decides
    // which set is used.
    if (XmIsTextField(w)) {
        XmTextFieldSetString(w, const_cast<char *>(""));
        XmTextFieldInsert(w, 0, const_cast<char *>(text));
        char *c = XmTextFieldGetString(w);
        std::string v = c ? c : "";
        XtFree(c);
        return v;
    }
    XmTextSetString(w, const_cast<char *>(""));
    XmTextInsert(w, 0, const_cast<char *>(text));
    char *c = XmTextGetString(w);
    std::string v = c ? c : "";
    XtFree(c);
    return v;
}
