// The headless driver: every window, control, status bar, font and image is
// an in-memory record, its native object, and the platform's input is a
// queue of messages that tests inject into. Beside the primitives of
// toolkit_native.h it simulates what Windows makes of the user's input
// (double-click timing, a list's notifications, the focus a click gives),
// and gives tests their view of the objects (headless.h).
//
// One mutex guards all of it. The toolkit calls no primitive with its own
// lock held, and nothing here calls into the toolkit with this one held.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "posix/headless.h"
#include "toolkit.h"
#include "toolkit_core.h"
#include "toolkit_native.h"

namespace {

constexpr std::chrono::milliseconds default_double_click_time{500};
constexpr int default_screen_width = 1024;
constexpr int default_screen_height = 768;
constexpr int dots_per_inch = 96;

// Style bits that decide the outer frame.
constexpr unsigned style_caption = 0x00C00000;
constexpr unsigned style_border = 0x00800000;
constexpr unsigned style_dialog_frame = 0x00400000;
constexpr unsigned style_thick_frame = 0x00040000;
constexpr int caption_height = headless::frame_height - headless::frame_width;

constexpr ui_handle hollow_brush_handle = 0x10;

struct control_object {
  headless::control_info info;  // its number and window filled in when read
  ui_handle window = 0;
};

struct bar_object {
  headless::status_bar_info info;
  ui_handle window = 0;
};

struct device_context {
  int text_colour = colour_black;
  bool opaque = true;
  int background_colour = colour_white;
};

// What the toolkit's window is sent while the platform handles an input
// message: a close request, or a control's notification.
struct sent_message {
  unsigned message = 0;
  int control = -1;  // the control's number; -1: a close request
  int notification = 0;
  ui_handle control_handle = 0;
};

// A message of the platform's input queue on its way to the event loop, with
// what handling it sends the window.
struct queued_message {
  unsigned input = 0;
  ui_handle window = 0;
  std::vector<sent_message> sent;
};

struct driver_state {
  std::mutex mutex;
  std::condition_variable queued;

  std::map<ui_handle, headless::window_info> windows;
  std::map<ui_handle, control_object> controls;
  std::map<ui_handle, bar_object> bars;
  std::map<ui_handle, headless::font_info> fonts;
  std::map<ui_handle, headless::image_info> images;
  // The icon lists' shared storage: copies of the images added to them.
  std::map<ui_handle, headless::image_info> list_icons;
  std::map<ui_handle, int> brushes;
  std::map<ui_handle, device_context> device_contexts;
  std::deque<queued_message> input;
  std::vector<headless::message_record> boxes;

  ui_handle next_handle = 0x1000;
  int screen_width = default_screen_width, screen_height = default_screen_height;
  ui_handle focus = 0;
  ui_handle active_window = 0;
  int creations = 0;
  // The platform's double-click detection: the control, spot and time of
  // the click before; control 0 when the next click starts afresh.
  ui_handle last_click_control = 0;
  int last_click_spot = 0;
  std::chrono::steady_clock::time_point last_click_time;
  std::chrono::milliseconds double_click_time = default_double_click_time;
  std::function<void(int)> end_observer;
  std::function<void(int)> delay_observer;
  std::function<void(const std::string&, const std::string&, int)> start_observer;
  std::function<void(int, int)> state_observer;
  std::function<void(int, int, const std::string&)> status_observer;

  ui_handle new_handle() {
    next_handle += 0x10;
    return next_handle;
  }

  control_object* control(ui_handle handle) {
    auto it = controls.find(handle);
    return it == controls.end() ? nullptr : &it->second;
  }

  void push(queued_message message) {
    input.push_back(std::move(message));
    queued.notify_all();
  }

  // Whether a click on a spot of the control (a list's item, else the
  // control itself) is the second of a double-click.
  bool double_click(ui_handle control, int spot) {
    const auto now = std::chrono::steady_clock::now();
    const bool second = control == last_click_control && spot == last_click_spot &&
                        now - last_click_time < double_click_time;
    last_click_control = second ? 0 : control;
    last_click_spot = spot;
    last_click_time = now;
    return second;
  }

  // What a control leaves behind when it goes: a list's copies of its
  // icons, the focus.
  void remove_control(ui_handle handle) {
    auto it = controls.find(handle);
    if (it == controls.end()) return;
    for (const auto& item : it->second.info.items) list_icons.erase(item.icon);
    if (focus == handle) focus = 0;
    controls.erase(it);
  }

