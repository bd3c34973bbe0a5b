// The application manifest embedded in each Windows program, read by the system's own manifest
// parser (an activation context made from resource 1 of type RT_MANIFEST) and asked for what
// Windows takes from it: supported versions, run level, DPI awareness and the Common Controls
// dependency.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const programs[] = {QUILLORY_HOST_PATH, QUILLORY_SETUP_PATH};

// ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION as Windows 10 lays it out (and Wine): each element
// also carries MaxVersionTested, which the cross compiler's headers leave out.
struct compatibilityElement {
  GUID Id;
  ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
  ULONGLONG MaxVersionTested;
};
struct compatibilityList {
  DWORD ElementCount;
  compatibilityElement Elements[1];
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The activation context of a program's embedded manifest, released at the end of the scope.
class ManifestContext {
 public:
  explicit ManifestContext(const std::string& program) {
    const std::wstring path = Wide(program);
    ACTCTXW act{};
    act.cbSize = sizeof act;
    act.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    act.lpSource = path.c_str();
    act.lpResourceName = MAKEINTRESOURCEW(1);
    handle = CreateActCtxW(&act);
    error = GetLastError();
  }
  ~ManifestContext() {
    if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
  }
  ManifestContext(const ManifestContext&) = delete;
  ManifestContext& operator=(const ManifestContext&) = delete;

  HANDLE Get() const { return handle; }
  DWORD Error() const { return error; }

  // What QueryActCtxW answers for `info` (and the index of an assembly, where it takes one).
  std::vector<unsigned char> Query(ULONG info, DWORD index = 0) const {
    SIZE_T size = 0;
    QueryActCtxW(0, handle, &index, info, nullptr, 0, &size);
    std::vector<unsigned char> out(size);
    if (size == 0 || !QueryActCtxW(0, handle, &index, info, out.data(), size, &size)) return {};
    return out;
  }

  // A setting of <windowsSettings> in `ns`, or "(none)".
  std::wstring Setting(const wchar_t* ns, const wchar_t* name) const {
    wchar_t value[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, handle, ns, name, value, std::size(value), &written)) {
      return L"(none)";
    }
    return value;
  }

 private:
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
};

// The manifest of `program` as embedded, resource 1 of type RT_MANIFEST.
std::string EmbeddedManifest(const std::string& program) {
  HMODULE module = LoadLibraryExW(Wide(program).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return "";
  std::string text;
  // RT_MANIFEST, whose own definition follows the ANSI or wide choice of the build.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found != nullptr) {
    if (HGLOBAL loaded = LoadResource(module, found); loaded != nullptr) {
      text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    }
  }
  FreeLibrary(module);
  return text;
}

TEST(Manifest, DeclaresWindowsVersionsRunLevelAndDPIAwareness) {
  for (const std::string program : programs) {
    SCOPED_TRACE(program);
    ManifestContext ctx(program);
    ASSERT_NE(ctx.Get(), INVALID_HANDLE_VALUE) << "the manifest does not parse: " << ctx.Error();

    // Windows 10 and 11, 8.1, 8 and 7, nothing else.
    const std::vector<unsigned char> compat =
        ctx.Query(CompatibilityInformationInActivationContext);
    ASSERT_GE(compat.size(), sizeof(DWORD));
    const auto* list = reinterpret_cast<const compatibilityList*>(compat.data());
    ASSERT_EQ(compat.size(), offsetof(compatibilityList, Elements) +
                                 list->ElementCount * sizeof(compatibilityElement));
    std::set<std::string> os;
    for (DWORD i = 0; i < list->ElementCount; ++i) {
      if (list->Elements[i].Type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) {
        os.insert(GuidText(list->Elements[i].Id));
      }
    }
    EXPECT_EQ(os, (std::set<std::string>{
                      "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",  // Windows 10 and 11
                      "1f676c76-80e1-4239-95bb-83d0f6d0da78",  // Windows 8.1
                      "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  // Windows 8
                      "35138b9a-5d96-4fbd-8e2d-a2440225f93a",  // Windows 7
                  }));

    const std::vector<unsigned char> level = ctx.Query(RunlevelInformationInActivationContext);
    ASSERT_EQ(level.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
    const auto* run =
        reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(level.data());
    EXPECT_EQ(run->RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(run->UiAccess, 0u);

    EXPECT_EQ(
        ctx.Setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
        L"PerMonitorV2");
    // What Windows before 10 version 1607 reads instead: system awareness.
    EXPECT_EQ(ctx.Setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
              L"true");
  }
}

// Common Controls 6: the dependency as the embedded manifest states it. Which assembly it binds
// to is Windows' side-by-side store's business (Wine answers with its own comctl32).
TEST(Manifest, DependsOnCommonControls6) {
  const std::string want =
      "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
      "version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" "
      "language=\"*\"/>";
  for (const std::string program : programs) {
    const std::string manifest = EmbeddedManifest(program);
    ASSERT_FALSE(manifest.empty()) << program << " has no manifest";
    const std::size_t dependency = manifest.find("<dependentAssembly>");
    ASSERT_NE(dependency, std::string::npos) << program;
    EXPECT_EQ(manifest.find(want, dependency), manifest.find("<assemblyIdentity", dependency))
        << program;
    EXPECT_NE(manifest.find(want), std::string::npos) << program;
  }
}

}  // namespace
