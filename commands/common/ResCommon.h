// What the reservation commands share: the reservation id completed to host.rid.r, integer words,
// the messages of the scanner, and the report of a library result.
#ifndef ZV_COMMANDS_RESCOMMON_H
#define ZV_COMMANDS_RESCOMMON_H

#include <string>

// Completes a reservation id ([host.]rid[.r]) to host.rid.r; false when it is not one.
bool formFullRid(std::string &id);
// Whether the word is an optionally signed decimal integer.
bool isint(const char *word);
// The word's value when it is such an integer and fits an int; false otherwise.
bool intWord(const char *word, int &value);
// "The argument for the option is missing or missing a blank" (2512-872).
void missingArgument(const char *option);
// 2512-039: option is not compatible with the others named.
void notCompatible(const char *option, const char *others);
// 2512-848, first form (a = "A") or second form.
void noneSpecified(const char *what, const char *option, bool first_form);
// No next word, or it begins with "-".
bool missingWord(char **cursor);
// The words of a list option up to the next option: users and groups as typed, hosts made
// canonical. Null, with the message of a list that holds none (2512-263, 2512-849, 2512-262),
// when no word was collected.
enum ListKind { USER_LIST, GROUP_LIST, HOST_LIST };
char **takeList(char ***cursor, ListKind kind);
// 2512-250: -h without its list.
void noHostList();
// The start of every reservation command's long help: the options -?, -H, -v (and -q).
void commonHelp(bool with_quiet);
// After a failed library call: 2512-874 for -5 (naming call and "zvqres"), else 2512-876 with
// the code's text.
void reportFailure(const char *call, int code);
// 2512-867 (catalog set set): call did not complete the request, with the code's text.
void notCompleted(int set, const char *call, int code);
// The entries the central manager skipped in a request it did in part, each with why, on
// standard error.
void reportSkipped();

#endif
