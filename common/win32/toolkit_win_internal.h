// What the files of the toolkit's Windows driver share: the window
// handles' conversions, the native state kept beside the windows (their
// brushes and Tab shortcuts) and the images (what each was made from), and
// the functions between the files.
//
// The driver's own state is under driver_mutex, which is never held while a
// window message may be sent.
#pragma once

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shlwapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "thread_sync.h"
#include "toolkit.h"
#include "toolkit_core.h"
#include "toolkit_native.h"
#include "win32/win_handles.h"

namespace toolkit_win {

inline HWND hwnd_of(ui_handle handle) {
  return reinterpret_cast<HWND>(handle);
}
inline ui_handle handle_of(const void* object) {
  return reinterpret_cast<ui_handle>(object);
}
inline COLORREF colour_ref(int colour) {
  return static_cast<COLORREF>(colour & 0xFFFFFF);
}

extern sync_mutex driver_mutex;
using lock = std::lock_guard<sync_mutex>;

// What a native image was made from: enough to make the same image again
// once the program has freed it (see add_item).
struct image_source {
  decoded_image decoded;           // bitmaps: the pixels; icons: kind and size
  std::vector<std::uint8_t> data;  // icons: the first image's bytes (icon_offset 0)
};

// The common controls are loaded by native::start, not imported: the
// loader would resolve the DLLs that they import (uxtheme) from the
// program's folder first, before restrict_library_search could run.
struct common_controls_api {
  HMODULE module = nullptr;
  decltype(&::InitCommonControlsEx) InitCommonControlsEx = nullptr;
  decltype(&::ImageList_Create) ImageList_Create = nullptr;
  decltype(&::ImageList_ReplaceIcon) ImageList_ReplaceIcon = nullptr;
  decltype(&::ImageList_GetIconSize) ImageList_GetIconSize = nullptr;
  decltype(&::ImageList_Replace) ImageList_Replace = nullptr;
  decltype(&::ImageList_GetImageCount) ImageList_GetImageCount = nullptr;
  decltype(&::ImageList_SetImageCount) ImageList_SetImageCount = nullptr;
  bool images = false;  // every ImageList_ function found
};
extern common_controls_api controls_api;

constexpr char link_class[] = "ToolkitLink";

// ---- Between the files ---------------------------------------------------------

void register_classes();
LRESULT CALLBACK link_procedure(HWND hwnd, UINT message, WPARAM first, LPARAM second);
// Draws an image button on WM_DRAWITEM.
void draw_image_button(const DRAWITEMSTRUCT& item);
// Sets a new list up: its styles, its column and the shared icon lists.
void set_up_list(HWND list, unsigned flags, const std::string& column_title, int column_width);
// Answers a list asking for an item's icon (LVN_GETDISPINFO).
void give_item_icon(HWND list, LVITEMA& asked);
// A list deleted the item with this key.
void forget_item_icon(LPARAM key);
// Lays the status bars of a window out again after it changed size.
void resize_status_bars(HWND window);

// ---- Images -----------------------------------------------------------------

// The native object of a decoded image: a 24-bit DIB section for bitmaps
// and JPEG, an icon for icon files.
HANDLE make_native_image(const decoded_image& decoded, const std::uint8_t* data);

// Size and kind of an image handle, ours or the platform's; false when it
// is no live bitmap or icon.
bool image_facts(HANDLE image, bool& icon, int& width, int& height);

// What one of the driver's images was made from, null for any other handle.
std::shared_ptr<const image_source> source_of(HANDLE image);

}  // namespace toolkit_win
