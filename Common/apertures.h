// Apertures and aperture macros: the aperture table, macro definitions stored as text, the
// macro expression evaluator and the walk over macro primitives.
#pragma once

#include "records.h"

// Aperture table (AD unit).
int32_t DefineAperture(ReaderContext* context);
Aperture* FindAperture(ReaderContext* context, int32_t number);
int32_t SelectAperture(ReaderContext* context, int32_t number);
int32_t ReadApertureType(ReaderContext* context, Aperture* aperture);
int32_t ReadApertureParameters(ReaderContext* context, Aperture* aperture);
double ReadApertureParameter(ReaderContext* context);
void RaiseScaleForDistinctSizes(ReaderContext* context, Aperture* defined);
// The first record of this number, the record being defined included; none when there is none.
Aperture* ApertureByNumber(const ReaderContext* context, int32_t number);
// Releases the lookup blocks of both lists and clears the indexes.
void ReleaseListIndexes(ReaderContext* context);
// Releases the record and everything it owns.
void ReleaseApertureRecord(Aperture* aperture);
// The record of a block aperture (AB) of this number: the earlier one emptied for the new
// definition in its old place, or a new one at the end of the list. 1, or -1 when memory runs
// out.
int32_t StartBlockAperture(ReaderContext* context, int32_t number, Aperture** started);
// Makes the closed block the aperture's own; whatever else the record held is released.
void GiveApertureBlock(Aperture* aperture, ShapeBlock* block);

// Macro definitions (AM unit).
int32_t DefineApertureMacro(ReaderContext* context);
ApertureMacro* FindApertureMacro(ApertureMacro* first, const char* name, const ApertureMacro* leaveOut);
// The macro FindApertureMacro finds from the first macro, through the context's name index.
ApertureMacro* MacroNamed(const ReaderContext* context, const char* name, const ApertureMacro* leaveOut);
void ReleaseMacroIndex(ReaderContext* context);
int32_t BindApertureMacro(ReaderContext* context, Aperture* aperture);
int32_t EvaluateMacroValues(ApertureMacro* macro, Aperture* aperture);
int32_t ReadMacroName(ReaderContext* context, ApertureMacro* macro);
int32_t ReadMacroBody(ReaderContext* context, ApertureMacro* macro);

// Macro expression evaluation (matching unit).
double EvaluateNextMacroValue(ApertureMacro* macro, Aperture* aperture);
// Whether the body holds `$n=` at `position`; then n and the position of its value.
bool ReadAssignmentTarget(const ApertureMacro* macro, int32_t position, int32_t* index, int32_t* valueStart);
// The largest n of any `$n=` in the body, 0 when there is none.
int32_t LargestAssignedParameter(const ApertureMacro* macro);

// Standard aperture handlers and macro primitives (primitives unit). `mode` is kModeDraw or
// kModeFlash.
int32_t RunApertureHandler(PelDrawing* vector, GraphicsState* state, Aperture* aperture, int32_t mode);
int32_t RunMacroPrimitives(PelDrawing* vector, GraphicsState* state, Aperture* aperture, int32_t mode);
int32_t MacroStroke(PelDrawing* vector, GraphicsState* state, int32_t penWidth, int32_t penHeight);
