// The toolkit, once for every platform: the numbered tables, what each
// operation does with them, and the rules of toolkit_core.h, over the native
// seam of toolkit_native.h.
//
// One mutex guards the tables, the choices and the event queue. An
// operation looks its number up under it, copies what it needs (a handle, a
// kind, a range) and releases it before it calls the driver, because the
// driver may call back into the toolkit (a window message, the hook) on
// this thread or wait for the event loop's thread. Records taken out of a
// table are destroyed outside it for the same reason.
#include "toolkit_core.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "input_memory.h"
#include "platform_file.h"
#include "thread_sync.h"
#include "toolkit_native.h"

// Example: screen 1920 and outer 800 give 560; an outer 2000 is taken as 1920, giving 0, so a
// window larger than the screen starts at its edge instead of a negative position.
int centred_position(int screen_size, int outer_size) {
  return screen_size / 2 - std::min(outer_size, screen_size) / 2;
}

// Points to pixels, rounded to nearest with halves away from zero, in 64 bits so that size times
// dpi cannot overflow. Example: 11 at 96 dpi is 1056; (1056 + 36) / 72 gives 15. A negative size
// keeps its sign.
int font_pixel_height(int size, int dpi) {
  const std::int64_t product = std::int64_t{size} * dpi;
  const std::int64_t rounded = product >= 0 ? (product + 36) / 72 : -((-product + 36) / 72);
  return static_cast<int>(rounded);
}

// The centring and hiding flags are the toolkit's own and are taken out; when nothing else
// remains, the window gets a title bar, so flags 0 or window_centred alone give a titled window.
unsigned window_style_bits(unsigned flags) {
  unsigned style = flags & ~(window_centred | window_hidden);
  return style ? style : window_title_bar;
}

// Which notifications become event_control_used, by kind and message; text, frame, progress bar
// and every other kind never raise one.
bool raises_control_event(control_kind kind, unsigned message, int code) {
  switch (kind) {
    case control_kind::image_button:
      return message == message_command &&
             (code == notify_clicked || code == notify_button_double_clicked);
    case control_kind::image:
      return message == message_command &&
             (code == notify_clicked || code == notify_static_double_clicked);
    case control_kind::link:
      // The link reports the release of the button, which ends a
      // double-click too.
      return message == message_command && code == notify_clicked;
    case control_kind::icon_list:
      return message == message_notify &&
             (code == notify_list_item_changed || code == notify_list_item_activated ||
              code == notify_list_click || code == notify_list_right_click ||
              code == notify_list_double_click || code == notify_list_right_double_click);
    default:
      return false;
  }
}

// The input message a notification is counted as coming from; every code not listed, the
// double-clicks and the activation, maps to a left double-click.
unsigned notification_input(control_kind kind, int code) {
  switch (code) {
    case notify_clicked:
      // A static control notifies when the button goes down, a button and
      // the link when it comes up again over them.
      return kind == control_kind::image ? message_left_button_down : message_left_button_up;
    case notify_list_item_changed:
      return message_left_button_down;  // the list selects as the button goes down
    case notify_list_click:
      return message_left_button_up;
    case notify_list_right_click:
      return message_right_button_up;
    case notify_list_right_double_click:
      return message_right_double_click;
    default:  // the double-clicks and the activation they bring
      return message_left_double_click;
  }
}

