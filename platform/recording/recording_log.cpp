/* recording_log.cpp - the recording platform's call log and its test API:
 * every platform call lands in the log with its arguments, in call order,
 * and the tests read it and script the stand-ins from here. It never calls
 * a callback or the test's hook while holding rec_lock. */
#include "recording_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Keeps the call log, the per-name counters and the scripted answers behind one mutex, rec_lock,
// which it defines together with rec_scripts. A call is recorded by rec_begin, then rec_str and
// direct field writes, then rec_record, which must be entered without the lock because it takes it
// and then runs the hook unlocked. Functions ending in _locked expect the caller to hold the lock
// already. The test API reads the log by index or name, fills rec_scripts, and passes messages to
// the callbacks stored there.
typedef struct rec_name_count {
    char name[REC_NAME_LEN];
    int  count;
} rec_name_count;

#define REC_MAX_NAMES 32 /* distinct platform calls, with room to spare */

pthread_mutex_t rec_lock = PTHREAD_MUTEX_INITIALIZER;
rec_script rec_scripts;
static rec_call *rec_log;       /* REC_LOG_MAX slots, allocated on first use */
static int rec_log_len;
static int rec_total;
static rec_name_count rec_names[REC_MAX_NAMES];
static void (*rec_hook)(const rec_call *call);

/* ---- queues, levels and log (callers hold rec_lock) ---------------------- */

static void rec_queue_push_locked(rec_queue *q, int64_t v)
{
    // When 256 values are waiting the new one is dropped silently, so a test that queues more
    // loses the latest ones, not the oldest.
    if (q->len == REC_QUEUE_MAX)
        return;
    // head + len is the first free place, taken modulo the size: head 255 with len 1 writes to
    // index 0.
    q->items[(q->head + q->len) % REC_QUEUE_MAX] = v;
    q->len++;
}

void rec_apply_level_locked(int32_t level)
{
    dbg_module_entry_t *row;

    // Relies on a closing row whose module is null. Before a table is set the pointer is null and
    // the loop does nothing.
    for (row = rec_scripts.table; row != NULL && row->module != NULL; row++)
        __atomic_store_n(&row->module->level, level, __ATOMIC_RELAXED);
}

static void rec_count_name(const char *name)
{
    int i;

    // Entries fill from the front, so the first empty name ends the search and is where a new name
    // goes.
    for (i = 0; i < REC_MAX_NAMES && rec_names[i].name[0] != '\0'; i++) {
        if (strcmp(rec_names[i].name, name) == 0) {
            rec_names[i].count++;
            return;
        }
    }
    // If the table is full, the call counts in rec_total but not under its name.
    if (i < REC_MAX_NAMES) {
        snprintf(rec_names[i].name, sizeof(rec_names[i].name), "%s", name);
        rec_names[i].count = 1;
    }
}

static void rec_clear_log_locked(void)
{
    rec_log_len = 0;
    rec_total = 0;
    memset(rec_names, 0, sizeof(rec_names));
}

/* Logs `c` and calls the hook. Takes rec_lock itself. */
void rec_record(const rec_call *c)
{
    void (*hook)(const rec_call *);

    pthread_mutex_lock(&rec_lock);
    // Allocation is tried again on each call while rec_log is null, so one failure costs stored
    // copies but never stops the counting or the hook.
    if (rec_log == NULL)
        rec_log = (rec_call *)calloc(REC_LOG_MAX, sizeof(rec_call));
    if (rec_log != NULL && rec_log_len < REC_LOG_MAX)
        rec_log[rec_log_len++] = *c;
    rec_total++;
    rec_count_name(c->name);
    // Taken under the lock, used after it: the hook can then call rec_get or rec_set_hook without
    // deadlock. It receives the caller's record, not the log slot, so it works even when the log
    // is full.
    hook = rec_hook;
    pthread_mutex_unlock(&rec_lock);
    if (hook != NULL)
        hook(c);
}

void rec_begin(rec_call *c, const char *name)
{
    // Clears what the stack left in the record, so slots a call doesn't use read as zero or empty.
    memset(c, 0, sizeof(*c));
    snprintf(c->name, sizeof(c->name), "%s", name);
}

void rec_str(rec_call *c, int slot, const char *s)
{
    snprintf(c->s[slot], REC_STR_LEN, "%s", s != NULL ? s : "(null)");
}

int rec_simple(const char *name)
{
    rec_call c;

    rec_begin(&c, name);
    rec_record(&c);
    return 0;
}

