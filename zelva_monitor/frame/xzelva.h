// The graphical interface: process-wide state, the menu records and the toolkit helpers.
#ifndef ZV_XZELVA_H
#define ZV_XZELVA_H

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <string>
#include <vector>

// Sort codes of the job and machine lists; 16 means no sorting.
enum { SORT_NOSORT = 16 };

struct AppData {
    Boolean prompt, debug;
    int job_sort, job_sort_2nd, job_filter, job_refresh;
    String job_select_machine, job_select_name, job_select_group;
    int machine_sort, machine_sort_2nd, machine_refresh;
    Boolean logging;
    String snapfile, logfile;
    int messageWindowMax;
    int queryTimeout;  // seconds the interface waits for a query's answer
    String queryhost, removehost, holdhost, overridehost, skelfile, editCommand, shellCommand, XCluster;
    Boolean userJobPulldown;
    Boolean userJob_Option[10];
    String userJob_command[10];
    Boolean userJob_parameter[10];
    String userJob_output[10];
    Boolean userMachinePulldown;
    Boolean userMachine_Option[10];
    String userMachine_command[10];
    Boolean userMachine_parameter[10];
    String userMachine_output[10];
    int job_len[27];
    String job_label[27];
    int mach_len[20];
    String mach_label[20];
};

// What the interface knows of the configuration (rebuilt on every load).
struct ConfigInfo {
    std::string scheduler_type = "ZV_DEFAULT";  // "GANG", "BACKFILL", "API", "ZV_DEFAULT"
    std::string local_cluster;                  // set only in a multicluster
    int config_switch = 0;                      // process tracking / resource use on
    int dce = 0;                                // no DCE on this platform
    bool security_cxsec = false;                // the administrator answer comes with the machine query
    std::string central_manager;                // the first configured
    std::string cm_in_use;                      // the one serving
    std::vector<std::string> machines;
    // The rest of the summary, in the order the readers fill it.
    std::vector<std::string> central_managers;
    int cm_port = 0;
    std::string cm_record_location;  // the local log directory
    int name_service = 0;
    int admin = 0;
    std::string master_program;
    std::vector<std::string> schedd_hosts;
    std::string dce_admin_group;
    int cluster_value = 0;
    std::string security_mechanism;
    int consumable_cpus_check = 0;
    std::vector<std::string> clusters;
    int multicluster = 1;
};

// The user's rights from the class and group stanzas.
struct UserInfo {
    std::string name;
    int admin = 0;
    int class_admin = 0;
    std::vector<std::string> admin_classes, classes;
    int group_admin = 0;
    std::vector<std::string> admin_groups, groups;
    std::string dce_principal;  // no DCE here: always empty
};

// The choices the job builder offers.
struct BuilderInfo {
    std::string arch, opsys, default_class;
    std::vector<std::string> features, pools, networks, resources, groups;
    std::vector<int> resource_flags;  // 1 a machine resource, 0 a floating one
};

struct MessageArea {
    Widget text = nullptr;
    int maximum = 16384;
    int logging = 0;
    int length = 0;
    std::string log_name;
    FILE *log = nullptr;
};

struct MenuItem {
    unsigned flags;
    const char *name;
    WidgetClass *wclass;
    char mnemonic;
    const char *label;   // default label (the built-in resources are made from it)
    const char *action;  // the action's name, for the not-yet-available note
    XtCallbackProc callback;
    XtPointer client_data;
    const MenuItem *submenu;
};

struct MenuBarItem {
    unsigned flags;
    const char *name;
    char mnemonic;
    const MenuItem *items;
    XtCallbackProc callback;
};

enum {
    MENUBAR_HELP = 4,
    MENUBAR_ADMIN = 8,
    MENUBAR_USER_JOB = 16,
    MENUBAR_USER_MACHINE = 32,
    ITEM_CONFIG_SWITCH = 0x0200,
    ITEM_GANG = 0x0400,
    ITEM_BACKFILL = 0x0800,
    ITEM_JAVA = 0x1000,
    ITEM_API = 0x2000,
    ITEM_MULTICLUSTER = 0x4000,
    ITEM_LOCAL_CLUSTER = 0x8000,
    // Entries (and menus) of only one of the two builds' tables.
    ITEM_FULL_ONLY = 0x10000,
    ITEM_REDUCED_ONLY = 0x20000,
};

// Globals (mixed case as the rest of the interface names them).
extern const char *MyName;
extern char MyUserName[64];
extern std::string Startup_Dir;
extern std::vector<std::string> launch_args;
extern XtAppContext AppContext;
extern Widget toplevel, main_window, job_status, machine_status, job_header, machine_header;
extern AppData app_data;
extern ConfigInfo config_info;
extern UserInfo this_user;
// Whether the summary came from the configuration (not preset): only then is it read again.
extern bool Config_From_Library;
extern BuilderInfo builder_info;
extern int Is_Torvane_Administrator;
extern std::string X_option;
extern MessageArea message_area;
extern Widget admin_menu_array[2];
extern bool ReducedBuild;
extern unsigned long long DebugFlags;
extern std::vector<int> cmd_SelectedItems;
extern int cmd_N_SelectedItems;

// The tables of the running build.
extern const MenuBarItem *job_menu_items, *machine_menu_items, *message_menu_items;
extern const MenuItem DebugMenu1[], DebugMenu2[];
void select_menu_tables(bool reduced);

