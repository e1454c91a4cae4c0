/* recording_services.cpp - the recording platform's stand-ins for the
 * platform services: each records its call and answers as the tests have
 * scripted it. It never calls a callback while holding rec_lock. */
#include "recording_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Takes the oldest item of `q` into *v (callers hold rec_lock); returns 0,
 * or -1 when `q` is empty. */
static int rec_queue_pop(rec_queue *q, int64_t *v)
{
    if (q->len == 0)
        return -1;
    *v = q->items[q->head];
    q->head = (q->head + 1) % REC_QUEUE_MAX;
    q->len--;
    return 0;
}

/* Puts `len` bytes of `p` into the blob of `c`. */
static void rec_blob(rec_call *c, const void *p, size_t len)
{
    memcpy(c->blob, p, len);
    c->blob_len = len;
}

/* Keeps `fmt` in string slot `slot` of `c` and the text it formats in
 * c->text, then records `c`. Returns 0, what the traced stand-ins answer. */
static int rec_record_formatted(rec_call *c, int slot, const char *fmt, va_list ap)
{
    rec_str(c, slot, fmt);
    vsnprintf(c->text, sizeof(c->text), fmt, ap);
    rec_record(c);
    return 0;
}

/* ---- IPC service --------------------------------------------------------- */

int ipc_max_msg_size(int unused)
{
    rec_call c;

    rec_begin(&c, "ipc_max_msg_size");
    c.i[0] = unused;
    c.ret = HMON_MSG_SIZE;
    rec_record(&c);
    return HMON_MSG_SIZE;
}

int ipcInit(const char *name, int flags, int msg_size, int queue_len)
{
    rec_call c;
    int rc;

    pthread_mutex_lock(&rec_lock);
    rc = rec_scripts.ipcinit_result;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "ipcInit");
    rec_str(&c, 0, name);
    c.i[0] = flags;
    c.i[1] = msg_size;
    c.i[2] = queue_len;
    c.ret = rc;
    rec_record(&c);
    return rc;
}

int ipcRegisterCB(int cmd, ipc_callback_t cb, int flags)
{
    rec_call c;
    int refused;
    int rc;

    pthread_mutex_lock(&rec_lock);
    refused = cmd != 0 && cmd == rec_scripts.register_refused;
    rc = refused ? -1 : rec_scripts.register_result;
    if (!refused && !rec_scripts.register_nothing && cmd >= 0 && cmd < REC_MAX_CMDS)
        rec_scripts.callbacks[cmd] = cb;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "ipcRegisterCB");
    c.i[0] = cmd;
    c.i[1] = flags;
    c.ptr = (const void *)cb;
    c.ret = rc;
    rec_record(&c);
    return rc;
}

/* ---- trace facility ------------------------------------------------------ */

int dbgInit(int flags, dbg_module_entry_t *table)
{
    rec_call c;
    int rc;

    pthread_mutex_lock(&rec_lock);
    rec_scripts.table = table;
    rc = rec_scripts.dbginit_result;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "dbgInit");
    c.i[0] = flags;
    c.ptr = table;
    c.ret = rc;
    rec_record(&c);
    return rc;
}

int isDebugLevelChanged(void)
{
    rec_call c;
    int pending;

    pthread_mutex_lock(&rec_lock);
    pending = rec_scripts.level_queue.len > 0 ? 1 : 0;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "isDebugLevelChanged");
    c.ret = pending;
    rec_record(&c);
    return pending;
}

int processDebugLevelChange(int token)
{
    rec_call c;
    int64_t level;

    pthread_mutex_lock(&rec_lock);
    if (rec_queue_pop(&rec_scripts.level_queue, &level) == 0)
        rec_apply_level_locked((int32_t)level);
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "processDebugLevelChange");
    c.i[0] = token;
    rec_record(&c);
    return 0;
}

int log_debug(const char *file, int line, dbg_module_t *mod, int level, const char *fmt, ...)
{
    rec_call c;
    va_list ap;
    int rc;

    rec_begin(&c, "log_debug");
    rec_str(&c, 0, file);
    c.i[0] = line;
    c.ptr = mod;
    c.i[1] = level;
    va_start(ap, fmt);
    rc = rec_record_formatted(&c, 1, fmt, ap);
    va_end(ap);
    return rc;
}

/* ---- RAS-event service --------------------------------------------------- */

int rasevt_init(const char *category, int flags, const char *daemon)
{
    rec_call c;

    rec_begin(&c, "rasevt_init");
    rec_str(&c, 0, category);
    c.i[0] = flags;
    rec_str(&c, 1, daemon);
    rec_record(&c);
    return 0;
}

rasevt_handle_t rasevt_gethndl_internal(void)
{
    rasevt_handle_t h;
    rec_call c;

    memset(&h, 0, sizeof(h));
    pthread_mutex_lock(&rec_lock);
    rec_scripts.handle_serial++;
    memcpy(h.opaque, &rec_scripts.handle_serial, sizeof(rec_scripts.handle_serial));
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "rasevt_gethndl_internal");
    rec_blob(&c, &h, sizeof(h));
    rec_record(&c);
    return h;
}

int rasevt_log2(const char *file, const char *func, int line, const char *origin,
                rasevt_handle_t handle, int arg6, int arg7, uint32_t msg_no,
                const char *fmt, ...)
{
    rec_call c;
    va_list ap;
    int rc;

    rec_begin(&c, "rasevt_log2");
    rec_str(&c, 0, file);
    rec_str(&c, 1, func);
    c.i[0] = line;
    rec_str(&c, 2, origin);
    rec_blob(&c, &handle, sizeof(handle));
    c.i[1] = arg6;
    c.i[2] = arg7;
    c.i[3] = msg_no;
    va_start(ap, fmt);
    rc = rec_record_formatted(&c, 3, fmt, ap);
    va_end(ap);
    return rc;
}

int rasevt_exit(void)
{
    return rec_simple("rasevt_exit");
}

/* ---- HA-manager client --------------------------------------------------- */

uint32_t getHAMStat(void)
{
    rec_call c;
    int64_t word;

    pthread_mutex_lock(&rec_lock);
    if (rec_queue_pop(&rec_scripts.ham_queue, &word) != 0)
        word = rec_scripts.ham_word;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "getHAMStat");
    c.ret = (uint32_t)word;
    rec_record(&c);
    return (uint32_t)word;
}

int ham_hmon_events(const hmon_event *ev)
{
    rec_call c;

    rec_begin(&c, "ham_hmon_events");
    rec_blob(&c, ev, sizeof(hmon_event));
    rec_record(&c);
    return 0;
}

/* ---- library initialisers ------------------------------------------------ */

int ficulibInit(void) { return rec_simple("ficulibInit"); }
int nslibInit(void) { return rec_simple("nslibInit"); }
int esslibInit(void) { return rec_simple("esslibInit"); }
int zonelibInit(void) { return rec_simple("zonelibInit"); }

/* ---- test API: the reset of every file's part ---------------------------- */

void rec_reset(void)
{
    pthread_mutex_lock(&rec_lock);
    rec_log_reset_locked();
    rec_status_clear_locked();
    pthread_mutex_unlock(&rec_lock);
}