/* ---- test API: the log --------------------------------------------------- */

void rec_log_reset_locked(void)
{
    // Takes no lock itself, so the caller can join this with other resets in one lock section. The
    // log buffer is kept for reuse.
    rec_clear_log_locked();
    // Zeroing the struct does several jobs at once: it empties both queues, drops the callbacks
    // and the table pointer, and sets the scripted results back to 0.
    memset(&rec_scripts, 0, sizeof(rec_scripts));
    rec_hook = NULL;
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
    // A null name skips the loop and keeps the total. Otherwise the result is the name's own
    // counter, or 0 if it has none.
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
    // A negative max makes n negative, which skips the copy and is returned as 0. out needs room
    // for max records.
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
    // Indexes stay valid until the log is cleared, because new calls are added at the end; passing
    // a result plus 1 continues the search.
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

void rec_set_hook(void (*hook)(const rec_call *call))
{
    pthread_mutex_lock(&rec_lock);
    // A thread already past the unlock in rec_record may still call the previous hook, so what
    // that hook uses must not be torn down at once.
    rec_hook = hook;
    pthread_mutex_unlock(&rec_lock);
}


/* ---- test API: the scripts ----------------------------------------------- */

void rec_ham_push(uint32_t word)
{
    pthread_mutex_lock(&rec_lock);
    rec_queue_push_locked(&rec_scripts.ham_queue, word);
    pthread_mutex_unlock(&rec_lock);
}

void rec_ham_default(uint32_t word)
{
    pthread_mutex_lock(&rec_lock);
    rec_scripts.ham_word = word;
    pthread_mutex_unlock(&rec_lock);
}

/* Sets one scripted answer under rec_lock. */
static void rec_script_set(int *answer, int value)
{
    pthread_mutex_lock(&rec_lock);
    *answer = value;
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_ipcinit_result(int result)
{
    rec_script_set(&rec_scripts.ipcinit_result, result);
}

void rec_set_register_result(int result, int register_nothing)
{
    // Both values change in one lock section, so code reading them under rec_lock can't see a new
    // result with an old register_nothing.
    pthread_mutex_lock(&rec_lock);
    rec_scripts.register_result = result;
    rec_scripts.register_nothing = register_nothing;
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_register_refused(int cmd)
{
    rec_script_set(&rec_scripts.register_refused, cmd);
}

void rec_set_dbginit_result(int result)
{
    rec_script_set(&rec_scripts.dbginit_result, result);
}

int rec_deliver(int cmd, uint32_t arg, uint32_t unused, const void *msg, size_t len,
                int32_t *result)
{
    unsigned char buf[HMON_MSG_SIZE];
    ipc_callback_t cb = NULL;

    pthread_mutex_lock(&rec_lock);
    if (cmd >= 0 && cmd < REC_MAX_CMDS)
        cb = rec_scripts.callbacks[cmd];
    // The callback is called unlocked, since it may record calls or use the test API, both of
    // which take rec_lock.
    pthread_mutex_unlock(&rec_lock);
    if (cb == NULL)
        return -1;
    // The message is copied into a full-size zeroed buffer: 10 bytes of msg arrive followed by
    // zeros, and bytes beyond HMON_MSG_SIZE are left out. The buffer lasts only for the callback.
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
    // Everything outside the path field stays zero, and a path that doesn't fit is cut with its
    // terminator kept.
    snprintf((char *)msg + HMON_MSG_PATH_OFFSET, HMON_MSG_PATH_LEN, "%s", path);
    return rec_deliver(HMON_CMD_REPARSE_CONFIG, arg, 0, msg, sizeof(msg), result);
}

void rec_queue_level(int32_t level)
{
    pthread_mutex_lock(&rec_lock);
    rec_queue_push_locked(&rec_scripts.level_queue, level);
    pthread_mutex_unlock(&rec_lock);
}

void rec_set_level(int32_t level)
{
    pthread_mutex_lock(&rec_lock);
    rec_apply_level_locked(level);
    pthread_mutex_unlock(&rec_lock);
}

dbg_module_entry_t *rec_trace_table(void)
{
    dbg_module_entry_t *t;

    pthread_mutex_lock(&rec_lock);
    // Hands out the stored pointer itself, so the lock protects reading the pointer but not the
    // rows a test then looks at.
    t = rec_scripts.table;
    pthread_mutex_unlock(&rec_lock);
    return t;
}