// Cyclic step through count candidates. Example with count 3: from 2 forwards gives 0, from 0
// backwards gives (0 + 2) % 3 = 2; with none focused (current -1) forwards gives 0, backwards 2.
// No candidates gives -1.
int next_focus(int count, int current, bool backwards) {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

// Each line feed starts a new column, so "a\nb\n" gives "a", "b" and an empty third column, and an
// empty text gives one empty column.
std::vector<std::string> item_columns(const std::string& text) {
  std::vector<std::string> columns;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    // On the last column end is npos, which as a length takes the rest of the text.
    columns.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return columns;
}

std::string capped_control_text(std::string text) {
  if (text.size() > max_control_text) text.resize(max_control_text);
  return text;
}

// Only the first column of an item is its text.
std::string list_item_text(const std::string& item_text) {
  return capped_control_text(item_text.substr(0, item_text.find('\n')));
}

// Field ends are cumulative right edges: widths 100 then 50 store 100 and 150. No field is added
// past max_status_bar_fields.
bool add_status_field(std::vector<int>& field_ends, int width) {
  if (field_ends.size() >= max_status_bar_fields) return false;
  field_ends.push_back((field_ends.empty() ? 0 : field_ends.back()) + width);
  return true;
}

namespace {
// Set by register_jpeg_decoder (image_jpeg.cpp), so that a program that never
// registers the decoder links no JPEG code.
std::atomic<jpeg_decoder> registered_jpeg{nullptr};
}  // namespace

// Atomic, because registering and decoding may happen on different threads.
void set_jpeg_decoder(jpeg_decoder decoder) {
  registered_jpeg = decoder;
}
bool jpeg_registered() {
  return registered_jpeg.load() != nullptr;
}

// Uses whichever decoder is registered at the moment of the call.
decode_result decode_image_data(const void* data, std::size_t size, decoded_image& out) {
  return decode_image_with(data, size, registered_jpeg.load(), out);
}

// contents is handed back to the caller because its bytes are given to the driver with the decoded
// image, and must outlive that call. It is cleared first, so it is empty on every early failure.
decode_result decode_image_file(const std::string& path, decoded_image& out,
                                std::vector<std::uint8_t>& contents) {
  contents.clear();
  if (path.empty()) return decode_result::not_recognised;
  platform_file file = platform_file::open(path, platform_file::mode::read_share_read);
  if (!file.valid()) return decode_result::not_recognised;
  const std::int64_t size = file.size();
  // An empty file counts as not recognised, as does a size error (-1).
  if (size <= 0) return decode_result::not_recognised;
  if (static_cast<std::uint64_t>(size) > max_image_file_size) return decode_result::too_large;
  // Without the memory for the whole file it is treated as too large, not ended with an exception.
  if (!input_resize(contents, static_cast<std::size_t>(size))) return decode_result::too_large;
  std::size_t done = 0;
  while (done < contents.size()) {
    std::size_t got = file.read(contents.data() + done, contents.size() - done);
    if (got == 0) break;
    done += got;
  }
  // If the file shrank while it was read, only the bytes that arrived are decoded.
  contents.resize(done);
  return decode_image_with(contents.data(), contents.size(), registered_jpeg.load(), out);
}

// ---- The tables ---------------------------------------------------------------

namespace {

// Only the window record destroys its window; the controls and status bars
// in it go with it.
struct window_record {
  ui_handle handle = 0;
  explicit window_record(ui_handle made) : handle(made) {}
  window_record(const window_record&) = delete;
  window_record& operator=(const window_record&) = delete;
  // Destroying the record destroys the native window, so a record must leave its table under the
  // lock and be destroyed after the lock is released.
  ~window_record() { native::destroy_window(handle); }
};

struct control_record {
  ui_handle handle = 0;
  control_kind kind = control_kind::text;
  int number = -1;
  ui_handle window = 0;  // the window holding it
  // A stamp from toolkit_state::creations; keyboard navigation orders a window's controls by it.
  int creation = 0;      // creation order, for keyboard navigation
  // The range given at creation; set_control_state clamps positions to it.
  int minimum = 0, maximum = 0;
};

struct status_record {
  ui_handle handle = 0;
  ui_handle window = 0;
  // Cumulative right edges, as add_status_field builds them.
  std::vector<int> field_ends;
};

// Fonts and images are freed with their records.
template <void (*free)(ui_handle)>
struct owned_object {
  ui_handle handle = 0;
  explicit owned_object(ui_handle made) : handle(made) {}
  owned_object(const owned_object&) = delete;
  owned_object& operator=(const owned_object&) = delete;
  ~owned_object() { free(handle); }
};
using font_record = owned_object<native::free_font>;
using image_record = owned_object<native::free_image>;

struct toolkit_state {
  sync_mutex mutex;
  object_table<window_record> windows;
  object_table<control_record> controls;
  object_table<status_record> status_bars;
  object_table<font_record> fonts;
  object_table<image_record> images;
  toolkit_selection selection;
  // The window add_control creates in; set by begin_controls and cleared when that window closes,
  // after which controls are refused until begin_controls names another.
  ui_handle control_parent = 0;
  // Only grows until toolkit_reset, so a later creation always has a larger stamp.
  int creations = 0;
  window_hook hook = nullptr;
  // Events are noted with the window handle; deliver turns it into a window number only when the
  // event is handed out.
  event_queue<ui_handle> events;  // windows by handle, numbered when delivered

  // Look-ups with the lock held.
  int window_number(ui_handle window) const {
    if (!window) return -1;
    // A null handle is never looked up; the search is linear over the windows.
    return windows.find_number([&](const window_record& w) { return w.handle == window; });
  }
  const control_record* control_by_handle(ui_handle control) const {
    if (!control) return nullptr;
    const int number =
        controls.find_number([&](const control_record& c) { return c.handle == control; });
    // The pointer is valid only while the lock is held.
    return number < 0 ? nullptr : controls.find(number);
  }
  int deliver() {
    return events.deliver([this](ui_handle window) { return window_number(window); });
  }
};

// Never destroyed: worker threads that are never joined may still call in
// while the process ends.
toolkit_state& state() {
  // Allocated once and never deleted, so a call during process end still finds the state.
  static toolkit_state* s = new toolkit_state;
  return *s;
}

using lock = std::lock_guard<sync_mutex>;

// The result of a creating operation: the new identifier for -1, else the
// native handle.
ui_handle creation_result(int requested, int number, ui_handle handle) {
  // Example: open_window(-1, ...) that claims number 5 returns 5; open_window(3, ...) returns the
  // native handle.
  return requested == -1 ? static_cast<ui_handle>(number) : handle;
}

// 0 when no window has that number; every caller then does nothing.
ui_handle window_of(int number) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  const window_record* w = s.windows.find(number);
  return w ? w->handle : 0;
}

// A copy of what a control operation needs, taken under the lock.
bool view_control(int number, control_record& view) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  const control_record* c = s.controls.find(number);
  if (!c) return false;
  // A copy, so the driver can be called after the lock is released.
  view = *c;
  return true;
}

