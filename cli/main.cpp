// gbr: the command-line tool.
#include <cstdio>
#include <exception>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"gbr: read, inspect, render and convert Gerber RS-274X files"};
    app.require_subcommand(1);
    RegisterInspectCommands(app);
    RegisterRenderCommands(app);
    // A command reports a failed result by throwing CLI::RuntimeError with its exit status, which
    // app.exit hands back silently; usage errors get CLI11's message and status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gbr: %s\n", error.what());
        return 1;
    }
    return 0;
}
