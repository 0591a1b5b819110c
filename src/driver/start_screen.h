// The start-up screen: the wipe, the banner on rows 1 to 6 and the usage line on row 8.
#pragma once

namespace varnock {

// Hides the cursor at row 1, column 1, wipes rows 1 to 25 (blocks from both side edges towards the
// middle, then blanks the same way, all in attribute 15), writes the banner and the usage line.
void ShowStartScreen();

}  // namespace varnock
