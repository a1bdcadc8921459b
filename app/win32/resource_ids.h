// The resource ids of the resource script and of the dialog procedures, as plain macros both
// the resource compiler and a file that includes <windows.h> can read. app/resources.h holds the
// same numbers for the display-free logic; the Windows tests check that the two agree.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QUORVEX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_BTN_UNZIP 1000
#define IDC_BTN_ZIP 1001
#define IDC_STATIC -1
