#pragma once

class QWidget;

// A top-level window's size cut to the available area of the screen it opens
// on, and its place inside that area, so that a small or scaled screen shows
// its edges and buttons. Done at once and again each time the window shows,
// when its frame is known. Its minimum wins over the screen, unless
// minimum_gives_way: then a minimum above the screen gives way, down to what
// the window's layout needs.
void fit_to_screen(QWidget *window, bool minimum_gives_way = false);
