// A text field with its caption to the left.
#include "hotfolder/console/LabelledEdit.h"

namespace sg {

// Creates a caption and a text field on one row of a form, with the form as owner and parent of
// both.
vcl::TEdit* AddLabelledEdit(vcl::TForm* form,
                            const char16_t* name,
                            const char16_t* label_name,
                            const vcl::String& label,
                            int top,
                            int max_length,
                            const EditColumns& columns,
                            vcl::TLabel** label_out) {
  auto* l = new vcl::TLabel(form, form);
  l->SetName(label_name);
  // The caption is 16 high and the field 22, so starting 4 lower keeps it within the field's
  // height.
  l->SetBounds(columns.label_left, top + 4, columns.label_width, 16);
  l->SetCaption(label);
  auto* edit = new vcl::TEdit(form, form);
  edit->SetName(name);
  edit->SetBounds(columns.edit_left, top, columns.edit_width, 22);
  // A length of 0 means no limit.
  edit->SetMaxLength(max_length);
  *label_out = l;
  return edit;
}

}  // namespace sg
