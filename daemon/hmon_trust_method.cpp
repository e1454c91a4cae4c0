/* hmon_trust_method.cpp - judges what a Method makes the daemon run or hand
 * on by the trust rule of hmon_trust.cpp: the program, the interpreters its
 * #! line names one behind the other, and every later word that names an
 * existing file (a script handed to an interpreter, say). It reads at most
 * the first line of a program and never runs or changes anything. */
#include "hmon_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define HMON_INTERP_DEPTH 5 /* interpreters behind a script that exec follows */
#define HMON_SCRIPT_OPEN  (O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)

/* Judges `path`; when it is not trusted, writes why into reason, after
 * "WHAT PATH: " when `what` is given (and "of OF" when that is), and
 * returns -1. */
static int method_judge(const char *path, const char *what, const char *of, char *reason,
                        size_t len)
{
    char why[HMON_TRUST_REASON_LEN];

    if (hmon_trust_path(path, why, sizeof(why)) == 0)
        return 0;
    if (what == NULL)
        snprintf(reason, len, "%s", why);
    else if (of == NULL)
        snprintf(reason, len, "%s %s: %s", what, path, why);
    else
        snprintf(reason, len, "%s %s of %s: %s", what, path, of, why);
    return -1;
}

/* The interpreter named by the #! line of the regular file `path`, into out
 * (HMON_SHEBANG_MAX bytes). Returns 1 with one, cut to the first
 * HMON_SHEBANG_MAX bytes of the line as exec reads them; 0 when the file is
 * no script, cannot be read, or names none. */
static int method_interpreter(const char *path, char *out)
{
    char line[HMON_SHEBANG_MAX + 1] = "";
    struct stat st;
    ssize_t n = -1;
    size_t len;
    char *p;
    int fd = open(path, HMON_SCRIPT_OPEN);

    if (fd >= 0) {
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            n = read(fd, line, HMON_SHEBANG_MAX);
        close(fd);
    }
    if (n < 2 || line[0] != '#' || line[1] != '!')
        return 0;
    line[n] = '\0';
    p = line + 2 + strspn(line + 2, " \t");
    len = strcspn(p, " \t\n"); /* at most n - 2: out has room */
    if (len == 0)
        return 0;
    /* Not memcpy: with a length the compiler cannot bound it becomes the
     * checked copy, whose resolver every start-up would run. */
    snprintf(out, HMON_SHEBANG_MAX, "%.*s", (int)len, p);
    return 1;
}

/* The interpreters behind `program`, each judged as the program was. */
static int method_judge_interpreters(const char *program, char *reason, size_t len)
{
    char script[HMON_SHEBANG_MAX];
    char interp[HMON_SHEBANG_MAX];
    int depth;

    snprintf(script, sizeof(script), "%s", program);
    for (depth = 0; depth < HMON_INTERP_DEPTH && method_interpreter(script, interp); depth++) {
        if (method_judge(interp, "interpreter", script, reason, len) != 0)
            return -1;
        memcpy(script, interp, sizeof(script));
    }
    return 0;
}

/* Every word after the program that names something existing, as a path
 * from the working directory; plain words (-c, 5, eth0) name nothing. */
static int method_judge_words(const char *method, char *reason, size_t len)
{
    char line[HMON_NAME_LEN];
    struct stat st;
    char *p = line;

    hmon_copy_name(line, method);
    p += strspn(p, HMON_DELIMS);
    p += strcspn(p, HMON_DELIMS); /* past the program */
    for (;;) {
        char *word;

        p += strspn(p, HMON_DELIMS);
        if (*p == '\0')
            return 0;
        word = p;
        p += strcspn(p, HMON_DELIMS);
        if (*p != '\0')
            *p++ = '\0';
        if (lstat(word, &st) == 0 && method_judge(word, "argument", NULL, reason, len) != 0)
            return -1;
    }
}

int hmon_trust_method(const char *program, const char *method, char *reason, size_t len)
{
    if (method_judge(program, NULL, NULL, reason, len) != 0 ||
        method_judge_interpreters(program, reason, len) != 0 ||
        method_judge_words(method, reason, len) != 0)
        return -1;
    return 0;
}
