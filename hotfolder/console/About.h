// The About box: the product name with the program's product version, the description, and
// links to the product's web site and its support page.
#pragma once

#include <functional>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

using vcl::String;

// The product web site: the product key's "WebSite", else the built-in address.
String ProductWebSite();
// The ProductVersion of a program's version resource; empty when it has none.
String ProductVersionOf(const String& program_path);

class TfmAbout : public vcl::TForm {
 public:
  // `open` hands an address to the shell's open verb; `program_path` names the program whose
  // version is shown.
  TfmAbout(vcl::TComponent* owner,
           std::function<void(const String& address)> open,
           const String& program_path);

  void lbProductNameDblClick();
  void lbWebSiteClick() { open_(ProductWebSite()); }
  void btSupportClick() { open_(ProductWebSite() + u"support/"); }

 private:
  std::function<void(const String&)> open_;
  String program_path_;
  vcl::TLabel* lb_product_name_;
};

}  // namespace sg
