// Process entry of tarnhollow-backend: configuration, logging, the parent
// watchdog, the start-up sequence and the HTTP server; also the command-line
// sub-commands. Returns the process exit status.
#pragma once

namespace th::api {
int main_entry(int argc, char** argv);
}  // namespace th::api
