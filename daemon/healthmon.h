/* healthmon.h - the health-monitor daemon's records, globals and operations:
 * the monitor state, the scan list, the HA event, the loader, the runner,
 * the command callbacks and the poll loop. Must stay includable from C. */
#ifndef HMON_HEALTHMON_H
#define HMON_HEALTHMON_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HMON_NAME_LEN          80 /* device and method fields, NUL included */
#define HMON_TEST_RETRIES      4  /* further runs a failing test gets per pass */

#define HMON_SEV_CRITICAL      1
#define HMON_SEV_MAJOR         2
#define HMON_SEV_MINOR         3

#define HMON_EVT_TEST_STATUS   1  /* a test's status changed */
#define HMON_EVT_RESTART       2  /* the daemon has (re)started */

#define HMON_CMD_BEGIN_SCAN      1
#define HMON_CMD_STOP_SCAN       2
#define HMON_CMD_REPARSE_CONFIG  3

#define HMON_RAS_CONFIG_ERROR  0x2F0001u

#define HMON_MSG_PATH_OFFSET   88 /* reload path field within a command message */
#define HMON_MSG_PATH_LEN      80

/* One test's description and state; travels to the runner and, inside an
 * hmon_event, to the HA manager. 172 bytes. */
typedef struct hmon_test_record {
    char    device[HMON_NAME_LEN];
    char    method[HMON_NAME_LEN];
    int32_t status;   /* 0 pass, -1 fail */
    int32_t severity; /* HMON_SEV_* */
    int32_t retries;  /* HMON_TEST_RETRIES */
} hmon_test_record;

/* One configured test in the scan list. */
typedef struct hmon_test_entry {
    struct hmon_test_entry *prev; /* toward the head; null for the head */
    struct hmon_test_entry *next; /* toward the tail; null for the tail */
    uint32_t count;               /* entries in the list; anchor only */
    hmon_test_record rec;
} hmon_test_entry;

/* The record handed to the HA manager, 176 bytes, CP byte order. */
typedef struct hmon_event {
    int32_t type; /* HMON_EVT_* */
    hmon_test_record rec;
} hmon_event;

#ifdef __cplusplus
}
#endif

#endif /* HMON_HEALTHMON_H */
