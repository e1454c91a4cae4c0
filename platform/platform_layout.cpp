/* platform_layout.cpp - the byte layout of the records platform.h declares,
 * pinned at compile time: the HA manager and the tools around the daemon
 * read these bytes, on every target alike. It holds no code; a change to a
 * record that moves a byte must fail the build here. */
#include <stddef.h>

#include "platform.h"

static_assert(sizeof(hmon_test_record) == 172, "hmon_test_record is 172 bytes");
static_assert(offsetof(hmon_test_record, device) == 0, "device at 0");
static_assert(offsetof(hmon_test_record, method) == 80, "method at 80");
static_assert(offsetof(hmon_test_record, status) == 160, "status at 160");
static_assert(offsetof(hmon_test_record, severity) == 164, "severity at 164");
static_assert(offsetof(hmon_test_record, retries) == 168, "retries at 168");
static_assert(sizeof(hmon_event) == 176, "hmon_event is 176 bytes");
static_assert(offsetof(hmon_event, type) == 0, "type at 0");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, device) == 4,
              "device at 4");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, method) == 84,
              "method at 84");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, status) == 164,
              "status at 164");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, severity) == 168,
              "severity at 168");
static_assert(offsetof(hmon_event, rec) + offsetof(hmon_test_record, retries) == 172,
              "retries at 172");
static_assert(HMON_MSG_PATH_OFFSET + HMON_MSG_PATH_LEN <= HMON_MSG_SIZE,
              "the reload path lies inside a command message");
