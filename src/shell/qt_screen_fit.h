#pragma once

class QWidget;

// Before a window first shows: its size cut to the available area of the
// screen it opens on (never below its minimum) and its place inside that
// area, so that a small or scaled screen shows its edges and buttons.
void fit_to_screen(QWidget *window);
