// The Windows headers most of the Windows code includes, precompiled once
// for the libraries and once for the test programs of the Windows folders
// (suite_windows_pch and suite_test_windows_pch in Suite.cmake). winsock2.h
// comes before windows.h, as it must.
#pragma once
#ifdef __cplusplus
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <objbase.h>
#include <ole2.h>
#include <oleauto.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <strmif.h>
#include <uuids.h>
#include <control.h>
#include <amvideo.h>
#include <evcode.h>
#endif
