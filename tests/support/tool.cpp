#include "tests/support/tool.h"

#include <cstdlib>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "tests/support/fixtures.h"

namespace fixture {

std::string ToolPath() { return std::string(GBR_BINARY_DIR) + "/bin/gbr"; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input, const std::string& prefix) {
    ToolRun run;
#if !defined(_WIN32)
    std::string out = TempPath(".out"), err = TempPath(".err");
    std::string command = prefix + Quoted(ToolPath());
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " >" + Quoted(out) + " 2>" + Quoted(err) + " <" + (input.empty() ? "/dev/null" : Quoted(input));
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
#else
    (void)arguments, (void)input, (void)prefix;
#endif
    return run;
}

}  // namespace fixture
