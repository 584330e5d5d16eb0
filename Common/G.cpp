// Parameter blocks and G-codes.
#include "drawing.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/G";

int32_t ExecuteGCode(ReaderContext*, int32_t) { (void)kModule; return 1; }
int32_t ReadAxisSelect(ReaderContext*) { return 2; }
int32_t ReadFormat(ReaderContext*) { return 2; }
int32_t ReadMirror(ReaderContext*) { return 2; }
int32_t ReadMode(ReaderContext*) { return 2; }
int32_t ReadOffset(ReaderContext*) { return 2; }
int32_t ReadScaleFactor(ReaderContext*) { return 2; }
int32_t ReadImageOffset(ReaderContext*) { return 2; }
int32_t ReadImagePolarity(ReaderContext*) { return 2; }
int32_t ReadImageRotation(ReaderContext*) { return 2; }
int32_t ReadLayerPolarity(ReaderContext*) { return 2; }
