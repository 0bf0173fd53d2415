#pragma once

// The keyboard's way into a window's menus.

class QMenuBar;
class QWidget;

// F10 in the window opens the first menu of its bar that can open (nothing
// while the bar is disabled). Alt and a letter come from the menus' "&".
void bind_menu_bar_key(QWidget *window, QMenuBar *bar);
