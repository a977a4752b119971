// The programs' seams (client_seams.h): nothing steps in.
#include "client_seams.h"

void client_seam_after_fixed_values() {}

void client_seam_at_end() {}