  // Visible and enabled, in a visible window: where the platform lets the
  // user's input go.
  bool takes_input(const control_object& c) const {
    auto w = windows.find(c.window);
    return c.info.enabled && c.info.visible && w != windows.end() && w->second.visible;
  }

  void clear() {
    windows.clear();
    controls.clear();
    bars.clear();
    fonts.clear();
    images.clear();
    list_icons.clear();
    brushes.clear();
    device_contexts.clear();
    input.clear();
    boxes.clear();
    screen_width = default_screen_width, screen_height = default_screen_height;
    focus = active_window = 0;
    creations = 0;
    last_click_control = 0;
    double_click_time = default_double_click_time;
    end_observer = nullptr;
    delay_observer = nullptr;
    start_observer = nullptr;
    state_observer = nullptr;
    status_observer = nullptr;
  }
};

// Never destroyed: worker threads that are never joined may still call in
// while the process ends.
driver_state& state() {
  static driver_state* s = new driver_state;
  return *s;
}

using lock = std::lock_guard<std::mutex>;

bool raises_events(control_kind kind) {
  return kind == control_kind::image || kind == control_kind::image_button ||
         kind == control_kind::link || kind == control_kind::icon_list;
}

// The input message during whose handling the control sends these
// notifications (the first one decides which input that is).
queued_message control_input(const control_object& c, std::initializer_list<int> notifications) {
  queued_message m;
  m.input = notification_input(c.info.kind, *notifications.begin());
  m.window = c.window;
  for (int notification : notifications) {
    sent_message sent;
    sent.message = c.info.kind == control_kind::icon_list ? message_notify : message_command;
    sent.control = c.info.number;
    sent.notification = notification;
    sent.control_handle = c.info.handle;
    m.sent.push_back(sent);
  }
  return m;
}

// What a click on the control notifies, as the platform's controls do.
int click_notification(control_kind kind, bool double_click) {
  switch (kind) {
    case control_kind::image_button:
      return double_click ? notify_button_double_clicked : notify_clicked;
    case control_kind::image:
      return double_click ? notify_static_double_clicked : notify_clicked;
    case control_kind::icon_list:
      return double_click ? notify_list_double_click : notify_list_click;
    default:
      return notify_clicked;  // the link: the release of the button
  }
}

// The observer in a member of the state, read under the lock and called
// without it.
template <class Observer, class... Args>
void notify(Observer driver_state::*member, Args&&... args) {
  driver_state& s = state();
  Observer observer;
  {
    lock guard(s.mutex);
    observer = s.*member;
  }
  if (observer) observer(std::forward<Args>(args)...);
}

}  // namespace

// ---- The primitives ------------------------------------------------------------

namespace native {

void outer_size(unsigned style, int& width, int& height) {
  int frame_x = 0, frame_y = 0;
  if (style & (style_dialog_frame | style_thick_frame)) {
    frame_x = frame_y = headless::frame_width;
  } else if (style & style_border) {
    frame_x = frame_y = 2;
  }
  if ((style & style_caption) == style_caption) frame_y += caption_height;
  width += frame_x;
  height += frame_y;
}

void screen_size(int& width, int& height) {
  driver_state& s = state();
  lock guard(s.mutex);
  width = s.screen_width;
  height = s.screen_height;
}

ui_handle create_window(const window_spec& made) {
  driver_state& s = state();
  lock guard(s.mutex);
  headless::window_info w;
  w.handle = s.new_handle();
  w.outer = {made.x, made.y, made.outer_width, made.outer_height};
  w.inner_width = made.inner_width;
  w.inner_height = made.inner_height;
  w.flags = made.flags;
  w.style = made.style;
  w.title = made.title;
  s.windows[w.handle] = w;
  return w.handle;
}

void destroy_window(ui_handle window) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (!s.windows.erase(window)) return;
  std::vector<ui_handle> children;
  for (const auto& [handle, c] : s.controls)
    if (c.window == window) children.push_back(handle);
  for (ui_handle child : children) s.remove_control(child);
  for (auto it = s.bars.begin(); it != s.bars.end();)
    it = it->second.window == window ? s.bars.erase(it) : std::next(it);
  if (s.active_window == window) s.active_window = 0;
}

void show_window(ui_handle window, bool shown) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  it->second.visible = shown;
  if (shown) s.active_window = window;
}

