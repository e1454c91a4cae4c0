/* platform_names.cpp - the severity codes by name, as a configuration
 * writes them and as the tools print them: the one mapping between the two.
 * It holds no state and calls nothing outside the C library. */
#include <stddef.h>

#include "platform.h"

typedef struct hmon_severity_row {
    int32_t code;
    const char *name; /* lower case */
} hmon_severity_row;

static const hmon_severity_row hmon_severities[] = {
    {HMON_SEV_CRITICAL, HMON_SEV_CRITICAL_NAME},
    {HMON_SEV_MAJOR, HMON_SEV_MAJOR_NAME},
    {HMON_SEV_MINOR, HMON_SEV_MINOR_NAME},
};

#define HMON_SEVERITY_COUNT (sizeof(hmon_severities) / sizeof(hmon_severities[0]))

const char *hmon_severity_name(int32_t severity)
{
    for (size_t i = 0; i < HMON_SEVERITY_COUNT; i++) {
        if (hmon_severities[i].code == severity)
            return hmon_severities[i].name;
    }
    return NULL;
}

/* 1 when text is `name` as it is, or with every letter in upper case. The
 * names are ASCII: toupper's table of cases would stay resident in the
 * daemon for them. */
static int hmon_names_severity(const char *text, const char *name, int upper)
{
    for (; *name != '\0'; text++, name++) {
        unsigned char c = (unsigned char)*name;
        int want = upper && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        if ((unsigned char)*text != want)
            return 0;
    }
    return *text == '\0';
}

int32_t hmon_severity_code(const char *text)
{
    for (size_t i = 0; text != NULL && i < HMON_SEVERITY_COUNT; i++) {
        if (hmon_names_severity(text, hmon_severities[i].name, 0) ||
            hmon_names_severity(text, hmon_severities[i].name, 1))
            return hmon_severities[i].code;
    }
    return 0;
}
