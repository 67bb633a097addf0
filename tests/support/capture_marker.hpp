#pragma once
// The capture owner's machine-wide marker, as another process sees it.

namespace quarrow::test {

// Whether the marker's name is free, so that another process could become the capture owner now:
// creating it finds no other holder.
bool capture_marker_free();

} // namespace quarrow::test
