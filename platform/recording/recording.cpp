/* recording.cpp - a platform that records every call for the daemon's tests
 * instead of talking to real services. It never calls a callback or the
 * test's hook while holding rec_lock, so callbacks may call back into it. */
#include "recording.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define REC_QUEUE_MAX  256 /* queued HA words and level changes */

// First-in, first-out ring: head is the index of the oldest item and len the number waiting. An
// all-zero struct is therefore an empty queue, which is what rec_reset relies on.
typedef struct rec_queue {
    int64_t items[REC_QUEUE_MAX];
    int head;
    int len;
} rec_queue;

// Used entries sit at the front of rec_names without gaps; an empty name marks the first free one.
typedef struct rec_name_count {
    char name[REC_NAME_LEN];
    int  count;
} rec_name_count;

#define REC_MAX_NAMES 32 /* distinct platform calls, with room to spare */

static pthread_mutex_t rec_lock = PTHREAD_MUTEX_INITIALIZER;
static rec_call *rec_log;       /* REC_LOG_MAX slots, allocated on first use */
static int rec_log_len;
static int rec_total;
static rec_name_count rec_names[REC_MAX_NAMES];
static rec_queue rec_ham_queue;
static uint32_t rec_ham_word;
static rec_queue rec_level_queue;
static int rec_ipcinit_result;
static int rec_register_result;
static int rec_register_nothing;
static ipc_callback_t rec_callbacks[REC_MAX_CMDS];
static dbg_module_entry_t *rec_table;
static void (*rec_hook)(const rec_call *call);
static uint32_t rec_handle_serial;

/* ---- queues and log (callers hold rec_lock) ------------------------------ */

static void rec_queue_push(rec_queue *q, int64_t v)
{
    // A full queue drops the new value without a sign to the caller; the 256 values already
    // waiting keep their order.
    if (q->len == REC_QUEUE_MAX)
        return;
    // The write position wraps round the end: with head 250 and len 10 the new item goes to (250 +
    // 10) % 256 = 4.
    q->items[(q->head + q->len) % REC_QUEUE_MAX] = v;
    q->len++;
}

// Leaves *v unwritten when the queue is empty, so callers must test the result before using the
// value.
static int rec_queue_pop(rec_queue *q, int64_t *v)
{
    if (q->len == 0)
        return -1;
    *v = q->items[q->head];
    q->head = (q->head + 1) % REC_QUEUE_MAX;
    q->len--;
    return 0;
}

static void rec_count_name(const char *name)
{
    int i;

    // The scan stops at the first free entry, which is then the place for a new name. rec_begin
    // has already cut the name to the same 31 characters, so a long name still matches its own
    // entry.
    for (i = 0; i < REC_MAX_NAMES && rec_names[i].name[0] != '\0'; i++) {
        if (strcmp(rec_names[i].name, name) == 0) {
            rec_names[i].count++;
            return;
        }
    }
    // Once all 32 entries are taken, a further name gets no counter of its own, though rec_record
    // still adds the call to rec_total.
    if (i < REC_MAX_NAMES) {
        snprintf(rec_names[i].name, sizeof(rec_names[i].name), "%s", name);
        rec_names[i].count = 1;
    }
}

static void rec_clear_log_locked(void)
{
    // Resetting the length is enough to empty the log: the buffer stays allocated and later calls
    // overwrite its slots.
    rec_log_len = 0;
    rec_total = 0;
    memset(rec_names, 0, sizeof(rec_names));
}

/* Logs `c` and calls the hook. Takes rec_lock itself. */
static void rec_record(const rec_call *c)
{
    void (*hook)(const rec_call *);

    pthread_mutex_lock(&rec_lock);
    if (rec_log == NULL)
        rec_log = (rec_call *)calloc(REC_LOG_MAX, sizeof(rec_call));
    // A full log, or a failed allocation, loses only the stored copy. The counting below still
    // happens, so rec_count can report more calls than rec_get can reach.
    if (rec_log != NULL && rec_log_len < REC_LOG_MAX)
        rec_log[rec_log_len++] = *c;
    rec_total++;
    rec_count_name(c->name);
    // The pointer is copied while locked and called after the unlock, so a hook may use the test
    // API or make platform calls without deadlock. A platform call made from the hook is recorded
    // too and runs the hook again, so such a hook must limit its own recursion.
    hook = rec_hook;
    pthread_mutex_unlock(&rec_lock);
    if (hook != NULL)
        hook(c);
}

