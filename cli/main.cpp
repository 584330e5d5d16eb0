// gbr: the command-line tool.
#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"gbr: read, inspect, render and convert Gerber RS-274X files"};
    app.require_subcommand(1);
    RegisterInspectCommands(app);
    RegisterRenderCommands(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
