/*
 * Tests the tool that opens a path: splitting a desktop entry's Exec line into arguments, reading
 * the [Desktop Entry] group, choosing the command that opening a path maps to, and starting that
 * command detached. Most tests are tables of cases run under SCOPED_TRACE. Cases that need files
 * build a fresh OpenToolFolders each time, which holds a temporary folder and a PATH that puts its
 * own programs folder first. The "{app}", "{programs}" and "{temp}" placeholders in expected
 * values are expanded before comparing. The start tests make the test process a child subreaper so
 * the detached program becomes its child, inspect it through /proc, and kill and reap it when the
 * fixture is destroyed.
 */
#include "port/OpenTool.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DesktopEntry.h"
#include "DesktopExec.h"
#include "OpenCommand.h"
#include "port/DispatchTestSupport.h"
#include "port/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace nimbrel::port {
namespace {

using nimbrel::testing::ReadWholeFile;
using nimbrel::testing::ScopedEnvironment;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;
using ::testing::ElementsAre;
using Arguments = std::vector<std::string>;

// ---- The Exec line of a desktop entry ----

struct ExecCase {
    const char* exec;
    // An empty optional means SplitDesktopExec must refuse the line and return std::nullopt rather
    // than a partial split.
    std::optional<Arguments> expected;  // none: refused
    // The entry's icon, which is what %i expands to; one case passes "" so that %i yields no
    // arguments at all instead of a bare "--icon".
    const char* icon = "nbsplash";
};

// Every line is split with the name "Splash Screen", the case's icon and the entry path
// "/A/splash.desktop". %c expands to that name and %k to that path inside the same argument, while
// %i becomes two arguments, "--icon" and the icon. The document codes expand to nothing because no
// document is passed, so "--file=%f" keeps only its prefix. "%%" gives a literal "%": "splash
// 100%% \"%%\"" gives {"splash", "100%", "%"}.
TEST(DesktopExecTest, SplitsLikeTheDesktopEntryRulesAndRefusesShellSyntax) {
    const ExecCase cases[] = {
        {"splash", Arguments{"splash"}},
        {"  /opt/splash   --a  b ", Arguments{"/opt/splash", "--a", "b"}},
        {R"("/opt/My Splash/run" "two words" "")",
         Arguments{"/opt/My Splash/run", "two words", ""}},
        {R"(splash "\"q\" \`b\` \$d \\e")", Arguments{"splash", "\"q\" `b` $d \\e"}},
        {"splash \"a\tb\nc\"", Arguments{"splash", "a\tb\nc"}},
        {"splash \"; rm -rf ~ | cat > x\"", Arguments{"splash", "; rm -rf ~ | cat > x"}},
        // No documents are opened: their codes and the deprecated ones expand to nothing.
        {"splash %F %d %D %n %N %v %m", Arguments{"splash"}},
        {"splash %u", Arguments{"splash"}},
        {"splash --file=%f", Arguments{"splash", "--file="}},
        {"splash 100%% \"%%\"", Arguments{"splash", "100%", "%"}},
        {"splash --name=%c %k", Arguments{"splash", "--name=Splash Screen", "/A/splash.desktop"}},
        {"splash %i", Arguments{"splash", "--icon", "nbsplash"}},
        {"splash %i", Arguments{"splash"}, ""},
        // Characters a shell would act on, unquoted.
        {"splash $HOME", std::nullopt},
        {"splash ~/x", std::nullopt},
        {"splash a;b", std::nullopt},
        {"splash a|b", std::nullopt},
        {"splash a&", std::nullopt},
        {"splash >out", std::nullopt},
        {"splash <in", std::nullopt},
        {"splash *", std::nullopt},
        {"splash ?", std::nullopt},
        {"splash #x", std::nullopt},
        {"splash (x)", std::nullopt},
        {"splash `id`", std::nullopt},
        {"splash 'single quoted'", std::nullopt},
        {"splash a\\ b", std::nullopt},
        {"splash a\tb", std::nullopt},
        {"splash a\nb", std::nullopt},
        // Quoting other than of whole arguments, or escapes it does not have.
        {"splash a\"b\"", std::nullopt},
        {"splash \"a\"b", std::nullopt},
        {"splash \"unfinished", std::nullopt},
        {"splash \"$unescaped\"", std::nullopt},
        {"splash \"`unescaped`\"", std::nullopt},
        {"splash \"\\n\"", std::nullopt},
        {"splash \"ends in \\\"", std::nullopt},
        // Field codes: unknown, a list inside an argument, two sets of documents.
        {"splash %x", std::nullopt},
        {"splash 100%", std::nullopt},
        {"splash --files=%F", std::nullopt},
        {"splash --icon%i", std::nullopt},
        {"splash %f %u", std::nullopt},
        // The program: a full path or a bare name, not an assignment, not a field code.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"./splash", std::nullopt},
        {"bin/splash", std::nullopt},
        {"LANG=C splash", std::nullopt},
        {"%k", std::nullopt},
        {"\"\" splash", std::nullopt},
    };
    for (const ExecCase& testCase : cases) {
        SCOPED_TRACE(testCase.exec);
        // The brace list gives, in order, what %c, %i and %k expand to, as the expected arguments
        // above show.
        EXPECT_EQ(
            SplitDesktopExec(testCase.exec, {"Splash Screen", testCase.icon, "/A/splash.desktop"}),
            testCase.expected);
    }
}

