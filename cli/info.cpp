// gbr info, gbr dump and gbr convert.
#include "cli/commands.h"

void RegisterInspectCommands(CLI::App&) {}
