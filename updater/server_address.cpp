/*
 * Returns the update server host taken from the build's compiled-in options.
 */
#include "server_address.h"

#include "build_options.h"

const char* update_server_host() {
  return build_options::update_server_host;
}
