// File checks shared by the starter and the auxiliary programs.
#ifndef ZV_UTIL_ZVFILE_H
#define ZV_UTIL_ZVFILE_H

// Whether a file may be created or written at name by the effective user, as far as its parent
// directory decides: 0, or the error number that opening it would meet (ENOENT, ENOTDIR, EACCES...).
int checkParentDirectory(const char *name, int mode);

#endif
