// Excellon drill files in the tool: told from Gerber by their content, loaded by the drill reader,
// and described in the tool's words. Every command that reads a file asks here first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/drawing.h"
#include "excellon/drill.h"

struct PictureLayer;

// Whether the file at `path` is an Excellon drill file, by its content: the drill reader's probe
// takes it (with holes or without). `probe` and `info`, when given, receive the probe's result
// and file information.
bool IsDrillFile(const std::string& path, int32_t* probe = nullptr, FileInfo* info = nullptr);

// A vector load of the drill file at `path` into `owned`, which must be new and empty. `report`
// learns the drawing scale and units as a Gerber load tells them; `drill` what the drill reader
// found. Either may be null.
int32_t LoadDrill(OwnedDrawing& owned, const std::string& path, ReaderReport* report, DrillReport* drill);

// The warnings of a drill read, one line each ("gbr: FILE:LINE: warning: ...").
std::string DrillWarnings(const std::string& shown, const DrillReport& drill);

// The message, after "gbr: ", for a drill read that ended with `code`; empty for 1.
std::string DrillFailure(const std::string& shown, int32_t code, const DrillReport& drill);

// Writes the warnings of a drill read and, when it failed, why, on standard error; returns the
// exit status (0 for result 1).
int ReportDrillLoad(const std::string& shown, int32_t code, const DrillReport& drill);

// Reads a drill file for a picture, as ReadLayer reads a Gerber file.
std::unique_ptr<PictureLayer> ReadDrillLayer(const std::string& path);

// What a picture layer's read warned of, and why it failed, for Gerber and drill files alike.
std::string LayerWarnings(const std::string& shown, const PictureLayer& layer);
std::string LayerFailure(const std::string& shown, const PictureLayer& layer);

// gbr info of a drill file, whose probe gave `probe` and `info`: text or JSON on standard
// output, the warnings on standard error; returns the exit status. `units` is "mm", "in" or
// empty for the file's own.
int DrillInfo(const std::string& shown, const std::string& path, int32_t probe, const FileInfo& info, bool json,
              const std::string& units);

// Words for the reader's plating and zero rule.
const char* PlatingName(int32_t plating);
const char* ZerosName(int32_t zeros);
