// The RS-274X writer.
#include "writer.h"

int32_t SaveDrawing(PelDrawing*, const char*) { return -14; }
