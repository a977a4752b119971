// The native seam of the toolkit: what a driver (common/win32 on Windows,
// the headless one in common/posix) does with the platform's objects. The
// operations of toolkit.h, with their numbered tables and their rules, are
// written once over it (toolkit.cpp).
//
// Handles are the platform's own and are not owned by what holds them: the
// toolkit's window record destroys its window (with every control and status
// bar in it), a control replaced under its number is destroyed on its own,
// and font and image records free theirs. The toolkit calls none of these
// with its lock held, so a driver may call back into the toolkit from any of
// them (a window message that reaches toolkit_window_message), and any of
// those that worker threads reach (set_text, get_text, selected_item_text,
// set_position, enable, set_status_text) may be called from any thread,
// also on a handle that has just been destroyed, which does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_decode.h"
#include "toolkit.h"
#include "toolkit_core.h"

namespace native {

// ---- Windows ----------------------------------------------------------------

struct window_spec {
  unsigned flags = 0;  // as given to open_window
  unsigned style = 0;  // window_style_bits(flags)
  int x = 0, y = 0;    // the outer frame's corner
  int outer_width = 0, outer_height = 0;
  int inner_width = 0, inner_height = 0;
  std::string title;
};

// The outer size of a window of the style around an inner area of the size.
void outer_size(unsigned style, int& width, int& height);
void screen_size(int& width, int& height);
// A hidden top-level window; 0 on failure.
ui_handle create_window(const window_spec& made);
// With its controls and status bars; its owner, if any, is activated.
void destroy_window(ui_handle window);
// Hiding activates the window's owner.
void show_window(ui_handle window, bool shown);
void set_window_background(ui_handle window, int colour);
void set_window_topmost(ui_handle window);
// Paints the window and its controls again (after the hook changed).
void repaint_window(ui_handle window);

// ---- Controls ---------------------------------------------------------------

struct control_spec {
  control_kind kind = control_kind::text;
  int number = -1;  // the control's identifier, as the platform shows it
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;              // texts, frames, links
  int flags = 0;                 // text_centred, progress_smooth, icon_list_flags()
  int minimum = 0, maximum = 0;  // progress bars: the range, at its minimum
  ui_handle image = 0;           // images and image buttons
  int hover_colour = 0;          // links
  int column_width = 0;          // icon lists: one column, titled by text
  ui_handle font = 0;            // 0: the platform's user-interface font
};

// A visible control in the window; 0 on failure.
ui_handle create_control(ui_handle window, const control_spec& made);
// A control or a status bar.
void destroy_control(ui_handle control);
// Window titles and control texts.
void set_text(ui_handle object, const std::string& text);
// At least max_control_text characters of it, when it has that many.
std::string get_text(ui_handle control);
// An icon list's first selected item (its first column at least), empty when none.
std::string selected_item_text(ui_handle list);
// A progress bar's position, already within its range.
void set_position(ui_handle bar, int position);
void set_font(ui_handle control, ui_handle font);
void enable(ui_handle control, bool enabled);
void set_redraw(ui_handle control, bool redraw);
// Whether keyboard navigation may stop at the control: enabled, and shown
// with its window.
bool can_take_focus(ui_handle control);
// Whether the keyboard focus is on the control or a part of it.
bool has_focus(ui_handle control);
void set_focus(ui_handle control);
// Icon lists; position is the index to insert at, past the end appends.
void add_item(ui_handle list, int position, const std::string& text, ui_handle image);
void clear_items(ui_handle list);
void set_list_view(ui_handle list, int mode);  // 0..3

// ---- Status bars --------------------------------------------------------------

ui_handle create_status_bar(ui_handle window, int number);
void set_status_fields(ui_handle bar, const std::vector<int>& field_ends);
void set_status_text(ui_handle bar, int field, const std::string& text, int flags);

// ---- Fonts and images -----------------------------------------------------------

int screen_dpi();
// height: the character height in pixels (font_pixel_height).
ui_handle create_font(const std::string& face, int height, int flags);
void free_font(ui_handle font);
// data: the bytes the image was decoded from (an icon's first image).
ui_handle create_image(decoded_image decoded, const std::uint8_t* data);
void free_image(ui_handle image);

// ---- Events -------------------------------------------------------------------

struct input {
  unsigned message = 0;
  ui_handle window = 0;  // the top-level window it went to, 0 for none
};
// Waits for the next input message and dispatches it; what handling it
// sends the toolkit's windows goes to toolkit_window_message. false when
// the platform failed to give one.
bool run_one_event(input& taken);

void start();

}  // namespace native

// ---- What the drivers call in the toolkit -------------------------------------------

// The platform's messages that the toolkit's windows turn into events, as
// the platform numbers them (besides message_command and message_notify).
constexpr unsigned message_close = 16;     // WM_CLOSE
constexpr unsigned message_moved = 3;      // WM_MOVE
constexpr unsigned message_resized = 5;    // WM_SIZE, first parameter 1 when minimised
constexpr unsigned message_activated = 6;  // WM_ACTIVATE, first parameter's low word 0: deactivated

// Accelerator commands (WM_COMMAND, first parameter's high word 1) with
// which a window's Tab and Shift+Tab move the focus.
constexpr unsigned command_next_control = 0xFFF0;
constexpr unsigned command_previous_control = 0xFFF1;

// A message the platform sends one of the toolkit's windows, as its window
// procedure gets it: the hook sees it first, then the toolkit turns close
// requests, control notifications, menu commands, moves, resizes and
// activation into events and the Tab commands into focus moves. true when
// the message is handled, with its result; false: the platform's default
// handling follows.
bool toolkit_window_message(ui_handle window, unsigned message, std::uintptr_t first,
                            std::intptr_t second, std::intptr_t& result);
// Moves the focus to the next (or previous) control of the window, in
// creation order, that accepts the focus and can take it now.
void toolkit_move_focus(ui_handle window, bool backwards);
// Number of the toolkit's window or control with this handle, -1 if none.
int toolkit_window_number(ui_handle window);
int toolkit_control_number(ui_handle control);
ui_handle toolkit_status_bar_handle(int number);
// Numbers that hold an image, rising.
std::vector<int> toolkit_image_numbers();
// Frees every object and forgets the hook, the events and the choices, as
// at the start (the headless driver's reset between tests).
void toolkit_reset();
