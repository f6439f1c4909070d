// The macro script host over Duktape.
#include "platform/script/ScriptHost.h"

#include <duktape.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win/CodePage.h"

namespace script {
namespace {

// Macro values are kept to this many characters.
constexpr size_t kMaxValueLength = 259;
// A longer name is only listed shortened; the function itself is called by index, so it stays
// callable.
constexpr size_t kMaxNameLength = 127;

// Property getters need the host's tables; each host's heap lives on its own thread.
thread_local const std::vector<ExposedObject>* t_objects = nullptr;

// Converts the value at `index` to a string in its stack slot, so the original value there is
// replaced. The safe variant does not throw: when a script's toString fails, the text of that
// error is returned instead.
std::u16string FromDuk(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, index, &length);
  return win::Utf8ToUtf16(std::string_view(text, length));
}

duk_ret_t PropertyGetter(duk_context* ctx) {
  // The magic number packs the object index (high byte) and the property index.
  int magic = duk_get_current_magic(ctx);
  // Magic 0x0203 gives object 2, property 3. Duktape keeps the magic as a signed 16-bit number, so
  // object 200 comes back negative; the mask after the shift restores 200.
  size_t object = static_cast<size_t>(magic >> 8) & 0xFF;
  size_t property = static_cast<size_t>(magic) & 0xFF;
  if (t_objects == nullptr || object >= t_objects->size() ||
      property >= (*t_objects)[object].properties.size()) {
    duk_push_undefined(ctx);
    return 1;
  }
  // The caller's callback runs here, on the script thread, in the middle of the evaluation that
  // read the property.
  Value value = (*t_objects)[object].properties[property].read();
  if (auto* text = std::get_if<std::u16string>(&value)) {
    std::string utf8 = win::Utf16ToUtf8(*text);
    duk_push_lstring(ctx, utf8.data(), utf8.size());
  } else if (auto* number = std::get_if<double>(&value)) {
    duk_push_number(ctx, *number);
  } else if (auto* flag = std::get_if<bool>(&value)) {
    duk_push_boolean(ctx, *flag ? 1 : 0);
  } else {
    // The remaining alternative is DateValue. This is `new Date(ms)`: duk_new takes the
    // constructor and its argument off the stack and leaves the object.
    duk_get_global_string(ctx, "Date");
    duk_push_number(ctx, std::get<DateValue>(value).milliseconds);
    duk_new(ctx, 1);
  }
  return 1;
}

void ExposeObjects(duk_context* ctx, const std::vector<ExposedObject>& objects) {
  // Both indexes must fit in one byte of the getter's magic, so objects and properties from the
  // 257th on are left out.
  for (size_t o = 0; o < objects.size() && o < 256; ++o) {
    duk_push_object(ctx);
    const auto& properties = objects[o].properties;
    for (size_t p = 0; p < properties.size() && p < 256; ++p) {
      duk_push_string(ctx, properties[p].name.c_str());
      duk_push_c_function(ctx, PropertyGetter, 0);
      duk_set_magic(ctx, -1, static_cast<duk_int_t>((o << 8) | p));
      // The object lies below the key and the getter, hence -3; the call pops those two. With no
      // setter defined, a script's assignment cannot change the value.
      duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
    }
    duk_put_global_string(ctx, objects[o].name.c_str());
  }
}

// The error on the top of the stack as a report: message, line and the source line.
ScriptError DescribeError(duk_context* ctx, const std::u16string& source) {
  ScriptError error;
  // A script may throw any value. For `throw "text"` only the description is filled in, and the
  // line stays 0. The value itself stays on the stack for the caller to pop.
  if (duk_is_error(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "message");
    if (duk_is_string(ctx, -1)) {
      error.description = FromDuk(ctx, -1);
    }
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "lineNumber");
    if (duk_is_number(ctx, -1)) {
      error.line = duk_get_int(ctx, -1);
    }
    duk_pop(ctx);
  } else {
    error.description = FromDuk(ctx, -1);
  }
  if (error.line > 0) {
    // The text of the reported line.
    size_t start = 0;
    for (int line = 1; line < error.line && start != std::u16string::npos; ++line) {
      start = source.find(u'\n', start);
      if (start != std::u16string::npos) {
        ++start;
      }
    }
    if (start != std::u16string::npos) {
      size_t end = source.find(u'\n', start);
      error.source = source.substr(start, end == std::u16string::npos ? end : end - start);
      // Sources with CRLF line ends leave the carriage return on the line.
      if (!error.source.empty() && error.source.back() == u'\r') {
        error.source.pop_back();
      }
    }
  }
  return error;
}

void FatalHandler(void*, const char* message) {
  // Duktape calls this only when an error escapes every protected call; the host makes all
  // calls protected, so reaching it is a defect of the host itself.
  (void)message;
  // Duktape does not allow its fatal handler to return.
  std::terminate();
}

}  // namespace

// Shared by the script thread in Run and the callers in Start, Call and the destructor. `mutex`
// guards the hand-shake and the slot. The one condition variable serves both directions, so each
// waiter checks its own flags and wake-ups use notify_all. The thread holds a plain pointer to
// this object and must be joined before it is destroyed.
struct ScriptHost::State {
  HostOptions options;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::mutex call_mutex;  // one evaluation at a time

  // Start-up hand-shake.
  bool ready = false;
  bool loaded = false;
  bool has_macros = false;
  std::vector<std::u16string> names;

