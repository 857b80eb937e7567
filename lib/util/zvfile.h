// File checks shared by the starter and the auxiliary programs.
#ifndef ZV_UTIL_ZVFILE_H
#define ZV_UTIL_ZVFILE_H

#include <sys/types.h>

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

// open(2) of a job's standard file, with the kernel's protected-links rule applied whatever the
// host's setting: a final symbolic link is followed only when the effective user owns it, or when
// its directory may be written by its owner alone and that owner is the effective user or root.
// Otherwise -1 with errno EACCES, so that a link another user planted in a sticky or world-writable
// directory cannot send the job's output into another of its owner's files.
int openOwnLinks(const char *path, int flags, mode_t mode);

// Opens path to read a file the program was given (a configuration, administration or job
// command file): without waiting on a FIFO or a device and without taking a terminal, and only
// when it is a regular file. The descriptor (close-on-exec, reads blocking again), or -1 with
// errno: EISDIR for a directory, EINVAL for any other file that is not a regular one.
int openRegularFile(const char *path, int flags = 0);
// What errno after openRegularFile means, for a message that names the file.
const char *regularFileError(int err);

#endif