ui_handle list_of(int number) {
  control_record view;
  // 0 for a control that is not an icon list, so list operations do nothing on other kinds.
  return view_control(number, view) && view.kind == control_kind::icon_list ? view.handle : 0;
}

// control -1 marks an event of the window itself.
void note_event(int code, ui_handle window, int control = -1) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  s.events.note(code, window, control);
}

// Creates a control in the control parent under the number, the old control
// under it destroyed first.
ui_handle add_control(int requested, native::control_spec made) {
  toolkit_state& s = state();
  ui_handle parent;
  {
    lock guard(s.mutex);
    parent = s.control_parent;
    // The parent must still be a window in the table.
    if (s.window_number(parent) < 0) return 0;
  }
  std::unique_ptr<control_record> old;
  int number;
  {
    lock guard(s.mutex);
    // replace takes out any control under the number and gives the number to use, negative when
    // refused.
    number = s.controls.replace(requested, old);
    // The default font is read now, so a later change of it reaches only controls made after that
    // change.
    made.font = s.selection.default_font;
  }
  // The old control is destroyed through the driver outside the lock, before the new one is made.
  if (old) native::destroy_control(old->handle);
  if (number < 0) return 0;
  made.number = number;
  const ui_handle handle = native::create_control(parent, made);
  if (!handle) return 0;
  auto record = std::make_unique<control_record>();
  record->handle = handle;
  record->kind = made.kind;
  record->number = number;
  record->window = parent;
  record->minimum = made.minimum;
  record->maximum = made.maximum;
  {
    lock guard(s.mutex);
    // The stamp is taken when the record is stored, so a control replaced under the same number
    // moves to the end of the keyboard order.
    record->creation = ++s.creations;
    s.controls.put(number, std::move(record));
  }
  return creation_result(requested, number, handle);
}

