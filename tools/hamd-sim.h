/* hamd-sim.h - the stand-in's event printer, shared by its two files;
 * nothing outside tools/hamd-sim*.cpp includes this. */
#ifndef HMON_HAMD_SIM_H
#define HMON_HAMD_SIM_H

#include "platform.h"

/* Prints one event as a line on standard output: words, or with json set
 * one JSON object. Fields without their NUL are read to their width. */
void sim_print_event(const hmon_event *ev, int json);

#endif /* HMON_HAMD_SIM_H */
