#include "platform/com/Com.h"
#include "platform/win/Status.h"

namespace com {

DispatchDriver::DispatchDriver(IDispatch* object) : object_(object) {
  if (object_)
    object_->AddRef();
}

DispatchDriver::~DispatchDriver() {
  if (object_)
    object_->Release();
}

HRESULT DispatchDriver::GetId(std::u16string_view name, DISPID* id) {
  if (!object_)
    return E_POINTER;
  std::u16string text(name);
  LPOLESTR names[1] = {text.data()};
  return object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT DispatchDriver::Invoke(DISPID id,
                               WORD flags,
                               const std::vector<VARIANT>& args,
                               const VARIANT* put_value,
                               VARIANT* result,
                               UINT* arg_error) {
  if (!object_)
    return E_POINTER;
  // DISPPARAMS holds the arguments last first, and the value put before them.
  std::vector<VARIANT> reversed;
  if (put_value)
    reversed.push_back(*put_value);
  for (size_t i = args.size(); i-- > 0;)
    reversed.push_back(args[i]);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), put_value ? &put : nullptr, static_cast<UINT>(reversed.size()),
                    put_value ? 1u : 0u};
  UINT error = 0;
  HRESULT hr =
      object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &error);
  if (arg_error)
    *arg_error = error;
  return hr;
}

HRESULT DispatchDriver::Get(std::u16string_view name,
                            const std::vector<VARIANT>& args,
                            VARIANT* result) {
  DISPID id = 0;
  if (HRESULT hr = GetId(name, &id); FAILED(hr))
    return hr;
  return Invoke(id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, nullptr, result);
}

HRESULT DispatchDriver::Put(std::u16string_view name,
                            const std::vector<VARIANT>& args,
                            const VARIANT& value) {
  DISPID id = 0;
  if (HRESULT hr = GetId(name, &id); FAILED(hr))
    return hr;
  return Invoke(id, DISPATCH_PROPERTYPUT, args, &value, nullptr);
}

HRESULT DispatchDriver::Call(std::u16string_view name,
                             const std::vector<VARIANT>& args,
                             VARIANT* result) {
  DISPID id = 0;
  if (HRESULT hr = GetId(name, &id); FAILED(hr))
    return hr;
  return Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, nullptr, result);
}

HRESULT DispatchDriver::CallNamed(std::u16string_view name,
                                  const std::vector<VARIANT>& args,
                                  const std::vector<std::pair<std::u16string, VARIANT>>& named,
                                  VARIANT* result,
                                  UINT* arg_error) {
  if (!object_)
    return E_POINTER;
  std::vector<std::u16string> texts{std::u16string(name)};
  for (const auto& [parameter, value] : named)
    texts.push_back(parameter);
  std::vector<LPOLESTR> names;
  names.reserve(texts.size());
  for (auto& text : texts)
    names.push_back(text.data());
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  if (HRESULT hr = object_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                          LOCALE_USER_DEFAULT, ids.data());
      FAILED(hr))
    return hr;
  // DISPPARAMS holds the named arguments first, in the order of their ids, then the positional
  // ones last first.
  std::vector<VARIANT> values;
  values.reserve(named.size() + args.size());
  for (const auto& [parameter, value] : named)
    values.push_back(value);
  for (size_t i = args.size(); i-- > 0;)
    values.push_back(args[i]);
  DISPPARAMS params{values.data(), ids.data() + 1, static_cast<UINT>(values.size()),
                    static_cast<UINT>(named.size())};
  UINT error = 0;
  HRESULT hr =
      object_->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                      &params, result, nullptr, &error);
  if (arg_error)
    *arg_error = error;
  return hr;
}

}  // namespace com
