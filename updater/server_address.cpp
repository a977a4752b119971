#include "server_address.h"

#ifndef UPDATE_SERVER_HOST
#error "UPDATE_SERVER_HOST (host[:port]) must be defined by the build"
#endif

const char* update_server_host() {
  return UPDATE_SERVER_HOST;
}
