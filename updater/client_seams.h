// Where the update client lets a test step in. The seams are swapped at
// link time, as the signature check is (updater/CMakeLists.txt): the
// programs link seams/client_seams_none.cpp, in which they do nothing; the
// native flow tests link seams/client_test_seams.cpp, which runs what a
// test sets (client_test_seams.h).
#pragma once

// Right after the start-up has set the fixed values (so a test can point
// the URLs at its own server, the host being compiled in).
void client_seam_after_fixed_values();

// First thing in end_client, on the thread that calls it (so a test can
// record the window as the client leaves it).
void client_seam_at_end();