native::control_spec control_at(control_kind kind, int x, int y, int width, int height) {
  native::control_spec made;
  made.kind = kind;
  made.x = x, made.y = y, made.width = width, made.height = height;
  return made;
}

ui_handle store_image(int requested, decode_result result, decoded_image decoded,
                      const std::uint8_t* data) {
  if (result != decode_result::ok) return 0;
  const ui_handle handle = native::create_image(std::move(decoded), data);
  if (!handle) return 0;
  auto record = std::make_unique<image_record>(handle);
  // Declared before the guard, so a replaced record is destroyed, freeing its image, after the
  // lock is released.
  std::unique_ptr<image_record> old;
  toolkit_state& s = state();
  lock guard(s.mutex);
  const int number = s.images.claim(requested);
  // A refused number destroys record on return, which frees the image just made.
  if (number < 0) return 0;
  old = s.images.put(number, std::move(record));
  return creation_result(requested, number, handle);
}

}  // namespace

// ---- Windows ------------------------------------------------------------------

ui_handle open_window(int number, int x, int y, int width, int height, unsigned flags,
                      const std::string& title) {
  if (!creatable_number(number)) return 0;
  // Any window already under number is closed first, with its controls and status bars.
  close_window(number);
  toolkit_state& s = state();
  int claimed;
  {
    lock guard(s.mutex);
    // The number is reserved under the lock; the window itself is made outside it.
    claimed = s.windows.claim(number);
  }
  if (claimed < 0) return 0;
  native::window_spec made;
  made.flags = flags;
  made.style = window_style_bits(flags);
  made.inner_width = std::max(width, 0);
  made.inner_height = std::max(height, 0);
  made.outer_width = made.inner_width, made.outer_height = made.inner_height;
  // The requested sizes are the inner area; the driver turns them into the outer size for this
  // style, which is what centring uses.
  native::outer_size(made.style, made.outer_width, made.outer_height);
  made.x = x, made.y = y;
  if (flags & window_centred) {
    int screen_width = 0, screen_height = 0;
    native::screen_size(screen_width, screen_height);
    made.x = centred_position(screen_width, made.outer_width);
    made.y = centred_position(screen_height, made.outer_height);
  }
  made.title = title;
  const ui_handle handle = native::create_window(made);
  if (!handle) return 0;
  std::unique_ptr<window_record> old;
  {
    lock guard(s.mutex);
    old = s.windows.put(claimed, std::make_unique<window_record>(handle));
  }
  // Shown only after the record is in the table, so lookups of its handle made while it is shown
  // find it.
  if (!(flags & window_hidden)) native::show_window(handle, true);
  return creation_result(number, claimed, handle);
}

ui_handle window_handle(int number) {
  return window_of(number);
}

void show_window(int number, int hide) {
  // hide 0 shows the window; any other value hides it.
  if (const ui_handle window = window_of(number)) native::show_window(window, hide == 0);
}

void close_window(int number) {
  toolkit_state& s = state();
  std::unique_ptr<window_record> window;
  {
    lock guard(s.mutex);
    // Taking the record out here and destroying it when the function returns destroys the native
    // window outside the lock.
    window = s.windows.take(number);
    if (!window) return;
    const ui_handle closing = window->handle;
    // The window takes its controls and status bars with it.
    s.controls.take_if([&](const control_record& c) { return c.window == closing; });
    s.status_bars.take_if([&](const status_record& b) { return b.window == closing; });
    // Cleared so that add_control refuses until begin_controls names another window.
    if (s.control_parent == closing) s.control_parent = 0;
  }
}

void close_all_windows() {
  std::vector<int> numbers;
  {
    toolkit_state& s = state();
    lock guard(s.mutex);
    s.windows.for_each([&](int n, const window_record&) { numbers.push_back(n); });
  }
  // Numbers are gathered first and each window is closed by close_window, which destroys it
  // outside the lock.
  for (int n : numbers) close_window(n);
}

void set_window_title(int number, const std::string& text) {
  if (const ui_handle window = window_of(number)) native::set_text(window, text);
}

