// Aperture macro definitions and their binding to apertures.
#include "apertures.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/AM";

int32_t DefineApertureMacro(ReaderContext*) { (void)kModule; return 0; }
ApertureMacro* FindApertureMacro(ApertureMacro*, const char*, const ApertureMacro*) { return nullptr; }
int32_t BindApertureMacro(ReaderContext*, Aperture*) { return 1; }
int32_t EvaluateMacroValues(ApertureMacro*, Aperture*) { return 1; }
int32_t ReadMacroName(ReaderContext*, ApertureMacro*) { return 0; }
int32_t ReadMacroBody(ReaderContext*, ApertureMacro*) { return 0; }
