// The binder behind the generated entry stubs: the first call of any stub opens the library
// (from the program's own run path) and every stub's first call looks up its own name there.
// A program that never draws never maps the library nor the drawing libraries under it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
// Defined by the generated stubs.
extern void* tsl_lazy_slots[];
extern const uint32_t tsl_lazy_count;
extern const uint32_t tsl_lazy_name_offsets[];
extern const char tsl_lazy_names[];

__attribute__((visibility("hidden"))) void* tsl_lazy_bind(uint32_t index);
}

namespace {

[[noreturn]] void Die(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail != nullptr ? detail : "unknown error");
  std::abort();
}

// The library beside the running program, where the program's run path finds it. dlopen by
// name alone searches the run path of its caller, and a sanitizer that intercepts dlopen
// becomes that caller, so the program's own folder is tried by its full path first.
std::string BesideProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return {};
  const std::string program(path, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : program.substr(0, slash + 1) + TSL_LAZY_LIBRARY;
}

void* Library() {
  // Static initialisation is thread-safe: two first calls open the library once.
  static void* const handle = [] {
    const std::string beside = BesideProgram();
    void* h = beside.empty() ? nullptr : dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
      h = dlopen(TSL_LAZY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
      Die("cannot load " TSL_LAZY_LIBRARY, dlerror());
    return h;
  }();
  return handle;
}

}  // namespace

void* tsl_lazy_bind(uint32_t index) {
  if (index >= tsl_lazy_count)
    Die("lazy binding", "stub number out of range");
  const char* name = tsl_lazy_names + tsl_lazy_name_offsets[index];
  void* address = dlsym(Library(), name);
  if (address == nullptr)
    Die(name, dlerror());
  // A racing first call stores the same address; readers see either the binder or the target.
  __atomic_store_n(&tsl_lazy_slots[index], address, __ATOMIC_RELEASE);
  return address;
}
