// Dialog frames, prompts, input checks, choice boxes, the help window and the sort windows.
#ifndef ZV_XZELVA_DIALOGS_H
#define ZV_XZELVA_DIALOGS_H

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <string>

// One button of an action area.
struct ActionItem {
    const char *name;
    int close;
    XtCallbackProc callback;  // null: the button pops its dialog down
    XtPointer client_data;
    int number;
};

// One labelled field of a window built from a table; a null name ends a table.
struct FieldEntry {
    const char *name;
    const char *child_name;
    Widget widget;
    WidgetClass *widget_class;
    const char *callback_list;
    XtCallbackProc callback;
    XtPointer client_data;
    const Arg *args;
    Cardinal nargs;
    FieldEntry **owner;
    FieldEntry *kids;
    int help;
};

// Fields built from their records. bldCreate_Field makes one labelled field below the anchor (vertical 1)
// or to its right (0, a radio box's row), the anchor being the parent itself or null for the first field
// and otherwise a widget of the field before; it returns the field's input, null for a record without a
// name. The placement is that of the label and the input: the label to position 35 and the input to the
// form's edge, the same to position 80 leaving room for a button, or a label column of fixed width.
enum FieldPlacement { FIELD_FULL, FIELD_NARROW, FIELD_COLUMN };
Widget bldCreate_Field(Widget parent, FieldEntry *record, Widget anchor, int vertical, int placement);
// A record's input alone, named name, with the record's callback; kept in the record.
Widget add_widget(Widget parent, const char *name, FieldEntry *record);

// What a prompt's OK hands over: the text entered (empty when none).
typedef void (*PromptHandler)(const char *text);

void tkIconify(Widget w, XtPointer shell, XtPointer);
void tkDeiconify(Widget w, XtPointer shell, XtPointer);
Widget tkCreate_Custom_Dialogue(Widget parent, const char *name, const ActionItem *actions, int count,
                                bool own_shell);
Widget tkCreate_Action_Area(Widget parent, const ActionItem *actions, int count);

Widget tkPrompt(Widget parent, int prompt_number, const char *initial, PromptHandler handler,
                XtCallbackProc check, XtPointer check_data, const char *title, int help);
Widget tkFsbPrompt(Widget parent, int prompt_number, const char *initial, PromptHandler handler,
                   XtCallbackProc check, XtPointer check_data, const char *title, int help);
void call_prompt_handler(Widget dialog, XtPointer handler, XtPointer call_data);
void map_prompt(Widget dialog, XtPointer parent, XtPointer call_data);
// Where a prompt of the given size lands with the pointer at (px, py) on a screen of (sw, sh).
void prompt_position(int px, int py, int w, int h, int sw, int sh, int *x, int *y);

// Modify-verify callbacks of text fields.
void tkDgto(Widget, XtPointer sign, XtPointer cbs);
void tkDgtListo(Widget, XtPointer, XtPointer cbs);
void tkDgtUnito(Widget, XtPointer, XtPointer cbs);
void tkDgtMaxo(Widget, XtPointer, XtPointer cbs);
void tkAscio(Widget, XtPointer, XtPointer cbs);
void tk123(Widget, XtPointer, XtPointer cbs);
void tkName(Widget, XtPointer letter_first, XtPointer cbs);

void tkToggleSet(Widget toggle, bool state, bool notify);
bool tkToggleIsSet(XtPointer call_data);
Widget tkCreateChoicesBox(Widget parent, const char *list_label, const char *name, const char *title,
                          int count, XmString *items, XtCallbackProc ok, XtCallbackProc no_match, int help,
                          bool must_match, XtCallbackProc apply, bool show_apply, XtPointer client_data);
// The text a choices box's callback hands on (its value), empty for none.
std::string tkChoiceText(XtPointer call_data);

// The help window (built on first use) and the text it shows for a number.
extern Widget help_window;
std::string help_text(int number);
std::string help_title(const std::string &text);

// Fires the callbacks of a field's widget (value 0: no call data).
void call_callback(const FieldEntry *row, int value);

// The sort windows and what their toggles call.
extern Widget jobsort_window, hostsort_window;
void tkCreate_JobSort_Window();
void tkCreate_HostSort_Window();
void JobSort(int key);
void JobSort2(int key);
void HostSort(int key);
void HostSort2(int key);

// A filter prompt's Cancel: which 1 restores the job filter, any other the machine filter.
void cmdResetSelectionCb(Widget w, XtPointer which, XtPointer);

// Main-window prompts and their setters.
void set_job_refresh(const char *text);
void set_host_refresh(const char *text);
void set_query_host(const char *text);
void set_remove_host(const char *text);
void set_hold_host(const char *text);
void set_override_host(const char *text);
void Main_Init_Refresh_Times(int job_refresh, int machine_refresh);

#endif
