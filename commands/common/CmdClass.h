// zvclass's rows, blocks and constraint notes over the class objects of the class query.
#ifndef ZV_COMMANDS_CMDCLASS_H
#define ZV_COMMANDS_CMDCLASS_H

#include <string>
#include <vector>

struct ClassRow {
    std::string name, comment;
    long long job_cpu = -1, cpu = -1;
    int free_slots = 0, max_slots = 0, constraints = 0;
};

// The fields of the standard row (and the constraint bits) of one class object.
void ReadClassRow(void *a_class, ClassRow &row);
// "%-15.15s %14.14s %14.14s %5.5s %5.5s  %-.256s" of a class.
std::string FormatClassShortRecord(const std::string &name, long long job_cpu, long long cpu, int free_slots,
                                   int max_slots, const std::string &comment);
void DisplayClassLong(void *a_class, const ClassRow &row);
// The text without its opening quote and a closing one; a text without an opening quote as it is.
std::string RemoveQuotes(const char *text);
// Every entry followed by one blank.
std::string strings_to_string(char **list);

// The classes whose slot counts a limit held down, kept for the whole run.
class ClassConstraintLists {
public:
    void add(const std::string &name, int bits);
    void displayGlobal() const;
    // Only the classes of the list, in its order.
    void displayForList(char **classes) const;

    std::vector<std::string> max_by_starters, free_by_starters, free_by_maxjobs;

private:
    void display(const std::vector<std::string> &a, const std::vector<std::string> &b,
                 const std::vector<std::string> &c) const;
};

#endif