static void rec_begin(rec_call *c, const char *name)
{
    // Zeroing the whole record gives unused argument slots a known value, and callers then fill in
    // just the fields their call has.
    memset(c, 0, sizeof(*c));
    snprintf(c->name, sizeof(c->name), "%s", name);
}

// Stores a copy cut to 95 characters plus the terminator, so the record doesn't depend on the
// caller's string staying alive. The trace searches compare against this cut copy.
static void rec_str(rec_call *c, int slot, const char *s)
{
    snprintf(c->s[slot], REC_STR_LEN, "%s", s != NULL ? s : "(null)");
}

static void rec_simple(const char *name)
{
    rec_call c;

    rec_begin(&c, name);
    rec_record(&c);
}

/* ---- test API ----------------------------------------------------------- */

void rec_reset(void)
{
    // One lock section covers the whole reset, so another thread can't see a cleared log beside
    // old scripts. A hook that rec_record has already picked up in another thread can still run
    // after this returns.
    pthread_mutex_lock(&rec_lock);
    rec_clear_log_locked();
    memset(&rec_ham_queue, 0, sizeof(rec_ham_queue));
    memset(&rec_level_queue, 0, sizeof(rec_level_queue));
    rec_ham_word = 0;
    rec_ipcinit_result = 0;
    rec_register_result = 0;
    rec_register_nothing = 0;
    memset(rec_callbacks, 0, sizeof(rec_callbacks));
    rec_table = NULL;
    rec_hook = NULL;
    rec_handle_serial = 0;
    pthread_mutex_unlock(&rec_lock);
}

void rec_clear_log(void)
{
    pthread_mutex_lock(&rec_lock);
    rec_clear_log_locked();
    pthread_mutex_unlock(&rec_lock);
}

int rec_count(const char *name)
{
    int n = 0;
    int i;

    pthread_mutex_lock(&rec_lock);
    if (name == NULL)
        n = rec_total;
    // Counts come from the per-name table and not the log, which is why they go on past
    // REC_LOG_MAX. A name that was never recorded leaves n at 0.
    for (i = 0; name != NULL && i < REC_MAX_NAMES; i++) {
        if (strcmp(rec_names[i].name, name) == 0)
            n = rec_names[i].count;
    }
    pthread_mutex_unlock(&rec_lock);
    return n;
}

int rec_get(int index, rec_call *out)
{
    int rc = -1;

    pthread_mutex_lock(&rec_lock);
    if (index >= 0 && index < rec_log_len) {
        *out = rec_log[index];
        rc = 0;
    }
    pthread_mutex_unlock(&rec_lock);
    return rc;
}

int rec_calls(rec_call *out, int max)
{
    int n;

    pthread_mutex_lock(&rec_lock);
    // With 3 calls logged, max 10 gives 3 and max 2 gives 2. A negative max copies nothing and is
    // returned as 0. Skipping the copy for n = 0 also keeps memcpy away from a log not yet
    // allocated.
    n = rec_log_len < max ? rec_log_len : max;
    if (n > 0)
        memcpy(out, rec_log, (size_t)n * sizeof(rec_call));
    pthread_mutex_unlock(&rec_lock);
    return n < 0 ? 0 : n;
}

int rec_find(const char *name, int from)
{
    int found = -1;
    int i;

    pthread_mutex_lock(&rec_lock);
    // A negative start counts as 0. To walk through all matches, a test passes the previous result
    // plus 1.
    for (i = from < 0 ? 0 : from; i < rec_log_len; i++) {
        if (strcmp(rec_log[i].name, name) == 0) {
            found = i;
            break;
        }
    }
    pthread_mutex_unlock(&rec_lock);
    return found;
}

int rec_find_trace(const char *fmt, int from)
{
    int found = -1;
    int i;

    pthread_mutex_lock(&rec_lock);
    for (i = from < 0 ? 0 : from; i < rec_log_len; i++) {
        // Slot 1 of a log_debug record holds the raw format, not the formatted line, so a match
        // doesn't depend on the argument values.
        if (strcmp(rec_log[i].name, "log_debug") == 0 && strcmp(rec_log[i].s[1], fmt) == 0) {
            found = i;
            break;
        }
    }
    pthread_mutex_unlock(&rec_lock);
    return found;
}

