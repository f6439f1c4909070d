// Wrappers of the engine's automation objects for the processor: TAPIWrapper for the root
// object ("TSL.APIWrapper") and TPrinter for a printer object with its three events. Calls that
// fail raise EOleError with the member's name and the failure.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"
#include "platform/vcl/SysUtils.h"

struct IConnectionPoint;

namespace sg {

using vcl::String;

class EOleError : public vcl::Exception {
 public:
  EOleError(std::u16string_view member, HRESULT hr);
  HRESULT Code() const { return code_; }

 private:
  HRESULT code_;
};

// A VARIANT that clears itself.
struct OleVariant {
  VARIANT v;
  OleVariant() { VariantInit(&v); }
  explicit OleVariant(int32_t value);
  explicit OleVariant(double value);
  explicit OleVariant(bool value);
  explicit OleVariant(std::u16string_view text);
  ~OleVariant() { VariantClear(&v); }
  OleVariant(const OleVariant&) = delete;
  OleVariant& operator=(const OleVariant&) = delete;
};

// One automation object reached through IDispatch.
class TAutoObject {
 public:
  explicit TAutoObject(IDispatch* object) : driver_(object) {}
  IDispatch* Dispatch() const { return driver_.object(); }

  std::unique_ptr<TAutoObject> Object(std::u16string_view name,
                                      const std::vector<VARIANT>& args = {});
  int32_t GetInt(std::u16string_view name);
  double GetDouble(std::u16string_view name);
  String GetString(std::u16string_view name);
  void Put(std::u16string_view name, const OleVariant& value);
  void PutInt(std::u16string_view name, int32_t value) { Put(name, OleVariant(value)); }
  void PutDouble(std::u16string_view name, double value) { Put(name, OleVariant(value)); }
  void PutBool(std::u16string_view name, bool value) { Put(name, OleVariant(value)); }
  void PutString(std::u16string_view name, std::u16string_view value) {
    Put(name, OleVariant(value));
  }
  // Follows a path of property names separated by ".".
  std::unique_ptr<TAutoObject> Path(std::u16string_view path);

 private:
  void Get(std::u16string_view name, VARTYPE type, OleVariant* out);
  com::DispatchDriver driver_;
};

// What a printer event reports, read from its status argument inside the handler.
struct TSLEvent {
  String output_file, job_name, error_text;
  int64_t job_id = -1;
  uint32_t state = 0;  // StateID + 1
  uint32_t error_code = 0;
};

class TPrinter {
 public:
  using Handler = std::function<void(const TSLEvent&)>;

  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // Connects to a printer object and its event point.
  void ConnectTo(IDispatch* printer);
  void Disconnect();
  TAutoObject* Object() { return printer_.get(); }

  // Handlers run on the thread the engine's call arrives on; setting one to null unbinds it.
  void SetHandlers(Handler on_state_change, Handler on_error, Handler on_progress);

 private:
  class Sink;
  std::unique_ptr<TAutoObject> printer_;
  Sink* sink_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

class TAPIWrapper {
 public:
  // Creates the engine's root object (started when needed).
  void Connect();
  void Disconnect() { root_.reset(); }
  bool Connected() const { return root_ != nullptr; }
  TAutoObject& Root();
  double Version() { return Root().GetDouble(u"Version"); }
  String DefaultPrinter() { return Root().GetString(u"DefaultPrinter"); }
  void SetDefaultPrinter(std::u16string_view name) { Root().PutString(u"DefaultPrinter", name); }
  // The printer object of that name.
  std::unique_ptr<TAutoObject> Printers(std::u16string_view name);

 private:
  std::unique_ptr<TAutoObject> root_;
};

}  // namespace sg
