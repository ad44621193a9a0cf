/*
 * The command channel as a queue inside the process (see gui_channel.h).
 *
 * One mutex guards everything: the queue, the connection state and the
 * listener.  The listener is called with the mutex held, which is what lets
 * guiChannel_close() return only once no callback can still be running or
 * start later; the callbacks only queue a toolkit event, so the hold is
 * short.  A record is copied in whole under the lock and copied out whole,
 * so the reader never sees part of one.
 */
#include "gui/bridge/gui_channel.h"

#include "framework/log.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

LOG_MODULE("guiMain", LOG_ERR | LOG_WARN);

namespace
{

enum connState { NOT_LISTENING, LISTENING, CONNECT_PENDING, CONNECTED, LOST };

struct channel {
    std::mutex lock;
    connState state = NOT_LISTENING;
    guiChannelListener listener = {};
    std::deque<GuiCommand> queue;
};

channel &theChannel()
{
    static channel c;
    return c;
}

} // namespace

int guiChannel_listen(const guiChannelListener *listener)
{
    channel &c = theChannel();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!listener || (c.state != NOT_LISTENING && c.state != LOST))
        return -1;
    c.listener = *listener;
    c.queue.clear();
    c.state = LISTENING;
    return 0;
}

int guiChannel_accept(void)
{
    channel &c = theChannel();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.state != CONNECT_PENDING)
        return -1;
    c.state = CONNECTED;
    return 0;
}

int guiChannel_read(GuiCommand *out)
{
    channel &c = theChannel();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.state != CONNECTED)
        return -1;
    if (c.queue.empty())
        return 0;
    *out = c.queue.front();
    c.queue.pop_front();
    return 1;
}

void guiChannel_close(void)
{
    channel &c = theChannel();
    std::lock_guard<std::mutex> hold(c.lock);
    c.queue.clear();
    c.listener = {};
    c.state = LOST;
}

int tolvarGuiSockInit(void)
{
    channel &c = theChannel();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.state != LISTENING) {
        logWarnAs("tolvarGuiSockInit", "Could not connect to GUI thread, last error = %d", ECONNREFUSED);
        errno = ECONNREFUSED;
        return -1;
    }
    c.state = CONNECT_PENDING;
    if (c.listener.connectRequested)
        c.listener.connectRequested(c.listener.context);
    logInfoAs("tolvarGuiSockInit", "Connected to Server");
    return 0;
}

int tolvarGuiSend(const void *record, int length)
{
    if (!record || length != (int)sizeof(GuiCommand)) {
        errno = EINVAL;
        return -1;
    }
    channel &c = theChannel();
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.state != CONNECTED) {
        errno = c.state == LOST ? EPIPE : ENOTCONN;
        return -1;
    }
    GuiCommand copy;
    memcpy(&copy, record, sizeof copy);
    c.queue.push_back(copy);
    if (c.listener.commandQueued)
        c.listener.commandQueued(c.listener.context);
    return length;
}
