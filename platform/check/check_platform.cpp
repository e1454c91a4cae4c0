/* check_platform.cpp - the platform for hmond-check: trace texts are kept in
 * memory, every other call does nothing and answers as an absent service
 * would. It must never reach a real service or write to a stream itself. */
#include "check_platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char **check_texts;  /* check_count texts, each malloc'd */
static int check_count;
static int check_capacity;

/* Formats `fmt` into a new buffer of the right size, or null. */
static char *check_format(const char *fmt, va_list ap)
{
    va_list again;
    char *text;
    int len;

    va_copy(again, ap);
    len = vsnprintf(NULL, 0, fmt, ap);
    if (len < 0) {
        va_end(again);
        return NULL;
    }
    text = (char *)malloc((size_t)len + 1);
    if (text != NULL)
        vsnprintf(text, (size_t)len + 1, fmt, again);
    va_end(again);
    return text;
}

/* Keeps `text`, or frees it when there is no room for it. */
static void check_keep(char *text)
{
    if (check_count == check_capacity) {
        int grown = check_capacity == 0 ? 16 : check_capacity * 2;
        char **more = (char **)realloc(check_texts, (size_t)grown * sizeof(*more));

        if (more == NULL) {
            free(text);
            return;
        }
        check_texts = more;
        check_capacity = grown;
    }
    check_texts[check_count++] = text;
}

int check_trace_count(void)
{
    return check_count;
}

const char *check_trace_text(int index)
{
    if (index < 0 || index >= check_count)
        return NULL;
    return check_texts[index];
}

void check_trace_clear(void)
{
    int i;

    for (i = 0; i < check_count; i++)
        free(check_texts[i]);
    free(check_texts);
    check_texts = NULL;
    check_count = 0;
    check_capacity = 0;
}

/* ---- trace facility ---------------------------------------------------- */

int dbgInit(int flags, dbg_module_entry_t *table)
{
    (void)flags;
    for (; table != NULL && table->module != NULL; table++)
        table->module->level = CHECK_TRACE_LEVEL;
    return 0;
}

int isDebugLevelChanged(void)
{
    return 0; /* levels never change while the tool runs */
}

int processDebugLevelChange(int token)
{
    (void)token;
    return 0;
}

int log_debug(const char *file, int line, dbg_module_t *mod, int level, const char *fmt, ...)
{
    va_list ap;
    char *text;

    (void)file;
    (void)line;
    (void)mod;
    (void)level;
    va_start(ap, fmt);
    text = check_format(fmt, ap);
    va_end(ap);
    if (text != NULL)
        check_keep(text);
    return 0;
}

/* ---- services the tool never uses ---------------------------------------- */

int ipc_max_msg_size(int unused)
{
    (void)unused;
    return HMON_MSG_SIZE;
}

int ipcInit(const char *name, int flags, int msg_size, int queue_len)
{
    (void)name;
    (void)flags;
    (void)msg_size;
    (void)queue_len;
    return -1; /* no endpoint is ever opened */
}

int ipcRegisterCB(int cmd, ipc_callback_t cb, int flags)
{
    (void)cmd;
    (void)cb;
    (void)flags;
    return -1;
}

int rasevt_init(const char *category, int flags, const char *daemon)
{
    (void)category;
    (void)flags;
    (void)daemon;
    return 0;
}

rasevt_handle_t rasevt_gethndl_internal(void)
{
    rasevt_handle_t h;

    memset(&h, 0, sizeof(h));
    return h;
}

int rasevt_log2(const char *file, const char *func, int line, const char *origin,
                rasevt_handle_t handle, int arg6, int arg7, uint32_t msg_no, const char *fmt, ...)
{
    (void)file;
    (void)func;
    (void)line;
    (void)origin;
    (void)handle;
    (void)arg6;
    (void)arg7;
    (void)msg_no;
    (void)fmt;
    return 0;
}

int rasevt_exit(void)
{
    return 0;
}

uint32_t getHAMStat(void)
{
    return HAM_STAT_ACTIVE; /* were a pass ever begun, it would stop at once */
}

int ham_hmon_events(const hmon_event *ev)
{
    (void)ev;
    return -1;
}

int statsvc_publish(const hmon_status_snapshot *snap)
{
    (void)snap;
    return -1; /* the tool shows no daemon's status */
}

int svcmgr_ready(void)
{
    return 0; /* the tool is no service */
}

int ficulibInit(void)
{
    return 0;
}

int nslibInit(void)
{
    return 0;
}

int esslibInit(void)
{
    return 0;
}

int zonelibInit(void)
{
    return 0;
}