void set_window_background(ui_handle window, int colour) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.windows.find(window);
  if (it != s.windows.end()) it->second.background = colour;
}

void set_window_topmost(ui_handle window) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.windows.find(window);
  if (it != s.windows.end()) it->second.topmost = true;
}

void repaint_window(ui_handle) {}

ui_handle create_control(ui_handle window, const control_spec& made) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (!s.windows.count(window)) return 0;
  control_object c;
  c.window = window;
  headless::control_info& info = c.info;
  info.number = made.number;
  info.handle = s.new_handle();
  info.kind = made.kind;
  info.where = {made.x, made.y, std::max(made.width, 0), std::max(made.height, 0)};
  info.flags = made.flags;
  info.font = made.font;
  info.creation_index = ++s.creations;
  switch (made.kind) {
    case control_kind::progress_bar:
      info.minimum = made.minimum;
      info.maximum = made.maximum;
      info.state = made.minimum;
      break;
    case control_kind::image:
    case control_kind::image_button:
      info.image = made.image;
      break;
    case control_kind::icon_list:
      info.columns = {made.text};
      info.column_widths = {made.column_width};
      info.view_mode = 3;
      break;
    case control_kind::link:
      info.hover_colour = made.hover_colour;
      info.text = made.text;
      break;
    default:
      info.text = made.text;
  }
  const ui_handle handle = info.handle;
  s.controls[handle] = std::move(c);
  return handle;
}

void destroy_control(ui_handle control) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.remove_control(control);
  s.bars.erase(control);
}

void set_text(ui_handle object, const std::string& text) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (control_object* c = s.control(object)) {
    c->info.text = text;
  } else if (auto w = s.windows.find(object); w != s.windows.end()) {
    w->second.title = text;
  }
}

std::string get_text(ui_handle control) {
  driver_state& s = state();
  lock guard(s.mutex);
  const control_object* c = s.control(control);
  return c ? c->info.text : std::string();
}

std::string selected_item_text(ui_handle list) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (const control_object* c = s.control(list))
    for (const auto& item : c->info.items)
      if (item.selected) return item.text;
  return {};
}

void set_position(ui_handle bar, int position) {
  driver_state& s = state();
  int number;
  {
    lock guard(s.mutex);
    const control_object* c = s.control(bar);
    if (!c) return;
    number = c->info.number;
  }
  notify(&driver_state::state_observer, number, position);
  lock guard(s.mutex);
  if (control_object* c = s.control(bar)) c->info.state = position;
}

void set_font(ui_handle control, ui_handle font) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (control_object* c = s.control(control)) c->info.font = font;
}

void enable(ui_handle control, bool enabled) {
  driver_state& s = state();
  lock guard(s.mutex);
  control_object* c = s.control(control);
  if (!c) return;
  c->info.enabled = enabled;
  // A disabled control loses the keyboard focus, as on the platform.
  if (!enabled && s.focus == control) s.focus = 0;
}

void set_redraw(ui_handle control, bool redraw) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (control_object* c = s.control(control)) c->info.redraw = redraw;
}

bool can_take_focus(ui_handle control) {
  driver_state& s = state();
  lock guard(s.mutex);
  const control_object* c = s.control(control);
  return c && s.takes_input(*c);
}

bool has_focus(ui_handle control) {
  driver_state& s = state();
  lock guard(s.mutex);
  return control && s.focus == control;
}

void set_focus(ui_handle control) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (s.control(control)) s.focus = control;
}

void add_item(ui_handle list, int position, const std::string& text, ui_handle image) {
  driver_state& s = state();
  lock guard(s.mutex);
  control_object* c = s.control(list);
  if (!c) return;
  headless::list_item item;
  item.text = text;
  if (image) {
    // Copied into the shared storage, so the caller may free its image.
    auto source = s.images.find(image);
    if (source != s.images.end()) {
      item.icon = s.new_handle();
      s.list_icons[item.icon] = source->second;
    }
  }
  auto& items = c->info.items;
  if (position < 0 || static_cast<std::size_t>(position) >= items.size()) {
    items.push_back(std::move(item));
  } else {
    items.insert(items.begin() + position, std::move(item));
  }
}

void clear_items(ui_handle list) {
  driver_state& s = state();
  lock guard(s.mutex);
  control_object* c = s.control(list);
  if (!c) return;
  for (const auto& item : c->info.items) s.list_icons.erase(item.icon);
  c->info.items.clear();
}

