// A module for the loader tests: its DllMain appends each call to the file named by
// TSL_TEST_MODULE_LOG, fails the attach when TSL_TEST_MODULE_FAIL is set, and registers the
// module's resource table.
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/Module.h"
#include "platform/kernel/Resource.h"

// The table tsl_resources built from the module's resource files.
extern const win::ResourceEntry tsl_test_module_resources[];
extern const size_t tsl_test_module_resources_count;

namespace {
HMODULE g_self = nullptr;

void Log(const char* text) {
  const char* path = std::getenv("TSL_TEST_MODULE_LOG");
  if (!path)
    return;
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs(text, file);
    std::fclose(file);
  }
}
}  // namespace

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = module;
    Log("attach;");
    if (std::getenv("TSL_TEST_MODULE_FAIL"))
      return FALSE;
    return win::RegisterResources(module, tsl_test_module_resources,
                                  tsl_test_module_resources_count);
  }
  if (reason == DLL_PROCESS_DETACH)
    Log("detach;");
  return TRUE;
}

// The module handle DllMain received, to compare with what the loader returned.
extern "C" HMODULE TestModuleSelf() {
  return g_self;
}

// Code inside the module, for GetModuleHandleExW(FROM_ADDRESS).
extern "C" int TestModuleAnswer() {
  return 42;
}
