#pragma once
// Resource and control IDs of the panel's dialogs, shared by the resource script and the code.

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PANEL_DIALOG 102
#define IDS_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME 128

#define IDC_DIRECTORIES 1000
#define IDC_SCRIPT_TYPES 1002
#define IDC_CONTENT 1003
#define IDC_START 1004
#define IDC_CHOOSE_FOLDER 1005
#define IDC_HOME_PAGE 1006
#define IDC_COMMON_SCRIPTS 1007
#define IDC_ALL_SCRIPTS 1008
#define IDC_TITLE 1009
#define IDC_STOP 1010

// The window-menu command that opens the About box.
#define IDM_ABOUTBOX 0x0010
