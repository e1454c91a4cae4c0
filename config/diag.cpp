/* diag.cpp - the configuration library's console printers on standard error.
 * They write only while self_diagnostic_in_progress equals 1, never write it,
 * and never flush the stream. */
#include <stdarg.h>
#include <stdio.h>

#include "diag.h"

int32_t self_diagnostic_in_progress = 0;

/* The gate is read once per call; any value but 1 keeps the printers quiet. */
static int diag_enabled(void)
{
    return self_diagnostic_in_progress == 1;
}

static void diag_write(const char *prefix, const char *fmt, va_list ap)
{
    if (prefix != NULL)
        fputs(prefix, stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
}

void e_warning(const char *fmt, ...)
{
    va_list ap;

    if (!diag_enabled())
        return;
    va_start(ap, fmt);
    diag_write("warning: ", fmt, ap);
    va_end(ap);
}

void e_error(const char *fmt, ...)
{
    va_list ap;

    if (!diag_enabled())
        return;
    va_start(ap, fmt);
    diag_write("*** error: ", fmt, ap);
    va_end(ap);
}

/* The level is accepted for the interface's sake and changes nothing. */
void e_comment(int level, const char *fmt, ...)
{
    va_list ap;

    (void)level;
    if (!diag_enabled())
        return;
    va_start(ap, fmt);
    diag_write(NULL, fmt, ap);
    va_end(ap);
}