// ---- The [Desktop Entry] group ----

using Keys = std::map<std::string, std::string>;

TEST(DesktopEntryTest, ReadsTheDesktopEntryGroupAndRefusesABrokenFile) {
    const std::pair<const char*, std::optional<Keys>> cases[] = {
        {"# comment\n\n[Desktop Entry]\nType=Application\nExec = splash  \n",
         Keys{{"Type", "Application"}, {"Exec", "splash  "}}},
        {"[Desktop Entry]\r\nName=Splash\r\n", Keys{{"Name", "Splash"}}},
        // String escapes come first; others stay for the Exec quoting.
        {R"([Desktop Entry]
Exec=a\sb\tc\nd\re\\f\$g\;h
)",
         Keys{{"Exec", "a b\tc\nd\re\\f\\$g\\;h"}}},
        {"[Desktop Entry]\nName=Splash\nName[de]=Begruessung\nName[sr@latin]=Pozdrav\n",
         Keys{{"Name", "Splash"}}},
        {"[Desktop Entry]\nExec=splash\n[Desktop Action New]\nExec=other\n",
         Keys{{"Exec", "splash"}}},
        {"", Keys{}},
        {"Exec=splash\n[Desktop Entry]\n", std::nullopt},
        {"[Other]\nExec=other\n[Desktop Entry]\nExec=splash\n", std::nullopt},
        {"[Desktop Entry]\nExec=splash\nExec=other\n", std::nullopt},
        {"[Desktop Entry]\n[Desktop Entry]\n", std::nullopt},
        {"[Desktop Entry]\nnot a key\n", std::nullopt},
        {"[Desktop Entry]\nExec splash=x\n", std::nullopt},
        {"[Desktop Entry]\nName[de=x\n", std::nullopt},
        {"[Desktop Entry\nExec=splash\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadDesktopEntryGroup(text), expected);
    }
}

// ---- What opening a path starts ----

void WriteProgram(const std::string& path, const std::string& text) {
    WriteWholeFile(path, text);
    // 0755 makes the file runnable for the checks the choosing code makes; the result of chmod is
    // not checked.
    chmod(path.c_str(), 0755);
}

std::string DesktopEntryText(const std::string& exec, const std::string& extraKeys = "") {
    // A minimal runnable Application entry named "Splash Screen"; extraKeys follows the Exec line,
    // so each extra key must end in its own newline.
    return "[Desktop Entry]\nType=Application\nName=Splash Screen\nExec=" + exec + "\n" + extraKeys;
}

// A helper folder with a blank in its path holding the splash application folder, and a folder
// of programs first on PATH.
class OpenToolFolders {
  public:
    OpenToolFolders() {
        // mkdir does not create parents, so the folder with the blank must exist before the .app
        // folder inside it.
        mkdir(_temp.Join("Helper Folder").c_str(), 0700);
        mkdir(Application().c_str(), 0700);
        mkdir(Programs().c_str(), 0700);
        // Programs come first so a test's own xdg-open or "splash handler" is found before any
        // system copy; _temp is declared before _environment, so the folder exists before PATH
        // names it.
        _environment.Set("PATH", Programs() + ":/usr/bin:/bin");
    }

