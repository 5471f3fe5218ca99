#pragma once
// The program's name for the desktop: its app id names the installed
// desktop file, from which GNOME Shell, KDE Plasma and Xfce take the
// window's icon and name in the dock, the task switcher and the window
// list. Wayland carries it as the window's app id, X11 as the instance part
// of WM_CLASS (the class part stays the application's name, "sonvale").

// The app id, "com.corvane.Sonvale".
const char* desktopAppId();

// Before the QApplication: Qt's X11 platform reads WM_CLASS's instance part
// from RESOURCE_NAME when it makes the first window. A value the user set
// is kept.
void nameX11InstanceBeforeApplication();

// With the QApplication: the desktop file's name, which Qt's Wayland
// platform gives as the app id.
void nameDesktopFile();

// Once the first window exists (Qt has read RESOURCE_NAME then): drops the
// variable this process set, so the programs it starts (a browser through
// xdg-open, the installer) do not take the program's name for their windows.
void forgetX11InstanceName();
