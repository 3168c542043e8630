// Resource ids of Ctlvane. The ControlError texts use the low 16 bits of
// their codes as string ids (portable/include/ctlvane/rules.h).
#pragma once

#define IDD_ABOUTBOX 1
#define IDD_PROPPAGE 201
#define IDR_CONTEXTMENU 202
#define IDC_PAGE_WIDTH 1001
#define IDC_PAGE_HEIGHT 1002
#define IDC_PAGE_BITRATE 1003
// Context menu commands.
#define ID_CONTROL_PROPERTIES 32771
#define ID_CONTROL_PREVIEW 32772
#define ID_CONTROL_START 32773
#define ID_CONTROL_STOP 32774
// ---- profile and session questions (sessions.cpp) ----
#define IDS_PROFILE_KEYS_MISSING 640
#define IDS_SESSION_KEYS_MISSING 641
#define IDS_LOAD_PROFILE_CAPTION 642
#define IDS_LOAD_SESSION_CAPTION 643
// ---- end of profile and session questions ----
