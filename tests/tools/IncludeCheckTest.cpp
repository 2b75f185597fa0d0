// The include check over small trees, held to the tree's own rules: a circle among the files of
// the platform fails it as one among the add-on's rooms does, and a narrow header breaks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/ScratchFolder.h"

namespace {

TEST(IncludeCheckTest, AnIncludeCircleInsideThePlatformFailsTheTree) {
  struct File {
    const char* name;
    const char* content;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    const char* circle;  // null: the tree passes
  };
  const Case cases[] = {
      {"a header and a source of one folder",
       {{"platform/dom/Page.h", "#pragma once\n#include \"Part.h\"\n"},
        {"platform/dom/Part.h", "#pragma once\n"},
        {"platform/dom/Part.cpp", "#include \"Part.h\"\n#include \"Page.h\"\n"}},
       "include circle platform/dom/Page -> platform/dom/Part -> platform/dom/Page"},
      {"two folders of the platform",
       {{"platform/http/Request.h", "#pragma once\n"},
        {"platform/http/Request.cpp", "#include \"Request.h\"\n#include \"../browser/Tab.h\"\n"},
        {"platform/browser/Tab.h", "#pragma once\n"},
        {"platform/browser/Tab.cpp", "#include \"Tab.h\"\n#include \"../http/Request.h\"\n"}},
       "include circle platform/browser/Tab -> platform/http/Request -> platform/browser/Tab"},
      {"a narrow header that the part defines",
       {{"platform/dom/Page.h", "#pragma once\n#include \"Parts.h\"\n"},
        {"platform/dom/Parts.h", "#pragma once\nvoid MakePart();\n"},
        {"platform/dom/Part.cpp", "#include \"Parts.h\"\n#include \"Page.h\"\n"}},
       nullptr},
  };
  const std::string check =
      (std::filesystem::path(SelfExe()).parent_path() / "zel_includecheck").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder tree;
    for (const File& f : c.files) tree.Write(f.name, f.content);
    RunResult r = ::Run({check, "--rules", ZEL_SOURCE_DIR "/include_rules.txt", tree.path()});
    if (c.circle) {
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find(c.circle), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.out;
    }
  }
}

}  // namespace
