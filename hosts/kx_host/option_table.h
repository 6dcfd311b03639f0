// Command-line options kept in one table: each row names its spellings, its value, its line in
// the usage text and what it does with the value. The table gives the parsing, the checks and
// the help; the rows that both renderers take are made by the functions below.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "kx_host/render_options.h"

namespace kx {

struct OptionRow {
    std::vector<std::string> flags;  // "-o", "--output"; none: a usage line only (<input>)
    std::string usage;               // the left column: "-o, --output FILE"
    std::string help;                // the right column, lines apart by "\n"
    bool takesValue = false;
    bool showsHelp = false;  // --help: parsing stops and the usage is shown
    // Takes the value (or the switch): one line on error, empty when taken. `flag` is the
    // spelling typed.
    std::function<std::string(const std::string& flag, const std::string& value)> take;
};

using OptionTable = std::vector<OptionRow>;

// Parses `args` by the table. "--name=value" is the same as "--name value". Arguments that do
// not start with '-' go to `positional`.
ParseResult parseOptions(const OptionTable& table, const std::vector<std::string>& args,
                         std::vector<std::string>& positional);
// The rows as the usage text lists them.
void printOptions(std::ostream& out, const OptionTable& table);

// The rows both renderers take. The help texts that differ between them are given.
OptionRow pathOption(std::vector<std::string> flags, std::string usage, std::string help,
                     std::string& target);
OptionRow switchOption(std::string flag, std::string help, bool& target, bool value);
OptionRow usageLine(std::string usage, std::string help);
OptionRow sizeOption(std::string help, uint32_t& width, uint32_t& height);
OptionRow fpsOption(std::string help, SharedRenderOptions& options);
OptionRow framesOption(SharedRenderOptions& options);
OptionRow paramOption(SharedRenderOptions& options);
OptionRow timeUnitOption(SharedRenderOptions& options);
OptionRow bpmOption(SharedRenderOptions& options);
std::vector<OptionRow> overwriteOptions(SharedRenderOptions& options);  // -y, -n
OptionRow progressOption(SharedRenderOptions& options);                 // --no-progress
OptionRow helpOption();

// Numbers as the options take them: the whole text, finite; an integer in range of long long.
bool parseNumber(const std::string& text, double& value);
bool parseWhole(const std::string& text, long long& value);

}  // namespace kx
