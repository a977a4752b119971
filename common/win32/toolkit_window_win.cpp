// The toolkit's windows on Windows: the window class and procedure, which
// hands the platform's messages to the toolkit, the window primitives and
// the event loop's one step.
#include "win32/toolkit_win_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "system_library_win.h"

// The toolkit's rules speak in the platform's numbers.
static_assert(message_command == WM_COMMAND && message_notify == WM_NOTIFY);
// The toolkit compares messages and codes with its own constants while window_procedure hands over
// the platform's numbers unchanged, so any mismatch fails the build instead of letting a message
// go unnoticed.
static_assert(message_close == WM_CLOSE && message_moved == WM_MOVE && message_resized == WM_SIZE &&
              message_activated == WM_ACTIVATE);
// The toolkit's rules rely on these values of WM_SIZE's and WM_ACTIVATE's first parameter.
static_assert(SIZE_MINIMIZED == 1 && WA_INACTIVE == 0);
static_assert(message_close_box_down == WM_NCLBUTTONDOWN);
// A WM_NOTIFY message's NMHDR must read the same as a notify_header, field by field.
static_assert(sizeof(notify_header) == sizeof(NMHDR) &&
              offsetof(notify_header, from) == offsetof(NMHDR, hwndFrom) &&
              offsetof(notify_header, id) == offsetof(NMHDR, idFrom) &&
              offsetof(notify_header, code) == offsetof(NMHDR, code));
// One toolkit code stands for both, so one rule covers clicks on buttons and on static controls.
static_assert(notify_clicked == BN_CLICKED && notify_clicked == STN_CLICKED);
static_assert(notify_button_double_clicked == BN_DOUBLECLICKED);
static_assert(notify_static_double_clicked == STN_DBLCLK);
// The NM_ and LVN_ codes are unsigned constants below zero; the casts compare them as the ints the
// toolkit uses.
static_assert(notify_list_click == static_cast<int>(NM_CLICK) &&
              notify_list_double_click == static_cast<int>(NM_DBLCLK) &&
              notify_list_right_click == static_cast<int>(NM_RCLICK) &&
              notify_list_right_double_click == static_cast<int>(NM_RDBLCLK) &&
              notify_list_item_changed == static_cast<int>(LVN_ITEMCHANGED) &&
              notify_list_item_activated == static_cast<int>(LVN_ITEMACTIVATE));

namespace toolkit_win {
sync_mutex driver_mutex;
common_controls_api controls_api;
}  // namespace toolkit_win

using namespace toolkit_win;

namespace {

constexpr char window_class[] = "ToolkitWindow";

// What a window has beside its handle. Members are released in reverse
// order, after the window: the accelerators, then the brush.
struct window_extras {
  win::unique_brush background;  // null: the class's button-face brush
  win::unique_accelerators shortcuts;
};
// An entry is made only by create_window and removed by destroy_window; a window without one gets
// no brush of its own and no Tab shortcuts.
std::map<HWND, window_extras> extras;  // under driver_mutex

// Null when the window has no entry or no brush of its own; the caller then leaves WM_ERASEBKGND
// to DefWindowProcA and the class's brush.
HBRUSH background_of(HWND hwnd) {
  lock guard(driver_mutex);
  auto it = extras.find(hwnd);
  return it == extras.end() ? nullptr : it->second.background.get();
}

// The toolkit sees every message first; when it reports the message handled, its result is
// returned and the handling below is skipped.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM first, LPARAM second) {
  std::intptr_t result = 0;
  if (toolkit_window_message(handle_of(hwnd), message, static_cast<std::uintptr_t>(first),
                             static_cast<std::intptr_t>(second), result))
    return static_cast<LRESULT>(result);
  switch (message) {
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(second);
      // Lists ask for item icons by callback, in the ANSI or the wide form; the item is filled in
      // place and 0 returned.
      if (header && (header->code == LVN_GETDISPINFOA || header->code == LVN_GETDISPINFOW)) {
        // The item part of both kinds of the notification is laid out alike.
        give_item_icon(header->hwndFrom, reinterpret_cast<NMLVDISPINFOA*>(second)->item);
        return 0;
      }
      // The item's lParam is the key its icon was kept under; the message still goes on to
      // DefWindowProcA.
      if (header && header->code == LVN_DELETEITEM)
        forget_item_icon(reinterpret_cast<const NMLISTVIEW*>(second)->lParam);
      break;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(second);
      // Only owner-drawn buttons are drawn here; TRUE tells the system the item has been drawn.
      if (item && item->CtlType == ODT_BUTTON) {
        draw_image_button(*item);
        return TRUE;
      }
      break;
    }
    // Each status bar is sent WM_SIZE so it lays itself out again; the break still lets
    // DefWindowProcA handle the message.
    case WM_SIZE:
      resize_status_bars(hwnd);
      break;
    case WM_ERASEBKGND: {
      const HBRUSH background = background_of(hwnd);
      if (!background) break;
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(first), &client, background);
      // Nonzero marks the background as erased, so the class's button-face brush is not painted
      // over it.
      return 1;
    }
  }
  return DefWindowProcA(hwnd, message, first, second);
}

}  // namespace