void set_window_background(int number, int colour) {
  if (const ui_handle window = window_of(number))
    native::set_window_background(window, colour & 0xFFFFFF);
}

void set_window_topmost(int number) {
  if (const ui_handle window = window_of(number)) native::set_window_topmost(window);
}

// ---- Controls -----------------------------------------------------------------

int begin_controls(ui_handle window) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  // 0 when the handle is not a window of the table; the parent then stays as it was.
  if (s.window_number(window) < 0) return 0;
  s.control_parent = window;
  return 1;
}

ui_handle create_text(int number, int x, int y, int width, int height, const std::string& text,
                      int flags) {
  native::control_spec made = control_at(control_kind::text, x, y, width, height);
  made.text = text;
  made.flags = flags;
  return add_control(number, made);
}

ui_handle create_frame(int number, int x, int y, int width, int height, const std::string& title) {
  native::control_spec made = control_at(control_kind::frame, x, y, width, height);
  made.text = title;
  return add_control(number, made);
}

ui_handle create_progress_bar(int number, int x, int y, int width, int height, int minimum,
                              int maximum, int flags) {
  native::control_spec made = control_at(control_kind::progress_bar, x, y, width, height);
  made.flags = flags;
  made.minimum = minimum;
  made.maximum = maximum;
  return add_control(number, made);
}

ui_handle create_image(int number, int x, int y, int width, int height, ui_handle image) {
  native::control_spec made = control_at(control_kind::image, x, y, width, height);
  made.image = image;
  return add_control(number, made);
}

ui_handle create_image_button(int number, int x, int y, int width, int height, ui_handle image) {
  native::control_spec made = control_at(control_kind::image_button, x, y, width, height);
  made.image = image;
  return add_control(number, made);
}

ui_handle create_icon_list(int number, int x, int y, int width, int height,
                           const std::string& column_title, int column_width, unsigned flags) {
  native::control_spec made = control_at(control_kind::icon_list, x, y, width, height);
  made.text = column_title;
  made.column_width = column_width;
  made.flags = static_cast<int>(icon_list_flags(flags));
  return add_control(number, made);
}

ui_handle create_link(int number, int x, int y, int width, int height, const std::string& text,
                      int hover_colour) {
  native::control_spec made = control_at(control_kind::link, x, y, width, height);
  made.text = text;
  made.hover_colour = hover_colour & 0xFFFFFF;
  return add_control(number, made);
}

ui_handle control_handle(int number) {
  control_record view;
  return view_control(number, view) ? view.handle : 0;
}

void set_control_state(int number, int value) {
  control_record view;
  // Only progress bars take a state.
  if (!view_control(number, view) || view.kind != control_kind::progress_bar) return;
  const int low = std::min(view.minimum, view.maximum);
  const int high = std::max(view.minimum, view.maximum);
  // The bounds may have been given in either order: with minimum 100 and maximum 0, a value of 150
  // becomes 100.
  native::set_position(view.handle, std::clamp(value, low, high));
}

void set_control_text(int number, const std::string& text) {
  if (const ui_handle control = control_handle(number)) native::set_text(control, text);
}

std::string get_control_text(int number) {
  control_record view;
  if (!view_control(number, view)) return {};
  // An icon list reports the first column of its selected item instead of its own text.
  if (view.kind == control_kind::icon_list)
    return list_item_text(native::selected_item_text(view.handle));
  return capped_control_text(native::get_text(view.handle));
}

void disable_control(int number, int state_value) {
  // 0 enables the control; any other value disables it.
  if (const ui_handle control = control_handle(number)) native::enable(control, state_value == 0);
}

void set_control_font(int number, ui_handle font) {
  // Number -1 changes only the default font for controls made afterwards; existing ones keep
  // theirs.
  if (number == -1) {
    toolkit_state& s = state();
    lock guard(s.mutex);
    s.selection.default_font = font;
    return;
  }
  if (const ui_handle control = control_handle(number)) native::set_font(control, font);
}

