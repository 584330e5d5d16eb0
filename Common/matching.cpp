// Evaluation of aperture macro values.
#include "apertures.h"

double EvaluateNextMacroValue(ApertureMacro*, Aperture*) { return kEndOfList; }
