/* hmon_trust.cpp - the path-trust rule: walks a path step by step with lstat,
 * following symbolic links itself, and says whether only root or the
 * daemon's own user can change what it names. It only looks: it never
 * opens, creates or changes anything.
 *
 * What a pass guarantees, and what it does not. Every step is looked at by
 * name at the moment of the walk. When all pass, no one but root and the
 * daemon's user could then write the file, rename or replace it or any
 * directory above it, or point a link on the way elsewhere; and since only
 * those users can loosen a step, the path goes on naming the same file, out
 * of other users' reach, when the caller opens or runs it a moment later.
 * It does not guard against root or the daemon's user loosening a step
 * after the walk (the next load sees that), and it says nothing about the
 * file's type or contents, which the loader checks on the descriptor it
 * reads. Write permission granted by an access control list shows in the
 * group bits (they hold the list's mask), so such a file fails as writable
 * by group. */
#include "hmon_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* One walk. `done` is the resolved path checked so far, without a trailing
 * slash, so the root directory is the empty string; `todo + pos` is what is
 * left to resolve, components separated by slashes. */
typedef struct trust_walk {
    char *reason;
    size_t reason_len;
    char done[PATH_MAX];
    char todo[PATH_MAX];
    char step[PATH_MAX]; /* done plus the component under examination */
    size_t pos;
    int links;        /* links followed so far */
    struct stat last; /* what `done` names */
} trust_walk;

/* The directories one load has found trusted, so that the many programs of
 * a load that share directories have each looked at once: a verdict holds
 * for the rest of that load, and the next load looks afresh. Only the
 * thread that began the load uses them (it holds the load's lock); any
 * other walk, and every walk outside a load, looks at every step. */
#define TRUST_SHARED_MAX 32 /* directories kept; past them, steps are looked at */

typedef struct trust_known {
    uint32_t hash;
    char *dir;       /* resolved, as `done` holds it; "" is the root */
    struct stat st;
} trust_known;

static trust_known trust_shared[TRUST_SHARED_MAX];
static int trust_shared_count;
/* 1 on the thread between begin and end. Only ever linked into programs,
 * so it is reached at its fixed offset in the thread's block, with no call
 * into the dynamic linker (which position-independent code would make). */
static __thread int trust_sharing __attribute__((tls_model("initial-exec")));

void hmon_trust_share_begin(void)
{
    trust_shared_count = 0;
    trust_sharing = 1;
}

void hmon_trust_share_end(void)
{
    int i;

    for (i = 0; i < trust_shared_count; i++)
        free(trust_shared[i].dir);
    trust_shared_count = 0;
    trust_sharing = 0;
}

/* FNV-1a over the path, to pass over most others without comparing. */
static uint32_t trust_hash(const char *dir)
{
    uint32_t h = 2166136261u;

    for (; *dir != '\0'; dir++)
        h = (h ^ (unsigned char)*dir) * 16777619u;
    return h;
}

/* 1 with *st filled when this load found `dir` a trusted directory. */
static int trust_known_dir(const char *dir, struct stat *st)
{
    uint32_t h;
    int i;

    if (!trust_sharing)
        return 0;
    h = trust_hash(dir);
    for (i = trust_shared_count - 1; i >= 0; i--) {
        if (trust_shared[i].hash == h && strcmp(trust_shared[i].dir, dir) == 0) {
            *st = trust_shared[i].st;
            return 1;
        }
    }
    return 0;
}

/* Keeps the verdict on `dir`, a directory just found trusted, while room
 * and memory last. */
static void trust_remember_dir(const char *dir, const struct stat *st)
{
    trust_known *k = &trust_shared[trust_shared_count];

    if (!trust_sharing || trust_shared_count == TRUST_SHARED_MAX || !S_ISDIR(st->st_mode))
        return;
    k->dir = strdup(dir);
    if (k->dir == NULL)
        return;
    k->hash = trust_hash(dir);
    k->st = *st;
    trust_shared_count++;
}

/* Fills the reason with the formatted text; returns -1. */
static int trust_fail(trust_walk *w, const char *fmt, ...)
{
    va_list ap;

    if (w->reason == NULL || w->reason_len == 0)
        return -1;
    va_start(ap, fmt);
    vsnprintf(w->reason, w->reason_len, fmt, ap);
    va_end(ap);
    return -1;
}

/* How a resolved path is shown: the root, kept as the empty string, is "/". */
static const char *trust_shown(const char *path)
{
    return *path != '\0' ? path : "/";
}

static const char *trust_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISLNK(mode))
        return "link";
    return "file";
}

/* Applies the rule to one step. A link's own mode means nothing, but its
 * owner can point it elsewhere, so the owner is checked like any other. */
