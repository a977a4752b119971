// A build without a public key: nothing is checked, and libsodium is not
// linked.
#include "offer_signature.h"

bool offer_signature_required() {
  return false;
}

bool offer_signature_valid(platform_file&, const std::string&) {
  return false;
}
