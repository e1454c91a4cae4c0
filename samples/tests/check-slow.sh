#!/bin/sh
# Sample health test that takes SECONDS seconds (default 3), then passes.
sleep "${1:-3}"
exit 0