  // The hand-over slot of one evaluation.
  bool pending = false;
  bool done = false;
  bool quit = false;
  size_t index = 0;
  int32_t number = 0;
  std::optional<std::u16string> result;

  void Run();
  bool Load(duk_context* ctx);
};

// Runs the script and leaves the stack as [Macros, functions], the layout Run depends on. False
// means the script failed to parse or threw.
bool ScriptHost::State::Load(duk_context* ctx) {
  std::string text = win::Utf16ToUtf8(options.source);
  // Comes before the evaluation because top-level script code may already read these objects.
  ExposeObjects(ctx, options.objects);
  if (duk_peval_lstring(ctx, text.data(), text.size()) != 0) {
    if (options.on_error) {
      options.on_error(DescribeError(ctx, options.source));
    }
    duk_pop(ctx);
    return false;
  }
  duk_pop(ctx);
  // The "Macros" object stays on the stack at index 0 for the heap's life.
  duk_get_global_string(ctx, "Macros");
  // Still a successful load: names stays empty, so Call refuses every index.
  if (!duk_is_object(ctx, -1)) {
    return true;
  }
  has_macros = true;
  duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
  duk_push_array(ctx);  // the functions, by index
  duk_uarridx_t count = 0;
  while (duk_next(ctx, -2, 1)) {
    if (duk_is_function(ctx, -1)) {
      std::u16string name = FromDuk(ctx, -2);
      if (name.size() > kMaxNameLength) {
        name.resize(kMaxNameLength);
      }
      // The function keeps its slot although its name is emptied, so names and the array stay in
      // step: {a: f, x: 1, __b: g} gives the names "a" and "" and the functions [f, g].
      if (name.rfind(u"__", 0) == 0) {
        name.clear();
      }
      names.push_back(name);
      // Storing the function pops it; the key below it is popped next.
      duk_put_prop_index(ctx, -3, count++);
      duk_pop(ctx);
    } else {
      duk_pop_2(ctx);
    }
  }
  duk_remove(ctx, -2);  // the enumerator
  return true;
}

void ScriptHost::State::Run() {
  // Set before Load, since getters can run while the script loads.
  t_objects = &options.objects;
  duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, FatalHandler);
  bool ok = ctx != nullptr && Load(ctx);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    loaded = ok;
  }
  wake.notify_all();
  while (ok) {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return pending || quit; });
    if (quit) {
      break;
    }
    // The request is copied out so that the script runs without holding the mutex.
    size_t which = index;
    int32_t argument = number;
    lock.unlock();

    // Stays empty when the function throws, which is how Call reports failure.
    std::optional<std::u16string> value;
    // Stack: [Macros, functions]
    if (duk_get_top(ctx) >= 2 && duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(which))) {
      duk_dup(ctx, 0);  // "this" is the Macros object
      duk_push_int(ctx, argument);
      if (duk_pcall_method(ctx, 1) == DUK_EXEC_SUCCESS) {
        // Any result is turned into text, so a function that returns nothing yields "undefined".
        std::u16string text = FromDuk(ctx, -1);
        if (text.size() > kMaxValueLength) {
          text.resize(kMaxValueLength);
        }
        value = std::move(text);
      }
    }
    // Drops the result or the error, so each evaluation starts from the same two values.
    duk_set_top(ctx, 2);

    lock.lock();
    result = std::move(value);
    pending = false;
    done = true;
    lock.unlock();
    wake.notify_all();
  }
  // The heap goes first and the table pointer after it, because finalizers run during the
  // destruction may still read exposed properties.
  if (ctx != nullptr) {
    duk_destroy_heap(ctx);
  }
  t_objects = nullptr;
}

ScriptHost::ScriptHost() = default;

// Blocks until the script has loaded, so on_error has already returned when the caller sees null.
std::unique_ptr<ScriptHost> ScriptHost::Start(HostOptions options) {
  std::unique_ptr<ScriptHost> host(new ScriptHost());
  host->state_ = std::make_unique<State>();
  State* state = host->state_.get();
  state->options = std::move(options);
  try {
    state->thread = std::thread([state] { state->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->wake.wait(lock, [state] { return state->ready; });
  if (!state->loaded) {
    // The lock must be released before the reset below destroys the mutex it refers to.
    lock.unlock();
    state->thread.join();
    host->state_.reset();
    return nullptr;
  }
  // Copied once and not changed afterwards, so the accessors and the index check in Call need no
  // lock.
  host->has_macros_ = state->has_macros;
  host->names_ = state->names;
  return host;
}

// An evaluation already under way finishes before the join returns; a script that does not end
// would hold the destructor.
ScriptHost::~ScriptHost() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->quit = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) {
    state_->thread.join();
  }
}

// Hands one request to the script thread and waits for its answer. A property getter must not call
// it: the script thread would wait for itself.
std::optional<std::u16string> ScriptHost::Call(size_t index, int32_t number) {
  if (index >= names_.size()) {
    return std::nullopt;
  }
  // Held for the whole exchange; otherwise a second caller could overwrite the slot or take this
  // caller's result.
  std::lock_guard<std::mutex> call(state_->call_mutex);
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->index = index;
  state_->number = number;
  // The previous evaluation left this true, and the wait below would return at once.
  state_->done = false;
  state_->pending = true;
  state_->wake.notify_all();
  state_->wake.wait(lock, [this] { return state_->done; });
  return std::move(state_->result);
}

}  // namespace script
