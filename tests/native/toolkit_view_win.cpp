#include <windows.h>

#include <cstdlib>

#include "toolkit_view.h"

namespace toolkit_view {

void reset() {
  close_all_windows();
  free_all_fonts();
  free_all_images();
}

std::optional<image_facts> image(ui_handle handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (!h) return std::nullopt;
  // An icon is asked for first: under Wine an icon's handle value can also
  // name some live GDI bitmap (the two kinds of handle are numbered alike).
  ICONINFO info{};
  if (GetIconInfo(static_cast<HICON>(h), &info)) {
    BITMAP b{};
    GetObject(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof b, &b);
    image_facts facts{b.bmWidth, info.hbmColor ? b.bmHeight : b.bmHeight / 2, true};
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return facts;
  }
  if (GetObjectType(h) != OBJ_BITMAP) return std::nullopt;
  BITMAP b{};
  if (!GetObject(h, sizeof b, &b)) return std::nullopt;
  return image_facts{b.bmWidth, std::abs(b.bmHeight), false};
}

}  // namespace toolkit_view
