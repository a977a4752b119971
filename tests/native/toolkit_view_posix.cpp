/*
 * Answers the view's questions on the headless driver by copying the fields of its records into
 * the view's facts. Each lookup returns nothing when the driver holds no object of that number or
 * handle, and reset clears the driver along with its input.
 */
#include "posix/headless.h"
#include "toolkit_view.h"

namespace toolkit_view {

void reset() {
  headless::reset();
}

std::optional<window_facts> window(int number) {
  const auto w = headless::window(number);
  if (!w) return std::nullopt;
  return window_facts{w->title, w->visible};
}

std::optional<control_facts> control(int number) {
  const auto c = headless::control(number);
  if (!c) return std::nullopt;
  return control_facts{c->kind, c->text, c->state, c->flags, c->font};
}

std::optional<status_bar_facts> status_bar(int number) {
  const auto bar = headless::status_bar(number);
  if (!bar) return std::nullopt;
  return status_bar_facts{bar->field_ends, bar->texts};
}

std::optional<font_facts> font(ui_handle handle) {
  const auto f = headless::font(handle);
  if (!f) return std::nullopt;
  // The seven values fill font_facts by aggregate initialization in its declaration order, so
  // reordering that struct's fields would silently misassign them.
  return font_facts{f->face,      f->height,    f->weight,      f->italic,
                    f->underline, f->strikeout, f->high_quality};
}

std::optional<image_facts> image(ui_handle handle) {
  const auto info = headless::image(handle);
  if (!info) return std::nullopt;
  return image_facts{info->width, info->height, info->icon};
}

}  // namespace toolkit_view
