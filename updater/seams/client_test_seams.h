// The update client's seams (client_seams.h) in the native flow tests: each
// runs the function that the test set, if any.
#pragma once

// after_fixed_values runs at client_seam_after_fixed_values, at_end at
// client_seam_at_end.
struct client_test_seams {
  void (*after_fixed_values)() = nullptr;
  void (*at_end)() = nullptr;
};

// Set before run_update_client, on the thread that runs it.
void set_client_test_seams(const client_test_seams& seams);
