// The filter's exports and raster delivery.
#include "entry.h"
#include "reader.h"
#include "writer.h"

static const HostWChar kModule[] = u"Common/gbr";

extern "C" HOST_EXPORT int32_t HOSTCALL fltInfo(InfoRequest*) { (void)kModule; return -9; }
extern "C" HOST_EXPORT int32_t HOSTCALL fltLoad(LoadRequest*) { return -9; }
extern "C" HOST_EXPORT int32_t HOSTCALL fltSave(SaveRequest*) { return -9; }

int32_t RenderAndDeliver(LoadRequest*, ReaderContext*) { return -1; }
int32_t DeliverRows(OstBitmap*, int32_t, OstBitmap*, FltRowCallback, void*) { return 1; }
