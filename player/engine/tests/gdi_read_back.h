// Pixels read back through GDI, for the player's tests that judge what a
// window or a bitmap holds.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A top-down DIB of width x height at bitCount bits a pixel.
inline BITMAPINFO TopDownDibInfo(int width, int height, WORD bitCount) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitCount;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// The first width x height pixels of the window's client area as the window
// holds them: BGR rows without padding, empty when GDI makes no bitmap.
inline std::vector<uint8_t> ReadWindowBgr(HWND window, int width, int height) {
  const BITMAPINFO info = TopDownDibInfo(width, height, 24);
  HDC dc = GetDC(window);
  HDC memory = CreateCompatibleDC(dc);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<uint8_t> out;
  if (section && bits) {
    HGDIOBJ old = SelectObject(memory, section);
    BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const size_t row = size_t(width) * 3, stride = (row + 3) & ~size_t(3);
    out.reserve(row * size_t(height));
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = static_cast<const uint8_t*>(bits) + size_t(y) * stride;
      out.insert(out.end(), from, from + row);
    }
    SelectObject(memory, old);
  }
  if (section) DeleteObject(section);
  DeleteDC(memory);
  ReleaseDC(window, dc);
  return out;
}
