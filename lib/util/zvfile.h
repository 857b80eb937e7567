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

// The kinds of file that openUserFile may take.
enum UserFileKind {
    USER_FILE_REGULAR = 1,
    USER_FILE_DIRECTORY = 2,
    USER_FILE_DEV_NULL = 4,   // the null device, and no other device
    USER_FILE_OWN_LINKS = 8,  // a final link is followed as openOwnLinks allows (else as flags say)
};

// Opens a file a user or a job names, so that no FIFO, device or terminal can hold the caller:
// the open does not wait (O_NONBLOCK, never the controlling terminal), then fstat decides, and
// only a file of one of the kinds asked for is kept. A device or socket is refused before it is
// opened at all. The descriptor (close-on-exec, blocking again), or -1 with errno, and *found the
// kind met when one was (0 when none): EISDIR for a directory, ELOOP for a link not followed,
// EINVAL for any other kind not asked for, ENXIO for a FIFO opened to write with no reader.
// With O_PATH only the kind is judged (nothing is read, written or asked of the file's modes).
int openUserFile(const char *path, int flags, mode_t mode, int kinds, mode_t *found = nullptr);
// Why openUserFile refused: "it is a FIFO", "it is a directory", ... or the error's own text.
const char *userFileError(int err, mode_t found);
// The kind of a file for a message: "a regular file", "a FIFO", "a character device", ...
const char *fileKindName(mode_t mode);

// Opens path to read a file the program was given (a configuration, administration or job
// command file): openUserFile for a regular file alone.
int openRegularFile(const char *path, int flags = 0);
// What errno after openRegularFile means, for a message that names the file.
const char *regularFileError(int err);

#endif
