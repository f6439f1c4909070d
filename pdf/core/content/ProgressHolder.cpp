#include "pdf/core/content/ProgressHolder.h"

namespace pdf {

void ProgressHolder::Create(glib::ProgressCallback callback,
                            void* user,
                            int32_t total,
                            uint32_t step,
                            const char* text) {
  Free();
  if (callback != nullptr)
    counter_ = new glib::ProgressCounter(callback, user, total, step, text);
}

void ProgressHolder::Free() {
  delete counter_;
  counter_ = nullptr;
}

}  // namespace pdf