void toolkit_win::register_classes() {
  // Set only once both classes have been registered, so later calls from create_window and start
  // do nothing.
  static bool registered = false;
  if (registered) return;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA window{};
  window.cbSize = sizeof window;
  window.style = CS_DBLCLKS;
  window.lpfnWndProc = window_procedure;
  window.hInstance = instance;
  window.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
  window.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour index plus one stands for that colour's brush in a window class.
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window.lpszClassName = window_class;
  RegisterClassExA(&window);

  WNDCLASSEXA link{};
  link.cbSize = sizeof link;
  // CS_DBLCLKS lets both classes receive double-click messages instead of two single clicks.
  link.style = CS_DBLCLKS;
  link.lpfnWndProc = link_procedure;
  link.hInstance = instance;
  link.hCursor = nullptr;  // set on WM_SETCURSOR
  link.lpszClassName = link_class;
  RegisterClassExA(&link);
  registered = true;
}

// ---- Windows ------------------------------------------------------------------------

void native::outer_size(unsigned style, int& width, int& height) {
  // Turns a client size into the outer size for the style, with no menu and no extended style: a
  // 200×100 client grows by the frame on each side and the caption's height.
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  width = outer.right - outer.left;
  height = outer.bottom - outer.top;
}

void native::screen_size(int& width, int& height) {
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
}

ui_handle native::create_window(const window_spec& made) {
  register_classes();
  HWND hwnd = CreateWindowExA(0, window_class, made.title.c_str(), made.style, made.x, made.y,
                              made.outer_width, made.outer_height, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  // On failure no extras entry is made and 0 is returned.
  if (!hwnd) return 0;
  // Tab and Shift+Tab of this window move the focus between its controls.
  ACCEL keys[2] = {{FVIRTKEY, VK_TAB, static_cast<WORD>(command_next_control)},
                   {FVIRTKEY | FSHIFT, VK_TAB, static_cast<WORD>(command_previous_control)}};
  // TranslateAcceleratorA turns Tab into WM_COMMAND with these toolkit command numbers; the table
  // is made before locking, so no platform call is made while driver_mutex is held.
  win::unique_accelerators shortcuts(CreateAcceleratorTableA(keys, 2));
  lock guard(driver_mutex);
  extras[hwnd].shortcuts = std::move(shortcuts);
  return handle_of(hwnd);
}

void native::destroy_window(ui_handle window) {
  HWND hwnd = hwnd_of(window);
  // Read before DestroyWindow, after which the handle is no longer valid.
  HWND owner = GetWindow(hwnd, GW_OWNER);
  // The window takes its child windows with it.
  DestroyWindow(hwnd);
  // The brush and accelerators moved out here are freed when the function returns, outside the
  // lock and after the window is gone, so it never paints with a deleted brush.
  window_extras gone;
  {
    lock guard(driver_mutex);
    auto it = extras.find(hwnd);
    if (it != extras.end()) {
      gone = std::move(it->second);
      extras.erase(it);
    }
  }
  // Hands activation back to the window that owned the one destroyed.
  if (owner) SetActiveWindow(owner);
}

void native::show_window(ui_handle window, bool shown) {
  HWND hwnd = hwnd_of(window);
  if (shown) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    // Paints at once instead of waiting for WM_PAINT in the queue.
    UpdateWindow(hwnd);
    return;
  }
  HWND owner = GetWindow(hwnd, GW_OWNER);
  ShowWindow(hwnd, SW_HIDE);
  if (owner) SetActiveWindow(owner);
}

