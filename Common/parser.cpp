// Reader context, statement loop and coordinate blocks.
#include "apertures.h"
#include "drawing.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/parser";

int32_t ParseFile(ReaderContext*, int32_t) { (void)kModule; return 0; }
int32_t ReaderSetUp(ReaderContext*) { return 1; }
void ResetGraphicsState(GraphicsState*, int32_t) {}
void ReaderTeardown(ReaderContext*) {}
int32_t CheckText(ReaderContext*) { return 1; }
int32_t RunStatements(ReaderContext*) { return 0; }
int32_t ReadDCode(ReaderContext*) { return 0; }
int32_t ReadDataBlock(ReaderContext*, PointBuffer*) { return 2; }
void ApplyAxisModes(GraphicsState*, int32_t, int32_t) {}
void SetArcCentre(GraphicsState*, char, double) {}
int32_t ExecuteOperation(ReaderContext*) { return 1; }
