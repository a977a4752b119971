// The toolkit's controls on Windows: creating each kind, what every control
// shares (texts, state, fonts, redrawing, the focus), and the painting
// helpers that window hooks colour them with.
#include "win32/toolkit_win_internal.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace toolkit_win;

namespace {

struct control_class {
  const char* name;
  DWORD style;
  DWORD extended_style = 0;
};

control_class class_of(const native::control_spec& made, bool icon) {
  switch (made.kind) {
    case control_kind::text:
      return {"STATIC",
              ((made.flags & text_centred) ? DWORD{SS_CENTER} : DWORD{SS_LEFT}) | SS_NOPREFIX};
    case control_kind::frame:
      return {"BUTTON", BS_GROUPBOX};
    case control_kind::progress_bar:
      return {PROGRESS_CLASSA, (made.flags & progress_smooth) ? DWORD{PBS_SMOOTH} : 0};
    case control_kind::image:
      // The control keeps the size it was given, whatever the picture's size.
      return {"STATIC", DWORD{SS_NOTIFY | SS_REALSIZECONTROL} | (icon ? SS_ICON : SS_BITMAP)};
    case control_kind::image_button:
      return {"BUTTON", BS_OWNERDRAW | WS_TABSTOP};
    case control_kind::icon_list: {
      DWORD style = LVS_REPORT | LVS_SHAREIMAGELISTS | WS_TABSTOP;
      if (!(made.flags & list_multiple)) style |= LVS_SINGLESEL;
      if (made.flags & list_keep_selection) style |= LVS_SHOWSELALWAYS;
      return {WC_LISTVIEWA, style, WS_EX_CLIENTEDGE};
    }
    case control_kind::link:
      return {link_class, 0};
  }
  return {"STATIC", 0};
}

}  // namespace

ui_handle native::create_control(ui_handle window, const control_spec& made) {
  HWND parent = hwnd_of(window);
  if (!IsWindow(parent)) return 0;
  register_classes();
  bool icon = false;
  int image_width = 0, image_height = 0;
  const HANDLE image = reinterpret_cast<HANDLE>(made.image);
  const bool known_image = image_facts(image, icon, image_width, image_height);
  const control_class kind = class_of(made, icon);
  const bool titled = made.kind == control_kind::text || made.kind == control_kind::frame ||
                      made.kind == control_kind::link;
  // The control's number is its identifier, so WM_COMMAND and other
  // processes (the UI probe) see it; identifiers above 16 bits only matter
  // to WM_COMMAND's low word, which the toolkit does not read. The link
  // takes its hover colour as it is created.
  HWND hwnd = CreateWindowExA(
      kind.extended_style, kind.name, titled ? made.text.c_str() : "",
      WS_CHILD | WS_VISIBLE | kind.style, made.x, made.y, made.width, made.height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(made.number)), GetModuleHandleA(nullptr),
      made.kind == control_kind::link ? const_cast<int*>(&made.hover_colour) : nullptr);
  if (!hwnd) return 0;
  SendMessageA(hwnd, WM_SETFONT,
               made.font ? static_cast<WPARAM>(made.font)
                         : reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               TRUE);
  switch (made.kind) {
    case control_kind::progress_bar:
      SendMessageA(hwnd, PBM_SETRANGE32, static_cast<WPARAM>(made.minimum),
                   static_cast<LPARAM>(made.maximum));
      SendMessageA(hwnd, PBM_SETPOS, static_cast<WPARAM>(made.minimum), 0);
      break;
    case control_kind::image:
      if (known_image) {
        SendMessageA(hwnd, STM_SETIMAGE, icon ? IMAGE_ICON : IMAGE_BITMAP,
                     reinterpret_cast<LPARAM>(image));
        SetWindowPos(hwnd, nullptr, made.x, made.y, made.width, made.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case control_kind::image_button:
      // What draw_image_button draws (not owned).
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(image));
      break;
    case control_kind::icon_list:
      set_up_list(hwnd, static_cast<unsigned>(made.flags), made.text, made.column_width);
      break;
    default:
      break;
  }
  return handle_of(hwnd);
}

void native::destroy_control(ui_handle control) {
  DestroyWindow(hwnd_of(control));
}

void native::set_text(ui_handle object, const std::string& text) {
  SendMessageA(hwnd_of(object), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string native::get_text(ui_handle control) {
  std::string text(max_control_text + 1, '\0');
  const LRESULT length =
      SendMessageA(hwnd_of(control), WM_GETTEXT, static_cast<WPARAM>(text.size()),
                   reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
  return text;
}

void native::set_position(ui_handle bar, int position) {
  SendMessageA(hwnd_of(bar), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void native::set_font(ui_handle control, ui_handle font) {
  SendMessageA(hwnd_of(control), WM_SETFONT, font, TRUE);
}

void native::enable(ui_handle control, bool enabled) {
  EnableWindow(hwnd_of(control), enabled);
}

void native::set_redraw(ui_handle control, bool redraw) {
  HWND hwnd = hwnd_of(control);
  SendMessageA(hwnd, WM_SETREDRAW, redraw, 0);
  // Not every control repaints itself, or its children (a list's column
  // heading), when redrawing is turned back on.
  if (redraw)
    RedrawWindow(hwnd, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

bool native::can_take_focus(ui_handle control) {
  // Visible: the control and every window it is in.
  return IsWindowEnabled(hwnd_of(control)) && IsWindowVisible(hwnd_of(control));
}

bool native::has_focus(ui_handle control) {
  // The focus may sit in a part of a control (a list's header or editor).
  HWND focus = GetFocus();
  return focus && (focus == hwnd_of(control) || IsChild(hwnd_of(control), focus));
}

void native::set_focus(ui_handle control) {
  SetFocus(hwnd_of(control));
}

// ---- Painting helpers ------------------------------------------------------------------

int system_colour(int index) {
  return static_cast<int>(GetSysColor(index));
}

ui_handle create_solid_brush(int colour) {
  return reinterpret_cast<ui_handle>(CreateSolidBrush(colour_ref(colour)));
}

ui_handle hollow_brush() {
  return reinterpret_cast<ui_handle>(GetStockObject(HOLLOW_BRUSH));
}

void free_brush(ui_handle brush) {
  if (brush && brush != hollow_brush()) DeleteObject(reinterpret_cast<HBRUSH>(brush));
}

void set_text_colour(std::uintptr_t device_context, int colour) {
  SetTextColor(reinterpret_cast<HDC>(device_context), colour_ref(colour));
}

void set_background_mode(std::uintptr_t device_context, bool opaque) {
  SetBkMode(reinterpret_cast<HDC>(device_context), opaque ? OPAQUE : TRANSPARENT);
}

void set_background_colour(std::uintptr_t device_context, int colour) {
  SetBkColor(reinterpret_cast<HDC>(device_context), colour_ref(colour));
}
