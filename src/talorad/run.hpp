#pragma once
// Start-up: settings, routes, listeners, connections, and last the main
// HTTPS listener, which keeps the process alive.
#include <string>

namespace talora::talorad {

[[noreturn]] void Run();

// Writes the line to standard error with date and time, as the standard
// logger does, and ends the process with status 1.
[[noreturn]] void Fatal(const std::string& texto);

}  // namespace talora::talorad
