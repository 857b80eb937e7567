#!/bin/sh
# hello.cmd: a job that says who ran it and where. Submit it with "zvsubmit hello.cmd" from a
# directory you can write to; the job runs there, as you, and its output comes back beside it.
#
# Lines that begin with "# @" are job command keywords; the rest is the job's shell script.
#   job_name      the name zvq shows for the job
#   output        the file standard output goes to (relative: to the directory you submitted from)
#   error         the file standard error goes to
#   notification  when you get mail: always, error, start, never or complete (at the end)
#   wall_clock_limit  the longest the step may run (hh:mm:ss); the backfill and gang schedulers
#                 take only steps that give one (or whose class does)
#   queue         one job step of the keywords above; the script runs once for it
# @ job_name = hello
# @ output = hello.out
# @ error = hello.err
# @ notification = complete
# @ wall_clock_limit = 00:05:00
# @ queue
echo "hello from $(id -un) (uid $(id -u)) on $(hostname)"
echo "ZELVABATCH=$ZELVABATCH ZELVA_STEP_ID=$ZELVA_STEP_ID ZELVA_STEP_OWNER=$ZELVA_STEP_OWNER"
