// Painting a drawing on Windows, where the host paints with GDI.
#include <windows.h>

#include "../ostrand/ostrand_ext.h"
#include "paint.h"
#include "store.h"

extern "C" HOST_EXPORT void HOSTCALL pelPaint(OstDc surface, PelDrawing* drawing, int32_t mode) {
    (void)surface;
    (void)drawing;
    (void)mode;
}
