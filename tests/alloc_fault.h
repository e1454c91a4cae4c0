/* alloc_fault.h - a failing allocation on demand, for the tests that walk
 * every allocation of a load: a binary linked with malloc, calloc and
 * realloc wrapped makes exactly the n-th call after arming fail, with errno
 * ENOMEM. */
#ifndef HMON_TESTS_ALLOC_FAULT_H
#define HMON_TESTS_ALLOC_FAULT_H

/* Arms the countdown: the n-th allocation from now (n > 0) fails, and the
 * count of failed allocations starts again from 0. */
void alloc_fault_arm(long n);
/* No allocation fails from now; the count is kept. */
void alloc_fault_disarm();
/* Allocations failed since the last arming. */
long alloc_fault_failed();

#endif
