# The hot-folder programs' readers of outside input: a rule's INI file and the e-mail record.
tsl_fuzzer(hotfolder_rule_ini_fuzzer
  SOURCES hotfolder_rule_ini_fuzzer.cpp
  DEPENDS tsl_hotfolder_shared)
tsl_fuzzer(hotfolder_msgset_fuzzer
  SOURCES hotfolder_msgset_fuzzer.cpp
  DEPENDS tsl_hotfolder_shared)
# The processor's status server: any datagram from loopback.
tsl_fuzzer(hotfolder_status_poll_fuzzer
  SOURCES hotfolder_status_poll_fuzzer.cpp
  DEPENDS tsl_hotfolder_processor)
# The control panel's status link: any datagram as a processor's reply.
tsl_fuzzer(hotfolder_status_reply_fuzzer
  SOURCES hotfolder_status_reply_fuzzer.cpp
  DEPENDS tsl_hotfolder_console)
# The control panel's language files: any bytes applied to the main window.
tsl_fuzzer(hotfolder_language_fuzzer
  SOURCES hotfolder_language_fuzzer.cpp
  DEPENDS tsl_hotfolder_console)
