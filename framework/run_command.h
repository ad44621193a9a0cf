/*
 * A datagram client of a local command server (127.0.0.1, port 6666): sends
 * a command text and returns the exit status the server reports, with the
 * command's output copied into `output` (at most outputLen - 1 characters and
 * a terminator) when a buffer is given.  -1 on any failure.
 */
#pragma once

int tolvar_runCommand(const char *command, char *output, int outputLen);
