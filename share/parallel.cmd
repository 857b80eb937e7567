#!/bin/sh
# parallel.cmd: a parallel job of three nodes. Its one program is the task daemon tkd, which
# starts the command after it once on every node of the step, as you, and ends with the last of
# them. Submit it with "zvsubmit parallel.cmd" from a directory you can write to that every node
# reaches at the same path (the tasks run there).
#
#   job_type    parallel: the step runs on several machines at once
#   node        how many machines it needs; it waits until it has them all
#   executable  the task daemon, installed beside the daemons (adjust the path to yours)
#   arguments   what tkd runs on every node; "-t" first asks for each task on its own
#
# Each task finds its number in ZELVA_TASK_ID (from 0) and the count in ZELVA_NTASKS; the task
# on the first machine also sees ZELVA_PROCESSOR_LIST, the machines in task order. Their output
# comes back, line by line, in the step's output file. "$(name)" in a keyword's value is a job
# command file variable, replaced when you submit (so $(hostname) would name the submitting
# machine): the command asks each node for its name with `hostname` instead.
# @ job_name = parallel
# @ job_type = parallel
# @ node = 3
# @ executable = /opt/zelvane/sbin/tkd
# @ arguments = /bin/sh -c 'echo "task $ZELVA_TASK_ID of $ZELVA_NTASKS on ${ZELVA_HOSTNAME:-`hostname`} as `id -un`"'
# @ output = parallel.out
# @ error = parallel.err
# @ wall_clock_limit = 00:10:00
# @ queue
