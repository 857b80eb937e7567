// The category lists of -f and -r (zvq, zvstatus): the words that follow the option, each "%"
// and a category name of the command's own table, parsed into category codes in order.
#ifndef ZV_COMMANDS_USERFORMAT_H
#define ZV_COMMANDS_USERFORMAT_H

struct UserFormatCategory {
    const char *name;  // matched exactly, letter case included
    int code;
};

struct UserFormatTable {
    const UserFormatCategory *entries;
    int count;
};

// The tables of the two commands.
const UserFormatTable &zvqFormatTable();
const UserFormatTable &zvstatusFormatTable();

// Looks name up in table; the first n codes are those chosen so far. 0 and the code; -2 and the
// code when it is among the first n (a duplicate); -1 and the code -1 when the name is unknown.
int CheckUserFormat(const UserFormatTable &table, const char *name, const int *codes, int n, int *code);

// Reads the category words at the cursor and moves it past them, storing at most room codes.
// Each refused word prints 2512-296 (unknown) or 2512-293 (duplicate). 0, or -1 when a word was
// refused, when more words than room follow, or when no argument follows; *count is the number of
// words read.
int GetUserFormatList(const UserFormatTable &table, char ***cursor, int *codes, int room, int *count);

#endif