static int trust_check_step(trust_walk *w, const char *step, const struct stat *st,
                            int last)
{
    const char *kind = trust_kind(st->st_mode);
    const char *shown = trust_shown(step);

    if (!last && !S_ISDIR(st->st_mode) && !S_ISLNK(st->st_mode))
        return trust_fail(w, "%s %s is not a directory", kind, shown);
    if (st->st_uid != 0 && st->st_uid != geteuid())
        return trust_fail(w, "%s %s owned by uid %u, neither root nor the daemon's user",
                          kind, shown, (unsigned)st->st_uid);
    if (S_ISLNK(st->st_mode) || (st->st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return 0;
    /* Others may add entries to a sticky directory of root's but cannot
     * remove or rename those of root or the daemon's user, which is what
     * the next step must be. */
    if (S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX) != 0 && st->st_uid == 0)
        return 0;
    return trust_fail(w, "%s %s writable by %s", kind, shown,
                      (st->st_mode & S_IWOTH) != 0 ? "others" : "group");
}

/* Copies the next component into `comp` (NAME_MAX + 1 bytes), skipping
 * empty ones and ".". Returns 1 with a component, 0 at the end, -1 (reason
 * filled) for a component too long to be a name. */
static int trust_next(trust_walk *w, char *comp)
{
    for (;;) {
        const char *p = w->todo + w->pos;
        size_t len;

        p += strspn(p, "/");
        len = strcspn(p, "/");
        w->pos = (size_t)(p + len - w->todo);
        if (len == 0)
            return 0;
        if (len > NAME_MAX)
            return trust_fail(w, "a name under %s is too long", trust_shown(w->done));
        if (len == 1 && *p == '.')
            continue;
        memcpy(comp, p, len);
        comp[len] = '\0';
        return 1;
    }
}

/* Whether nothing but slashes is left: the step just taken is the last. */
static int trust_at_end(const trust_walk *w)
{
    const char *p = w->todo + w->pos;

    return p[strspn(p, "/")] == '\0';
}

/* Replaces the link just taken by its target in front of what is left. A
 * relative target resolves from the link's directory, which is `done`. */
static int trust_follow(trust_walk *w)
{
    char target[PATH_MAX];
    ssize_t n = readlink(w->step, target, sizeof(target) - 1);
    size_t rest;

    if (n < 0)
        return trust_fail(w, "link %s cannot be read: %s", w->step, strerror(errno));
    if (++w->links > HMON_TRUST_MAX_LINKS)
        return trust_fail(w, "more than %d links, at %s", HMON_TRUST_MAX_LINKS, w->step);
    rest = strlen(w->todo + w->pos);
    if ((size_t)n + 1 + rest >= sizeof(w->todo))
        return trust_fail(w, "path through link %s too long", w->step);
    memmove(w->todo + n + 1, w->todo + w->pos, rest + 1);
    memcpy(w->todo, target, (size_t)n);
    w->todo[n] = '/';
    w->pos = 0;
    if (target[0] == '/')
        w->done[0] = '\0';
    return 0;
}

/* Drops the last component of `done` (already checked, like its parents). */
static int trust_up(trust_walk *w)
{
    char *slash = strrchr(w->done, '/');

    if (slash != NULL)
        *slash = '\0';
    if (lstat(trust_shown(w->done), &w->last) != 0)
        return trust_fail(w, "%s cannot be examined: %s", trust_shown(w->done), strerror(errno));
    return 0;
}

/* Examines `comp` under `done`; a directory becomes the new `done`. A
 * directory on the way that this load has already found trusted is taken
 * as it was found. */
static int trust_take(trust_walk *w, const char *comp)
{
    struct stat st;
    int n = snprintf(w->step, sizeof(w->step), "%s/%s", w->done, comp);
    int last = trust_at_end(w);

    if (n < 0 || (size_t)n >= sizeof(w->step))
        return trust_fail(w, "path under %s too long", w->done);
    if (last || !trust_known_dir(w->step, &st)) {
        if (lstat(w->step, &st) != 0)
            return trust_fail(w, "%s cannot be examined: %s", w->step, strerror(errno));
        if (trust_check_step(w, w->step, &st, last) != 0)
            return -1;
        if (!last)
            trust_remember_dir(w->step, &st);
    }
    if (S_ISLNK(st.st_mode))
        return trust_follow(w);
    memcpy(w->done, w->step, (size_t)n + 1);
    w->last = st;
    return 0;
}

/* Puts the absolute form of `path` into todo and checks the root. An
 * absolute path is taken as it is, so one as long as open accepts fits. */
static int trust_start(trust_walk *w, const char *path)
{
    const char *sep = "";
    size_t used = 0;
    int n;

    if (path[0] != '/') {
        if (getcwd(w->todo, sizeof(w->todo)) == NULL)
            return trust_fail(w, "working directory unknown: %s", strerror(errno));
        used = strlen(w->todo);
        sep = "/";
    }
    n = snprintf(w->todo + used, sizeof(w->todo) - used, "%s%s", sep, path);
    if (n < 0 || (size_t)n >= sizeof(w->todo) - used)
        return trust_fail(w, "path too long");
    if (trust_known_dir("", &w->last))
        return 0;
    if (lstat("/", &w->last) != 0)
        return trust_fail(w, "/ cannot be examined: %s", strerror(errno));
    if (trust_check_step(w, "", &w->last, 0) != 0)
        return -1;
    trust_remember_dir("", &w->last);
    return 0;
}

/* The walk itself; on success w->last describes the file reached. */
static int trust_walk_path(trust_walk *w, const char *path, char *reason, size_t reason_len)
{
    char comp[NAME_MAX + 1];
    int r;

    w->reason = reason;
    w->reason_len = reason_len;
    w->done[0] = '\0';
    w->pos = 0;
    w->links = 0;
    if (reason != NULL && reason_len > 0)
        reason[0] = '\0';
    if (path == NULL || *path == '\0')
        return trust_fail(w, "empty path");
    if (trust_start(w, path) != 0)
        return -1;
    while ((r = trust_next(w, comp)) == 1) {
        int step = strcmp(comp, "..") == 0 ? trust_up(w) : trust_take(w, comp);

        if (step != 0)
            return -1;
    }
    return r;
}

int hmon_trust_path(const char *path, char *reason, size_t reason_len)
{
    trust_walk w;

    return trust_walk_path(&w, path, reason, reason_len);
}

int hmon_trust_file(const char *path, const struct stat *opened, char *reason,
                    size_t reason_len)
{
    trust_walk w;

    if (trust_walk_path(&w, path, reason, reason_len) != 0)
        return -1;
    if (w.last.st_dev != opened->st_dev || w.last.st_ino != opened->st_ino)
        return trust_fail(&w, "%s is no longer the file opened", trust_shown(w.done));
    return 0;
}
