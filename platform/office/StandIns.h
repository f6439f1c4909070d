// Registers the Office stand-ins on a machine root, so that the hot-folder processor detects
// Word, Excel, PowerPoint and Visio (and the PDF print program) as installed applications.
#pragma once

#include <string>

namespace office {

// Makes the links WINWORD.EXE, EXCEL.EXE, POWERPNT.EXE and VISIO.EXE in the machine root's
// "office" folder to `program_folder`/tsloffice, writes the Print associations of the Office
// extensions to them and of ".pdf" to `program_folder`/tslpdfprint, and the Office "16.0" keys.
// False with a reason when a program is missing or a link or key cannot be written.
bool RegisterStandIns(const std::string& program_folder, std::string* error);
// The folder of the application links.
std::string StandInFolder();

}  // namespace office
