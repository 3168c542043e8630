// Conversions the encoder view and its host share: the record's UTF-16
// texts to and from the control's 8-bit and VARIANT texts, the lists of
// names the control hands out, and the image block it hands out for a
// still image.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "appframe/dispatch_driver.h"
#include "atl/owners.h"

namespace scrivel {

inline std::string Narrow(const std::u16string& text) {
  return appf::Narrow(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}
inline std::u16string Wide(const std::string& text) {
  std::wstring wide = appf::Widen(text);
  return std::u16string(wide.begin(), wide.end());
}
inline std::u16string Wide(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
inline atl::Variant TextVariant(const std::wstring& text) { return atl::Variant(text.c_str()); }
inline atl::Variant TextVariant(std::u16string_view text) {
  return TextVariant(std::wstring(text.begin(), text.end()));
}
inline std::u16string VariantText(const atl::Variant& value) {
  atl::Variant text(value);
  if (FAILED(text.ChangeType(VT_BSTR)) || !V_BSTR(&text.Get())) return u"";
  const wchar_t* chars = V_BSTR(&text.Get());
  return std::u16string(chars, chars + SysStringLen(V_BSTR(&text.Get())));
}

// At most `count` names of a list the control hands out (an array of
// VARIANTs or of strings); empty for anything else.
inline std::vector<std::wstring> VariantNames(const VARIANT& list, size_t count) {
  std::vector<std::wstring> names;
  if (!(V_VT(&list) & VT_ARRAY) || !V_ARRAY(&list)) return names;
  SAFEARRAY* array = V_ARRAY(&list);
  const VARTYPE type = V_VT(&list) & VT_TYPEMASK;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  for (LONG i = low; i <= high && names.size() < count; ++i) {
    atl::Variant item;
    if (type == VT_VARIANT) {
      SafeArrayGetElement(array, &i, item.Out());
    } else if (type == VT_BSTR) {
      BSTR text = nullptr;
      if (SUCCEEDED(SafeArrayGetElement(array, &i, &text)) && text) {
        item = atl::Variant(text);
        SysFreeString(text);
      }
    }
    const std::u16string text = VariantText(item);
    names.emplace_back(text.begin(), text.end());
  }
  return names;
}

// A still image as the control hands it: a bitmap header, then the rows.
struct ImageBlock {
  BITMAPINFOHEADER header = {};
  const BYTE* rows = nullptr;
  size_t rowBytes = 0;  // all rows
};
// The block a VARIANT holds (a byte array, or a pointer to the block whose
// header tells its size); false when there is none or it does not add up.
inline bool ReadImageBlock(const VARIANT& value, ImageBlock* image) {
  const BYTE* block = nullptr;
  size_t length = 0;
  if (V_VT(&value) == (VT_ARRAY | VT_UI1) && V_ARRAY(&value)) {
    block = static_cast<const BYTE*>(V_ARRAY(&value)->pvData);
    length = V_ARRAY(&value)->rgsabound[0].cElements;
  } else if (V_VT(&value) == (VT_BYREF | VT_UI1)) {
    block = V_UI1REF(&value);
    length = static_cast<size_t>(-1);
  }
  if (!block || length < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER& info = image->header;
  std::memcpy(&info, block, sizeof(info));
  // The control takes images of at most 800 x 600.
  if (info.biSize < sizeof(info) || info.biSize > 1024 || info.biBitCount != 24 || info.biWidth <= 0 ||
      info.biWidth > 800 || info.biHeight == 0 || info.biHeight > 600 || info.biHeight < -600)
    return false;
  const size_t stride = (static_cast<size_t>(info.biWidth) * 3 + 3) & ~size_t{3};
  image->rowBytes = stride * static_cast<size_t>(info.biHeight < 0 ? -info.biHeight : info.biHeight);
  if (length != static_cast<size_t>(-1) && length < info.biSize + image->rowBytes) return false;
  image->rows = block + info.biSize;
  return true;
}

}  // namespace scrivel
