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

// ---- settings pages Input, Clip information, Codec, Profile ----
// Clip information (dialog 183).
#define IDC_CLIP_DESCRIPTION 1006
#define IDC_CLIP_RATING 1009
#define IDC_CLIP_TITLE 1010
#define IDC_CLIP_AUTHOR 1011
#define IDC_CLIP_COPYRIGHT 1012
#define IDC_CLIP_TITLE_LABEL 1022
#define IDC_CLIP_AUTHOR_LABEL 1023
#define IDC_CLIP_COPYRIGHT_LABEL 1024
#define IDC_CLIP_DESCRIPTION_LABEL 1025
#define IDC_CLIP_RATING_LABEL 1026
#define IDC_CLIP_HEADING 1107
// Input (dialog 184).
#define IDC_INPUT_IMAGE 1008
#define IDC_INPUT_AUDIO 1034
#define IDC_INPUT_VIDEO 1035
#define IDC_INPUT_VIDEO_LABEL 1040
#define IDC_INPUT_AUDIO_LABEL 1041
#define IDC_INPUT_BROWSE 1051
#define IDC_INPUT_IMAGE_BROWSE 1052
#define IDC_INPUT_CONFIGURE 1088
#define IDC_INPUT_STILL 1099
#define IDC_INPUT_HEADING 1100
#define IDC_INPUT_FILE 1102
#define IDC_INPUT_DEVICES 1103
#define IDC_INPUT_IMAGE_LABEL 1104
#define IDC_INPUT_PATH 1105
// Codec (dialog 220).
#define IDC_CODEC_VIDEO_LABEL 1031
#define IDC_CODEC_AUDIO_GROUP 1037
#define IDC_CODEC_VIDEO_GROUP 1038
#define IDC_CODEC_SIZE_LABEL 1039
#define IDC_CODEC_SIZE 1065
#define IDC_CODEC_VIDEO 1067
#define IDC_CODEC_STREAM_TYPE 1068
#define IDC_CODEC_AMR_RATE 1069
#define IDC_CODEC_DESCRIPTION 1090
#define IDC_CODEC_AMR 1210
#define IDC_CODEC_EVRC 1212
#define IDC_CODEC_AAC 1213
#define IDC_CODEC_AAC_RATE 1232
#define IDC_CODEC_EVRC_RATE 1233
// Profile (dialog 202).
#define IDC_PROFILE_LOAD 1002
#define IDC_PROFILE_SAVE 1003
#define IDC_PROFILE_LABEL 1073
#define IDC_PROFILE_NAME 1106
#define IDC_PROFILE_SHEET 1300  // the embedded sheet
// ---- end of settings pages Input, Clip information, Codec, Profile ----

// ---- settings page Output ----
// Output (dialog 191).
#define IDC_OUTPUT_PATH 1007
#define IDC_OUTPUT_MAX_DURATION 1040
#define IDC_OUTPUT_MAX_SIZE 1041
#define IDC_OUTPUT_BROWSE 1053
#define IDC_OUTPUT_FILE 1097
#define IDC_OUTPUT_STREAM 1098
#define IDC_OUTPUT_HEADING 1108
#define IDC_OUTPUT_SIZE_ON 1127
#define IDC_OUTPUT_DURATION_ON 1128
#define IDC_OUTPUT_SIZE_SPIN 1130
#define IDC_OUTPUT_DURATION_SPIN 1131
#define IDC_OUTPUT_UNIT 1133
#define IDC_OUTPUT_PORT 1134
#define IDC_OUTPUT_PORT_LABEL 1135
// ---- end of settings page Output ----
