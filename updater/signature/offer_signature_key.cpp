// A build with a public key (UPDATE_PUBLIC_KEY, checked by CMake to be 64
// hexadecimal digits).
#include <string>

#include "build_options.h"
#include "file_signature.h"
#include "offer_signature.h"

static_assert(sizeof build_options::update_public_key == 2 * signature_public_key{}.size() + 1,
              "a variant with a key is built with one");

bool offer_signature_required() {
  return true;
}

bool offer_signature_valid(platform_file& file, const std::string& signature) {
  signature_public_key key;
  file_signature value;
  if (!hex_decode(build_options::update_public_key, key.data(), key.size())) return false;
  if (!hex_decode(signature, value.data(), value.size())) return false;
  return file_signature_check(file, key, value);
}
