// A text field with its caption to the left, as the console's settings dialogs lay them out.
#pragma once

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

// The columns of a dialog's labelled fields: the caption's left edge and width, the field's
// left edge and width.
struct EditColumns {
  int label_left;
  int label_width;
  int edit_left;
  int edit_width;
};

// Adds to `form` the caption `label` (named `label_name`, returned in *label_out) and beside
// it, at `top`, the field `name` that takes up to `max_length` characters.
vcl::TEdit* AddLabelledEdit(vcl::TForm* form,
                            const char16_t* name,
                            const char16_t* label_name,
                            const vcl::String& label,
                            int top,
                            int max_length,
                            const EditColumns& columns,
                            vcl::TLabel** label_out);

}  // namespace sg