    std::string Application() const { return _temp.Join("Helper Folder/nBSplash.app"); }
    std::string Programs() const { return _temp.Join("programs"); }
    std::string Temp(const std::string& relative) const { return _temp.Join(relative); }
    // With /usr/bin and /bin gone, no system xdg-open can be found, which the "no opener" cases
    // rely on to get ENOENT.
    void LeaveOnlyOurProgramsOnPath() { _environment.Set("PATH", Programs()); }

    // "{app}", "{programs}" and "{temp}" in a text name those folders.
    std::string Expand(std::string text) const {
        const std::pair<std::string, std::string> names[] = {
            {"{app}", Application()}, {"{programs}", Programs()}, {"{temp}", _temp.Path()}};
        for (const auto& [name, value] : names) {
            // Every occurrence is replaced, searching again from the start after each replacement;
            // "{app}/AppRun" becomes "<temp>/Helper Folder/nBSplash.app/AppRun".
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

  private:
    TempDir _temp;
    ScopedEnvironment _environment;
};

struct MappingCase {
    const char* what;
    // Writes the files a case needs into the fresh folders before the path is opened.
    std::function<void(OpenToolFolders&)> setUp;
    const char* path;  // to open
    std::optional<OpenCommand> expected;
    // Checked only when expected is empty, against the error ChooseOpenCommand reports.
    int error = 0;
};

// The program, the working folder and the arguments, for comparing and printing.
Arguments Described(const OpenCommand& command) {
    // A flat vector lets EXPECT_EQ print both sides of a mismatch; the working folder is wrapped
    // so that an empty one still shows as "in <>".
    Arguments description{command.program, "in <" + command.workingFolder + ">"};
    description.insert(description.end(), command.arguments.begin(), command.arguments.end());
    return description;
}

OpenCommand Expanded(const OpenToolFolders& folders, const OpenCommand& command) {
    // The brace order is program, arguments, working folder, as in the cases' own OpenCommand
    // values.
    OpenCommand result{folders.Expand(command.program), {}, folders.Expand(command.workingFolder)};
    for (const std::string& argument : command.arguments) {
        result.arguments.push_back(folders.Expand(argument));
    }
    return result;
}

// The order tried is an executable AppRun file in a folder ending in ".app", then the first
// runnable ".desktop" entry in name order, then xdg-open found on PATH with the path as its
// argument. An entry that is refused for its content gives ENOEXEC, and one whose program or
// TryExec cannot be found gives ENOENT. An entry is also passed over when another kind of entry or
// an AppRun comes first.
TEST(OpenCommandTest, AnApplicationFolderRunsItsAppRunElseItsDesktopEntryElseTheOpener) {
    auto appRun = [](const char* text) {
        return [text](OpenToolFolders& folders) {
            WriteWholeFile(folders.Application() + "/AppRun", text);
            // Text starting with '#' is a script and is made executable; other text stays 0644, so
            // it is not run.
            chmod((folders.Application() + "/AppRun").c_str(), text[0] == '#' ? 0755 : 0644);
        };
    };
    auto entries = [](std::vector<std::pair<std::string, std::string>> files) {
        return [files](OpenToolFolders& folders) {
            // Both programs exist for every entry case, so Exec and TryExec names can be resolved
            // on PATH.
            WriteProgram(folders.Temp("programs/splash handler"), "#!/bin/sh\n");
            WriteProgram(folders.Temp("programs/xdg-open"), "#!/bin/sh\n");
            for (const auto& [name, text] : files) {
                WriteWholeFile(folders.Application() + "/" + name, folders.Expand(text));
            }
        };
    };
    auto opener = [](OpenToolFolders& folders) {
        WriteProgram(folders.Temp("programs/xdg-open"), "#!/bin/sh\n");
    };
    // Runs two setups in turn on the same folders.
    auto with = [](auto first, auto second) {
        return [first, second](OpenToolFolders& folders) {
            first(folders);
            second(folders);
        };
    };
    // The program path holds a blank, so it is quoted; %U expands to nothing, so the expected
    // arguments end at "--from-entry".
    const std::string handlerExec = R"("{programs}/splash handler" --from-entry %U)";
    const OpenCommand handler{
        "{programs}/splash handler", {"{programs}/splash handler", "--from-entry"}, ""};
    // The program is the copy resolved on PATH, but argument zero stays the bare name "xdg-open".
    const OpenCommand openerWithApplication{"{programs}/xdg-open", {"xdg-open", "{app}"}, ""};

    // In "the first runnable entry" case, a.desktop is a Link entry, b.desktop is chosen before
    // c.desktop, and b.desktop.orig does not end in ".desktop". In "the entry's working folder"
    // case, Path sets the folder and TryExec is resolved on PATH.
    const MappingCase cases[] = {
        {"an executable AppRun", with(appRun("#!/bin/sh\n"), entries({{"a.desktop", "x"}})),
         "{app}", OpenCommand{"{app}/AppRun", {"{app}/AppRun"}, ""}},
        {"a trailing slash", appRun("#!/bin/sh\n"), "{app}/",
         OpenCommand{"{app}/AppRun", {"{app}/AppRun"}, ""}},
        {"an AppRun that is not executable",
         with(appRun("plain"), entries({{"splash.desktop", DesktopEntryText(handlerExec)}})),
         "{app}", handler},
        {"an AppRun that is a folder",
         [](OpenToolFolders& folders) {
             // A folder named AppRun is not run, and with no entry the application folder itself
             // goes to the opener.
             mkdir((folders.Application() + "/AppRun").c_str(), 0755);
             WriteProgram(folders.Temp("programs/xdg-open"), "#!/bin/sh\n");
         },
         "{app}", openerWithApplication},
        {"the first runnable entry in name order",
         entries({{"b.desktop", DesktopEntryText(R"("{programs}/xdg-open")")},
                  {"a.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.com\n"},
                  {"c.desktop", DesktopEntryText("/bin/false")},
                  {"b.desktop.orig", DesktopEntryText("/bin/true")}}),
         "{app}", OpenCommand{"{programs}/xdg-open", {"{programs}/xdg-open"}, ""}},
        {"the entry's working folder and field codes",
         entries({{"splash.desktop", DesktopEntryText(R"(xdg-open %k %c %i)",
                                                      "Path={temp}\nIcon=nbsplash\n"
                                                      "TryExec=splash handler\n")}}),
         "{app}",
         OpenCommand{"{programs}/xdg-open",
                     {"xdg-open", "{app}/splash.desktop", "Splash Screen", "--icon", "nbsplash"},
                     "{temp}"}},
        {"an entry that needs a terminal",
         entries({{"splash.desktop", DesktopEntryText(handlerExec, "Terminal=true\n")}}), "{app}",
         std::nullopt, ENOEXEC},
        {"a hidden entry",
         entries({{"splash.desktop", DesktopEntryText(handlerExec, "Hidden=true\n")}}), "{app}",
         std::nullopt, ENOEXEC},
        {"an entry with a relative working folder",
         entries({{"splash.desktop", DesktopEntryText(handlerExec, "Path=here\n")}}), "{app}",
         std::nullopt, ENOEXEC},
        {"an entry with shell syntax", entries({{"splash.desktop", DesktopEntryText("sh -c $x")}}),
         "{app}", std::nullopt, ENOEXEC},
        {"an entry without Exec",
         entries({{"splash.desktop", "[Desktop Entry]\nType=Application\n"}}), "{app}",
         std::nullopt, ENOEXEC},
        {"a broken entry", entries({{"splash.desktop", "Exec=splash\n"}}), "{app}", std::nullopt,
         ENOEXEC},
        {"an entry whose program is missing",
         entries({{"splash.desktop", DesktopEntryText("no-such-splash %U")}}), "{app}",
         std::nullopt, ENOENT},
        {"an entry whose TryExec is missing",
         entries({{"splash.desktop", DesktopEntryText(handlerExec, "TryExec=/no/such/splash\n")}}),
         "{app}", std::nullopt, ENOENT},
        {"an entry file that is a FIFO",
         [](OpenToolFolders& folders) {
             // A FIFO is no regular file and is refused with ENOEXEC; the case finishes only if
             // choosing the command does not wait for a writer on it.
             mkfifo((folders.Application() + "/splash.desktop").c_str(), 0600);
         },
         "{app}", std::nullopt, ENOEXEC},
        {"an empty application folder", opener, "{app}", openerWithApplication},
        {"an AppRun in a folder that is no application",
         [](OpenToolFolders& folders) {
             // The folder does not end in ".app", so its executable AppRun is ignored and the
             // opener gets the folder.
             mkdir(folders.Temp("Splash").c_str(), 0700);
             WriteProgram(folders.Temp("Splash/AppRun"), "#!/bin/sh\n");
             WriteProgram(folders.Temp("programs/xdg-open"), "#!/bin/sh\n");
         },
         "{temp}/Splash", OpenCommand{"{programs}/xdg-open", {"xdg-open", "{temp}/Splash"}, ""}},
        {"a file named like an application",
         [](OpenToolFolders& folders) {
             // A regular file ending in ".app" is not an application folder, so it goes to the
             // opener even though it is executable.
             WriteProgram(folders.Temp("Plain.app"), "#!/bin/sh\n");
             WriteProgram(folders.Temp("programs/xdg-open"), "#!/bin/sh\n");
         },
         "{temp}/Plain.app",
         OpenCommand{"{programs}/xdg-open", {"xdg-open", "{temp}/Plain.app"}, ""}},
        {"no opener on PATH",
         [](OpenToolFolders& folders) { folders.LeaveOnlyOurProgramsOnPath(); }, "{app}",
         std::nullopt, ENOENT},
    };
    // Each case gets new folders and a new PATH, so files from one case never affect the next.
    for (const MappingCase& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        OpenToolFolders folders;
        testCase.setUp(folders);
        OpenCommandChoice choice = ChooseOpenCommand(folders.Expand(testCase.path));
        if (testCase.expected) {
            // ASSERT stops the case here, so *choice.command below is only read when a command was
            // chosen; the error is printed to explain a refusal.
            ASSERT_TRUE(choice.command) << "error " << choice.error;
            EXPECT_EQ(Described(*choice.command), Described(Expanded(folders, *testCase.expected)));
        } else {
            EXPECT_FALSE(choice.command);
            EXPECT_EQ(choice.error, testCase.error);
        }
    }
}

// ---- Starting it ----

// A program that records its pid and its arguments, then never ends.
std::string NeverEndingHandler(const std::string& record) {
    // The shell writes its pid and its arguments, each ended by a NUL, to a ".partial" file and
    // renames it into place, so a reader that sees the record sees all of it. exec then replaces
    // the shell with sleep under the same pid, so the recorded pid is the process checked
    // afterwards.
    return "#!/bin/sh\n"
           "printf '%s\\0' \"$$\" \"$@\" > '" +
           record + ".partial' && mv '" + record + ".partial' '" + record +
           "'\n"
           "exec sleep infinity\n";
}

std::vector<std::string> SplitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Each part ends at a NUL, and text after the last NUL is dropped; "12\0a\0" gives {"12",
    // "a"}.
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

// Lists each open descriptor of a process as "number -> target", sorted so the comparison does not
// depend on readdir order; a folder that cannot be opened gives an empty list.
std::vector<std::string> DescriptorTargets(pid_t pid) {
    std::vector<std::string> targets;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return targets;
    }
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char target[4096];
        // readlink does not add a NUL, so only the returned length is used; a failed read (-1)
        // leaves the target empty.
        ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
        targets.push_back(std::string(entry->d_name) + " -> " +
                          std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
    }
    closedir(directory);
    std::sort(targets.begin(), targets.end());
    return targets;
}

// The value of a "Name:" line of /proc/<pid>/status.
std::string ProcessStatusField(pid_t pid, const std::string& name) {
    // The leading newline lets the first line match the same "\n<name>:\t" pattern as every later
    // one.
    const std::string status = "\n" + ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) {
        return "";
    }
    // Skips the newline, the colon and the tab; "\nName:\tsleep\n" gives "sleep", and a last line
    // without a newline is taken to the end.
    at += name.size() + 3;
    return status.substr(at, status.find('\n', at) - at);
}

// `sleep infinity` waits in pause(), or in nanosleep where it has no infinity of its own.
bool IsAsleepForEver(pid_t pid) {
    // The wait channel names the kernel function the process is blocked in.
    const std::string waitingIn = ReadWholeFile("/proc/" + std::to_string(pid) + "/wchan");
    return ProcessStatusField(pid, "Name") == "sleep" &&
           (waitingIn.find("pause") != std::string::npos ||
            waitingIn.find("nanosleep") != std::string::npos);
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* directory = opendir("/proc");
    // Entries that are not numbers give 0 from atoi and are skipped; if /proc cannot be opened the
    // loop never runs.
    while (const dirent* entry = directory ? readdir(directory) : nullptr) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // PPid is compared as text with the parent's decimal pid.
        if (pid > 0 && ProcessStatusField(pid, "PPid") == std::to_string(parent)) {
            children.push_back(pid);
        }
    }
    if (directory != nullptr) {
        closedir(directory);
    }
    return children;
}

