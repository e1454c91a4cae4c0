#!/bin/sh
# Sample health test: always passes. The argument only names the device.
exit 0
