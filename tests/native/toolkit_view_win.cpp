/*
 * Answers the same questions on Windows by reading the platform's own objects. A toolkit number is
 * turned into its window handle, checked as live, and then its text, visibility, class, style and
 * messages give the facts. Fonts and images are read from GDI by handle. reset starts the toolkit
 * on its first call only, before each toolkit_reset.
 */
#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <cstdlib>

#include "toolkit_native.h"
#include "toolkit_view.h"

namespace toolkit_view {

namespace {

// A null or destroyed handle gives nullptr, which every lookup below turns into nothing.
HWND window_of(ui_handle handle) {
  HWND hwnd = reinterpret_cast<HWND>(handle);
  return hwnd && IsWindow(hwnd) ? hwnd : nullptr;
}

std::string text_of(HWND hwnd) {
  // The buffer holds the length plus the terminating null that GetWindowTextA writes; the string
  // is then cut to the count actually copied.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The kind of control the toolkit makes of the window's class and style.
control_kind kind_of(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  const LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
  if (!lstrcmpiA(name, "Static"))
    return (style & SS_TYPEMASK) == SS_ICON || (style & SS_TYPEMASK) == SS_BITMAP
               ? control_kind::image
               : control_kind::text;
  if (!lstrcmpiA(name, "Button"))
    return (style & BS_TYPEMASK) == BS_OWNERDRAW ? control_kind::image_button : control_kind::frame;
  if (!lstrcmpiA(name, PROGRESS_CLASSA)) return control_kind::progress_bar;
  if (!lstrcmpiA(name, WC_LISTVIEWA)) return control_kind::icon_list;
  // Any class not matched above is reported as a link.
  return control_kind::link;
}

}  // namespace

void reset() {
  // started persists across calls, so toolkit_start runs only on the first reset.
  static bool started = false;
  if (!started) toolkit_start();
  started = true;
  toolkit_reset();
}

std::optional<window_facts> window(int number) {
  HWND hwnd = window_of(window_handle(number));
  if (!hwnd) return std::nullopt;
  return window_facts{text_of(hwnd), IsWindowVisible(hwnd) != FALSE};
}

std::optional<control_facts> control(int number) {
  HWND hwnd = window_of(control_handle(number));
  if (!hwnd) return std::nullopt;
  control_facts facts;
  facts.kind = kind_of(hwnd);
  facts.text = text_of(hwnd);
  facts.font = static_cast<ui_handle>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
  if (facts.kind == control_kind::progress_bar) {
    facts.state = static_cast<int>(SendMessageA(hwnd, PBM_GETPOS, 0, 0));
    // Only the smooth style is reported; a bar without it leaves flags at zero.
    if (GetWindowLongPtrA(hwnd, GWL_STYLE) & PBS_SMOOTH) facts.flags = progress_smooth;
  }
  return facts;
}

std::optional<status_bar_facts> status_bar(int number) {
  HWND hwnd = window_of(toolkit_status_bar_handle(number));
  if (!hwnd) return std::nullopt;
  status_bar_facts facts;
  const int parts = static_cast<int>(SendMessageA(hwnd, SB_GETPARTS, 0, 0));
  // A negative count becomes an empty vector rather than a huge size.
  std::vector<int> ends(static_cast<std::size_t>(std::max(parts, 0)));
  SendMessageA(hwnd, SB_GETPARTS, ends.size(), reinterpret_cast<LPARAM>(ends.data()));
  // A bar that was given no fields has the one the platform gives it.
  if (!(parts == 1 && ends[0] == -1)) facts.field_ends = ends;
  // Texts are read for every platform part, so the default single part still yields one text while
  // field_ends stays empty.
  for (int i = 0; i < parts; ++i) {
    // The low word is the text length; the high word carries the part's drawing type.
    std::string text(LOWORD(SendMessageA(hwnd, SB_GETTEXTLENGTHA, i, 0)) + 1, '\0');
    text.resize(LOWORD(SendMessageA(hwnd, SB_GETTEXTA, i, reinterpret_cast<LPARAM>(text.data()))));
    facts.texts.push_back(text);
  }
  return facts;
}

std::optional<font_facts> font(ui_handle handle) {
  HGDIOBJ object = reinterpret_cast<HGDIOBJ>(handle);
  if (!object || GetObjectType(object) != OBJ_FONT) return std::nullopt;
  LOGFONTA described{};
  if (!GetObjectA(object, sizeof described, &described)) return std::nullopt;
  // lfHeight is negated because a character height is stored as a negative value; a font described
  // by cell height would come out negative here.
  return font_facts{described.lfFaceName,
                    -described.lfHeight,
                    static_cast<int>(described.lfWeight),
                    described.lfItalic != 0,
                    described.lfUnderline != 0,
                    described.lfStrikeOut != 0,
                    described.lfQuality == ANTIALIASED_QUALITY};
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
    // A mask-only icon's mask stacks two masks, so its height is halved: a 32x32 icon has a 32x64
    // mask.
    image_facts facts{b.bmWidth, info.hbmColor ? b.bmHeight : b.bmHeight / 2, true};
    // GetIconInfo gives the caller its own bitmaps, which must be deleted or they leak.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return facts;
  }
  if (GetObjectType(h) != OBJ_BITMAP) return std::nullopt;
  BITMAP b{};
  if (!GetObject(h, sizeof b, &b)) return std::nullopt;
  // std::abs turns a negative height, as of a top-down bitmap, into its row count.
  return image_facts{b.bmWidth, std::abs(b.bmHeight), false};
}

}  // namespace toolkit_view
