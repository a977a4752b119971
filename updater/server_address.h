// The update server's host, compiled in: a library of its own, so that a
// test build can link the same client with another host (updater/CMakeLists.txt).
#pragma once

// "host[:port]", no scheme, no path (the build's UPDATE_SERVER_HOST).
const char* update_server_host();
