// Command-line helpers every command shares: word and identifier lists, the character check, clamps.
#ifndef ZV_COMMANDS_CMDARGS_H
#define ZV_COMMANDS_CMDARGS_H

#include "text/zvstring.h"
#include "util/SimpleVector.h"
#include "util/zvids.h"

class ZvCluster;

// The program name, first argument of every message.
extern const char *MyName;

char **GetHosts(char ***cursor);
char **GetHosts2(char ***cursor, int *count);
char **GetStrings(char ***cursor);
char **GetStrings2(char ***cursor, int *count);
int GetProcs(char ***cursor, PROC_ID **ids);
int GetProcs2(char ***cursor, PROC_ID **ids, int *count);
// A job control command's job ids, in place of those read before; refused (2512-019) when user
// or host names were given. False when the ids cannot be taken.
bool GetJobIds(char ***cursor, PROC_ID **ids, bool names_given);
int CreateSteplistJoblist(char ***steplist, char ***joblist, PROC_ID *ids);
int CreateSteplistJoblist2(char ***steplist, char ***joblist, PROC_ID *ids, int *stepcount, int *jobcount);
int NLS_CommandLineCheck(int argc, char **argv, const char *progname);
int size_of_list(void **list);
void add_string_to_list(char ***list, const char *word);
char **create_new_list(const char *word);
char *stepname_to_hostname(const char *id);
void GetClusters(char ***cursor, ZvCluster *cluster, SimpleVector<string> &names);
// The one cluster a job control command's -X names, the cursor moved past it. A missing name
// (message 2512-284, the text in missing) or a reserved word is refused and usage(1) called.
const char *GetRemoteCluster(char ***cursor, const char *missing, void (*usage)(int status));
[[noreturn]] void InternalErrors();
[[noreturn]] void OutOfMemory();
void NewLine();
const char *trunc_string(const char *text, int width);
int z_imax(int a, int b);
int p_imax(int a, int b);
double p_dmax(double a, double b);

// Frees a word list or an identifier array made by the helpers.
void free_list(char **list);
void free_procs(PROC_ID *ids);

#endif
