/* fuzz_support.h - pieces shared by the fuzz targets and the corpus replay
 * tests: a scratch directory for the current input, and a check that ends the
 * run loudly so that the fuzzer keeps the input. Never linked into hmond. */
#ifndef HMON_FUZZ_SUPPORT_H
#define HMON_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every fuzz target defines this; the replay tests call it directly. */
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* A private directory under $TMPDIR (default /tmp), made on the first call
 * and removed with everything in it when the process exits normally. Ends
 * the process when it cannot be made. */
const char *fuzz_scratch_dir(void);

/* Writes "<scratch dir>/<name>" into out (outlen bytes); ends the process
 * when it does not fit. */
void fuzz_scratch_path(const char *name, char *out, size_t outlen);

/* Replaces the file at path with exactly size bytes of data. Ends the
 * process when it cannot. */
void fuzz_write_file(const char *path, const uint8_t *data, size_t size);

/* Reports a broken property of the code under test and aborts, which the
 * fuzzer records as a crash with its input. */
void fuzz_fail(const char *file, int line, const char *what)
    __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

/* A macro only so that the report names the caller's line. */
#define FUZZ_CHECK(cond)                                 \
    do {                                                 \
        if (!(cond))                                     \
            fuzz_fail(__FILE__, __LINE__, #cond);        \
    } while (0)

#endif /* HMON_FUZZ_SUPPORT_H */
