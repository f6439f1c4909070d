// The binder behind the generated entry stubs: the first call of any stub opens the library
// (from the program's own run path) and every stub's first call looks up its own name there.
// A program that never draws never maps the library nor the drawing libraries under it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

void* Library() {
  // Static initialisation is thread-safe: two first calls open the library once.
  static void* const handle = [] {
    void* h = dlopen(TSL_LAZY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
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
