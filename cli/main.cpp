// gbr: the command-line tool.
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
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
    if (command == "gbr") {
        // gbr's own options were checked before parsing: what is wrong is that no command came.
        std::fprintf(stderr, "gbr: a command is needed: %s (gbr --help tells more)\n", kCommands);
        return kUsageStatus;
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // CLI11 says "The following argument(s) was/were not expected: A B".
        size_t at = what.find(": ");
        std::string extras = at == std::string::npos ? what : what.substr(at + 2);
        what = (extras.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + extras;
    }
    std::fprintf(stderr, "gbr: %s: %s (%s --help tells more)\n", command.substr(4).c_str(), what.c_str(), command.c_str());
    return kUsageStatus;
}

// Options before the command are gbr's own: --help, -h and --version. Any other is named as
// gbr's, before CLI11 could take it for the command's or say only that a command is needed; the
// first argument after them that is no command is named too, with the commands there are.
bool UnknownOptionOrCommand(CLI::App& app, int argc, char** argv) {
    int at = 1;
    for (; at < argc && argv[at][0] == '-' && argv[at][1] != 0; ++at) {
        std::string option = argv[at];
        if (option == "--") {
            ++at;
            break;
        }
        if (option == "--help" || option == "-h" || option == "--version") continue;
        std::fprintf(stderr, "gbr: unknown option %s (gbr --help tells more)\n", option.c_str());
        return true;
    }
    if (at >= argc) return false;
    for (CLI::App* command : app.get_subcommands(nullptr)) {
        if (command->get_name() == argv[at]) return false;
    }
    std::fprintf(stderr, "gbr: %s: no such command; the commands are %s\n", argv[at], kCommands);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    NoteStartingDescriptors();
    RemoveTemporariesOnExit();
    CLI::App app{"gbr: read, inspect, render and convert Gerber RS-274X files"};
    app.set_version_flag("--version", "gbr " GBR_VERSION);
    app.require_subcommand(1);
    RegisterInspectCommands(app);
    RegisterRenderCommands(app);
    if (UnknownOptionOrCommand(app, argc, argv)) return kUsageStatus;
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
        // Help or the version, written as every output is, so that a failed write is told.
        std::ostringstream out, err;
        status = app.exit(success, out, err);
        PutStandardOutput(out.str());
        std::fputs(err.str().c_str(), stderr);
    } catch (const CLI::ParseError& error) {
        status = UsageError(app, error);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gbr: %s\n", error.what());
        status = 1;
    }
    return FinishStandardOutput(status);
}
