// Layers of one picture: what kind of board layer a file is, the colour it is shown in, and the
// frame that several layers share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/drawing.h"
#include "pellumin/paint.h"

// A colour with its opacity (255: opaque).
struct LayerLook {
    uint8_t r, g, b, a;
};

// The board layer a file holds, "copper", "mask", "silk", "paste", "outline", "drill" or "other",
// and the side of the board it lies on, "top", "bottom", "inner" or empty when nothing tells.
struct LayerRole {
    std::string kind, side;
};

// The role of the Gerber file at `path`: from the file function its reading reported (an X2
// attribute) when it has one, else from its name as CAD tools name their layers (board-B_Cu.gbr,
// board.GBL, mainboard_Bottom.gbr, driver.bottommask.gbr, l4_secondary.art), else from what its
// head says: the image and layer names (%INBottom Copper*%, %LNTop*%) and the comments some CAD
// tools write (G04 Title: for gEDA, G04 Film Name: and the ETCH layers of Allegro films). Kind
// and side are each taken from the first of these that tells them.
LayerRole LayerRoleOf(const std::string& path, const ReaderReport& report);

// The default look of a layer kind.
LayerLook DefaultLook(const std::string& kind);

// The default look of a layer kind on its side: bottom copper has one of its own.
LayerLook DefaultLook(const std::string& kind, const std::string& side);

// #RRGGBB or #RRGGBBAA (the # may be left out); false when the text is neither.
bool ParseLook(const std::string& text, LayerLook* look);

struct DrillReport;

// One file read for a picture.
struct PictureLayer {
    std::string path;
    std::string shown;  // how messages name the input
    OwnedDrawing owned;
    ReaderReport report = {};
    int32_t result = 0;
    bool hasExtent = false;
    double left = 0, bottom = 0, right = 0, top = 0;  // the extent, in drawing units
    double inchesPerUnit = 1.0;                       // the layer's drawing unit
    LayerLook look = {0, 0, 0, 255};
    // A drill file: what the drill reader found (none for a Gerber file), and whether its holes
    // are cut through the layers under them, showing the picture's background.
    std::shared_ptr<DrillReport> drill;
    bool cut = false;
    LayerRole role;  // what the layer is, for the order and colour of a stack
};

// Reads `path` in vector mode (exact pens unless `hostPens`) and finds its extent; the result
// code is in the layer. A drill file, known by its content, is read by the drill reader.
std::unique_ptr<PictureLayer> ReadLayer(const std::string& path, bool hostPens);

// The union of the layers' extents, in inches; false when no layer has one.
bool FrameOf(const std::vector<std::unique_ptr<PictureLayer>>& layers, double* left, double* bottom, double* right,
             double* top);

// The placement of one layer's drawing units from the placement of the frame in inches.
PelxPlacement LayerPlacement(const PelxPlacement& frame, const PictureLayer& layer);
