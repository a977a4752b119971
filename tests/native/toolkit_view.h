// What the toolkit's contract tests read back of its objects, on either
// driver: natively through the headless driver's view (posix/headless.h),
// as a Windows program from the platform's objects themselves.
#pragma once

#include <optional>

#include "toolkit.h"

namespace toolkit_view {

// Frees every object of the toolkit (and, headless, forgets its input).
void reset();

struct image_facts {
  int width = 0, height = 0;
  bool icon = false;  // an icon rather than a bitmap
};
// What an image handle holds; nothing when it holds no image.
std::optional<image_facts> image(ui_handle handle);

}  // namespace toolkit_view
