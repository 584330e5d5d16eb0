// gbr: the command-line tool.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/streams.h"
#include "cli/temporaries.h"

#ifndef GBR_VERSION
#define GBR_VERSION "unknown"
#endif

namespace {

const char* const kCommands = "info, dump, render, svg or convert";

// The command that was being read when parsing stopped: "gbr" when none was.
std::string CommandOf(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands()) return "gbr " + command->get_name();
    return "gbr";
}

// A usage error in the tool's own words: the command, what is wrong, and where to read more.
int UsageError(CLI::App& app, const CLI::ParseError& error) {
    std::string command = CommandOf(app), what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // CLI11 says "The following argument(s) was/were not expected: A B".
        size_t at = what.find(": ");
        std::string extras = at == std::string::npos ? what : what.substr(at + 2);
        what = (extras.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + extras;
    }
    std::fprintf(stderr, "gbr: %s: %s (%s --help tells more)\n", command == "gbr" ? "usage" : command.substr(4).c_str(),
                 what.c_str(), command.c_str());
    return kUsageStatus;
}

// A first argument that is no option and no command is named, with the commands there are.
bool UnknownCommand(CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return false;
    for (CLI::App* command : app.get_subcommands(nullptr)) {
        if (command->get_name() == argv[1]) return false;
    }
    std::fprintf(stderr, "gbr: %s: no such command; the commands are %s\n", argv[1], kCommands);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    RemoveTemporariesOnExit();
    CLI::App app{"gbr: read, inspect, render and convert Gerber RS-274X files"};
    app.set_version_flag("--version", "gbr " GBR_VERSION);
    app.require_subcommand(1);
    RegisterInspectCommands(app);
    RegisterConvertCommand(app);
    RegisterRenderCommands(app);
    if (UnknownCommand(app, argc, argv)) return kUsageStatus;
    if (argc < 2) {
        std::fprintf(stderr, "gbr: a command is needed: %s (gbr --help tells more)\n", kCommands);
        return kUsageStatus;
    }
    // A command reports a failed result by throwing CLI::RuntimeError with its exit status. Usage
    // errors get status 2, as other Unix tools give them; help and the version are not errors.
    // Whatever the command printed must have reached standard output.
    int status = 0;
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& error) {
        status = error.get_exit_code();
    } catch (const CLI::Success& success) {
        status = app.exit(success);  // help or the version
    } catch (const CLI::ParseError& error) {
        status = UsageError(app, error);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gbr: %s\n", error.what());
        status = 1;
    }
    return FinishStandardOutput(status);
}