void add_control_item(int number, int position, const std::string& text, ui_handle image) {
  if (const ui_handle list = list_of(number)) native::add_item(list, position, text, image);
}

void clear_control_items(int number) {
  if (const ui_handle list = list_of(number)) native::clear_items(list);
}

void set_control_redraw(int number, int state_value) {
  if (const ui_handle control = control_handle(number))
    native::set_redraw(control, state_value != 0);
}

void set_icon_list_view(int number, int mode) {
  // Views 0 to 3 are accepted; any other value does nothing.
  if (mode < 0 || mode > 3) return;
  if (const ui_handle list = list_of(number)) native::set_list_view(list, mode);
}

// ---- Status bars ----------------------------------------------------------------

ui_handle create_status_bar(int number, ui_handle window) {
  toolkit_state& s = state();
  std::unique_ptr<status_record> old;
  int claimed;
  {
    lock guard(s.mutex);
    if (s.window_number(window) < 0) return 0;
    // The window is checked and the number replaced in one locked section; an old bar under it is
    // destroyed outside the lock.
    claimed = s.status_bars.replace(number, old);
  }
  if (old) native::destroy_control(old->handle);
  if (claimed < 0) return 0;
  const ui_handle handle = native::create_status_bar(window, claimed);
  if (!handle) return 0;
  auto record = std::make_unique<status_record>();
  record->handle = handle;
  record->window = window;
  lock guard(s.mutex);
  s.status_bars.put(claimed, std::move(record));
  // The new bar, which starts with no fields, becomes the one add_status_bar_field extends.
  s.selection.last_status_bar = claimed;
  return creation_result(number, claimed, handle);
}

void add_status_bar_field(int width) {
  toolkit_state& s = state();
  ui_handle bar_handle;
  std::vector<int> ends;
  {
    lock guard(s.mutex);
    status_record* bar = s.status_bars.find(s.selection.last_status_bar);
    if (!bar || !add_status_field(bar->field_ends, width)) return;
    bar_handle = bar->handle;
    // The ends are copied so the driver is called outside the lock with the whole list.
    ends = bar->field_ends;
  }
  native::set_status_fields(bar_handle, ends);
}

void set_status_bar_text(int number, int field, const std::string& text, int flags) {
  toolkit_state& s = state();
  ui_handle bar_handle;
  {
    lock guard(s.mutex);
    const status_record* bar = s.status_bars.find(number);
    if (!bar) return;
    // A bar without fields has one.
    const int fields = std::max<int>(1, static_cast<int>(bar->field_ends.size()));
    if (field < 0 || field >= fields) return;
    bar_handle = bar->handle;
  }
  native::set_status_text(bar_handle, field, text, flags);
}

// ---- Fonts ------------------------------------------------------------------------

ui_handle load_font(int number, const std::string& face, int size, int flags) {
  if (!creatable_number(number)) return 0;
  // The font is made before the lock is taken; a failed creation still empties the number and
  // returns 0.
  const ui_handle handle =
      native::create_font(face, font_pixel_height(size, native::screen_dpi()), flags);
  auto record = handle ? std::make_unique<font_record>(handle) : nullptr;
  toolkit_state& s = state();
  std::unique_ptr<font_record> old;
  int claimed;
  {
    lock guard(s.mutex);
    claimed = s.fonts.replace(number, old);
    // The selection is told of the outgoing font under the lock; the font itself is freed by the
    // reset below, outside it.
    if (old) s.selection.font_freed(old->handle);
  }
  old.reset();
  if (!record || claimed < 0) return 0;
  lock guard(s.mutex);
  old = s.fonts.put(claimed, std::move(record));
  return creation_result(number, claimed, handle);
}

void free_all_fonts() {
  toolkit_state& s = state();
  std::vector<std::unique_ptr<font_record>> all;
  {
    lock guard(s.mutex);
    // Taken under the lock and freed when all goes out of scope, after the lock is released.
    all = s.fonts.take_all();
    s.selection.all_fonts_freed();
  }
}

// ---- Images -------------------------------------------------------------------------

