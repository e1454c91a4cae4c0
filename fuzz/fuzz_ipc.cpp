/* fuzz_ipc.cpp - fuzz target of the command handling: the input is one raw
 * packet (header and message, any length) sent to the host platform's hmond
 * endpoint, behind which the daemon's three callbacks are registered. Every
 * packet with a header must be answered, and the scan list must stay whole.
 * Reload paths are confined to the scratch directory: the target never lets
 * the daemon open a file of the machine outside it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "fuzz_support.h"
#include "healthmon.h"
#include "host_client.h"
#include "host_wire.h"

#define IPC_PATH_MAX    256
#define IPC_ERR_LEN     256
#define IPC_PATH_FIELD  (HOSTPLAT_IPC_HDR_SIZE + HMON_MSG_PATH_OFFSET)
#define IPC_SEND_MAX    (2 * HOSTPLAT_IPC_PACKET_MAX) /* longer inputs add nothing */

static char ipc_sock[IPC_PATH_MAX];

/* Files a reload may name: a good configuration, an empty one, one that only
 * sets the intervals, and a directory. Any other name is missing. */
static void ipc_make_files(void)
{
    static const char good[] =
        "[general]\npolltime = 1\ndelay = 1\n"
        "[t1]\nMethod = /bin/true\nDevice = d1\nSeverity = minor\n"
        "[t2]\nMethod = /bin/false -x\nDevice = d2\n";
    static const char general[] = "[general]\npolltime = 7\ndelay = 3\n";
    char path[IPC_PATH_MAX];

    fuzz_scratch_path("good.cfg", path, sizeof(path));
    fuzz_write_file(path, (const uint8_t *)good, sizeof(good) - 1);
    fuzz_scratch_path("empty.cfg", path, sizeof(path));
    fuzz_write_file(path, (const uint8_t *)"", 0);
    fuzz_scratch_path("general.cfg", path, sizeof(path));
    fuzz_write_file(path, (const uint8_t *)general, sizeof(general) - 1);
    fuzz_scratch_path("dir", path, sizeof(path));
    mkdir(path, 0700);
}

/* At exit, before the scratch directory is removed: the platform's threads
 * are done with it, since a daemon whose run directory goes away ends. */
static void ipc_teardown(void)
{
    hostplat_status_flush();
    hostplat_ipc_shutdown();
}

static void ipc_setup(void)
{
    if (ipc_sock[0] != '\0')
        return;
    setenv(HOSTPLAT_RUN_DIR_ENV, fuzz_scratch_dir(), 1);
    ipc_make_files();
    if (ipcInit("hmond", 0, ipc_max_msg_size(0), 64) != 0)
        fuzz_fail(__FILE__, __LINE__, "the endpoint did not open");
    atexit(ipc_teardown); /* runs before the scratch directory's removal */
    ipcRegisterCB(HMON_CMD_BEGIN_SCAN, hmon_begin_scan, 0);
    ipcRegisterCB(HMON_CMD_STOP_SCAN, hmon_stop_scan, 0);
    ipcRegisterCB(HMON_CMD_REPARSE_CONFIG, hmon_reparse_config, 0);
    dbgInit(0, hmon_trace_modules);
    fuzz_scratch_path(HOSTPLAT_HMOND_SOCK, ipc_sock, sizeof(ipc_sock));
}

/* A terminated reload path becomes a name inside the scratch directory
 * ("/" turned into "_"); an unterminated field is left as it is, since the
 * daemon must refuse it without opening anything. */
static void ipc_confine_path(uint8_t *packet, size_t len)
{
    char name[HMON_MSG_PATH_LEN];
    char field[HMON_MSG_PATH_LEN];
    const char *dir = fuzz_scratch_dir();
    size_t avail = len > IPC_PATH_FIELD ? len - IPC_PATH_FIELD : 0;

    if (avail > HMON_MSG_PATH_LEN)
        avail = HMON_MSG_PATH_LEN;
    /* The endpoint zero-fills a short message, so a cut field ends there. */
    memset(field, 0, sizeof(field));
    memcpy(field, packet + IPC_PATH_FIELD, avail);
    if (avail == 0 || memchr(field, '\0', sizeof(field)) == NULL)
        return;
    memcpy(name, field, sizeof(name));
    for (char *p = name; *p != '\0'; p++) {
        if (*p == '/')
            *p = '_';
    }
    memset(field, 0, sizeof(field));
    /* A name that does not fit whole becomes the empty path, never a cut
     * one, which could name a directory above the scratch one. */
    if ((size_t)snprintf(field, sizeof(field), "%s/%s", dir, name) >= avail)
        memset(field, 0, sizeof(field));
    memcpy(packet + IPC_PATH_FIELD, field, avail);
}

/* The scan list is whole: the walk and the count agree. */
static void ipc_check_list(void)
{
    uint32_t walked = 0;

    for (const hmon_test_entry *e = scanlist.next; e != NULL; e = e->next) {
        FUZZ_CHECK(walked < scanlist.count);
        walked++;
    }
    FUZZ_CHECK(walked == scanlist.count);
}

/* The daemon's state just before a packet goes out. */
struct ipc_before {
    int32_t scanning;
    uint32_t count;
};

/* Tests in each file a reload may load; any other name loads nothing. */
static uint32_t ipc_tests_in(const char *path)
{
    const char *base = strrchr(path, '/');

    return base != NULL && strcmp(base + 1, "good.cfg") == 0 ? 2 : 0;
}

