// Where the performance log may go, and the few file-system calls the monitor makes there. Paths
// are UTF-8 text on every platform; on Windows they are handed to the file system as UTF-16.
//
// Candidate folders, in order (each only when its source is there; a folder may appear twice):
//   Windows:        "<Documents>\KelvoFX\" (the shell's personal folder, SHGetFolderPathW id 5),
//                   then "%OneDrive%\Documents\KelvoFX\", "%USERPROFILE%\Documents\KelvoFX\"
//                   and "%PUBLIC%\Documents\KelvoFX\".
//   Linux, macOS:   "$XDG_DOCUMENTS_DIR/KelvoFX/" (else "$HOME/Documents/KelvoFX/"),
//                   then "$HOME/Documents/KelvoFX/".
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// An environment variable's value as UTF-8; empty when it is not defined.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The Windows list, from the shell's documents folder (when the shell gave one) and the
// environment.
std::vector<std::string> windowsPerfFolders(const std::optional<std::string>& documents,
                                            const EnvLookup& env);
// The Linux and macOS list, from the environment.
std::vector<std::string> posixPerfFolders(const EnvLookup& env);
// The list of the system this runs on. On Windows the shell is asked once per process.
std::vector<std::string> systemPerfFolders();

// This process's environment (on Windows the wide environment, as UTF-8).
std::optional<std::string> environmentValue(const char* name);
// Anything of that name exists: a file or a folder.
bool pathExists(const std::string& utf8Path);
// Opens a file for appending in binary mode; null when it cannot. Never creates a folder.
std::FILE* openForAppend(const std::string& utf8Path);

}  // namespace kx
