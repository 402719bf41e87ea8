// The slicer's run and the routines that need the operation parameters,
// message texts, units and frames.
#pragma once

#include <cstdint>

// The run is built once the parameter, text, unit, level and frame units
// are part of the tree.
#if __has_include("calclib/params.h") && __has_include("calclib/texts.h") && __has_include("calclib/units.h") && \
    __has_include("calclib/levels.h") && __has_include("calclib/transfo.h") && __has_include("records/journal.h")
#define ZLSLICE_PROGRAM_READY 1
#else
#define ZLSLICE_PROGRAM_READY 0
#endif

namespace zlslice {

#if ZLSLICE_PROGRAM_READY
/// The whole run in the common frame of the traced programs; exit status 0.
int run_slicer();
/// Lowest flat-face height of the part (1e6 when none); flat faces go to the flat list.
void liplat(float& H);
/// The entity walk behind liplat.
void plaent(const float& tolerance, const float& offset, float& H);
#endif

}  // namespace zlslice
