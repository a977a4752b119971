#include "posix/headless.h"
#include "toolkit_view.h"

namespace toolkit_view {

void reset() {
  headless::reset();
}

std::optional<image_facts> image(ui_handle handle) {
  const auto info = headless::image(handle);
  if (!info) return std::nullopt;
  return image_facts{info->width, info->height, info->icon};
}

}  // namespace toolkit_view