// Start-up. xzelva_setup runs steps 1 to 16 and returns the shell; xzelva_main adds the loop.
// A preset summary replaces the configuration's (tests).
Widget xzelva_setup(int argc, char **argv, bool reduced, const ConfigInfo *preset);
[[noreturn]] void xzelva_main(int argc, char **argv, bool reduced);
int main_cvt_sort(const char *text);
int main_cvt_filter(const char *text);
[[noreturn]] void reallyquit();
void MainQuit(Widget, XtPointer, XtPointer);
std::vector<std::string> fallback_resource_lines();

// Configuration summary and command layer.
int load_config_info(ConfigInfo &ci);
int xze_get_config(const char *user);
void xze_set_user_class(const char *user);
void xze_set_user_group(const char *user);
void xze_set_user_dce_name();
int xze_userInList(const char *user, const std::vector<std::string> &include,
                   const std::vector<std::string> &exclude);
int xze_userInGroup(const char *user, const char *group, const std::vector<std::string> &include,
                    const std::vector<std::string> &exclude);
int xze_get_builder_config(const char *user);
void set_user_info();
char *xze_ScheddStateToChar(int state);
char *xze_get_arch(const char *machine);
char *xze_get_opsys(const char *machine);
char *xze_get_class_ckpt_dir(const char *class_name);
void xze_trunc_reservation_id(char *id, int width);
void *xze_malloc(size_t size);
void cmd_init(const AppData &ad, const ConfigInfo *preset);
void init_params();
void apply_column_rules(AppData &ad);
std::string job_heading();
std::string machine_heading();

// Debug log.
void xzelva_dprintf(unsigned long long flags, int set, int number, const char *deflt, ...);
void xtorvane_dprintf(const char *text);
// Where lines go: the destination routine when installed, else DebugFP (standard error when unset);
// DebugFile, when set, is a log file of its own, preserved as "<name>.old" past MaxLog characters.
extern FILE *DebugFP;
extern void (*ExternDprintfRoutine)(const char *);
extern std::string DebugFile;
extern int LogLength, MaxLog;
void open_log_file();
void close_log_file();
void preserve_log_file();

// Probes.
// The packages the menus ask about are probed once; the probe starts early in the start-up.
void start_package_probe();
bool package_installed(const char *pkg);
bool java_installed();

// Menus.
Widget tkBuildMenubar(Widget parent, const MenuBarItem *bar, int help);
Widget tkBuildPulldownMenu(Widget parent, const char *name, char mnemonic, const MenuItem *items, int help);
bool check_site_active(bool job_menu, const char *widget_name);
void tkSensitizeAdmin(int flag);

// Panes and text.
Widget tkBuildMainWindow(const char *name, Widget parent);
void tkListRefresh(Widget list, const std::vector<std::string> &lines);
void tkGetSelectedItems(Widget list, const std::vector<std::string> &lines);
// A pane's title says whether its lines are the last answer's (current) or an earlier list kept.
void tkListMarkCurrent(Widget list, bool current);
std::string tkListTitle(Widget list);
void tkAddText(MessageArea *rec, const char *text, int position);
void tkClearText(Widget w, XtPointer rec, XtPointer);
std::string tkGetText(Widget text);
void tkHeaderReset(Widget header);
void tkListSelectAll(Widget list);
void tkListDeselectAll(Widget list);
void tkTextRefresh(Widget text, char **lines);
void tkHelp(Widget, XtPointer number, XtPointer);

// Shells and message dialogs.
void tkSetCloseCallback(Widget shell, XtCallbackProc cb);
Widget tkBuildShell(const char *name, XtCallbackProc close_cb);
std::vector<Widget> tkAllShells();  // every window tkBuildShell made that still exists
Widget tkTopShell(Widget w);
void tkClose(Widget w, XtPointer target, XtPointer);
void tkDestroy(Widget w, XtPointer target, XtPointer);
void tkRaise(Widget w, XtPointer shell, XtPointer);
void tkDialog_Popdown(Widget w);
void center_me(Widget reference, Widget w);
Widget tkQuestionDialogue(Widget parent, const char *name, const char *title, const char *message,
                          XtCallbackProc yes, XtPointer yes_data, XtCallbackProc no, XtPointer no_data);
Widget tkErrorDialogue(Widget parent, const char *name, const char *title, const char *message,
                       XtCallbackProc ok, XtPointer ok_data, XtCallbackProc cancel, XtPointer cancel_data,
                       int help);
Widget tkWarningDialogue(Widget parent, const char *name, const char *title, const char *message,
                         XtCallbackProc ok, XtPointer ok_data, XtCallbackProc cancel, XtPointer cancel_data,
                         int help);
Widget tkInformationDialogue(Widget parent, const char *name, const char *title, const char *message,
                             XtCallbackProc ok, XtPointer ok_data, int help);

// Utilities.
void gui_list_realloc(void ***array, int index, int *capacity, int increment, size_t element_size);
// (The library has a free_strings of its own, for pairs.)
void gui_free_strings(char **array);
void gsub(char *text, char from, char to);
// A step identifier list, ended by an entry without a host; the strings and the list are malloc'd.
struct QuId {
    int job, step;
    char *host;
};
void free_procs(QuId *list);
struct StatusLine;
void free_gui_status_line(StatusLine *line);
char *get_int_value(const char *text);  // malloc'd
char *get_unit_value(char *text);       // malloc'd, null when the text has no valid unit
const char *status_shorten(const char *state);
int do_connect(const char *host, int port);
const void *gui_bsearch(const void *key, const void *base, size_t n, size_t size,
                        int (*cmp)(const void *, const void *));

#endif
