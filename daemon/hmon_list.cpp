/* hmon_list.cpp - the scan list: its entries' allocation, insertion into a
 * loader's own list, the hand-over of that list and the free. Never changes
 * the scan list without bumping hmon_generation under the lock (see
 * hmon_state.cpp for why). */
#include "hmon_internal.h"

#include <stdlib.h>
#include <string.h>

// The first entry's prev is null, not the anchor, so the backward walk ends there; when start is
// itself an entry, the walk ends at start, which stays. An empty list returns early and leaves
// hmon_generation as it was.
void hmon_clean_scanlist_locked(hmon_test_entry *start)
{
    hmon_test_entry *e = start->next;

    if (e == NULL)
        return;
    while (e->next != NULL)
        e = e->next;
    while (e != NULL) {
        // Read before the free, since e->prev is gone afterwards.
        hmon_test_entry *before = e->prev;

        if (before != NULL)
            before->next = NULL;
        else
            start->next = NULL;
        if (scanlist.count > 0)
            scanlist.count--;
        free(e);
        if (before == start)
            break;
        e = before;
    }
    hmon_generation++;
}

int hmon_copy_name(char *dst, const char *src)
{
    size_t len = strlen(src);
    // With room for 80 bytes, 79 characters fit whole and 80 are cut, leaving the last byte for
    // the NUL.
    int cut = len >= HMON_NAME_LEN;

    if (cut)
        len = HMON_NAME_LEN - 1;
    memset(dst, 0, HMON_NAME_LEN);
    memcpy(dst, src, len);
    return cut;
}

hmon_test_entry *hmon_insert_head(hmon_test_entry *anchor, const char *method,
                                  const char *device, int32_t severity)
{
    hmon_test_entry *e = (hmon_test_entry *)calloc(1, sizeof(*e));

    if (e == NULL)
        return NULL; /* the test is dropped; nothing to report it with */
    // A null prev marks the head, which hmon_clean_scanlist_locked relies on. Inserting A, B, C in
    // turn gives C, B, A.
    e->prev = NULL;
    e->next = anchor->next;
    if (anchor->next != NULL)
        anchor->next->prev = e;
    anchor->next = e;
    anchor->count++;
    hmon_copy_name(e->rec.method, method);
    hmon_copy_name(e->rec.device, device);
    e->rec.status = 0;
    e->rec.severity = severity;
    e->rec.retries = HMON_TEST_RETRIES;
    return e;
}

void hmon_splice_locked(hmon_test_entry *fresh)
{
    hmon_test_entry *tail = fresh->next;

    if (tail != NULL) {
        while (tail->next != NULL)
            tail = tail->next;
        // Fresh C, B ahead of a scan list holding A gives C, B, A and a count of 1 + 2 = 3;
        // entries are relinked, not copied.
        tail->next = scanlist.next;
        if (scanlist.next != NULL)
            scanlist.next->prev = tail;
        scanlist.next = fresh->next;
        scanlist.count += fresh->count;
    }
    fresh->next = NULL;
    fresh->count = 0;
    hmon_generation++;
}

void hmon_clean_scanlist(hmon_test_entry *start)
{
    if (start == NULL)
        return;
    pthread_mutex_lock(&hmon_lock);
    hmon_clean_scanlist_locked(start);
    pthread_mutex_unlock(&hmon_lock);
}

void hmon_cleanup(int unused_signo)
{
    (void)unused_signo;
    pthread_mutex_lock(&hmon_lock);
    // Cleared in the same hold as the free, so the list is not emptied while monitoring is still
    // on.
    hmon_set_scanning(0);
    hmon_clean_scanlist_locked(&scanlist);
    pthread_mutex_unlock(&hmon_lock);
}
