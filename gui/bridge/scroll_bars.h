/*
 * The scroll bars of every window take their own room beside what they
 * scroll.  GTK's default draws them over the content and fades them in and
 * out whenever the pointer moves over a scrolled window; each step of that
 * fade redraws the whole window under them.  The list, the selector trees and
 * the thumbnail grid are drawn by the toolkit's generic code, cell by cell
 * with every text measured, so a pointer resting on the list kept the program
 * busy for a second or more after each click (a double click to open a wine,
 * the form closing after a save).  Called before the toolkit starts: the
 * toolkit reads the setting from the environment.  A setting the user made
 * wins.
 */
#pragma once

#include <cstdlib>

inline void scrollBars_takeTheirOwnRoom()
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 0);
}
