// gbr render and gbr svg.
#include "cli/commands.h"

void RegisterRenderCommands(CLI::App&) {}
