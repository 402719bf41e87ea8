// The slicer's run and the routines that need the operation parameters,
// message texts, units and frames.
#pragma once

#include <cstdint>

namespace zlslice {

/// The whole run in the common frame of the traced programs; exit status 0.
int run_slicer();
/// Lowest flat-face height of the part (1e6 when none); flat faces go to the flat list.
void liplat(float& H);
/// The entity walk behind liplat.
void plaent(const float& tolerance, const float& offset, float& H);

}  // namespace zlslice
