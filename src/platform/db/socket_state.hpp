#pragma once
// Socket-level checks shared by the drivers that expose their socket.

namespace talora::db {

// An idle client connection has nothing to read: readable data there is the
// server hanging up (or a fatal message before it does), so the connection
// must not be reused.
bool idle_socket_ok(int fd);

// TCP keepalives (idle 30 s, 3 probes 10 s apart) so that a vanished server
// ends a blocked read instead of leaving it hanging.
void enable_keepalive(int fd);

}  // namespace talora::db
