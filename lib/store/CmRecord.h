// The central manager record: the file "Zelva_CM" in a directory (the local machine's log
// directory), holding the active central manager's name as plain text without a terminator, read
// by zvq. Written whole or not at all, mode 0644, never through a symbolic link.
#ifndef ZV_STORE_CMRECORD_H
#define ZV_STORE_CMRECORD_H

// Writes name into dir/Zelva_CM (a temporary file beside it, renamed over it). 0, or -1 with errno.
int write_cm_rec(const char *dir, const char *name);
// Removes dir/Zelva_CM; a record that is not there counts as removed. 0, or -1 with errno.
int remove_cm_rec(const char *dir);

#endif
