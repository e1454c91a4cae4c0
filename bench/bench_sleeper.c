/* bench_sleeper.c - hmon-sleeper: the floor of a resident daemon, three
 * threads of a plain C program that only sleep, as hmond's main flow, IPC
 * service and status writer do at rest. scripts/bench reads its resident
 * size beside hmond's; it does nothing else and never ends by itself. */
#include <pthread.h>
#include <unistd.h>

#define SLEEPER_THREADS 2 /* besides the main one */

static void *sleeper(void *unused)
{
    (void)unused;
    for (;;)
        pause();
    return NULL;
}

int main(void)
{
    pthread_t t;
    int i;

    for (i = 0; i < SLEEPER_THREADS; i++)
        if (pthread_create(&t, NULL, sleeper, NULL) != 0)
            return 1;
    for (;;)
        pause();
}
