#include "platform/SearchPaths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/TempDir.h"

namespace nimbrel::platform {
namespace {

// Sets an environment variable for the life of the holder.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : _name(name) {
        if (const char* old = getenv(name)) {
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
    const char* _name;
    std::optional<std::string> _old;
};

TEST(SearchPathsTest, UserLibraryKeepsItsTildeAndTheLocalDomainMoves) {
    EXPECT_EQ(GetSearchPaths(kLibraryDirectory, kUserDomain),
              std::vector<std::string>{"~/Library"});
    {
        ScopedEnvironment root("NIMBREL_LOCAL_DOMAIN_ROOT", "/tmp/root");
        EXPECT_EQ(GetLibraryCachesPath(), "/tmp/root/Library/Caches");
        EXPECT_EQ(GetSearchPaths(kCachesDirectory, kUserDomain | kLocalDomain),
                  (std::vector<std::string>{"~/Library/Caches", "/tmp/root/Library/Caches"}));
    }
    ScopedEnvironment unset("NIMBREL_LOCAL_DOMAIN_ROOT", "");
    EXPECT_EQ(GetLibraryCachesPath(), "/Library/Caches");
    EXPECT_TRUE(GetSearchPaths(99, kUserDomain).empty());
}

TEST(ExpandTildeTest, ExpandsOnlyALeadingTildeComponentOfAnExistingPath) {
    testing::TempDir home;
    ScopedEnvironment homeVariable("HOME", home.Path());
    EXPECT_EQ(ExpandTilde("~/Library"), "");
    std::filesystem::create_directory(home.Join("Library"));
    EXPECT_EQ(ExpandTilde("~/Library"), home.Join("Library"));
    EXPECT_EQ(ExpandTilde("~"), home.Path());
    for (const char* untouched : {"/Library/Caches", "/~/x", "x/~", "~user/x", "Library"}) {
        SCOPED_TRACE(untouched);
        EXPECT_EQ(ExpandTilde(untouched), "");
    }
}

TEST(ExpandTildeTest, FromHomeNeedsNoExistingFolder) {
    ScopedEnvironment homeVariable("HOME", "/home/someone/");
    EXPECT_EQ(ExpandTildeFromHome("~/Library"), "/home/someone/Library");
    EXPECT_EQ(ExpandTildeFromHome("/Library"), std::nullopt);
    ScopedEnvironment rootHome("HOME", "/");
    EXPECT_EQ(ExpandTildeFromHome("~/Library"), "/Library");
}

}  // namespace
}  // namespace nimbrel::platform
