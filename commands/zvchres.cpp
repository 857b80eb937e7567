// zvchres: changes one reservation through the central manager, one change record per option.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ReservationCalls.h"
#include "api/zvapi.h"
#include "common/CmdArgs.h"
#include "common/ResFrame.h"
#include "log/dprintf.h"

namespace {

// The change list has room for this many changes besides its closing null.
const size_t kMaxChanges = 255;

// The %1$s stands for the command name. The frame gets this text together with the pair 50, 20,
// while the help text is passed to it as a function.
const char *kSynopsis =
    "Usage: %1$s { -? | -H | -v | [ -q ] [ -t [ + | - ] start_time ] [ -d [ + | - ] duration ] [ -n [ + | - "
    "] "
    "number_of_nodes | -h all | -h [ + | - ] hostlist | -j jobstep | -f job_command_file ] [ -U [ + | - ] "
    "userlist ] [ -G [ + | - ] grouplist ] [ -s { yes | no } ] [ -i { yes | no } ] [ -u user ] [ -g group ] "
    "-R reservation }\n";

void helpText() {
    dprintfx(
        0x83, 0, 50, 21,
        " -t [ + | - ] start_time\n     Specifies a new start time for the reservation. If start_time\n     "
        "is "
        "preceded by a + or -, the current start time is postponed or moved\n     closer, respectively, by "
        "the "
        "number of minutes specified. Otherwise\n     a new start_time is specified using a 24-hour clock "
        "and "
        "the format\n     [mm/dd[/[cc]yy] ]HH:MM should be used to specify the new start time.\n\n -d [ + | "
        "- "
        "] duration\n     Specifies a new duration for the reservation in minutes.\n     If duration is "
        "preceded by a + or -, the current duration\n     of the reservation is increased or decreased, "
        "respectively,\n     by the value specified.\n\n -n [ + | - ] number_of_nodes\n     Specifies a new "
        "request for the number of nodes to reserve.\n     If number_of_nodes is preceded by a + or -, the "
        "current\n     number of nodes in the reservation is increased or decreased,\n     respectively, by "
        "the value specified.\n\n -h all\n -h [ + | - ] hostlist\n     Specifies a change to the list of "
        "machines to be reserved.\n     Specifying the reserved word \"all\" will reserve all machines\n     "
        "currently in the Zelvane cluster that can be used for\n     reservation.\n     When a "
        "blank-delimited hostlist is specified this indicates a\n     new list of hosts that are to be "
        "reserved.\n     Specifying a + or - before hostlist will add or remove\n     the listed machines to "
        "the reservation, respectively.\n\n -j jobstep\n     Specifies a new request that a set of nodes "
        "that "
        "the\n     job step can run on be reserved. The job step takes the form\n     [host.]jobid.stepid "
        "where:\n     host   - The name of the schedd machine to which the job was\n              submitted. "
        "The default is the local machine.\n     jobid  - The job ID assigned to the job when it was "
        "submitted. The\n              jobid is required.\n     stepid - The step ID assigned to the job "
        "step "
        "when it was submitted.\n              stepid is required.\n\n -f job_command_file\n     Specifies "
        "the "
        "full path to a new job_command_file that\n     will be submitted and the first job step used to "
        "determine what\n     nodes to reserve. The jobid of the newly created job will be\n     displayed. "
        "All "
        "job steps will be bound to the reservation, or if\n     the modification request fails, be placed "
        "in "
        "the NotQueued state.\n\n -U [ + | - ] userlist\n     Specifies a new blank-delimited list of users "
        "who can use\n     the reservation. If the list of users is preceded by a + or -,\n     add those "
        "users to or remove those users from the existing\n     list of users that can use the reservation, "
        "respectively.\n\n -G [ + | - ] grouplist\n     Specifies a new blank-delimited list of Zelvane "
        "groups\n     that can use the reservation. If the list of groups is preceded\n     by a + or -, "
        "those "
        "groups will be added to or removed from the\n     existing list of groups, respectively.\n\n -s yes "
        "| "
        "no\n     SHARED mode is enabled when the reserved word \"yes\" is specified.\n     When the "
        "reserved "
        "word \"no\" is specified SHARED mode is disabled.\n\n -i yes | no\n     REMOVE_ON_IDLE mode is "
        "enabled "
        "when the reserved word \"yes\" is\n     specified. When the reserved word \"no\" is specified "
        "REMOVE_ON_IDLE mode\n     is disabled.\n\n -u user\n     Specifies a new user ID that will own the "
        "reservation.\n\n -g group\n     Specifies a new Zelvane group that will own the reservation.\n\n -R "
        "reservation\n     Specifies the reservation ID to be modified. Input\n     for reservation ID takes "
        "the form [host.]rid[.r] where:\n     host - Is the name of the schedd machine to which the "
        "reservation\n            was submitted. The default is the local machine.\n     rid  - Is the ID "
        "assigned to the reservation when it was created.\n            A reservation ID is required.\n     r "
        "   - Indicates that this is a reservation ID. Optional.\n\nNote that it is possible for a time "
        "out to occur while this command is waiting for a response from the Zelvane central manager. Even if "
        "a time out occurs or the command process is killed, the command may still succeed. To determine if "
        "the request has been granted, issue the zvqres command.\n");
}

// Prints the message and returns; the caller adds the usage text and the exit.
void badTime() {
    dprintfx(
        0x83, 0, 43, 1,
        "%1$s: 2512-846 Time is not specified or the time format is not valid. The time should be specified "
        "using the format:  [mm/dd[/[cc]yy] ]HH:MM\n",
        MyName);
}

// The change records in the order of the options, each owning its data.
class Changes {
public:
    // The kind tells how the data was made, so it alone decides how the data is given back: strdup
    // with free, word lists with free_list, argv words not at all, and the rest as an int made by
    // addInt. A new kind that carries anything but an int needs its own case here, or it would be
    // deleted as an int.
    ~Changes() {
        for (ZV_ReservationChange *c : list_) {
            switch (c->kind) {
                case RESERVATION_SET_START:
                    free(c->data);
                    break;
                case RESERVATION_BY_HOSTLIST:
                case RESERVATION_ADD_HOSTS:
                case RESERVATION_DROP_HOSTS:
                case RESERVATION_SET_USERS:
                case RESERVATION_ADD_USERS:
                case RESERVATION_DROP_USERS:
                case RESERVATION_SET_GROUPS:
                case RESERVATION_ADD_GROUPS:
                case RESERVATION_DROP_GROUPS:
                    free_list(static_cast<char **>(c->data));
                    break;
                case RESERVATION_BY_JOBSTEP:
                case RESERVATION_BY_JOBFILE:
                case RESERVATION_SET_OWNER:
                case RESERVATION_SET_GROUP:
                    break;  // argv's own words
                default:
                    // Reached by the numeric and yes/no kinds, whose data addInt made with new.
                    delete static_cast<int *>(c->data);
            }
            delete c;
        }
    }
    // Room for one more change: a full list is refused as a command line it cannot hold.
    void reserve() {
        // Asked before the option's data is made. The 255th change still passes, as the list holds
        // 254 at that moment; the 256th is refused.
        if (list_.size() >= kMaxChanges) ResFrame::usage(1);
    }
    // The record takes over data, which must have been made in the way the destructor expects for
    // this kind. The kind and the way of allocation therefore have to be changed together.
    void add(int kind, void *data) { list_.push_back(new ZV_ReservationChange{kind, data}); }
    // Puts the number on the heap because a change record carries its data as a pointer.
    void addInt(int kind, int value) { add(kind, new int(value)); }
    bool empty() const { return list_.empty(); }
    // The null-terminated list for the call.
    ZV_ReservationChange **terminated() {
        // The null goes into a copy. The destructor reads the kind of each entry in list_ and
        // would follow a null there, and a second call would otherwise add another null. The
        // pointer returned is good until the next call or the end of this object.
        call_ = list_;
        call_.push_back(nullptr);
        return call_.data();
    }

private:
    // list_ owns the records; call_ holds the same pointers for the library call and frees
    // nothing.
    std::vector<ZV_ReservationChange *> list_, call_;
};

// -t, -d, -n with a number: the relative kind for a signed word (or a lone sign and the number
// after it), the absolute one otherwise; false when the number is no integer.
bool signedNumber(char ***cursor, int absolute, int relative, int &kind, int &value) {
    // The caller has already made sure there is a word, as its first character is read without a
    // test. The cursor moves past it at once.
    char *w = *(*cursor)++;
    // The sign picks the kind and is also kept in the value: "-30" is the relative kind with -30,
    // and "30" is the absolute kind with 30.
    kind = w[0] == '+' || w[0] == '-' ? relative : absolute;
    if (strcmp(w, "+") == 0 || strcmp(w, "-") == 0) {
        // May be null when the sign is the last word on the line; whole then holds no number and
        // the next test refuses it.
        char *n = **cursor;
        // The sign is the number's: "-" "2147483648" is INT_MIN, a word further out is none.
        std::string whole = std::string(w[0] == '-' ? "-" : "") + (n ? n : "");
        // A second sign is refused, so "- -5" does not pass as a double negative. "+ 30" gives 30
        // and "- 30" gives -30, the same as the joined forms.
        if (!n || n[0] == '-' || n[0] == '+' || !intWord(whole.c_str(), value)) return false;
        (*cursor)++;
        return true;
    }
    return intWord(w, value);
}

// -h, -U, -G: the kind by the first word's sign, which the list then goes without; null (the
// list reader's message printed) when no word was collected.
char **signedList(char ***cursor, int set, int add, int drop, ListKind what, int &kind) {
    // The caller guarantees a word here. "+ a b" steps over the lone sign, while "+a b" makes the
    // argv entry point one character further on, so that both hand "a b" to takeList. No text is
    // copied or overwritten.
    char *w = **cursor;
    kind = w[0] == '+' ? add : w[0] == '-' ? drop : set;
    if (kind != set) {
        if (w[1] == '\0')
            (*cursor)++;
        else
            **cursor = w + 1;
    }
    return takeList(cursor, what);
}

}  // namespace

