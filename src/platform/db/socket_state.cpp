/*
 * Socket checks for driver connections: a zero-timeout poll tells whether an idle socket is still
 * quiet, and keepalive options make a vanished peer end a blocked read.
 */
#include "platform/db/socket_state.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace talora::db {

bool idle_socket_ok(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 returns at once, and only a result of 0 passes: readable data, a hang-up or a
    // poll error (-1) all mean the socket is not ok.
    const int n = ::poll(&p, 1, 0);
    return n == 0;
}

void enable_keepalive(int fd) {
    if (fd < 0) return;
    const int on = 1, idle = 30, interval = 10, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace talora::db
