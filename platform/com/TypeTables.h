// Type information as C++ tables: interfaces with their members (dispatch id, kind, parameters
// with optional defaults, hidden flag), enumerations and coclasses. One generic Invoke reads a
// table to check and convert a call's arguments before the object sees them, and names are
// found ignoring letter case.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/Dispatch.h"

namespace com {

enum class InvokeKind : uint8_t { kMethod, kGet, kPut };

// The declared type of a parameter or result. kEnum and kObject carry a type name in `type_name`.
enum class ValueType : uint8_t {
  kVoid,
  kShort,
  kLong,
  kULong,
  kFloat,
  kDouble,
  kBool,
  kString,
  kVariant,
  kDispatch,
  kUnknown,
  kEnum,
};

VARTYPE VarTypeOf(ValueType type);

struct ParamDesc {
  ParamDesc(std::u16string_view name_,
            ValueType type_,
            std::u16string_view type_name_ = {},
            bool optional_ = false,
            std::u16string_view default_value_ = {})
      : name(name_),
        type(type_),
        type_name(type_name_),
        optional(optional_),
        default_value(default_value_) {}
  std::u16string_view name;
  ValueType type = ValueType::kLong;
  std::u16string_view type_name;  // the enumeration or interface named
  bool optional = false;
  // The default of an optional parameter, as text converted to `type` ("" with kString).
  std::u16string_view default_value;
};

struct MemberDesc {
  MemberDesc(DISPID dispid_,
             std::u16string_view name_,
             InvokeKind kind_,
             std::vector<ParamDesc> params_ = {},
             ValueType result_ = ValueType::kVoid,
             std::u16string_view result_type_name_ = {},
             bool hidden_ = false)
      : dispid(dispid_),
        name(name_),
        kind(kind_),
        params(std::move(params_)),
        result(result_),
        result_type_name(result_type_name_),
        hidden(hidden_) {}
  DISPID dispid = 0;
  std::u16string_view name;
  InvokeKind kind = InvokeKind::kMethod;
  std::vector<ParamDesc> params;        // without the result (kPut: without the value put)
  ValueType result = ValueType::kVoid;  // kPut: the type of the value put
  std::u16string_view result_type_name;
  bool hidden = false;
};

struct InterfaceDesc {
  std::u16string_view name;
  IID iid;
  std::u16string_view doc;
  bool dispatch_only = false;  // a dispinterface (event source)
  bool hidden = false;
  std::vector<MemberDesc> members;
};

struct EnumValue {
  std::u16string_view name;
  LONG value;
};

struct EnumDesc {
  std::u16string_view name;
  bool hidden = false;
  std::vector<EnumValue> values;
};

struct CoclassDesc {
  std::u16string_view name;
  CLSID clsid;
  std::u16string_view doc;
  std::u16string_view default_interface;
  std::u16string_view source_interface;  // empty: none
};

struct LibraryDesc {
  std::u16string_view name;
  GUID libid;
  std::u16string_view doc;
  WORD major = 0, minor = 0;
  LCID lcid = 0;
  std::vector<InterfaceDesc> interfaces;
  std::vector<EnumDesc> enums;
  std::vector<CoclassDesc> coclasses;

  const InterfaceDesc* FindInterface(REFIID iid) const;
  const InterfaceDesc* FindInterface(std::u16string_view name) const;
  // The value of an enumeration member, by its name ignoring case.
  bool FindEnumValue(std::u16string_view name, LONG* value) const;
};

// Finds the dispatch id of `name` in `iface` (DISP_E_UNKNOWNNAME when there is none).
HRESULT FindDispId(const InterfaceDesc& iface, std::u16string_view name, DISPID* id);
// The id of member `names[0]`, then the ids of its parameters `names[1..]` (their positions,
// as named arguments give them). DISP_E_UNKNOWNNAME when one is not known (its id is
// DISPID_UNKNOWN; the others are still filled).
HRESULT FindDispIds(const InterfaceDesc& iface, LPOLESTR* names, UINT count, DISPID* ids);

// What the object sees of a checked call: the member, how it was invoked, and the arguments in
// declared order, converted to their declared types (kPut: the value put is the last one).
struct CallArgs {
  const MemberDesc* member = nullptr;
  InvokeKind kind = InvokeKind::kMethod;
  std::vector<VARIANT> args;
  CallArgs() = default;
  CallArgs(const CallArgs&) = delete;
  CallArgs& operator=(const CallArgs&) = delete;
  ~CallArgs();
  LONG Long(size_t i) const { return args[i].lVal; }
  ULONG ULong(size_t i) const { return args[i].ulVal; }
  float Float(size_t i) const { return args[i].fltVal; }
  bool Bool(size_t i) const { return args[i].boolVal != 0; }
  std::u16string_view String(size_t i) const;
  const VARIANT& Value(size_t i) const { return args[i]; }
};

// Checks and converts an IDispatch::Invoke call against `iface`: DISP_E_MEMBERNOTFOUND for an
// unknown dispid or a kind the member does not have; named arguments are parameter positions
// (DISP_E_PARAMNOTFOUND, with *arg_error its index, for one the member lacks or one given
// twice), and a put takes only the value put as named (else DISP_E_NONAMEDARGS);
// DISP_E_BADPARAMCOUNT for too many or too few arguments;
// DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW) with *arg_error the argument's index in rgvarg when
// one does not convert. Missing optional arguments (or VT_ERROR DISP_E_PARAMNOTFOUND) get
// their defaults.
// The default text of `p` as a value of its type: for an enum type, the number of the enumerator
// that `library` (when given) names so; otherwise the text converted, with the conversion's
// HRESULT.
HRESULT DefaultFromText(const ParamDesc& p, const LibraryDesc* library, VARIANT* out);

HRESULT PrepareCall(const InterfaceDesc& iface,
                    const LibraryDesc* library,
                    DISPID member,
                    WORD flags,
                    const DISPPARAMS* params,
                    CallArgs* call,
                    UINT* arg_error);

}  // namespace com