void set_list_view(ui_handle list, int mode) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (control_object* c = s.control(list)) c->info.view_mode = mode;
}

ui_handle create_status_bar(ui_handle window, int number) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (!s.windows.count(window)) return 0;
  bar_object bar;
  bar.window = window;
  bar.info.number = number;
  bar.info.texts = {""};
  bar.info.text_flags = {0};
  const ui_handle handle = s.new_handle();
  s.bars[handle] = std::move(bar);
  return handle;
}

void set_status_fields(ui_handle bar, const std::vector<int>& field_ends) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.bars.find(bar);
  if (it == s.bars.end()) return;
  headless::status_bar_info& info = it->second.info;
  info.field_ends = field_ends;
  const std::size_t fields = std::max<std::size_t>(1, field_ends.size());
  info.texts.resize(fields);
  info.text_flags.resize(fields);
}

void set_status_text(ui_handle bar, int field, const std::string& text, int flags) {
  driver_state& s = state();
  int number;
  {
    lock guard(s.mutex);
    auto it = s.bars.find(bar);
    if (it == s.bars.end()) return;
    number = it->second.info.number;
  }
  notify(&driver_state::status_observer, number, field, text);
  lock guard(s.mutex);
  auto it = s.bars.find(bar);
  if (it == s.bars.end() || field < 0 ||
      static_cast<std::size_t>(field) >= it->second.info.texts.size())
    return;
  it->second.info.texts[field] = text;
  it->second.info.text_flags[field] = flags;
}

int screen_dpi() {
  return dots_per_inch;
}

ui_handle create_font(const std::string& face, int height, int flags) {
  driver_state& s = state();
  lock guard(s.mutex);
  headless::font_info font;
  font.face = face;
  font.height = height;
  font.weight = flags & font_bold ? 700 : 400;
  font.italic = flags & font_italic;
  font.underline = flags & font_underline;
  font.strikeout = flags & font_strikeout;
  font.high_quality = flags & font_high_quality;
  const ui_handle handle = s.new_handle();
  s.fonts[handle] = font;
  return handle;
}

void free_font(ui_handle font) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.fonts.erase(font);
}

ui_handle create_image(decoded_image decoded, const std::uint8_t*) {
  driver_state& s = state();
  lock guard(s.mutex);
  const ui_handle handle = s.new_handle();
  s.images[handle] = {decoded.width, decoded.height, decoded.kind == image_kind::icon};
  return handle;
}

void free_image(ui_handle image) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.images.erase(image);
}

bool run_one_event(input& taken) {
  driver_state& s = state();
  queued_message message;
  {
    std::unique_lock<std::mutex> guard(s.mutex);
    s.queued.wait(guard, [&] { return !s.input.empty(); });
    message = std::move(s.input.front());
    s.input.pop_front();
  }
  // Handling the input sends the window its messages, as its window
  // procedure gets them.
  for (const sent_message& sent : message.sent) {
    std::uintptr_t first = 0;
    if (sent.message == message_command) {
      first = (static_cast<std::uintptr_t>(sent.notification & 0xFFFF) << 16) |
              (static_cast<unsigned>(sent.control) & 0xFFFF);
    } else if (sent.message == message_notify) {
      first = static_cast<unsigned>(sent.control);
    }
    // WM_NOTIFY points to its header, WM_COMMAND names the control.
    notify_header header{sent.control_handle, static_cast<std::uintptr_t>(sent.control),
                         static_cast<unsigned>(sent.notification)};
    const std::intptr_t second = sent.message == message_notify
                                     ? reinterpret_cast<std::intptr_t>(&header)
                                     : static_cast<std::intptr_t>(sent.control_handle);
    std::intptr_t result = 0;
    toolkit_window_message(message.window, sent.message, first, second, result);
  }
  taken.message = message.input;
  taken.window = message.window;
  return true;
}

void start() {}

}  // namespace native

// ---- Painting helpers -----------------------------------------------------------

int system_colour(int index) {
  // The platform's default scheme, as colour values.
  switch (index) {
    case 5:
      return 0xFFFFFF;  // window
    case 8:
      return 0x000000;  // window text
    case 15:
      return 0xF0F0F0;  // button face
    case 16:
      return 0xA0A0A0;  // button shadow
    case 17:
      return 0x6D6D6D;  // grey text
    case 18:
      return 0x000000;  // button text
    case 20:
      return 0xFFFFFF;  // button highlight
    default:
      return 0;
  }
}

