/* host_internal.h - calls between the host platform's own files; nothing
 * outside platform/host includes this. */
#ifndef HMON_HOST_INTERNAL_H
#define HMON_HOST_INTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes `level` the pending trace level of `module` (empty: every module);
 * the daemon's next trace point applies it. Returns 0. */
int hostplat_trace_request(const char *module, int32_t level);

#ifdef __cplusplus
}
#endif

#endif /* HMON_HOST_INTERNAL_H */
