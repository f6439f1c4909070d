// Building the environment of another account's process.
#include "platform/kernel/AccountEnvironment.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "platform/win/MachineRoot.h"

namespace win {
namespace {

// The product's variables that describe the machine or switch its test modes; every other
// TSL_* name (and all else) stays with the starter.
constexpr std::string_view kCarried[] = {
    "TSL_ROOT",       "TSL_NETWORK",     "TSL_DEBUG",       "TSL_ENGINE_TICK_MS",
    "TSL_PRINT_HOST", "TSL_USER_SCRIPT", "TSL_USER_LOG",    "TSL_SHELL_EXECUTE_LOG",
    "TSL_DESKTOP",    "TSL_SHOW_WINDOW", "TSL_INTERACTIVE", "TSL_RPC_IDLE_MS"};

std::string_view NameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

void Set(std::vector<std::string>* env, const std::string& name, const std::string& value) {
  std::erase_if(*env, [&](const std::string& entry) { return NameOf(entry) == name; });
  env->push_back(name + "=" + value);
}

}  // namespace

std::vector<std::string> AccountEnvironment(const Identity& identity,
                                            const std::vector<std::string>& from) {
  std::vector<std::string> env;
  for (const std::string& entry : from) {
    if (std::find(std::begin(kCarried), std::end(kCarried), NameOf(entry)) != std::end(kCarried))
      env.push_back(entry);
  }
  std::string home = "/";
  std::string user = identity.user;
  std::string shell = "/bin/sh";
  passwd pw;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(identity.uid, &pw, buffer, sizeof buffer, &found) == 0 && found) {
    if (pw.pw_dir && *pw.pw_dir)
      home = pw.pw_dir;
    user = pw.pw_name;
    if (pw.pw_shell && *pw.pw_shell)
      shell = pw.pw_shell;
  }
  const std::string base = home == "/" ? std::string() : home;
  Set(&env, "HOME", home);
  Set(&env, "USER", user);
  Set(&env, "LOGNAME", user);
  Set(&env, "SHELL", shell);
  Set(&env, "PATH", "/usr/local/bin:/usr/bin:/bin");
  Set(&env, "XDG_DATA_HOME", base + "/.local/share");
  Set(&env, "XDG_CONFIG_HOME", base + "/.config");
  Set(&env, "XDG_CACHE_HOME", base + "/.cache");
  Set(&env, "XDG_STATE_HOME", base + "/.local/state");
  // The runtime folder only when the account has one of its own.
  const std::string runtime = "/run/user/" + std::to_string(identity.uid);
  struct stat st;
  if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == identity.uid)
    Set(&env, "XDG_RUNTIME_DIR", runtime);
  if (identity.session != kNoSession)
    Set(&env, "TSL_SESSION_ID", std::to_string(identity.session));
  if (std::none_of(env.begin(), env.end(),
                   [](const std::string& e) { return NameOf(e) == "TSL_ROOT"; })) {
    if (std::string root = MachineRoot(); !root.empty())
      Set(&env, "TSL_ROOT", root);
  }
  return env;
}

void DropLoaderVariables(std::vector<std::string>* env) {
  std::erase_if(*env, [](const std::string& entry) { return entry.rfind("LD_", 0) == 0; });
}

}  // namespace win