ui_handle catch_image(int number, const void* data, std::size_t size) {
  if (!creatable_number(number)) return 0;
  // The old image is freed before decoding, so a failed decode leaves the number empty.
  free_image(number);
  decoded_image decoded;
  const decode_result result = decode_image_data(data, size, decoded);
  return store_image(number, result, std::move(decoded), static_cast<const std::uint8_t*>(data));
}

ui_handle load_image(int number, const std::string& path) {
  if (!creatable_number(number)) return 0;
  free_image(number);
  decoded_image decoded;
  std::vector<std::uint8_t> contents;
  const decode_result result = decode_image_file(path, decoded, contents);
  return store_image(number, result, std::move(decoded), contents.data());
}

ui_handle image_handle(int number) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  const image_record* image = s.images.find(number);
  return image ? image->handle : 0;
}

ui_handle use_image(int number) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  const image_record* image = s.images.find(number);
  if (!image) return 0;
  // It becomes the image current_image_handle reports, until use_image names another or it is
  // freed.
  s.selection.current_image = image->handle;
  return image->handle;
}

ui_handle current_image_handle() {
  toolkit_state& s = state();
  lock guard(s.mutex);
  return s.selection.current_image;
}

int is_image(int number) {
  return image_handle(number) ? 1 : 0;
}

void free_image(int number) {
  toolkit_state& s = state();
  std::unique_ptr<image_record> image;
  {
    lock guard(s.mutex);
    image = s.images.take(number);
    // The selection is told before the image is freed, after the lock, when image goes out of
    // scope.
    if (image) s.selection.image_freed(image->handle);
  }
}

void free_all_images() {
  toolkit_state& s = state();
  std::vector<std::unique_ptr<image_record>> all;
  {
    lock guard(s.mutex);
    all = s.images.take_all();
    s.selection.all_images_freed();
  }
}

// ---- Events -------------------------------------------------------------------------

void set_window_hook(window_hook hook) {
  toolkit_state& s = state();
  std::vector<ui_handle> open;
  {
    lock guard(s.mutex);
    // The hook and the list of open windows are taken together, so every window open when the hook
    // was set gets repainted.
    s.hook = hook;
    s.windows.for_each([&](int, const window_record& w) { open.push_back(w.handle); });
  }
  // Windows shown before the hook was installed were painted without it.
  for (ui_handle window : open) native::repaint_window(window);
}

int wait_window_event() {
  toolkit_state& s = state();
  {
    lock guard(s.mutex);
    // Queued events are handed out before any new input is run.
    if (!s.events.empty()) return s.deliver();
  }
  native::input taken;
  // 0 when the driver runs no event.
  if (!native::run_one_event(taken)) return 0;
  lock guard(s.mutex);
  // Events noted while the input was handled, through toolkit_window_message, are delivered first.
  if (!s.events.empty()) return s.deliver();
  // Controls send their notifications to the window directly: when they
  // made no event, the loop returns the input message during whose
  // handling they were sent.
  return s.events.returned(static_cast<int>(taken.message), s.window_number(taken.window), -1);
}

int event_window() {
  toolkit_state& s = state();
  lock guard(s.mutex);
  return s.events.last_window();
}

int event_control() {
  toolkit_state& s = state();
  lock guard(s.mutex);
  return s.events.last_control();
}

void toolkit_start() {
  native::start();
}

// ---- What the drivers call ---------------------------------------------------------

