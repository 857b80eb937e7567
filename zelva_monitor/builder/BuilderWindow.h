// The parts of the builder's window its files share: the row records, the rows and prompts made
// from them, and the windows' state that a section shows or reads.
#ifndef ZV_XZELVA_BUILDERWINDOW_H
#define ZV_XZELVA_BUILDERWINDOW_H

#include <X11/Intrinsic.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Builder.h"
#include "log/dprintf.h"

namespace bldwin {

constexpr unsigned long long LOG = D_ALWAYS | D_NOHEADER | D_NLS;

enum Kind { TEXT, COMBO, ECOMBO };

struct Field {
    const char *name, *label;
    Kind kind;
    void (*setter)(const char *);
    int help;
    std::initializer_list<const char *> choices;
    Widget widget = nullptr;
};

// The sub-windows made of text fields, each field a member of the step record.
struct SubField {
    Field f;
    std::string BldProc::*member;
};
struct SubWindow {
    const char *name, *title, *button;
    int help;
    std::vector<SubField> fields;
    Widget shell = nullptr;
};

struct Radio {
    const char *name, *label;
    void (*setter)(int);
    int help;
    std::vector<std::pair<const char *, const char *>> toggles;  // name, label
    Widget widget = nullptr;
};

// Cluster files: rows of a local and a remote file.
struct ClusterFiles {
    const char *name, *title, *left, *right, *field;
    int help;
    std::vector<std::string> BldProc::*list;
    size_t slots = 10;
    Widget shell = nullptr, lcol = nullptr, rcol = nullptr;
    std::vector<std::pair<Widget, Widget>> rows = {};
};

// The rows and prompts (BuilderRows.cpp).
bool multicluster();
bool skipped(const Field &f);
void set_label(Widget w, const char *text);
std::string field_text(const Field &f);
void set_field(Field &f, const std::string &v);
void set_radio(Radio &r, int value);
Widget form_below(Widget parent, Widget above, const char *name);
void help_cb(Widget w, int help);
Widget bld_field(Widget parent, Field &f, Widget anchor);
Widget bld_radio(Widget parent, Radio &r, Widget anchor);
Widget bldPrompt(const char *name, const char *title, const char *text, const std::string &deflt,
                 void (*action)(const char *), int help, bool files);
Widget actions_row(Widget form, int top, Widget below);
Widget row_button(Widget row, const char *name, XtCallbackProc action, XtPointer client);
void help_button(Widget row, int help_no);
void close_help_row(Widget form, Widget below, Widget shell, int help_no);
Widget work_area_window(Widget &shell, const char *name, const char *title);
Widget choice_button(Field &f, const char *name, const char *label, XtCallbackProc action, XtPointer client,
                     int help);

// The main window (BuilderWindow.cpp).
extern Widget submit_shell;
extern std::string submit_cluster;
Field *field(const char *name);
SubWindow *sub_window(const char *button);
Widget job_button(const char *name);

// The Network and Parallel windows (BuilderNetwork.cpp).
extern Widget network_shell, parallel_shell;
extern Field Parallel[3];
Widget network_window();
void Build_Network(Widget, XtPointer, XtPointer);
void Build_Parallel(Widget button);
void set_get_networks();
void clear_networks();
void show_networks();

// The choice lists of features, pools and classes (BuilderChoices.cpp).
extern Widget last_choices_box, class_box;
void add_list_buttons();
void Build_Class_Choices(Widget, XtPointer, XtPointer);

// The cluster files and the target clusters (BuilderClusters.cpp).
extern ClusterFiles cluster_windows[2];
extern Widget cluster_select_window, builder_submit_button;
void clear_cluster_files(ClusterFiles &c, size_t count);
void Build_Cluster_Files(Widget, XtPointer client, XtPointer);
void relabel_submit(const std::string &list);
void bldClusterSelect(Widget parent, bool for_builder);
void BuildCluster(Widget, XtPointer, XtPointer);

}  // namespace bldwin

#endif