// Each option becomes a change record as soon as it is read, so the records keep the order of the
// command line. The reservation id is kept apart, as it names what is changed and is no change
// itself. Checks that need the whole line, such as a missing id or an empty change list, wait
// until the loop is over. After that a single call carries all the changes.
int main(int argc, char **argv) {
    ResFrame frame("zvchres", {50, 20, kSynopsis}, true, helpText);
    frame.open(argc, argv);
    Changes changes;
    bool by_file = false, node_method = false;
    std::string id;
    bool id_given = false;
    // -n, -h, -j and -f each say which nodes to reserve, so one command may hold one of them. The
    // flag does not record which came first, so the same option given twice is refused as well.
    auto nodeMethod = [&](const char *opt, const char *others) {
        if (node_method) {
            notCompatible(opt, others);
            frame.usage(1);
        }
        node_method = true;
    };
    char **cursor = argv + 1;
    while (*cursor) {
        // Takes the option word and leaves the cursor at what follows, so each case below starts
        // at its own argument.
        char letter = frame.nextOption(&cursor);
        if (letter != 'R' && letter != 'q' && letter != '?' && letter != 'H' && letter != 'v')
            changes.reserve();
        // Filled in by signedNumber and signedList, and fresh for each option, so that nothing
        // carries over from the one before.
        int kind = 0, value = 0;
        switch (letter) {
            case 'R':
                if (missingWord(cursor)) {
                    noneSpecified("reservation", "-R", false);
                    frame.usage(1);
                }
                // A later -R takes the place of an earlier one; id_given remembers that one was
                // seen.
                id = *cursor++;
                id_given = true;
                break;
            case 't':
                // Only the end of the line counts as missing here. A word with a leading dash is a
                // valid argument, since "-t -15" moves the start 15 minutes closer.
                if (!*cursor) {
                    badTime();
                    frame.usage(1);
                }
                if ((*cursor)[0] == '+' || (*cursor)[0] == '-') {
                    // The word is known to start with a sign, so the absolute kind passed here is
                    // never picked. "-t +15" and "-t + 15" both add a shift of 15.
                    if (!signedNumber(&cursor, RESERVATION_SET_START, RESERVATION_SHIFT_START, kind, value))
                        frame.usage(1);
                    changes.addInt(kind, value);
                } else {
                    // A date and a time come as two words and are joined by a blank: "-t 01/02
                    // 10:30" gives "01/02 10:30". In "-t 10:30 -d 60" the next word starts with a
                    // dash and is left for the next option.
                    std::string t = *cursor++;
                    if (*cursor && (*cursor)[0] != '-') t += std::string(" ") + *cursor++;
                    // Copied with strdup because t ends with this block and the destructor
                    // releases this kind with free. The format is not looked at here.
                    changes.add(RESERVATION_SET_START, strdup(t.c_str()));
                }
                break;
            case 'd':
            case 'n':
                // The clash with another node option is reported before a missing number is.
                if (letter == 'n') nodeMethod("-n", "-h, -j, -f");
                if (!*cursor) {
                    missingArgument(letter == 'd' ? "-d" : "-n");
                    frame.usage(1);
                }
                // "-n 4" asks for four nodes and "-n +2" for two more; "-d -30" shortens the
                // duration by 30. The sign decides between the two kinds passed in.
                if (!signedNumber(&cursor, letter == 'd' ? RESERVATION_SET_DURATION : RESERVATION_BY_NODE,
                                  letter == 'd' ? RESERVATION_SHIFT_DURATION : RESERVATION_ADD_NUM_NODE, kind,
                                  value))
                    frame.usage(1);
                // Signed values are stored as they are, so a decrease is the relative kind with a
                // negative number and not a kind of its own.
                changes.addInt(kind, value);
                break;
            case 'h': {
                nodeMethod("-h", "-n, -j, -f");
                if (!*cursor) {
                    noHostList();
                    frame.usage(1);
                }
                // The reserved word is matched exactly, in lower case and without a sign; "ALL" or
                // "+all" is read as a host list. It is still stored as a list, because the
                // destructor releases this kind with free_list.
                if (strcmp(*cursor, "all") == 0) {
                    cursor++;
                    changes.add(RESERVATION_BY_HOSTLIST, create_new_list("all"));
                    break;
                }
                char **hosts = signedList(&cursor, RESERVATION_BY_HOSTLIST, RESERVATION_ADD_HOSTS,
                                          RESERVATION_DROP_HOSTS, HOST_LIST, kind);
                // The list reader has already told what was wrong, so the command ends without the
                // usage text.
                if (!hosts) frame.exit(1);
                changes.add(kind, hosts);
                break;
            }
            case 'j':
            case 'f': {
                bool step = letter == 'j';
                nodeMethod(step ? "-j" : "-f", step ? "-n, -h, -f" : "-n, -h, -j");
                const char *what = step ? "jobstep" : "job_command_file";
                if (missingWord(cursor)) {
                    noneSpecified(what, step ? "-j" : "-f", false);
                    frame.usage(1);
                }
                // Remembered for the end: a job file makes the library submit a job, and its
                // message is then shown on success.
                by_file = !step;
                // The argv word is stored without a copy. It lasts as long as main does, and the
                // destructor leaves these two kinds alone.
                changes.add(step ? RESERVATION_BY_JOBSTEP : RESERVATION_BY_JOBFILE, *cursor++);
                break;
            }
            case 'U':
            case 'G': {
                bool users = letter == 'U';
                // Tests for the end of the line only, since a word that starts with a dash is a
                // list of names to remove.
                if (!*cursor) {
                    noneSpecified(users ? "userlist" : "grouplist", users ? "-U" : "-G", false);
                    frame.usage(1);
                }
                // Both letters take the same path and differ in their three kinds and in the list
                // type given to the reader. "-U +ann bob" adds both users, as the one sign covers
                // the whole list.
                char **list = users ? signedList(&cursor, RESERVATION_SET_USERS, RESERVATION_ADD_USERS,
                                                 RESERVATION_DROP_USERS, USER_LIST, kind)
                                    : signedList(&cursor, RESERVATION_SET_GROUPS, RESERVATION_ADD_GROUPS,
                                                 RESERVATION_DROP_GROUPS, GROUP_LIST, kind);
                if (!list) frame.exit(1);
                changes.add(kind, list);
                break;
            }
            case 's':
            case 'i': {
                const char *opt = letter == 's' ? "-s" : "-i";
                if (!*cursor) {
                    missingArgument(opt);
                    frame.usage(1);
                }
                const char *v = *cursor++;
                // Either word is taken in any letter case, so "YES" passes, but short forms such
                // as "y" are refused. After this test, whatever is not yes must be no.
                if (strcasecmp(v, "yes") != 0 && strcasecmp(v, "no") != 0) frame.usage(1);
                changes.addInt(letter == 's' ? RESERVATION_SET_SHARED : RESERVATION_SET_REMOVE_ON_IDLE,
                               strcasecmp(v, "yes") == 0 ? 1 : 0);
                break;
            }
            case 'u':
            case 'g': {
                bool user = letter == 'u';
                if (missingWord(cursor)) {
                    noneSpecified(user ? "user" : "group", user ? "-u" : "-g", false);
                    frame.usage(1);
                }
                // Like the -j and -f words, the name belongs to argv and is not copied.
                changes.add(user ? RESERVATION_SET_OWNER : RESERVATION_SET_GROUP, *cursor++);
                break;
            }
            // The common letters and unknown ones end up here. They add no change, so "-q" with an
            // id alone still counts as nothing to do.
            default:
                frame.commonOption(letter);
        }
    }
    // Asked before the test for changes, so a bare command is told about the missing id and ends
    // with the usage status of 1.
    if (!id_given) {
        dprintfx(0x83, 0, 43, 24, "%1$s: 2512-869 2512-869 Reservation ID is required.\n", MyName);
        frame.usage(1);
    }
    // An id without a change is no error: the usage text is shown, the status is 0 and nothing is
    // sent.
    if (changes.empty()) {
        frame.usage(0);
        frame.exit(0);
    }
    // [host.]rid[.r] as the central manager names it; a word that is none goes as typed.
    std::string full = id;
    // Works on the copy in full, so an id that cannot be completed is left as it was typed.
    if (formFullRid(full)) id = full;
    ZvError *error = nullptr;
    // The call takes the address of a writable string. The pointer is used again afterwards in the
    // messages and in free, so it has to be one that malloc made.
    char *rid = strdup(id.c_str());
    // The terminated list points at the records in changes, which must therefore live until the
    // call returns.
    int rc = zv_change_reservation(ZV_API_VERSION, &error, &rid, changes.terminated());
    if (rc == 0) {
        // The library tells of the job it submitted for -f.
        zv_error(&error, !frame.quiet() && by_file ? 1 : 0);
        // Quiet mode holds back this line and the library's text on success, but not the failure
        // messages.
        if (!frame.quiet())
            dprintfx(0x83, 0, 50, 14,
                     "%1$s: The request to change reservation %2$s has been sent to Zelvane.\n", MyName, rid);
    } else {
        zv_error(&error, 1);
        // Passing 0 makes this print the usage and come back, so the closing message below still
        // follows.
        if (rc == -18) frame.usage(0);
        // Three outcomes are kept apart: made but not confirmed as stored, possibly still under
        // way, and not done. The user must not be told that a change failed when it may have taken
        // effect.
        if (rc == -8)
            // Made at the central manager, not known to be stored: said as such.
            fprintf(
                stderr,
                "%s: The central manager changed reservation %s, but its job queue daemon did not confirm "
                "storing the change in time: it may be lost if the central manager ends first. Please use "
                "zvqres to check whether the request has been granted.\n",
                MyName, rid);
        else if (rc == -5)
            reportFailure("zv_change_reservation()", rc);
        else
            notCompleted(43, "zv_change_reservation()", rc);
    }
    free(rid);
    // A negative code gives status 1, and that includes -8 and -5, where the reservation may have
    // been changed after all.
    frame.exit(rc < 0 ? 1 : 0);
}
