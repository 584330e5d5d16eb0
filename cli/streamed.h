// One file's picture painted while the file is read, so that its drawing is never held whole:
// a first reading only measures it (MeasureLayer), for the frame; the second hands its layers
// over in runs as they are complete, and the picture's tiles, all of them set up at once, paint
// each run in turn, side by side on the workers, before the run is let go. Each tile makes the
// cairo calls it would make painting the whole drawing, in the same order, so the picture is the
// one PaintPng paints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/layers.h"
#include "cli/pictures.h"
#include "cli/png_writer.h"
#include "cli/sizing.h"

// Whether the picture's tiles are few enough to be held all at once (else the file is read whole
// and painted by PaintPng).
bool FitsStreamed(const PictureSize& size, const PictureOptions& options);

// Reads the file of `layer` (measured) again and paints it into the frame, then writes the PNG as
// WriteBands does. Returns 1, -1 when memory runs out, -5 when writing fails, or the failing
// result of the reading, with `failed` saying why.
int32_t PaintStreamed(const PictureLayer& layer, const PelxPlacement& frame, const PictureSize& size,
                      const PictureOptions& options, const Palette& palette, PngWriter* writer, Progress& progress,
                      size_t file, std::string* failed);
