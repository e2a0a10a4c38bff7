/*
 * Turns desktop entry files into a command to start. The files in a folder are listed in sorted
 * order, then tried one by one. Each file is read within a size bound, parsed into its [Desktop
 * Entry] keys and checked. Its Exec line is then split, with field codes expanded, and its program
 * is looked up. The first file that passes gives the command; otherwise the first file's error is
 * returned.
 */
#include "DesktopApplication.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string_view>

#include "BoundedFile.h"
#include "DesktopEntry.h"
#include "DesktopExec.h"
#include "ExecutableSearch.h"

namespace nimbrel::port {

namespace {

constexpr std::string_view kEntrySuffix = ".desktop";
// Desktop entries are a few hundred bytes; the bound keeps a stray large file from being read.
constexpr std::size_t kLargestEntryFile = 64 * 1024;

// A name that is only ".desktop" is not taken as an entry.
bool HasEntrySuffix(std::string_view name) {
    return name.size() > kEntrySuffix.size() &&
           name.substr(name.size() - kEntrySuffix.size()) == kEntrySuffix;
}

// front() needs a non-empty name. An absolute path must be an executable file; any other name is
// searched for on PATH.
std::optional<std::string> FindProgram(const std::string& program) {
    if (program.front() == '/') {
        return IsExecutableFile(program) ? std::optional(program) : std::nullopt;
    }
    return FindExecutableOnPath(program);
}

OpenCommandChoice Refused(int error) {
    return {std::nullopt, error};
}

OpenCommandChoice CommandOfEntry(const std::string& entryFile) {
    // An unreadable or oversized file, or one that breaks the format, gives ENOEXEC.
    std::optional<std::string> text = ReadBoundedRegularFile(entryFile, kLargestEntryFile);
    std::optional<std::map<std::string, std::string>> keys =
        text ? ReadDesktopEntryGroup(*text) : std::nullopt;
    if (!keys) {
        return Refused(ENOEXEC);
    }
    // A missing key reads as empty, so an entry without Type fails the "Application" test.
    auto value = [&keys](const std::string& key) {
        auto found = keys->find(key);
        return found == keys->end() ? std::string() : found->second;
    };
    // No terminal is chosen for a program that needs one.
    if (value("Type") != "Application" || value("Hidden") == "true" ||
        value("Terminal") == "true") {
        return Refused(ENOEXEC);
    }
    const std::string workingFolder = value("Path");
    if (!workingFolder.empty() && workingFolder.front() != '/') {
        return Refused(ENOEXEC);
    }
    if (const std::string tryExec = value("TryExec"); !tryExec.empty() && !FindProgram(tryExec)) {
        return Refused(ENOENT);
    }
    // Name, Icon and the entry's own path are supplied for the %c, %i and %k field codes.
    std::optional<std::vector<std::string>> arguments =
        SplitDesktopExec(value("Exec"), {value("Name"), value("Icon"), entryFile});
    if (!arguments) {
        return Refused(ENOEXEC);
    }
    std::optional<std::string> program = FindProgram(arguments->front());
    if (!program) {
        return Refused(ENOENT);
    }
    // The working folder is empty when the entry names none.
    return {OpenCommand{*program, std::move(*arguments), workingFolder}, 0};
}

}  // namespace

// readdir's order is unspecified, so the list is sorted to make the choice repeatable. A folder
// that cannot be opened yields no files.
std::vector<std::string> DesktopEntryFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return files;
    }
    while (const dirent* entry = readdir(directory)) {
        if (HasEntrySuffix(entry->d_name)) {
            files.push_back(folder + "/" + entry->d_name);
        }
    }
    closedir(directory);
    std::sort(files.begin(), files.end());
    return files;
}

OpenCommandChoice DesktopApplicationCommand(const std::vector<std::string>& entryFiles) {
    // ENOEXEC stands for an empty list. Only the first file's error is kept: for files that fail
    // with ENOENT and then ENOEXEC, the result is ENOENT.
    int firstError = ENOEXEC;
    for (std::size_t i = 0; i < entryFiles.size(); ++i) {
        OpenCommandChoice choice = CommandOfEntry(entryFiles[i]);
        if (choice.command) {
            return choice;
        }
        if (i == 0) {
            firstError = choice.error;
        }
    }
    return Refused(firstError);
}

}  // namespace nimbrel::port