// Orphans of the starts are adopted by this test process, not by the machine's first process, so
// the test finds the programs it started among its children and can end and reap them.
class OpenToolStartTest : public ::testing::Test {
  protected:
    // Orphaned descendants are reparented to this process rather than to the first process, which
    // is what lets the tests find and reap them.
    OpenToolStartTest() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OpenToolStartTest() override {
        for (pid_t pid : _handlers) {
            kill(pid, SIGKILL);
        }
        // Reaps every child; the loop ends once waitpid fails for a reason other than EINTR, as it
        // does when no children are left.
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // The one child adopted since the last call; -1 when there is not exactly one.
    pid_t NewlyAdoptedChild() {
        std::vector<pid_t> adopted;
        // The predicate rebuilds the list on each call and succeeds once any new child appears; if
        // it never does, the list stays empty and -1 is returned.
        port::testing::WaitUntil([&] {
            adopted.clear();
            for (pid_t pid : ChildrenOf(getpid())) {
                if (std::find(_handlers.begin(), _handlers.end(), pid) == _handlers.end()) {
                    adopted.push_back(pid);
                }
            }
            return !adopted.empty();
        });
        // Every new child is recorded, even when there are several, so the destructor kills all of
        // them.
        _handlers.insert(_handlers.end(), adopted.begin(), adopted.end());
        return adopted.size() == 1 ? adopted.front() : -1;
    }

    std::vector<pid_t> _handlers;
};

// The pid and the arguments that a handler recorded.
std::optional<std::pair<pid_t, Arguments>> WaitForRecord(const std::string& record) {
    // The handler renames its record into place only after writing it, so once the file exists it
    // is complete.
    if (!port::testing::WaitUntil([&] { return access(record.c_str(), F_OK) == 0; })) {
        return std::nullopt;
    }
    Arguments parts = SplitAtNul(ReadWholeFile(record));
    if (parts.empty()) {
        return std::nullopt;
    }
    // The first part is the handler's pid, and the rest are the arguments it was given, without
    // argument zero.
    return std::pair(static_cast<pid_t>(std::stol(parts.front())),
                     Arguments(parts.begin() + 1, parts.end()));
}

struct StartCase {
    const char* what;
    std::function<void(OpenToolFolders&, const std::string& handler)> setUp;
    const char* path;
    // What the handler script recorded; none where the program started is sleep itself, which
    // shows what a shell in between would hide (a shell clears the signal mask).
    std::optional<Arguments> recorded;
};

// Each start must return 0 and leave a program that is adopted, still running and asleep, has only
// descriptors 0 to 2, all on /dev/null, runs in its own session without leading it, and has no
// blocked or ignored signals. No shell may have run, which the "nope" file would show.
TEST_F(OpenToolStartTest, TheOpenedProgramRunsDetachedAndIsNotWaitedFor) {
    const StartCase cases[] = {
        {"an AppRun",
         [](OpenToolFolders& folders, const std::string& handler) {
             WriteProgram(folders.Application() + "/AppRun", handler);
         },
         "{app}", Arguments{}},
        {"a desktop entry",
         [](OpenToolFolders& folders, const std::string& handler) {
             WriteProgram(folders.Temp("programs/splash handler"), handler);
             WriteWholeFile(folders.Application() + "/splash.desktop",
                            folders.Expand(DesktopEntryText(
                                R"("{programs}/splash handler" "\\$(touch nope); 'x'" %U)")));
         },
         "{app}", Arguments{"$(touch nope); 'x'"}},
        {"a desktop entry that starts sleep",
         [](OpenToolFolders& folders, const std::string&) {
             WriteWholeFile(folders.Application() + "/splash.desktop",
                            DesktopEntryText("sleep infinity"));
         },
         "{app}", std::nullopt},
        {"the opener",
         [](OpenToolFolders& folders, const std::string& handler) {
             WriteProgram(folders.Temp("programs/xdg-open"), handler);
         },
         "{temp}/With Blank/$(touch nope); 'quoted'.txt",
         Arguments{"{temp}/With Blank/$(touch nope); 'quoted'.txt"}},
    };
    // What the caller holds and must not pass on: a descriptor open across exec, a blocked and an
    // ignored signal.
    const int leaked = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaked, 0);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // The previous mask and action are kept so both can be restored after the cases.
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    sighandler_t previousAction = signal(SIGUSR2, SIG_IGN);

