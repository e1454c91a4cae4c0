/* fuzz_ini.cpp - fuzz target of the INI loader: loads the input from memory
 * (the loaders share one line reader), compares the dictionary with a model
 * of the file syntax written here as a plain scanner, then runs every query
 * and every dump over what was loaded and checks the dictionary's own rules.
 * It never writes to the input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cfgdump.h"
#include "cfgparser.h"
#include "dictionary.h"
#include "fuzz_support.h"
#include "strlib.h"

#define INI_LOOKUP_MAX 1024 /* strlwc keeps this many characters of a key */
#define INI_DEFAULT    -77  /* a default no value of the file can give back */

static FILE *ini_sink; /* the dumps write here */

static void ini_setup(void)
{
    if (ini_sink != NULL)
        return;
    ini_sink = fopen("/dev/null", "we");
    if (ini_sink == NULL)
        abort();
}

/* ---- the model: the file syntax, scanned by hand ------------------------ */

/* One entry as the model expects it; has_value is false for a section. */
struct ini_entry {
    std::string key;
    std::string value;
    bool has_value;
};

static bool ini_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static std::string ini_lower(std::string s)
{
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return s;
}

static std::string ini_crop(std::string s)
{
    while (!s.empty() && ini_space(s.back()))
        s.pop_back();
    return s;
}

/* The run of characters from `at` that are not in `stop` (nor the end). */
static std::string ini_run(const std::string &t, size_t &at, const char *stop)
{
    size_t from = at;

    while (at < t.size() && strchr(stop, t[at]) == NULL)
        at++;
    return t.substr(from, at - from);
}

static void ini_skip_space(const std::string &t, size_t &at)
{
    while (at < t.size() && ini_space(t[at]))
        at++;
}

/* "key = <open>value": the value runs to the next `close` (the end when
 * there is none); it needs one character at least. */
static bool ini_scan_value(const std::string &t, size_t at, char open, const char *close,
                           std::string &val)
{
    ini_skip_space(t, at);
    if (open != '\0') {
        if (at >= t.size() || t[at] != open)
            return false;
        at++;
    }
    val = ini_run(t, at, close);
    return !val.empty();
}

/* Key and value of a setting line, by the three forms in their order. */
static bool ini_scan_setting(const std::string &t, std::string &key, std::string &val)
{
    size_t at = 0;

    key = ini_run(t, at, "=");
    if (key.empty() || at >= t.size())
        return false;
    at++; /* the "=" */
    return ini_scan_value(t, at, '"', "\"", val) || ini_scan_value(t, at, '\'', "'", val) ||
           ini_scan_value(t, at, '\0', ";#", val);
}

/* dictionary_set: replace the value of an equal key, or append. */
static void ini_model_set(std::vector<ini_entry> &m, const std::string &key,
                          const std::string &val, bool has_value)
{
    for (ini_entry &e : m) {
        if (e.key == key) {
            e.value = val;
            e.has_value = has_value;
            return;
        }
    }
    m.push_back({key, val, has_value});
}

static void ini_model_line(std::vector<ini_entry> &m, std::string &section, const std::string &line)
{
    size_t at = 0;
    std::string key, val;

    ini_skip_space(line, at);
    std::string t = line.substr(at);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return;
    if (t[0] == '[' && t.size() > 1 && t[1] != ']') {
        size_t from = 1;
        section = ini_lower(ini_run(t, from, "]"));
        ini_model_set(m, section, "", false);
        return;
    }
    if (!ini_scan_setting(t, key, val))
        return;
    val = ini_crop(val);
    if (val == "\"\"" || val == "''")
        val.clear();
    ini_model_set(m, section + ":" + ini_lower(ini_crop(key)), val, true);
}

/* The file read as the line reader reads it: pieces of at most 1023
 * characters that end after a line end, each taken up to its first NUL. */
static std::vector<ini_entry> ini_model(const uint8_t *data, size_t size)
{
    std::vector<ini_entry> m;
    std::string section;
    size_t pos = 0;

    while (pos < size) {
        size_t end = pos;
        while (end < size && end - pos < CFGPARSER_LINE_MAX && data[end++] != '\n')
            ;
        std::string piece((const char *)data + pos, end - pos);
        ini_model_line(m, section, piece.substr(0, strlen(piece.c_str())));
        pos = end;
    }
    return m;
}

static void ini_check_model(const dictionary *d, const uint8_t *data, size_t size)
{
    std::vector<ini_entry> m = ini_model(data, size);

    FUZZ_CHECK(d->count == (int)m.size());
    for (int i = 0; i < d->count && i < (int)m.size(); i++) {
        FUZZ_CHECK(m[(size_t)i].key == d->keys[i]);
        FUZZ_CHECK(m[(size_t)i].has_value == (d->values[i] != NULL));
        if (d->values[i] != NULL)
            FUZZ_CHECK(m[(size_t)i].value == d->values[i]);
    }
}

