// What the toolkit's contract tests read back of its objects, on either
// driver: natively through the headless driver's view (posix/headless.h),
// as a Windows program from the platform's objects themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit.h"
#include "toolkit_core.h"

namespace toolkit_view {

// Frees every object of the toolkit and forgets its choices (headless, also
// its input), as at the start.
void reset();

struct window_facts {
  std::string title;
  bool visible = false;
};
std::optional<window_facts> window(int number);

struct control_facts {
  control_kind kind = control_kind::text;
  std::string text;
  int state = 0;  // a progress bar's position
  int flags = 0;  // a progress bar: progress_smooth
  ui_handle font = 0;
};
std::optional<control_facts> control(int number);

struct status_bar_facts {
  std::vector<int> field_ends;
  std::vector<std::string> texts;
};
std::optional<status_bar_facts> status_bar(int number);

struct font_facts {
  std::string face;
  int height = 0;  // character height in pixels
  int weight = 400;
  bool italic = false, underline = false, strikeout = false, high_quality = false;
};
// What a font handle holds; nothing when it holds no font.
std::optional<font_facts> font(ui_handle handle);

struct image_facts {
  int width = 0, height = 0;
  bool icon = false;  // an icon rather than a bitmap
};
// What an image handle holds; nothing when it holds no image.
std::optional<image_facts> image(ui_handle handle);

}  // namespace toolkit_view