    for (const StartCase& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        OpenToolFolders folders;
        const std::string record = folders.Temp("record");
        testCase.setUp(folders, NeverEndingHandler(record));

        // NBRunOpenTool returns 0 on success and an errno value when the start fails, as the
        // failed-start test checks.
        ASSERT_EQ(NBRunOpenTool(folders.Expand(testCase.path).c_str()), 0);
        // Not our child: the intermediate that started it has been reaped, so it was adopted.
        const pid_t pid = NewlyAdoptedChild();
        ASSERT_GT(pid, 0);
        if (testCase.recorded) {
            Arguments expected;
            for (const std::string& argument : *testCase.recorded) {
                expected.push_back(folders.Expand(argument));
            }
            EXPECT_EQ(WaitForRecord(record), std::pair(pid, expected));
        }
        // Still running after the call returned: it was not waited for. Asleep, it is done
        // setting itself up (it opens its libraries and locale files for a moment as it starts).
        ASSERT_TRUE(port::testing::WaitUntil([pid] { return IsAsleepForEver(pid); }))
            << "the handler did not go on to sleep";
        // The descriptor opened above is not among these, so it was not passed to the program.
        EXPECT_THAT(DescriptorTargets(pid),
                    ElementsAre("0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"));
        // getsid(0) is this process's session, so the program has left it.
        EXPECT_NE(getsid(pid), getsid(0));
        EXPECT_EQ(getsid(pid), getpgid(pid));
        // Being in its own session but not its leader means another process called setsid and then
        // exited before this program started.
        EXPECT_NE(getsid(pid), pid) << "a session leader may gain a controlling terminal";
        // Both masks are all zero, so the SIGUSR1 blocked and the SIGUSR2 ignored by this process
        // were not passed on.
        EXPECT_EQ(ProcessStatusField(pid, "SigBlk"), "0000000000000000");
        EXPECT_EQ(ProcessStatusField(pid, "SigIgn"), "0000000000000000");
        EXPECT_FALSE(access(folders.Temp("nope").c_str(), F_OK) == 0) << "a shell ran";
    }

