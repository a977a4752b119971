// The tests' seams of the update client (client_test_seams.h).
#include "client_test_seams.h"

#include "client_seams.h"

namespace {
client_test_seams seams_in_force;
}  // namespace

void set_client_test_seams(const client_test_seams& seams) {
  seams_in_force = seams;
}

void client_seam_after_fixed_values() {
  if (seams_in_force.after_fixed_values) seams_in_force.after_fixed_values();
}

void client_seam_at_end() {
  if (seams_in_force.at_end) seams_in_force.at_end();
}
