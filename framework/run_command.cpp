/*
 * tolvar_runCommand: a datagram client of a local command server on
 * 127.0.0.1, port 6666.  The command text goes out with its terminator until
 * the server acknowledges it ("ACK" and NUL, up to five tries of 100 ms);
 * then the result comes: the exit status as the first 32-bit word, in the
 * server's (this machine's) byte order, then the command's output text.
 *
 * Only datagrams from the server's address and port are taken: anything else that reaches
 * the socket is dropped while the wait goes on, and the output copied out is
 * bounded by both the bytes received and the caller's buffer.  The program
 * never calls it.  Log module "plug".
 */
#include "framework/run_command.h"

#include "framework/log.h"
#include "platform/platform.h"

#include <cstring>

LOG_MODULE("plug", LOG_ERR | LOG_WARN);

namespace
{

const uint32_t SERVER_ADDR = 0x7f000001u; /* 127.0.0.1 */
const uint16_t SERVER_PORT = 6666;
const int ACK_WAIT_MS = 100;
uint16_t serverPort = SERVER_PORT;
int ackWaitMs = ACK_WAIT_MS;
const int ACK_TRIES = 5;
const int RESULT_WAIT_MS = 300 * 1000;
const int RESULT_MAX = 644;
const char ACK[4] = {'A', 'C', 'K', '\0'};

/*
 * One datagram from the server within timeoutMs: its length, 0 on time-out,
 * -1 on a receive error.  Datagrams from anyone else are dropped.
 */
long receiveFromServer(int fd, char *buf, size_t len, int timeoutMs)
{
    int64_t deadline = plat_monotonicMs() + timeoutMs;
    for (;;) {
        int64_t left = deadline - plat_monotonicMs();
        if (left <= 0)
            return 0;
        uint32_t ready = 0;
        int n = plat_waitReadable(&fd, 1, (int)left, &ready);
        if (n < 0) {
            logWarnAs("tolvar_runCommand", "recvfrom failed, err = %s", strerror(plat_lastError()));
            return -1;
        }
        if (n == 0)
            return 0;
        uint32_t addr = 0;
        uint16_t port = 0;
        long got = plat_udpRecvFrom(fd, buf, len, &addr, &port);
        if (got < 0) {
            if (plat_wouldBlock(plat_lastError()))
                continue;
            logWarnAs("tolvar_runCommand", "recvfrom failed, err = %s", strerror(plat_lastError()));
            return -1;
        }
        if (addr == SERVER_ADDR && port == serverPort)
            return got;
        logTraceAs("tolvar_runCommand", "Dropped a datagram of %ld bytes from 0x%lx:%d", got,
                   (unsigned long)addr, port);
    }
}

int exchange(int fd, const char *command, char *output, int outputLen)
{
    size_t textLen = strlen(command) + 1;
    bool acked = false;
    for (int attempt = 0; attempt < ACK_TRIES && !acked; attempt++) {
        if (plat_udpSendTo(fd, command, textLen, SERVER_ADDR, serverPort) < 0) {
            logWarnAs("tolvar_runCommand", "sendto failed, err = %s", strerror(plat_lastError()));
            return -1;
        }
        char reply[16];
        long got = receiveFromServer(fd, reply, sizeof reply, ackWaitMs);
        if (got < 0)
            return -1;
        acked = got == (long)sizeof ACK && memcmp(reply, ACK, sizeof ACK) == 0;
    }
    if (!acked) {
        logWarnAs("tolvar_runCommand", "Too many retries to send command to system server");
        return -1;
    }
    char result[RESULT_MAX];
    long got;
    /* An acknowledgement repeated for a retried send is not the result. */
    do
        got = receiveFromServer(fd, result, sizeof result, RESULT_WAIT_MS);
    while (got == (long)sizeof ACK && memcmp(result, ACK, sizeof ACK) == 0);
    if (got < 0)
        return -1;
    if (got <= 4) {
        logWarnAs("tolvar_runCommand", "Message too small: %d", (int)got);
        return -1;
    }
    int32_t status;
    memcpy(&status, result, sizeof status); /* as the server wrote it */
    logInfoAs("tolvar_runCommand", "Exit status: %d", status);
    if (output && outputLen > 0) {
        size_t n = (size_t)got - 4;
        if (n > (size_t)outputLen - 1)
            n = (size_t)outputLen - 1;
        memcpy(output, result + 4, n);
        output[n] = '\0';
        /* The text ends at its own terminator when it has one. */
        output[strnlen(output, n)] = '\0';
    }
    return status;
}

} // namespace

void tolvar_setCommandServer(uint16_t port, int waitMs)
{
    serverPort = port ? port : SERVER_PORT;
    ackWaitMs = waitMs > 0 ? waitMs : ACK_WAIT_MS;
}

int tolvar_runCommand(const char *command, char *output, int outputLen)
{
    if (!command) {
        logWarn("Bad parameter");
        return -1;
    }
    logInfo("Running command: %s", command);
    int fd = plat_udpOpen(SERVER_ADDR, 0, 0);
    if (fd < 0) {
        logWarn("socket failed, err = %s", strerror(plat_lastError()));
        return -1;
    }
    int status = exchange(fd, command, output, outputLen);
    plat_closeSocket(fd);
    return status;
}
