// SPDX-License-Identifier: Apache-2.0
// The shared library leaves memory with its last dlclose(). An exported "unique" symbol
// (STB_GNU_UNIQUE, as the C++ runtime's template statics are) pins it for the life of the
// process, so that a plug-in host can never unload it: the version script keeps them local.
// This program does not link the library, so only its own dlopen() maps it; ctest names it in
// QUORVANE_SHARED_LIBRARY.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <quorvane/version.hpp>

namespace {

bool Mapped(const std::filesystem::path& file) {
  std::ifstream maps("/proc/self/maps");
  EXPECT_TRUE(maps.is_open());
  const std::string suffix = " " + file.string();
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(suffix)) return true;
  }
  return false;
}

TEST(SharedLibrary, UnmappedByDlclose) {
  const char* const path = std::getenv("QUORVANE_SHARED_LIBRARY");
  ASSERT_NE(path, nullptr) << "QUORVANE_SHARED_LIBRARY names no library";
  const auto library = std::filesystem::canonical(path);
  ASSERT_FALSE(Mapped(library)) << library << " is linked into the test";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // A call into it: the library is loaded and works, not just mapped.
  using VersionFunction = const char* (*)();
  auto* version = reinterpret_cast<VersionFunction>(dlsym(handle, "qv_version"));
  ASSERT_NE(version, nullptr) << dlerror();
  EXPECT_STREQ(version(), QUORVANE_VERSION_STRING);
  EXPECT_TRUE(Mapped(library));
  ASSERT_EQ(dlclose(handle), 0) << dlerror();
  EXPECT_FALSE(Mapped(library)) << library << " is still mapped after dlclose(): a symbol "
                                << "marked unique (nm -D shows 'u') keeps it loaded";
}

}  // namespace
