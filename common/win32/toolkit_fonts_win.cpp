// The toolkit's fonts on Windows.
#include "win32/toolkit_win_internal.h"

#include <string>

using namespace toolkit_win;

int native::screen_dpi() {
  const win::window_dc screen(nullptr);
  // Without a device context for the screen, 96 dots per inch is returned.
  return screen.get() ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
}

// Each flag bit is tested on its own, so any mix of bold, italic, underline, strikeout and high
// quality can be asked for; unset bits give the normal weight and the default quality.
ui_handle native::create_font(const std::string& face, int height, int flags) {
  // A negative height asks for the character height, without the leading.
  return handle_of(CreateFontA(
      -height, 0, 0, 0, (flags & font_bold) ? FW_BOLD : FW_NORMAL,
      (flags & font_italic) ? TRUE : FALSE, (flags & font_underline) ? TRUE : FALSE,
      (flags & font_strikeout) ? TRUE : FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
      CLIP_DEFAULT_PRECIS, (flags & font_high_quality) ? ANTIALIASED_QUALITY : DEFAULT_QUALITY,
      DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

void native::free_font(ui_handle font) {
  if (font) DeleteObject(reinterpret_cast<HFONT>(font));
}
