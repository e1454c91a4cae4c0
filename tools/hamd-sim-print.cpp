/* hamd-sim-print.cpp - how hamd-sim shows an event: one line of words, or
 * one JSON object whose strings are valid UTF-8 whatever the datagram held;
 * either way no byte of it reaches the terminal as a control.
 * It never reads a field past its width. */
#include <stdio.h>
#include <string.h>

#include "hamd-sim.h"
#include "host_platform.h"
#include "platform.h"
#include "platform_text.h"

/* A field shown with every byte escaped ("\xNN") still fits. */
#define SIM_SHOWN_LEN (HMON_NAME_LEN * 4 + 1)

static const char *sim_severity_name(int32_t sev)
{
    const char *name = hmon_severity_name(sev);

    return name != NULL ? name : "none";
}

static const char *sim_type_name(int32_t type)
{
    switch (type) {
    case HMON_EVT_TEST_STATUS: return "status";
    case HMON_EVT_RESTART:     return "restart";
    default:                   return "unknown";
    }
}

/* Copies a fixed field that may lack its NUL into out (at least len + 1). */
static void sim_field(char *out, const char *field, size_t len)
{
    memcpy(out, field, len);
    out[len] = '\0';
}

/* Prints text as a JSON string: well-formed UTF-8 goes out as it is, quotes,
 * backslashes and control characters (C0, DEL and the C1 ones, U+0080 to
 * U+009F) are escaped, and each byte that is not part of well-formed UTF-8
 * becomes U+FFFD. */
static void sim_json_string(const char *text)
{
    const unsigned char *p = (const unsigned char *)text;

    putchar('"');
    while (*p) {
        size_t len = hmon_utf8_len(p, strlen((const char *)p));
        if (len == 0) {
            fputs("\\ufffd", stdout);
            len = 1;
        } else if (*p == '"' || *p == '\\') {
            printf("\\%c", *p);
        } else if (*p < 0x20 || *p == 0x7F) {
            printf("\\u%04x", *p);
        } else if (len == 2 && p[0] == 0xC2 && p[1] <= 0x9F) {
            printf("\\u%04x", p[1]); /* U+0080-U+009F: C2 80 to C2 9F */
        } else {
            fwrite(p, 1, len, stdout);
        }
        p += len;
    }
    putchar('"');
}

void sim_print_event(const hmon_event *ev, int json)
{
    char device[HMON_NAME_LEN + 1], method[HMON_NAME_LEN + 1];
    char stamp[HOSTPLAT_STAMP_LEN + 2]; /* room for JSON's quotes */
    char bare[HOSTPLAT_STAMP_LEN];

    /* JSON tells a time it does not know as null; text as the stamp says. */
    if (hostplat_utc_stamp(bare, sizeof(bare)) != 0 && json)
        snprintf(stamp, sizeof(stamp), "null");
    else
        snprintf(stamp, sizeof(stamp), json ? "\"%s\"" : "%s", bare);
    sim_field(device, ev->rec.device, HMON_NAME_LEN);
    sim_field(method, ev->rec.method, HMON_NAME_LEN);
    const char *result = ev->rec.status == 0 ? "pass" : "fail";
    if (json) {
        printf("{\"time\":%s,\"event\":\"%s\",\"type\":%ld,\"device\":", stamp,
               sim_type_name(ev->type), (long)ev->type);
        sim_json_string(device);
        printf(",\"method\":");
        sim_json_string(method);
        printf(",\"result\":\"%s\",\"status\":%ld,\"severity\":\"%s\",\"retries\":%ld}\n",
               result, (long)ev->rec.status, sim_severity_name(ev->rec.severity),
               (long)ev->rec.retries);
    } else {
        char shown_device[SIM_SHOWN_LEN], shown_method[SIM_SHOWN_LEN];
        hmon_text_shown(shown_device, sizeof(shown_device), device, sizeof(device), 1);
        hmon_text_shown(shown_method, sizeof(shown_method), method, sizeof(method), 1);
        printf("%s %s device=\"%s\" method=\"%s\" %s severity=%s retries=%ld\n",
               stamp, sim_type_name(ev->type), shown_device, shown_method, result,
               sim_severity_name(ev->rec.severity), (long)ev->rec.retries);
    }
}
