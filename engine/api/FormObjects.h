// The paper-form automation objects: the forms collection (IPageFormats), its enumerator and
// the form object (IPageFormat), and the form members the root object shares with them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/Com.h"

namespace TSL::API {

// A new forms collection, queried for IDispatch.
HRESULT CreateFormsCollection(IDispatch** collection);
// A new form object for the form with `id`; E_FAIL when there is none.
HRESULT CreateFormObject(uint16_t id, IDispatch** form);
// The root's form identity: VT_I2 or VT_I4 is a form id (low 16 bits), VT_BSTR the exact name;
// 0xFFFF when no form answers.
uint16_t RootFormIdentity(const VARIANT& identity);
// Adds a user form of `width` by `length` in `unit` (UNIT_IN or UNIT_MM) and saves. E_FAIL when
// the name exists or no id is free; E_INVALIDARG for another unit or a size that is not finite,
// not above 0 or too large once converted.
HRESULT AddPageFormat(std::u16string_view name, float width, float length, LONG unit);
// Removes the user form with `id` and saves; E_FAIL for built-in and unknown forms.
HRESULT RemovePageFormat(uint16_t id);

}  // namespace TSL::API
