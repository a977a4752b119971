// The toolkit's status bars on Windows.
#include "win32/toolkit_win_internal.h"

#include <string>
#include <vector>

using namespace toolkit_win;

void toolkit_win::resize_status_bars(HWND window) {
  for (HWND bar = FindWindowExA(window, nullptr, STATUSCLASSNAMEA, nullptr); bar;
       bar = FindWindowExA(window, bar, STATUSCLASSNAMEA, nullptr))
    SendMessageA(bar, WM_SIZE, 0, 0);
}

ui_handle native::create_status_bar(ui_handle window, int) {
  // Identifier 0: status bars have their own numbers, which must not look
  // like a control's.
  return handle_of(CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                   hwnd_of(window), nullptr, GetModuleHandleA(nullptr), nullptr));
}

void native::set_status_fields(ui_handle bar, const std::vector<int>& field_ends) {
  SendMessageA(hwnd_of(bar), SB_SETPARTS, field_ends.size(),
               reinterpret_cast<LPARAM>(field_ends.data()));
}

void native::set_status_text(ui_handle bar, int field, const std::string& text, int flags) {
  WPARAM type = static_cast<WPARAM>(field);
  if (flags & status_raised) type |= SBT_POPOUT;
  if (flags & status_borderless) type |= SBT_NOBORDERS;
  // The control centres what follows one tab and right-aligns what follows two.
  std::string shown = text;
  if (flags & status_right) {
    shown = "\t\t" + shown;
  } else if (flags & status_centred) {
    shown = "\t" + shown;
  }
  SendMessageA(hwnd_of(bar), SB_SETTEXTA, type, reinterpret_cast<LPARAM>(shown.c_str()));
}