void native::set_window_background(ui_handle window, int colour) {
  HWND hwnd = hwnd_of(window);
  // A brush of the window's own, painted on WM_ERASEBKGND: the class's
  // brush would repaint every window of the toolkit.
  LOGBRUSH description{BS_SOLID, colour_ref(colour), 0};
  win::unique_brush brush(CreateBrushIndirect(&description));
  if (!brush) return;
  win::unique_brush old;  // deleted once the window no longer paints with it
  {
    lock guard(driver_mutex);
    auto it = extras.find(hwnd);
    // A window without an entry keeps its brush; the new one is freed on return.
    if (it == extras.end()) return;
    old = std::move(it->second.background);
    it->second.background = std::move(brush);
  }
  // TRUE erases the background, so WM_ERASEBKGND paints with the new brush.
  InvalidateRect(hwnd, nullptr, TRUE);
}

void native::set_window_topmost(ui_handle window) {
  SetWindowPos(hwnd_of(window), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void native::repaint_window(ui_handle window) {
  // RDW_ALLCHILDREN repaints the controls as well as the window.
  RedrawWindow(hwnd_of(window), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// ---- Events ----------------------------------------------------------------------------

bool native::run_one_event(input& taken) {
  MSG message;
  const BOOL got = GetMessageA(&message, nullptr, 0, 0);
  // GetMessageA returns -1 on failure; 0 is WM_QUIT, which still runs the steps below and reaches
  // the caller through taken.message.
  if (got == -1) return false;
  bool translated = false;
  if (got) {
    // The active window's table is used, not that of the message's window, so Tab pressed inside a
    // control is still caught.
    HWND active = GetActiveWindow();
    HACCEL shortcuts = nullptr;
    {
      lock guard(driver_mutex);
      auto it = extras.find(active);
      if (it != extras.end()) shortcuts = it->second.shortcuts.get();
    }
    // A key turned into a command must not be translated or dispatched again.
    translated = shortcuts && TranslateAcceleratorA(active, shortcuts, &message);
  }
  if (!translated) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  taken.message = message.message;
  // A message to a control is credited to its top-level window.
  taken.window = handle_of(message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr);
  return true;
}

void native::start() {
  // On the main thread, whose activation context (the manifest) gives
  // version 6.
  common_controls_api& api = controls_api;
  // Bound only once; images is true only when all six ImageList_ functions were found, so callers
  // check it before using any of them.
  if (!api.module) {
    api.module = load_system_library("comctl32.dll");
    bind_function(api.module, api.InitCommonControlsEx, "InitCommonControlsEx");
    api.images =
        bind_function(api.module, api.ImageList_Create, "ImageList_Create") &&
        bind_function(api.module, api.ImageList_ReplaceIcon, "ImageList_ReplaceIcon") &&
        bind_function(api.module, api.ImageList_GetIconSize, "ImageList_GetIconSize") &&
        bind_function(api.module, api.ImageList_Replace, "ImageList_Replace") &&
        bind_function(api.module, api.ImageList_GetImageCount, "ImageList_GetImageCount") &&
        bind_function(api.module, api.ImageList_SetImageCount, "ImageList_SetImageCount");
  }
  INITCOMMONCONTROLSEX controls_wanted{
      sizeof controls_wanted,
      ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  // Left null when comctl32 or the function could not be found, in which case the controls are not
  // initialised here.
  if (api.InitCommonControlsEx) api.InitCommonControlsEx(&controls_wanted);
  register_classes();
}
