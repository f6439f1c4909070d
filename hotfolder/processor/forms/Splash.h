// The splash form shown while the processor starts, and the pictures both processor forms
// draw: the product picture and the 9 × 9 status pictures.
#pragma once

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"

namespace sg {

// A picture of the product (sluice gates over water), `width` × `height`; the caller deletes it.
HBITMAP CreateProductPicture(int width, int height);
// The six status pictures: 0 stopped, 1 and 2 idle, 3 working, 4 printing, 5 waiting for the
// queue.
void AddStatusPictures(vcl::TImageList& list);

// Borderless, 165 × 210, centred, one centred picture. Creation remembers the screen cursor and
// shows the hourglass; destruction restores it.
class Tform_Splash : public vcl::TForm {
 public:
  explicit Tform_Splash(vcl::TComponent* owner);
  ~Tform_Splash() override;

 private:
  vcl::TCursor saved_cursor_;
};

}  // namespace sg
