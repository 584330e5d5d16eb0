// gbr: the command-line tool.
#include <cstdio>
#include <exception>

#include "cli/commands.h"

#ifndef GBR_VERSION
#define GBR_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    CLI::App app{"gbr: read, inspect, render and convert Gerber RS-274X files"};
    app.set_version_flag("--version", "gbr " GBR_VERSION);
    app.require_subcommand(1);
    RegisterInspectCommands(app);
    RegisterRenderCommands(app);
    // A command reports a failed result by throwing CLI::RuntimeError with its exit status, which
    // app.exit hands back silently. Usage errors get CLI11's message and status 2, as other Unix
    // tools give them; help and the version are not errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& error) {
        return error.get_exit_code();
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error);
        return status == 0 ? 0 : kUsageStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gbr: %s\n", error.what());
        return 1;
    }
    return 0;
}
