// A method's out VARIANTs as the control fills them: the old value is
// cleared first, so a host's BSTR or array is not leaked.
#pragma once

#include <windows.h>
#include <oleauto.h>

inline void SetShort(VARIANT* v, SHORT value) {
  VariantClear(v);
  V_VT(v) = VT_I2;
  V_I2(v) = value;
}
inline void SetLong(VARIANT* v, LONG value) {
  VariantClear(v);
  V_VT(v) = VT_I4;
  V_I4(v) = value;
}
inline void SetFloat(VARIANT* v, float value) {
  VariantClear(v);
  V_VT(v) = VT_R4;
  V_R4(v) = value;
}
inline void SetBool(VARIANT* v, bool value) {
  VariantClear(v);
  V_VT(v) = VT_BOOL;
  V_BOOL(v) = value ? VARIANT_TRUE : VARIANT_FALSE;
}
