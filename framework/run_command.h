/*
 * A datagram client of a local command server (127.0.0.1, port 6666): sends
 * a command text and returns the exit status the server reports, with the
 * command's output copied into `output` (at most outputLen - 1 characters and
 * a terminator) when a buffer is given.  -1 on any failure.
 */
#pragma once

#include <cstdint>

int tolvar_runCommand(const char *command, char *output, int outputLen);

/*
 * Tests point the client at a server of their own on 127.0.0.1 (a port the
 * system chose, so that parallel runs never meet on 6666) and may lengthen
 * the wait for each acknowledgement.  0 restores port 6666 or 100 ms.
 */
void tolvar_setCommandServer(uint16_t port, int ackWaitMs);