bool toolkit_window_message(ui_handle window, unsigned message, std::uintptr_t first,
                            std::intptr_t second, std::intptr_t& result) {
  toolkit_state& s = state();
  window_hook hook;
  {
    lock guard(s.mutex);
    hook = s.hook;
  }
  if (hook) {
    // hook_marker from the hook means it passes the message on to the toolkit; any other answer is
    // the result.
    const std::intptr_t answer = hook(window, message, first, second);
    if (answer != hook_marker) {
      result = answer;
      return true;
    }
  }
  result = 0;
  switch (message) {
    case message_close:
      // The program decides; the window stays.
      note_event(event_close_request, window);
      return true;
    case message_command: {
      // A command without a control handle: a high word of 1 with one of the two focus commands
      // moves the focus; any other such command is a menu event.
      if (second == 0) {
        const unsigned id = first & 0xFFFF;
        if ((first >> 16 & 0xFFFF) == 1 &&
            (id == command_next_control || id == command_previous_control)) {
          toolkit_move_focus(window, id == command_previous_control);
          return true;
        }
        note_event(event_menu, window);
        return true;
      }
      // The lock is held from the look-up to the note, since the control pointer is valid only
      // under it.
      lock guard(s.mutex);
      const control_record* c = s.control_by_handle(static_cast<ui_handle>(second));
      if (!c) return false;
      // An owner-drawn button reports the second of two quick clicks as a
      // double-click; the rule counts it as the click it is.
      if (raises_control_event(c->kind, message_command, static_cast<int>(first >> 16 & 0xFFFF)))
        s.events.note(event_control_used, window, c->number);
      return true;
    }
    case message_notify: {
      const auto* header = reinterpret_cast<const notify_header*>(second);
      if (!header) return false;
      lock guard(s.mutex);
      const control_record* c = s.control_by_handle(header->from);
      if (c && raises_control_event(c->kind, message_notify, static_cast<int>(header->code)))
        s.events.note(event_control_used, window, c->number);
      // false, so the driver's default handling of the notification still runs.
      return false;
    }
    case message_moved:
      note_event(event_moved, window);
      return false;
    case message_resized:
      if (first != 1) note_event(event_resized, window);
      return false;
    case message_activated:
      if ((first & 0xFFFF) != 0) note_event(event_activated, window);
      return false;
  }
  return false;
}

void toolkit_move_focus(ui_handle window, bool backwards) {
  struct candidate {
    int creation;
    ui_handle handle;
  };
  std::vector<candidate> order;
  {
    toolkit_state& s = state();
    lock guard(s.mutex);
    s.controls.for_each([&](int, const control_record& c) {
      if (c.window == window && accepts_focus(c.kind)) order.push_back({c.creation, c.handle});
    });
  }
  // Candidates are gathered under the lock, then sorted into creation order and filtered through
  // the driver outside it.
  std::sort(order.begin(), order.end(),
            [](const candidate& a, const candidate& b) { return a.creation < b.creation; });
  order.erase(std::remove_if(order.begin(), order.end(),
                             [](const candidate& c) { return !native::can_take_focus(c.handle); }),
              order.end());
  if (order.empty()) return;
  int current = -1;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (native::has_focus(order[i].handle)) current = static_cast<int>(i);
  // Example: focusable controls stamped 4, 7 and 9 with the focus on 9; forwards the focus goes to
  // 4.
  native::set_focus(order[next_focus(static_cast<int>(order.size()), current, backwards)].handle);
}

int toolkit_window_number(ui_handle window) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  return s.window_number(window);
}

int toolkit_control_number(ui_handle control) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  const control_record* c = s.control_by_handle(control);
  return c ? c->number : -1;
}

ui_handle toolkit_status_bar_handle(int number) {
  toolkit_state& s = state();
  lock guard(s.mutex);
  const status_record* bar = s.status_bars.find(number);
  return bar ? bar->handle : 0;
}

std::vector<int> toolkit_image_numbers() {
  toolkit_state& s = state();
  lock guard(s.mutex);
  std::vector<int> numbers;
  s.images.for_each([&](int n, const image_record&) { numbers.push_back(n); });
  return numbers;
}

void toolkit_reset() {
  // Windows, fonts and images go through their own operations first, so their native objects are
  // destroyed outside the lock.
  close_all_windows();
  free_all_fonts();
  free_all_images();
  toolkit_state& s = state();
  lock guard(s.mutex);
  // Emptied too, so no control or bar record survives the reset, whichever window held it.
  s.controls.take_all();
  s.status_bars.take_all();
  s.windows.take_all();
  s.selection = {};
  s.control_parent = 0;
  // The stamps restart, so keyboard order after a reset depends only on later creations.
  s.creations = 0;
  s.hook = nullptr;
  s.events.clear();
}
