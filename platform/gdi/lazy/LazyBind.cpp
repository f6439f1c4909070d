// The binder behind the generated entry stubs: the first call of any stub opens the library
// and every stub's first call looks up its own name there. A program that never calls into
// the library never maps it (nor, for GDI, the drawing libraries under it).
//
// Compiled once per lazily bound library: TSL_LAZY_PREFIX names the generated stubs' symbols,
// and TSL_LAZY_BESIDE_PROGRAM (our own libraries) looks in the program's folder first.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef TSL_LAZY_PREFIX
#define TSL_LAZY_PREFIX tsl_lazy
#endif
#define TSL_LAZY_CAT2(a, b) a##b
#define TSL_LAZY_CAT(a, b) TSL_LAZY_CAT2(a, b)
#define TSL_LAZY(name) TSL_LAZY_CAT(TSL_LAZY_PREFIX, name)

extern "C" {
// Defined by the generated stubs.
extern void* TSL_LAZY(_slots)[];
extern const uint32_t TSL_LAZY(_count);
extern const uint32_t TSL_LAZY(_name_offsets)[];
extern const char TSL_LAZY(_names)[];
extern const char TSL_LAZY(_library)[];

__attribute__((visibility("hidden"))) void* TSL_LAZY(_bind)(uint32_t index);
}

namespace {

[[noreturn]] void Die(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail != nullptr ? detail : "unknown error");
  std::abort();
}

#if TSL_LAZY_BESIDE_PROGRAM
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
                                    : program.substr(0, slash + 1) + TSL_LAZY(_library);
}
#endif

void* Library() {
  // Static initialisation is thread-safe: two first calls open the library once.
  static void* const handle = [] {
    void* h = nullptr;
#if TSL_LAZY_BESIDE_PROGRAM
    const std::string beside = BesideProgram();
    if (!beside.empty())
      h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (h == nullptr)
      h = dlopen(TSL_LAZY(_library), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const std::string what = std::string("cannot load ") + TSL_LAZY(_library);
      Die(what.c_str(), dlerror());
    }
    return h;
  }();
  return handle;
}

}  // namespace

void* TSL_LAZY(_bind)(uint32_t index) {
  if (index >= TSL_LAZY(_count))
    Die("lazy binding", "stub number out of range");
  const char* name = TSL_LAZY(_names) + TSL_LAZY(_name_offsets)[index];
  void* address = dlsym(Library(), name);
  if (address == nullptr)
    Die(name, dlerror());
  // A racing first call stores the same address; readers see either the binder or the target.
  __atomic_store_n(&TSL_LAZY(_slots)[index], address, __ATOMIC_RELEASE);
  return address;
}
