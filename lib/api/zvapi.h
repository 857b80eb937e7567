// The public calls of the API library: the query interface, the submit call and the error report.
//
// Query order: zv_query, zv_set_request (once per selection), zv_get_objs, zv_get_data on each
// object and zv_next_obj until none is left, zv_free_objs, zv_deallocate.
#ifndef ZV_API_ZVAPI_H
#define ZV_API_ZVAPI_H

class Job;
class JobManagement;
class ZvError;

// The version the action calls are made under.
enum { ZV_API_VERSION = 330 };

// A query of type 0 jobs, 1 machines, 3 the cluster record, 6 classes, 7 reservations or 8 the
// multi-cluster records of a job queue daemon; null (with a report
// for zv_error) for a type this library does not answer yet.
void *zv_query(int type);
// One selection: 0, or -1 when the query does not take it.
int zv_set_request(void *query, int flags, char **list, int data_filter);
// daemon 1: the job queue daemon of host (null: this machine); 2: the central manager (host null:
// the one named in Zelva_CM, else the first configured). The first object or null; error 0, or
// negative (-6: nothing matched).
void *zv_get_objs(void *query, int daemon, char *host, int *count, int *error);
void *zv_next_obj(void *query);
// Copies one attribute of object, named by its ZV_DataNumber, into *value: int, double, char (a
// flag), a new char* (the caller frees it), a null-terminated char** of new strings, or an
// object pointer (owned by the answer). 0, or -1 for a number the object does not have.
int zv_get_data(void *object, int specification, void *value);
int zv_free_objs(void *query);
int zv_deallocate(void *query);
// Prints, on standard output, the explanation of *error when it holds one (and deletes it), else
// the library's report of the last failed request. print 0 prints nothing.
void zv_error(ZvError **error, int print);

// Submits the job command file: parses it, asks a job queue daemon for a job number (30) and
// sends the job with its executables (34). 0 when the job was submitted: *job is the job (owned
// by *jm, which the caller destroys); otherwise non-zero and *error may explain.
int zv_submit_xtnd(const char *file, JobManagement **jm, Job **job, const char *monitor,
                   const char *monitor_arg, int caller, const char *reserved, ZvError **error, int flags);
// Copies standard input into a new private temporary file and answers its name (the caller frees
// it with rm_temp_file), or null.
char *write_stdin();
// Removes the temporary file and frees the name. 0, or -1.
int rm_temp_file(char *name);

#endif
