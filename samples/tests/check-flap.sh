#!/bin/sh
# Sample health test that flaps: it passes for PERIOD seconds (default 5),
# then fails for PERIOD seconds, and so on. It goes by the clock, not by a
# count of runs, so the daemon's quick retries within a pass agree.
period=${1:-5}
[ $(( $(date +%s) / period % 2 )) -eq 0 ]
