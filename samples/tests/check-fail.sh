#!/bin/sh
# Sample health test: always fails. The argument only names the device.
exit 1