    signal(SIGUSR2, previousAction);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    close(leaked);
}

struct FailedStartCase {
    const char* what;
    std::function<void(OpenToolFolders&)> setUp;
    int error;
};

// A start that fails must return the errno of the failure. An AppRun that is not executable, with
// no opener left on PATH, falls through to the opener and gives ENOENT. An executable AppRun the
// kernel cannot run gives ENOEXEC. A missing interpreter or a missing working folder gives ENOENT.
TEST_F(OpenToolStartTest, AFailedStartIsTheToolsError) {
    const FailedStartCase cases[] = {
        {"an AppRun that is not executable, and nothing else",
         [](OpenToolFolders& folders) {
             WriteWholeFile(folders.Application() + "/AppRun", "#!/bin/sh\n");
             folders.LeaveOnlyOurProgramsOnPath();
         },
         ENOENT},
        {"an AppRun that is no program",
         [](OpenToolFolders& folders) {
             WriteProgram(folders.Application() + "/AppRun", std::string("\x7f\x01\x02\x03", 4));
         },
         ENOEXEC},
        {"an AppRun whose interpreter is missing",
         [](OpenToolFolders& folders) {
             WriteProgram(folders.Application() + "/AppRun", "#!/no/such/interpreter\n");
         },
         ENOENT},
        {"a desktop entry whose working folder is missing",
         [](OpenToolFolders& folders) {
             WriteWholeFile(folders.Application() + "/splash.desktop",
                            DesktopEntryText("/bin/true", "Path=/no/such/folder\n"));
         },
         ENOENT},
    };
    for (const FailedStartCase& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        OpenToolFolders folders;
        testCase.setUp(folders);
        // The application folder itself is opened in every case, whether the failure comes from
        // its AppRun, its entry or the opener.
        EXPECT_EQ(NBRunOpenTool(folders.Application().c_str()), testCase.error);
    }
}

}  // namespace
}  // namespace nimbrel::port
