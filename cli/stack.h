// Pictures painted by the tool rather than by the filter's bitmap load: one layer or several in
// one frame, with the true pens, or seen from below.
// Pictures with the true pens, several layers in one frame or a view from below are painted
// here rather than by the filter's bitmap load: each layer is painted in grey, its coverage, and
// laid over the picture in its own colour and opacity, so that a layer's clear shapes cover only
// that layer's dark ones.

#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/layers.h"
#include "cli/pictures.h"
#include "cli/png_writer.h"
#include "cli/sizing.h"
#include "pellumin/paint.h"

using Layers = std::vector<std::unique_ptr<PictureLayer>>;

// The reader paints a negative image's shapes in the clear colour and nothing else marks it;
// as other viewers show it, its extent is dark under them. Hosts see no such field.
bool ShowsDarkField(const PictureLayer& layer, const PictureOptions& options);

// Fills the layer's extent, placed, with the context's source.
void DarkField(cairo_t* cairo, const PictureLayer& layer, const PelxPlacement& place);

// A bottom view: the picture turned over about its vertical middle.
void Mirror(cairo_t* cairo, double width);

// Paints the layers into the frame band by band and writes the PNG, margins included. Returns 1,
// -1 for a picture larger than a bitmap may be or a buffer that cannot be had, -5 when writing
// fails.
int32_t PaintPng(const Layers& layers, const PelxPlacement& frame, const PictureSize& size,
                 const PictureOptions& options, const Palette& palette, PngWriter* writer, Progress& progress,
                 size_t file);

// The looks of the layers: --colour FILE=#RRGGBB[AA] by file (its path or its name), else one
// layer alone in the foreground colour and each of several in the default of its kind. Layers of
// holes (drill files, and Gerber layers whose file function or name makes them drill layers)
// stacked over board layers are cut through them unless a --colour names them.
void ChooseLooks(const Layers& layers, const PictureOptions& options, Rgb foreground);

// Puts several layers in the order they are painted, far side first: by side and kind, as a
// board is built, seen from above or, `fromBelow`, from below. Layers of one rank keep their
// order.
void OrderLayers(Layers* layers, bool fromBelow);

// Layers of holes after every other layer, so that their holes go through all of them; the rest
// keep their order.
void PutHolesLast(Layers* layers);

// Reads every layer of the job and warns of shapes their loads dropped; 1, or the first failing
// result with the message that says where and why. `measureOnly`: Gerber files are only measured
// (MeasureLayer), for a picture painted while they are read again.
int32_t ReadLayers(const Job& job, const PictureOptions& options, Progress& progress, Layers* layers, std::string* failed,
                   bool measureOnly = false);

// The frame of the layers in inches, its size as the options ask, and where it lands inside
// the margins; an empty result, or a problem in words.
std::string PlaceLayers(const Layers& layers, const PictureOptions& options, PictureSize* size, PelxPlacement* frame);
