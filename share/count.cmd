#!/bin/sh
# count.cmd: a job that runs for a few seconds, long enough to be seen running in zvq.
# Submit it with "zvsubmit count.cmd"; hello.cmd explains the keywords.
# @ job_name = count
# @ output = count.out
# @ error = count.err
# @ notification = complete
# @ wall_clock_limit = 00:05:00
# @ queue
for i in 1 2 3; do echo "count $i"; sleep 1; done
echo "counted by $(id -un)"
