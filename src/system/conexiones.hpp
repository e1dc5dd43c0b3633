#pragma once
// The start-up load of connections.

namespace talora::system {

struct Conections {
    // Banner, log files, connection list, system database, stored
    // connections, driver catalogue, the printed status table, the scheduler.
    static void Load();
};

}  // namespace talora::system
