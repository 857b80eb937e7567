// File checks shared by the starter and the auxiliary programs.
#ifndef ZV_UTIL_ZVFILE_H
#define ZV_UTIL_ZVFILE_H

// Whether a file may be created or written at name by the effective user, as far as its parent
// directory decides: 0, or the error number that opening it would meet (ENOENT, ENOTDIR, EACCES...).
int checkParentDirectory(const char *name, int mode);

// A directory at path: 0 when one is there or could be made with mode;
// else the error number (ENOTDIR for another kind of file).
int makeDirectory(const char *path, int mode);

// Free space of the file system that holds path, in 1024-byte blocks as an unprivileged user may
// use them; -1 when it cannot be read.
long long get_fs_freeblocks(const char *path);

// fsync of a directory, so that a rename or a new file in it survives a crash: 0 or -1 (errno).
int syncDirectory(const char *dir);
// The same for the directory that holds path.
int syncDirectoryOf(const char *path);

#endif