/* A reload answers 0 exactly when its first word is not zero, its path is
 * terminated and names a regular file; it then holds that file's tests and
 * gives monitoring back. A refused reload changes nothing; a failed one
 * leaves monitoring off and the list empty. */
static void ipc_check_reload(const uint8_t *packet, size_t len, const ipc_before *was,
                             int32_t answer)
{
    char field[HMON_MSG_PATH_LEN];
    size_t avail = len > IPC_PATH_FIELD ? len - IPC_PATH_FIELD : 0;
    uint32_t arg;
    struct stat st;

    memcpy(&arg, packet + HOSTPLAT_IPC_ARG_OFFSET, sizeof(arg));
    memset(field, 0, sizeof(field));
    memcpy(field, packet + IPC_PATH_FIELD, avail < sizeof(field) ? avail : sizeof(field));
    if (arg == 0 || memchr(field, '\0', sizeof(field)) == NULL) {
        FUZZ_CHECK(answer == -1);
        FUZZ_CHECK(hmon_scanning == was->scanning && scanlist.count == was->count);
        return;
    }
    if (stat(field, &st) == 0 && S_ISREG(st.st_mode)) {
        FUZZ_CHECK(answer == 0);
        FUZZ_CHECK(hmon_scanning == was->scanning);
        FUZZ_CHECK(scanlist.count == ipc_tests_in(field));
        return;
    }
    FUZZ_CHECK(answer == -1);
    FUZZ_CHECK(hmon_scanning == 0 && scanlist.count == 0);
}

/* Whether a trace-level packet names no module (every one) or one of the
 * daemon's: its name ends at its NUL, the packet's end or the field's. */
static int ipc_trace_module_known(const uint8_t *packet, size_t len)
{
    char module[HOSTPLAT_TRACE_MOD_LEN];
    size_t avail = len - HOSTPLAT_IPC_HDR_SIZE;

    snprintf(module, sizeof(module), "%.*s", (int)avail,
             (const char *)packet + HOSTPLAT_IPC_HDR_SIZE);
    if (module[0] == '\0')
        return 1;
    for (int i = 0; hmon_trace_modules[i].module != NULL; i++) {
        if (strcmp(hmon_trace_modules[i].name, module) == 0)
            return 1;
    }
    return 0;
}

/* What the daemon must answer to a packet it got whole. */
static void ipc_check_answer(const uint8_t *packet, size_t len, uint32_t cmd,
                             const ipc_before *was, int32_t answer)
{
    switch (cmd) {
    case HMON_CMD_BEGIN_SCAN:
    case HMON_CMD_STOP_SCAN:
        FUZZ_CHECK(answer == 0);
        FUZZ_CHECK(hmon_scanning == (cmd == HMON_CMD_BEGIN_SCAN ? 1 : 0));
        break;
    case HMON_CMD_REPARSE_CONFIG:
        ipc_check_reload(packet, len, was, answer);
        break;
    case HOSTPLAT_CMD_TRACE_LEVEL:
        FUZZ_CHECK(answer == (ipc_trace_module_known(packet, len) ? 0 : -1));
        break;
    default:
        FUZZ_CHECK(answer == -1);
        break;
    }
}

/* Puts the trace level back to 0, so that a fuzzed level does not make the
 * following inputs write every trace line. */
static void ipc_quiet(void)
{
    char module[HOSTPLAT_TRACE_MOD_LEN];
    char err[IPC_ERR_LEN];
    int32_t answer;

    memset(module, 0, sizeof(module));
    if (hostplat_ipc_request(ipc_sock, HOSTPLAT_CMD_TRACE_LEVEL, 0, module,
                             sizeof(module), &answer, err, sizeof(err)) != 0)
        fuzz_fail(__FILE__, __LINE__, err);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t packet[IPC_SEND_MAX];
    char err[IPC_ERR_LEN];
    int32_t answer = 0;
    uint32_t cmd = 0;
    size_t len = size < sizeof(packet) ? size : sizeof(packet);
    int rc;

    ipc_setup();
    if (len == 0)
        return 0; /* an empty packet is no request: nothing to answer */
    memcpy(packet, data, len);
    if (len >= HOSTPLAT_IPC_CMD_OFFSET + sizeof(cmd))
        memcpy(&cmd, packet + HOSTPLAT_IPC_CMD_OFFSET, sizeof(cmd));
    if (cmd == HMON_CMD_REPARSE_CONFIG)
        ipc_confine_path(packet, len);
    ipc_before was = {hmon_scanning, scanlist.count};
    rc = hostplat_ipc_request_raw(ipc_sock, packet, len, &answer, err, sizeof(err));
    FUZZ_CHECK(rc == 0); /* every packet gets an answer, even a refusal */
    if (len < HOSTPLAT_IPC_HDR_SIZE || len > HOSTPLAT_IPC_PACKET_MAX)
        FUZZ_CHECK(answer == -1);
    else
        ipc_check_answer(packet, len, cmd, &was, answer);
    ipc_check_list();
    if (cmd == HOSTPLAT_CMD_TRACE_LEVEL)
        ipc_quiet();
    /* A loaded delay would make the next reload sleep; the interval itself
     * is the loader's business, checked by the configuration target. */
    hmon_delay = 0;
    return 0;
}