int rec_count_trace(const char *fmt)
{
    int n = 0;
    int i;

    pthread_mutex_lock(&rec_lock);
    for (i = 0; i < rec_log_len; i++) {
        if (strcmp(rec_log[i].name, "log_debug") == 0 && strcmp(rec_log[i].s[1], fmt) == 0)
            n++;
    }
    pthread_mutex_unlock(&rec_lock);
    return n;
}

void rec_ham_push(uint32_t word)
{
    pthread_mutex_lock(&rec_lock);
    rec_queue_push(&rec_ham_queue, word);
    pthread_mutex_unlock(&rec_lock);
}

void rec_ham_default(uint32_t word)
{
    pthread_mutex_lock(&rec_lock);
    rec_ham_word = word;
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_ipcinit_result(int result)
{
    pthread_mutex_lock(&rec_lock);
    rec_ipcinit_result = result;
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_register_result(int result, int register_nothing)
{
    pthread_mutex_lock(&rec_lock);
    rec_register_result = result;
    rec_register_nothing = register_nothing;
    pthread_mutex_unlock(&rec_lock);
}

int rec_deliver(int cmd, uint32_t arg, uint32_t unused, const void *msg, size_t len,
                int32_t *result)
{
    unsigned char buf[HMON_MSG_SIZE];
    ipc_callback_t cb = NULL;

    pthread_mutex_lock(&rec_lock);
    if (cmd >= 0 && cmd < REC_MAX_CMDS)
        cb = rec_callbacks[cmd];
    // The lock must be released before the callback runs: platform calls made by the callback take
    // rec_lock themselves.
    pthread_mutex_unlock(&rec_lock);
    if (cb == NULL)
        return -1;
    // The callback gets this zero-padded local copy, so its message pointer is valid only until it
    // returns. A len above HMON_MSG_SIZE is cut to that size.
    memset(buf, 0, sizeof(buf));
    if (msg != NULL)
        memcpy(buf, msg, len < sizeof(buf) ? len : sizeof(buf));
    *result = cb(arg, unused, msg != NULL ? buf : NULL);
    return 0;
}

int rec_deliver_reload(uint32_t arg, const char *path, int32_t *result)
{
    unsigned char msg[HMON_MSG_SIZE];

    memset(msg, 0, sizeof(msg));
    // A path too long for the field is cut and still terminated, so it can't run into the bytes
    // after it.
    snprintf((char *)msg + HMON_MSG_PATH_OFFSET, HMON_MSG_PATH_LEN, "%s", path);
    return rec_deliver(HMON_CMD_REPARSE_CONFIG, arg, 0, msg, sizeof(msg), result);
}

/* Writes `level` into every module of the table (callers hold rec_lock). */
static void rec_apply_level(int32_t level)
{
    dbg_module_entry_t *row;

    // The table ends at the first row with a null module, and a null table means there is nothing
    // to do. The relaxed atomic store keeps each level whole for concurrent atomic readers but
    // orders no other memory.
    for (row = rec_table; row != NULL && row->module != NULL; row++)
        __atomic_store_n(&row->module->level, level, __ATOMIC_RELAXED);
}

void rec_queue_level(int32_t level)
{
    pthread_mutex_lock(&rec_lock);
    rec_queue_push(&rec_level_queue, level);
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_level(int32_t level)
{
    pthread_mutex_lock(&rec_lock);
    rec_apply_level(level);
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_hook(void (*hook)(const rec_call *call))
{
    pthread_mutex_lock(&rec_lock);
    rec_hook = hook;
    pthread_mutex_unlock(&rec_lock);
}

dbg_module_entry_t *rec_trace_table(void)
{
    dbg_module_entry_t *t;

    pthread_mutex_lock(&rec_lock);
    t = rec_table;
    pthread_mutex_unlock(&rec_lock);
    return t;
}

/* ---- IPC service -------------------------------------------------------- */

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

    // The result is fetched before the record is built so that the log and the caller get the same
    // value, even if a test changes the script in between.
    pthread_mutex_lock(&rec_lock);
    rc = rec_ipcinit_result;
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
    int rc;

    pthread_mutex_lock(&rec_lock);
    rc = rec_register_result;
    // Storing the callback depends on register_nothing and the command range, not on the result: a
    // scripted failure code alone still registers it. A null cb empties the slot, after which
    // rec_deliver returns -1.
    if (!rec_register_nothing && cmd >= 0 && cmd < REC_MAX_CMDS)
        rec_callbacks[cmd] = cb;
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

    pthread_mutex_lock(&rec_lock);
    // Keeps the caller's pointer, not a copy, so the table must outlive later level changes. It is
    // stored before the call is recorded, so the hook already sees it through rec_trace_table.
    rec_table = table;
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "dbgInit");
    c.i[0] = flags;
    c.ptr = table;
    rec_record(&c);
    return 0;
}

int isDebugLevelChanged(void)
{
    rec_call c;
    int pending;

    pthread_mutex_lock(&rec_lock);
    // Looks without removing: the answer stays 1 until processDebugLevelChange has taken the last
    // queued level.
    pending = rec_level_queue.len > 0 ? 1 : 0;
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
    // Takes one level per call; with nothing queued the modules keep their levels and the call is
    // still recorded.
    if (rec_queue_pop(&rec_level_queue, &level) == 0)
        rec_apply_level((int32_t)level);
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

    rec_begin(&c, "log_debug");
    rec_str(&c, 0, file);
    c.i[0] = line;
    c.ptr = mod;
    c.i[1] = level;
    rec_str(&c, 1, fmt);
    va_start(ap, fmt);
    vsnprintf(c.text, sizeof(c.text), fmt, ap);
    va_end(ap);
    rec_record(&c);
    return 0;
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
    // Counting up before the copy makes the first handle after a reset carry 1. The serial fills
    // the first four bytes and the rest stay zero, so a test can match a handle here with the one
    // given to rasevt_log2.
    rec_handle_serial++;
    memcpy(h.opaque, &rec_handle_serial, sizeof(rec_handle_serial));
    pthread_mutex_unlock(&rec_lock);
    rec_begin(&c, "rasevt_gethndl_internal");
    memcpy(c.blob, &h, sizeof(h));
    c.blob_len = sizeof(h);
    rec_record(&c);
    return h;
}

int rasevt_log2(const char *file, const char *func, int line, const char *origin,
                rasevt_handle_t handle, int arg6, int arg7, uint32_t msg_no,
                const char *fmt, ...)
{
    rec_call c;
    va_list ap;

    rec_begin(&c, "rasevt_log2");
    rec_str(&c, 0, file);
    rec_str(&c, 1, func);
    c.i[0] = line;
    rec_str(&c, 2, origin);
    memcpy(c.blob, &handle, sizeof(handle));
    c.blob_len = sizeof(handle);
    c.i[1] = arg6;
    c.i[2] = arg7;
    c.i[3] = msg_no;
    rec_str(&c, 3, fmt);
    va_start(ap, fmt);
    vsnprintf(c.text, sizeof(c.text), fmt, ap);
    va_end(ap);
    rec_record(&c);
    return 0;
}

int rasevt_exit(void)
{
    rec_simple("rasevt_exit");
    return 0;
}

/* ---- HA-manager client ---------------------------------------------------- */

uint32_t getHAMStat(void)
{
    rec_call c;
    int64_t word;

    pthread_mutex_lock(&rec_lock);
    // Queued words come first and the default repeats after them: with 5 pushed and a default of
    // 7, three calls return 5, 7, 7.
    if (rec_queue_pop(&rec_ham_queue, &word) != 0)
        word = rec_ham_word;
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
    // Copies the event by value, so the caller may reuse its buffer; ev must not be null.
    memcpy(c.blob, ev, sizeof(hmon_event));
    c.blob_len = sizeof(hmon_event);
    rec_record(&c);
    return 0;
}

/* ---- library initialisers ------------------------------------------------ */

int ficulibInit(void)
{
    rec_simple("ficulibInit");
    return 0;
}

int nslibInit(void)
{
    rec_simple("nslibInit");
    return 0;
}

int esslibInit(void)
{
    rec_simple("esslibInit");
    return 0;
}

int zonelibInit(void)
{
    rec_simple("zonelibInit");
    return 0;
}
