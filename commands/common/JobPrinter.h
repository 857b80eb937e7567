// The labelled dump of a submitted job (zvsubmit -P) on standard output.
#ifndef ZV_COMMANDS_JOBPRINTER_H
#define ZV_COMMANDS_JOBPRINTER_H

#include <cstdio>

class Job;

void print_job(Job *job, FILE *out = stdout);

#endif