/* ---- the dictionary's rules and the queries ------------------------------ */

static int ini_has_upper(const char *s)
{
    for (; *s != '\0'; s++) {
        if (*s >= 'A' && *s <= 'Z')
            return 1;
    }
    return 0;
}

/* The dictionary's invariants: sizes, hashes, lower-case keys, sections
 * without values. */
static void ini_check_entries(const dictionary *d)
{
    FUZZ_CHECK(d->count >= 0 && d->count <= d->capacity);
    for (int i = 0; i < d->count; i++) {
        const char *key = d->keys[i];

        FUZZ_CHECK(key != NULL);
        FUZZ_CHECK(d->hashes[i] == dictionary_hash(key));
        FUZZ_CHECK(!ini_has_upper(key));
        /* A key without a colon is a section line's; one with a colon may
         * be a setting or a section whose name holds a colon. */
        if (strchr(key, ':') == NULL)
            FUZZ_CHECK(d->values[i] == NULL);
    }
}

static void ini_check_sections(const dictionary *d)
{
    int n = cfgparser_getnsec(d);

    FUZZ_CHECK(n >= 0 && n <= d->count);
    for (int i = 0; i < n; i++) {
        const char *name = cfgparser_getsecname(d, i);

        FUZZ_CHECK(name != NULL && strchr(name, ':') == NULL);
        FUZZ_CHECK(cfgparser_getstr(d, name) == NULL);
        FUZZ_CHECK(cfgparser_find_entry(d, name) == 1);
    }
    FUZZ_CHECK(cfgparser_getsecname(d, n) == NULL);
    FUZZ_CHECK(cfgparser_getsecname(d, -1) == NULL);
}

/* Every typed getter over one stored key, in its stored and upper case. */
static void ini_check_lookup(const dictionary *d, int i)
{
    char upper[STRLIB_BUFSIZE];
    const char *key = d->keys[i];
    const char *val = d->values[i];

    if (strlen(key) > INI_LOOKUP_MAX)
        return; /* a query cannot name it: strlwc cuts the key */
    FUZZ_CHECK(cfgparser_find_entry(d, key) == 1);
    FUZZ_CHECK(cfgparser_getstr(d, key) == val);
    snprintf(upper, sizeof(upper), "%s", strupc(key));
    FUZZ_CHECK(cfgparser_getstr(d, upper) == val);
    if (val == NULL) {
        FUZZ_CHECK(cfgparser_getint(d, key, INI_DEFAULT) == INI_DEFAULT);
        FUZZ_CHECK(cfgparser_getboolean(d, key, INI_DEFAULT) == INI_DEFAULT);
        FUZZ_CHECK(cfgparser_getdouble(d, key, INI_DEFAULT) == INI_DEFAULT);
        return;
    }
    FUZZ_CHECK(cfgparser_getint(d, key, INI_DEFAULT) == cfgparser_getint(d, key, 0));
    int b = cfgparser_getboolean(d, key, INI_DEFAULT);
    FUZZ_CHECK(b == 0 || b == 1 || b == INI_DEFAULT);
    (void)cfgparser_getdouble(d, upper, INI_DEFAULT);
}

static void ini_dump_all(const dictionary *d)
{
    cfgparser_dump(d, ini_sink);
    cfgparser_dump_lua(d, ini_sink);
    cfgparser_dump_cfg(d, ini_sink);
    dictionary_dump(d, ini_sink);
    fflush(ini_sink);
}

/* Changes after the load: a new key, a replaced value, a null value. */
static void ini_check_setstr(dictionary *d)
{
    int before = d->count;

    FUZZ_CHECK(cfgparser_setstr(d, "Fuzz:Added", "Value") == 0);
    const char *v = cfgparser_getstr(d, "fuzz:added");
    FUZZ_CHECK(v != NULL && strcmp(v, "Value") == 0);
    FUZZ_CHECK(d->count == before || d->count == before + 1);
    if (d->count > 0 && strlen(d->keys[0]) <= INI_LOOKUP_MAX) {
        char key[STRLIB_BUFSIZE];

        snprintf(key, sizeof(key), "%s", d->keys[0]);
        FUZZ_CHECK(cfgparser_setstr(d, key, NULL) == 0);
        FUZZ_CHECK(cfgparser_getstr(d, key) == NULL);
    }
    FUZZ_CHECK(cfgparser_setstr(d, NULL, "x") == 0);
    FUZZ_CHECK(d->count <= d->capacity);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dictionary *d;

    ini_setup();
    d = cfgparser_load_mem((const char *)data, size);
    FUZZ_CHECK(d != NULL); /* only memory can fail */
    ini_check_model(d, data, size);
    ini_check_entries(d);
    ini_check_sections(d);
    for (int i = 0; i < d->count; i++)
        ini_check_lookup(d, i);
    ini_dump_all(d);
    ini_check_setstr(d);
    ini_dump_all(d);
    cfgparser_freedict(d);
    return 0;
}
