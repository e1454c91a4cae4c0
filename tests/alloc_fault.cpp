/* alloc_fault.cpp - the wrapped allocators of alloc_fault.h. They fail one
 * call when armed, setting errno to ENOMEM as a real allocator does, and
 * pass every other one on unchanged. */
#include "alloc_fault.h"

#include <errno.h>
#include <stdlib.h>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t n, size_t size);
extern "C" void *__real_realloc(void *old, size_t size);
extern "C" void *__wrap_malloc(size_t size);
extern "C" void *__wrap_calloc(size_t n, size_t size);
extern "C" void *__wrap_realloc(void *old, size_t size);

static long countdown; /* 0: disarmed; n > 0: the n-th allocation from now fails */
static long failed;    /* allocations failed since arming */

void alloc_fault_arm(long n)
{
    countdown = n;
    failed = 0;
}

void alloc_fault_disarm()
{
    countdown = 0;
}

long alloc_fault_failed()
{
    return failed;
}

static bool should_fail()
{
    if (countdown <= 0 || --countdown > 0)
        return false;
    failed++;
    errno = ENOMEM;
    return true;
}

extern "C" void *__wrap_malloc(size_t size)
{
    return should_fail() ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t n, size_t size)
{
    return should_fail() ? nullptr : __real_calloc(n, size);
}

extern "C" void *__wrap_realloc(void *old, size_t size)
{
    return should_fail() ? nullptr : __real_realloc(old, size);
}
