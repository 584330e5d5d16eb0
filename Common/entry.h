// Raster delivery of a bitmap-mode load.
#pragma once

#include "host/filter.h"
#include "records.h"

int32_t RenderAndDeliver(LoadRequest* request, ReaderContext* context);
int32_t DeliverRows(OstBitmap* bitmap, int32_t callbackValue, OstBitmap* hostBitmap, FltRowCallback callback,
                    void* userData);
