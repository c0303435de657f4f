// "vdu task-definition FILE SETTING...": the scheduled task that writes the
// settings again, as the Windows Task Scheduler takes it, made from the one
// template the zip ships (packaging/windows/vdu-task.xml.in). The installer
// has the installed vdu.exe write it, so the task runs that vdu.exe with the
// settings given, checked as "vdu set" checks them.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/vdu.h"

namespace vdu_cli {

inline constexpr char kTaskDefinitionCommand[] = "task-definition";

// The definition, UTF-8: the template with `program` as the command, and in
// <Arguments> the template's sample settings dropped and `options` put right
// after "--all". False with `error` set when the options, in the task's command
// line, are not one "vdu set" takes, or cannot travel in the task's arguments.
bool BuildTaskDefinition(const std::string& templateText, const std::string& program,
                         const std::vector<std::string>& options, std::string* definition,
                         std::string* arguments, ArgumentError* error);

// One argument as a Windows program's command line carries it.
std::string QuoteArgument(const std::string& word);

// UTF-16LE with a byte-order mark, as schtasks /Create /XML reads it; a byte
// that is not UTF-8 becomes U+FFFD.
std::string Utf16Document(const std::string& utf8);

// The command itself: `args` start with its word.
int RunTaskDefinition(const std::vector<std::string>& args, CliOutput& output);

}  // namespace vdu_cli
