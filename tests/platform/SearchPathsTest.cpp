/*
 * Tests search-path lookup for library folders and tilde expansion. ScopedEnvironment sets HOME or
 * NIMBREL_LOCAL_DOMAIN_ROOT per case and puts the old value back on destruction, so nested holders
 * undo in reverse order. ExpandTilde returns "" unless the expanded path exists, and it reads HOME
 * literally. ExpandTildeFromHome builds the path without checking the disk.
 */
#include "platform/SearchPaths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace nimbrel::platform {
namespace {

// Sets an environment variable for the life of the holder.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : _name(name) {
        if (const char* old = getenv(name)) {
            // getenv's pointer may not survive the setenv below, so the old value is copied.
            _old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (_old) {
            setenv(_name, _old->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the holder, as the string literals used
    // here do.
    const char* _name;
    std::optional<std::string> _old;
};

TEST(SearchPathsTest, UserLibraryKeepsItsTildeAndTheLocalDomainMoves) {
    // The user domain is returned with its tilde unexpanded.
    EXPECT_EQ(GetSearchPaths(kLibraryDirectory, kUserDomain),
              std::vector<std::string>{"~/Library"});
    {
        ScopedEnvironment root("NIMBREL_LOCAL_DOMAIN_ROOT", "/tmp/root");
        EXPECT_EQ(GetLibraryCachesPath(), "/tmp/root/Library/Caches");
        // The user domain comes first, then the local domain under the overriding root.
        EXPECT_EQ(GetSearchPaths(kCachesDirectory, kUserDomain | kLocalDomain),
                  (std::vector<std::string>{"~/Library/Caches", "/tmp/root/Library/Caches"}));
    }
    // An empty value counts as unset, which gives the plain "/Library/Caches".
    ScopedEnvironment unset("NIMBREL_LOCAL_DOMAIN_ROOT", "");
    EXPECT_EQ(GetLibraryCachesPath(), "/Library/Caches");
    // An unknown directory kind gives an empty list.
    EXPECT_TRUE(GetSearchPaths(99, kUserDomain).empty());
}

TEST(ExpandTildeTest, ExpandsOnlyALeadingTildeComponentOfAnExistingPath) {
    testing::TempDir home;
    ScopedEnvironment homeVariable("HOME", home.Path());
    // Nothing is returned until the expanded path exists.
    EXPECT_EQ(ExpandTilde("~/Library"), "");
    std::filesystem::create_directory(home.Join("Library"));
    EXPECT_EQ(ExpandTilde("~/Library"), home.Join("Library"));
    EXPECT_EQ(ExpandTilde("~"), home.Path());
    // Only "~" or "~/" at the start is expanded, and "~user" or a tilde elsewhere gives "".
    for (const char* untouched : {"/Library/Caches", "/~/x", "x/~", "~user/x", "Library"}) {
        SCOPED_TRACE(untouched);
        EXPECT_EQ(ExpandTilde(untouched), "");
    }
}

// "$T" stands for a fresh temporary folder of the case.
struct LiteralHomeCase {
    const char* home;
    std::vector<const char*> folders;
    const char* path;
    const char* expected;
};

// Replaces only the first "$T", and each case has at most one.
std::string InFolder(const std::string& text, const std::string& folder) {
    std::string result = text;
    if (std::size_t at = result.find("$T"); at != std::string::npos) {
        result.replace(at, 2, folder);
    }
    return result;
}

TEST(ExpandTildeTest, TakesTheHomeDirectoryLiterally) {
    // Glob characters in HOME must match only themselves: with only "g1" present, "g[1]" finds
    // nothing, and HOME "/" gives "/tmp", not "//tmp".
    const LiteralHomeCase cases[] = {
        {"$T/g[1]", {"g[1]/Library", "g1/Library"}, "~/Library", "$T/g[1]/Library"},
        {"$T/g[1]", {"g1/Library"}, "~/Library", ""},
        {"$T/a*", {"ab/Library"}, "~/Library", ""},
        {"$T/a*", {"ab/Library", "a*/Library"}, "~/Library", "$T/a*/Library"},
        {"$T/q?", {"qx/Library"}, "~/Library", ""},
        {"$T/b\\s", {"bs/Library"}, "~/Library", ""},
        {"$T/b\\s", {"b\\s/Library"}, "~/Library", "$T/b\\s/Library"},
        {"$T/[x]", {"[x]", "x"}, "~", "$T/[x]"},
        // What follows the tilde is still matched as a pattern, as before.
        {"$T/h", {"h/Library"}, "~/Lib*", "$T/h/Library"},
        {"/", {}, "~/tmp", "/tmp"},
    };
    for (const LiteralHomeCase& c : cases) {
        SCOPED_TRACE(std::string(c.home) + " " + c.path);
        testing::TempDir folder;
        for (const char* created : c.folders) {
            std::filesystem::create_directories(folder.Join(created));
        }
        // Each case gets its own temporary folder, and HOME is restored when the holder goes at
        // the end of the iteration.
        ScopedEnvironment homeVariable("HOME", InFolder(c.home, folder.Path()));
        EXPECT_EQ(ExpandTilde(c.path), InFolder(c.expected, folder.Path()));
    }
}

TEST(ExpandTildeTest, FromHomeNeedsNoExistingFolder) {
    ScopedEnvironment homeVariable("HOME", "/home/someone/");
    // A trailing slash in HOME is not doubled.
    EXPECT_EQ(ExpandTildeFromHome("~/Library"), "/home/someone/Library");
    // A path without a leading tilde gives nullopt rather than "".
    EXPECT_EQ(ExpandTildeFromHome("/Library"), std::nullopt);
    // Declared after the first holder, this one is destroyed first, so HOME returns to
    // "/home/someone/" and then to its original value.
    ScopedEnvironment rootHome("HOME", "/");
    EXPECT_EQ(ExpandTildeFromHome("~/Library"), "/Library");
}

}  // namespace
}  // namespace nimbrel::platform