ui_handle create_solid_brush(int colour) {
  driver_state& s = state();
  lock guard(s.mutex);
  const ui_handle brush = s.new_handle();
  s.brushes[brush] = colour & 0xFFFFFF;
  return brush;
}

ui_handle hollow_brush() {
  return hollow_brush_handle;
}

void free_brush(ui_handle brush) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.brushes.erase(brush);
}

void set_text_colour(std::uintptr_t device_context, int colour) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.device_contexts.find(device_context);
  if (it != s.device_contexts.end()) it->second.text_colour = colour & 0xFFFFFF;
}

void set_background_mode(std::uintptr_t device_context, bool opaque) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.device_contexts.find(device_context);
  if (it != s.device_contexts.end()) it->second.opaque = opaque;
}

void set_background_colour(std::uintptr_t device_context, int colour) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.device_contexts.find(device_context);
  if (it != s.device_contexts.end()) it->second.background_colour = colour & 0xFFFFFF;
}

// ---- The test's window onto the toolkit ----------------------------------------

namespace headless {

void set_screen_size(int width, int height) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.screen_width = width;
  s.screen_height = height;
}

std::optional<window_info> window(int number) {
  const ui_handle handle = window_handle(number);
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.windows.find(handle);
  if (it == s.windows.end()) return std::nullopt;
  window_info w = it->second;
  w.number = number;
  return w;
}

std::optional<control_info> control(int number) {
  const ui_handle handle = control_handle(number);
  ui_handle window = 0;
  std::optional<control_info> found;
  {
    driver_state& s = state();
    lock guard(s.mutex);
    const control_object* c = s.control(handle);
    if (!c) return std::nullopt;
    found = c->info;
    window = c->window;
  }
  found->window = toolkit_window_number(window);
  return found;
}

std::optional<status_bar_info> status_bar(int number) {
  const ui_handle handle = toolkit_status_bar_handle(number);
  ui_handle window = 0;
  std::optional<status_bar_info> found;
  {
    driver_state& s = state();
    lock guard(s.mutex);
    auto it = s.bars.find(handle);
    if (it == s.bars.end()) return std::nullopt;
    found = it->second.info;
    window = it->second.window;
  }
  found->window = toolkit_window_number(window);
  return found;
}

std::optional<font_info> font(ui_handle handle) {
  driver_state& s = state();
  lock guard(s.mutex);
  auto it = s.fonts.find(handle);
  if (it == s.fonts.end()) return std::nullopt;
  return it->second;
}

std::optional<image_info> image(ui_handle handle) {
  driver_state& s = state();
  lock guard(s.mutex);
  if (auto it = s.images.find(handle); it != s.images.end()) return it->second;
  if (auto it = s.list_icons.find(handle); it != s.list_icons.end()) return it->second;
  return std::nullopt;
}

void request_close(int number) {
  const ui_handle window = window_handle(number);
  driver_state& s = state();
  lock guard(s.mutex);
  if (!s.windows.count(window)) return;
  queued_message m;
  m.input = message_close_box_down;
  m.window = window;
  m.sent.push_back({message_close, -1, 0, 0});
  s.push(std::move(m));
}

bool click(int number) {
  const ui_handle handle = control_handle(number);
  driver_state& s = state();
  lock guard(s.mutex);
  const control_object* c = s.control(handle);
  if (!c || !s.takes_input(*c) || !raises_events(c->info.kind)) {
    s.last_click_control = 0;
    return false;
  }
  // A control that takes the focus takes it as the button goes down on it.
  if (accepts_focus(c->info.kind)) s.focus = handle;
  s.push(control_input(*c, {click_notification(c->info.kind, s.double_click(handle, -1))}));
  return true;
}

