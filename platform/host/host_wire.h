/* host_wire.h - the bytes that pass between the host platform and the
 * programs around it: a command packet to an endpoint, its answer, and an
 * event datagram to the HA-manager stand-in. Clients build packets only
 * from these names. Must stay includable from C.
 *
 * A command: a client connects to <rundir>/hmond.sock (SOCK_SEQPACKET),
 * sends one packet, reads one answer; then the connection ends.
 *
 *   bytes    field
 *   0-3      command number, uint32_t, host byte order (HMON_CMD_* in
 *            platform.h, or HOSTPLAT_CMD_TRACE_LEVEL)
 *   4-7      first argument word, uint32_t, host byte order
 *   8-...    the message, at most HMON_MSG_SIZE (256) bytes, zero-filled to
 *            that size before dispatch:
 *              reload: message bytes 88-167 hold the path, NUL-terminated
 *                      (HMON_MSG_PATH_OFFSET, HMON_MSG_PATH_LEN)
 *              0x7400: the argument is the level; message bytes 0-31 may
 *                      name one module (empty: every module); a name
 *                      no module has is answered -1
 *
 * The answer: one int32_t, host byte order: the callback's result, or -1
 * for a packet shorter than the header or longer than header and message
 * (nothing is dispatched) and for a command with no callback. A peer that
 * is neither root nor the daemon's user gets no answer: its connection is
 * closed unread.
 *
 * An event: one datagram of exactly one hmon_event (176 bytes, platform.h)
 * to <rundir>/hamd.sock; nothing is answered. */
#ifndef HMON_HOST_WIRE_H
#define HMON_HOST_WIRE_H

#include "platform.h"

#define HOSTPLAT_IPC_CMD_OFFSET  0
#define HOSTPLAT_IPC_ARG_OFFSET  4
#define HOSTPLAT_IPC_HDR_SIZE    8   /* the message starts here */
#define HOSTPLAT_IPC_PACKET_MAX  (HOSTPLAT_IPC_HDR_SIZE + HMON_MSG_SIZE)

#define HOSTPLAT_CMD_TRACE_LEVEL 0x7400 /* reserved: no callback may take it */
#define HOSTPLAT_TRACE_MOD_LEN   32     /* module field at the message's start */

#define HOSTPLAT_EVENT_SIZE      ((int)sizeof(hmon_event))

#endif /* HMON_HOST_WIRE_H */
