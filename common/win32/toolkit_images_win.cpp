// The toolkit's images on Windows: decoded pictures as native bitmaps
// (24-bit DIB sections) and icons.
#include "win32/toolkit_win_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace toolkit_win;

// Icons are built from their resource bytes at data plus the icon offset, and anything else
// becomes a top-down 24-bit DIB section filled from the decoded pixels. The caller owns the
// returned handle, which is null when creation fails.
HANDLE toolkit_win::make_native_image(const decoded_image& decoded, const std::uint8_t* data) {
  if (decoded.kind == image_kind::icon) {
    // CreateIconFromResourceEx wants a writable, separately held copy.
    std::vector<BYTE> resource(data + decoded.icon_offset,
                               data + decoded.icon_offset + decoded.icon_size);
    return CreateIconFromResourceEx(resource.data(), static_cast<DWORD>(resource.size()), TRUE,
                                    0x00030000, decoded.width, decoded.height, LR_DEFAULTCOLOR);
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = decoded.width;
  info.bmiHeader.biHeight = -decoded.height;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return bitmap;
  const std::size_t row = static_cast<std::size_t>(decoded.width) * 3;
  // DIB rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
  // stride of 16.
  const std::size_t stride = (row + 3) & ~std::size_t{3};
  auto* target = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < decoded.height; ++y)
    std::copy_n(decoded.pixels.data() + y * row, row, target + y * stride);
  GdiFlush();
  return bitmap;
}

namespace {

// The driver's images, by handle: their kind, size and source.
struct native_image {
  bool icon = false;
  int width = 0, height = 0;
  std::shared_ptr<const image_source> source;
};
// Only images made by create_image are kept here; image_facts asks the platform directly about any
// other handle.
std::map<HANDLE, native_image> images;  // under driver_mutex

}  // namespace

std::shared_ptr<const image_source> toolkit_win::source_of(HANDLE image) {
  lock guard(driver_mutex);
  auto it = images.find(image);
  // Null for a handle that create_image did not make.
  return it == images.end() ? nullptr : it->second.source;
}

// Fills icon, width and height from the map first, or else from the handle's own bitmap or icon
// bitmaps. Returns false for a null handle or when the platform cannot describe it.
bool toolkit_win::image_facts(HANDLE image, bool& icon, int& width, int& height) {
  if (!image) return false;
  {
    lock guard(driver_mutex);
    auto it = images.find(image);
    if (it != images.end()) {
      icon = it->second.icon, width = it->second.width, height = it->second.height;
      return true;
    }
  }
  if (GetObjectType(image) == OBJ_BITMAP) {
    BITMAP bitmap{};
    if (!GetObject(image, sizeof bitmap, &bitmap)) return false;
    // A bottom-up bitmap reports a negative height, hence the absolute value.
    icon = false, width = bitmap.bmWidth, height = std::abs(bitmap.bmHeight);
    return true;
  }
  ICONINFO info{};
  if (!GetIconInfo(static_cast<HICON>(image), &info)) return false;
  // Copies made for the caller.
  const win::unique_bitmap colour(info.hbmColor), mask(info.hbmMask);
  BITMAP bitmap{};
  if (info.hbmColor) {
    GetObject(info.hbmColor, sizeof bitmap, &bitmap);
  } else if (info.hbmMask) {
    GetObject(info.hbmMask, sizeof bitmap, &bitmap);
    // With no colour bitmap, the mask is twice the icon's height: a 32-by-64 mask gives a 32-by-32
    // icon.
    bitmap.bmHeight /= 2;  // the mask holds both halves
  }
  icon = true, width = bitmap.bmWidth, height = bitmap.bmHeight;
  return width > 0 && height > 0;
}

// For an icon, the resource bytes are copied into the source and the offset is reset to zero, so
// the source alone can remake the image later.
ui_handle native::create_image(decoded_image decoded, const std::uint8_t* data) {
  auto source = std::make_shared<image_source>();
  if (decoded.kind == image_kind::icon) {
    source->data.assign(data + decoded.icon_offset, data + decoded.icon_offset + decoded.icon_size);
    decoded.icon_offset = 0;
  }
  source->decoded = std::move(decoded);
  const HANDLE handle = make_native_image(source->decoded, source->data.data());
  if (!handle) return 0;
  native_image made;
  made.icon = source->decoded.kind == image_kind::icon;
  made.width = source->decoded.width;
  made.height = source->decoded.height;
  made.source = std::move(source);
  lock guard(driver_mutex);
  images[handle] = std::move(made);
  return handle_of(handle);
}

// The entry is removed under the lock, and the handle is destroyed by its recorded kind after the
// lock is released; handles not in the map are left untouched.
void native::free_image(ui_handle image) {
  const HANDLE handle = reinterpret_cast<HANDLE>(image);
  bool icon;
  {
    lock guard(driver_mutex);
    auto it = images.find(handle);
    if (it == images.end()) return;
    icon = it->second.icon;
    images.erase(it);
  }
  if (icon) {
    DestroyIcon(static_cast<HICON>(handle));
  } else {
    DeleteObject(static_cast<HBITMAP>(handle));
  }
}