bool select_item(int number, int index) {
  const ui_handle handle = control_handle(number);
  driver_state& s = state();
  lock guard(s.mutex);
  control_object* c = s.control(handle);
  if (!c || c->info.kind != control_kind::icon_list || !s.takes_input(*c)) {
    s.last_click_control = 0;
    return false;
  }
  std::vector<list_item>& items = c->info.items;
  if (index < -1 || index >= static_cast<int>(items.size())) return false;
  s.focus = handle;
  // The second click on the same spot is a double-click: the list reports
  // it and activates the item under it; nothing changes.
  if (s.double_click(handle, index)) {
    s.push(index >= 0 ? control_input(*c, {notify_list_double_click, notify_list_item_activated})
                      : control_input(*c, {notify_list_double_click}));
    return true;
  }
  // As the button goes down, one item change per change of an item's
  // state: the selection leaves the other items, the focus leaves the item
  // that had it, and the clicked item takes both at once. The click follows
  // as the button comes up.
  queued_message down = control_input(*c, {notify_list_item_changed});
  const sent_message change = down.sent.front();
  down.sent.clear();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    if (i != index && items[i].selected) {
      items[i].selected = false;
      down.sent.push_back(change);
    }
  }
  if (index >= 0) {
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      if (i != index && items[i].focused) {
        items[i].focused = false;
        down.sent.push_back(change);
      }
    }
    list_item& clicked = items[index];
    if (!clicked.selected || !clicked.focused) {
      clicked.selected = clicked.focused = true;
      down.sent.push_back(change);
    }
  }
  if (!down.sent.empty()) s.push(std::move(down));
  s.push(control_input(*c, {notify_list_click}));
  return true;
}

void press_tab(bool backwards) {
  driver_state& s = state();
  ui_handle window;
  {
    lock guard(s.mutex);
    const control_object* focused = s.control(s.focus);
    window = focused ? focused->window : s.active_window;
  }
  toolkit_move_focus(window, backwards);
}

void set_double_click_time(std::chrono::milliseconds time) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.double_click_time = time;
}

int focused_control() {
  driver_state& s = state();
  lock guard(s.mutex);
  const control_object* c = s.control(s.focus);
  return c ? c->info.number : -1;
}

colour_answer paint_colours(int number, unsigned asked) {
  const ui_handle control = control_handle(number);
  driver_state& s = state();
  ui_handle window = 0, dc = 0;
  unsigned message = asked;
  {
    lock guard(s.mutex);
    const control_object* c = s.control(control);
    if (!c) return {};
    switch (c->info.kind) {
      case control_kind::text:
      case control_kind::frame:
      case control_kind::image:
      case control_kind::link:
        message = message_colour_static;
        break;
      case control_kind::image_button:
        message = message_colour_button;
        break;
      default:
        if (asked == 0) return {};  // lists and progress bars ask for no colours
    }
    if (asked != 0) message = asked;
    window = c->window;
    dc = s.new_handle();
    s.device_contexts[dc] = device_context{};
  }
  // The platform sends the window the message while it paints the control.
  std::intptr_t result = 0;
  const bool hooked =
      toolkit_window_message(window, message, dc, static_cast<std::intptr_t>(control), result);
  lock guard(s.mutex);
  const device_context painted = s.device_contexts[dc];
  s.device_contexts.erase(dc);
  colour_answer answer;
  if (!hooked) return answer;
  answer.hooked = true;
  answer.text_colour = painted.text_colour;
  answer.opaque = painted.opaque;
  answer.background_colour = painted.background_colour;
  auto brush = s.brushes.find(static_cast<ui_handle>(result));
  answer.brush_colour = brush == s.brushes.end() ? -1 : brush->second;
  return answer;
}

std::vector<int> image_numbers() {
  return toolkit_image_numbers();
}

void on_process_end(std::function<void(int)> observer) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.end_observer = std::move(observer);
}

void process_ending(int exit_code) {
  notify(&driver_state::end_observer, exit_code);
}

void on_delay(std::function<void(int)> observer) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.delay_observer = std::move(observer);
}

void delaying(int milliseconds) {
  notify(&driver_state::delay_observer, milliseconds);
}

void on_program_start(std::function<void(const std::string&, const std::string&, int)> observer) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.start_observer = std::move(observer);
}

void program_starting(const std::string& file, const std::string& parameters, int flags) {
  notify(&driver_state::start_observer, file, parameters, flags);
}

void on_control_state(std::function<void(int, int)> observer) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.state_observer = std::move(observer);
}

void on_status_text(std::function<void(int, int, const std::string&)> observer) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.status_observer = std::move(observer);
}

std::vector<message_record> message_boxes() {
  driver_state& s = state();
  lock guard(s.mutex);
  return s.boxes;
}

void record_message_box(const std::string& title, const std::string& text, int flags) {
  driver_state& s = state();
  lock guard(s.mutex);
  s.boxes.push_back({title, text, flags});
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void reset() {
  toolkit_reset();
  driver_state& s = state();
  lock guard(s.mutex);
  s.clear();
}

}  // namespace headless
